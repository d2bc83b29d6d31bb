<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>plumtree</name>
    <message>
        <source>ムービーエンコーダー V1.30</source>
        <translation>Movie Encoder V1.30</translation>
    </message>
    <message>
        <source>ファイルの管理</source>
        <translation>File management</translation>
    </message>
    <message>
        <source>入力ビデオファイルとQVFファイルの管理</source>
        <translation>Input video files and QVF files</translation>
    </message>
    <message>
        <source>入力ビデオファイルリスト</source>
        <translation>Input video file list</translation>
    </message>
    <message>
        <source>QVFファイルリスト</source>
        <translation>QVF file list</translation>
    </message>
    <message>
        <source>ソースファイルリスト</source>
        <translation>Source file list</translation>
    </message>
    <message>
        <source>現在のファイルのフォルダ</source>
        <translation>Folder of the current file</translation>
    </message>
    <message>
        <source>追加...&#13;
</source>
        <translation>Add...&#13;
</translation>
    </message>
    <message>
        <source>追加...</source>
        <translation>Add...</translation>
    </message>
    <message>
        <source>入力ファイルを追加する</source>
        <translation>Add input files</translation>
    </message>
    <message>
        <source>QVFファイルを追加する</source>
        <translation>Add QVF files</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>リストから削除する</source>
        <translation>Remove from the list</translation>
    </message>
    <message>
        <source>QVFファイルをリストから削除する</source>
        <translation>Remove the QVF file from the list</translation>
    </message>
    <message>
        <source>再生</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>一時停止/再生</source>
        <translation>Pause/Play</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>プログレスバー</source>
        <translation>Progress bar</translation>
    </message>
    <message>
        <source>現在の位置</source>
        <translation>Current position</translation>
    </message>
    <message>
        <source>エンコード開始位置の設定</source>
        <translation>Set the encoding start</translation>
    </message>
    <message>
        <source>エンコード終了位置の設定</source>
        <translation>Set the encoding end</translation>
    </message>
    <message>
        <source>エンコード開始位置</source>
        <translation>Encoding start</translation>
    </message>
    <message>
        <source>エンコード終了位置</source>
        <translation>Encoding end</translation>
    </message>
    <message>
        <source>プリセットパラメータ</source>
        <translation>Preset parameters</translation>
    </message>
    <message>
        <source>プリセット設定
</source>
        <translation>Preset settings
</translation>
    </message>
    <message>
        <source>プリセット設定</source>
        <translation>Preset settings</translation>
    </message>
    <message>
        <source>高画質モード</source>
        <translation>High quality mode</translation>
    </message>
    <message>
        <source>標準モード</source>
        <translation>Standard mode</translation>
    </message>
    <message>
        <source>標準モード
</source>
        <translation>Standard mode
</translation>
    </message>
    <message>
        <source>長時間モード</source>
        <translation>Long play mode</translation>
    </message>
    <message>
        <source>長時間モード
</source>
        <translation>Long play mode
</translation>
    </message>
    <message>
        <source>選択されたインプットファイルの設定</source>
        <translation>Settings of the selected input file</translation>
    </message>
    <message>
        <source>ソースタイプ</source>
        <translation>Source type</translation>
    </message>
    <message>
        <source>基本</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>拡張</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>音声</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>入力ビデオタイプ</source>
        <translation>Input video type</translation>
    </message>
    <message>
        <source>入力ビデオタイプの設定</source>
        <translation>Input video type setting</translation>
    </message>
    <message>
        <source>アニメ</source>
        <translation>Animation</translation>
    </message>
    <message>
        <source>2-Dアニメーション</source>
        <translation>2-D animation</translation>
    </message>
    <message>
        <source>実写</source>
        <translation>Live action</translation>
    </message>
    <message>
        <source>3-Dアニメーション、ＴＶや映画</source>
        <translation>3-D animation, TV and films</translation>
    </message>
    <message>
        <source>入力ビデオの画質</source>
        <translation>Input video quality</translation>
    </message>
    <message>
        <source>入力ビデオの画質設定</source>
        <translation>Input video quality setting</translation>
    </message>
    <message>
        <source>高画質</source>
        <translation>High quality</translation>
    </message>
    <message>
        <source>DVD並の画質</source>
        <translation>DVD-like quality</translation>
    </message>
    <message>
        <source>標準画質</source>
        <translation>Standard quality</translation>
    </message>
    <message>
        <source>低画質</source>
        <translation>Low quality</translation>
    </message>
    <message>
        <source>ストリーミング動画並の画質</source>
        <translation>Quality like streaming video</translation>
    </message>
    <message>
        <source>入力ビデオの明るさ</source>
        <translation>Input video brightness</translation>
    </message>
    <message>
        <source>入力ビデオの明るさの設定</source>
        <translation>Input video brightness setting</translation>
    </message>
    <message>
        <source>明るい</source>
        <translation>Bright</translation>
    </message>
    <message>
        <source>普通</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>暗い</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>エンコードモード</source>
        <translation>Encoding mode</translation>
    </message>
    <message>
        <source>エンコードモードの設定</source>
        <translation>Encoding mode setting</translation>
    </message>
    <message>
        <source>高圧縮</source>
        <translation>High compression</translation>
    </message>
    <message>
        <source>高圧縮エンコードモード</source>
        <translation>High compression encoding mode</translation>
    </message>
    <message>
        <source>ノーマル</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>ノーマルエンコードモード</source>
        <translation>Normal encoding mode</translation>
    </message>
    <message>
        <source>出力画質</source>
        <translation>Output picture</translation>
    </message>
    <message>
        <source>出力ファイルの画質設定</source>
        <translation>Picture settings of the output file</translation>
    </message>
    <message>
        <source>コントラスト</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>明るさ</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>シャープネス</source>
        <translation>Sharpness</translation>
    </message>
    <message>
        <source>彩度</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>コントラストの設定</source>
        <translation>Contrast setting</translation>
    </message>
    <message>
        <source>明るさの設定</source>
        <translation>Brightness setting</translation>
    </message>
    <message>
        <source>シャープネスの設定</source>
        <translation>Sharpness setting</translation>
    </message>
    <message>
        <source>彩度設定</source>
        <translation>Saturation setting</translation>
    </message>
    <message>
        <source>コントラスト値</source>
        <translation>Contrast value</translation>
    </message>
    <message>
        <source>明るさ値</source>
        <translation>Brightness value</translation>
    </message>
    <message>
        <source>シャープネス値</source>
        <translation>Sharpness value</translation>
    </message>
    <message>
        <source>彩度値</source>
        <translation>Saturation value</translation>
    </message>
    <message>
        <source>初期値</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>初期値に戻す</source>
        <translation>Restore the defaults</translation>
    </message>
    <message>
        <source>アスペクト比</source>
        <translation>Aspect ratio</translation>
    </message>
    <message>
        <source>アスペクト比の設定</source>
        <translation>Aspect ratio setting</translation>
    </message>
    <message>
        <source>横幅</source>
        <translation>Width</translation>
    </message>
    <message>
        <source>高さ</source>
        <translation>Height</translation>
    </message>
    <message>
        <source>出力動画の横幅</source>
        <translation>Output video width</translation>
    </message>
    <message>
        <source>出力動画の高さ</source>
        <translation>Output video height</translation>
    </message>
    <message>
        <source>出力動画の横幅の設定</source>
        <translation>Output video width setting</translation>
    </message>
    <message>
        <source>出力動画の高さの設定</source>
        <translation>Output video height setting</translation>
    </message>
    <message>
        <source>表示比率</source>
        <translation>Display ratio</translation>
    </message>
    <message>
        <source>比率変更</source>
        <translation>Change ratio</translation>
    </message>
    <message>
        <source>トリミング</source>
        <translation>Crop</translation>
    </message>
    <message>
        <source>全画面表示</source>
        <translation>Fill the screen</translation>
    </message>
    <message>
        <source>フレームレート</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>フレームレート設定</source>
        <translation>Frame rate setting</translation>
    </message>
    <message>
        <source>リミット</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>フレームの上限サイズ</source>
        <translation>Maximum frame size</translation>
    </message>
    <message>
        <source>上限サイズ</source>
        <translation>Maximum size</translation>
    </message>
    <message>
        <source>サウンドパラメーター</source>
        <translation>Sound parameters</translation>
    </message>
    <message>
        <source>サウンドパラメーターの設定</source>
        <translation>Sound parameter settings</translation>
    </message>
    <message>
        <source>圧縮率</source>
        <translation>Compression</translation>
    </message>
    <message>
        <source>圧縮率の設定</source>
        <translation>Compression ratio setting</translation>
    </message>
    <message>
        <source>8:1 ステレオ</source>
        <translation>8:1 stereo</translation>
    </message>
    <message>
        <source>11:1 モノラル</source>
        <translation>11:1 mono</translation>
    </message>
    <message>
        <source>16:1 モノラル</source>
        <translation>16:1 mono</translation>
    </message>
    <message>
        <source>32:1 モノラル</source>
        <translation>32:1 mono</translation>
    </message>
    <message>
        <source>64:1 モノラル</source>
        <translation>64:1 mono</translation>
    </message>
    <message>
        <source>音量</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>音量の設定</source>
        <translation>Volume setting</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>2倍</source>
        <translation>×2</translation>
    </message>
    <message>
        <source>4倍</source>
        <translation>×4</translation>
    </message>
    <message>
        <source>8倍</source>
        <translation>×8</translation>
    </message>
    <message>
        <source>チャンネル</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>使用チャンネルの設定</source>
        <translation>Channel to use</translation>
    </message>
    <message>
        <source>左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>左チャンネル</source>
        <translation>Left channel</translation>
    </message>
    <message>
        <source>右チャンネル</source>
        <translation>Right channel</translation>
    </message>
    <message>
        <source>出力ファイル設定</source>
        <translation>Output file settings</translation>
    </message>
    <message>
        <source>全体の設定</source>
        <translation>Overall settings</translation>
    </message>
    <message>
        <source>マニュアル設定</source>
        <translation>Manual settings</translation>
    </message>
    <message>
        <source>プリセット、マニュアル設定切り替え

</source>
        <translation>Switch between preset and manual settings

</translation>
    </message>
    <message>
        <source>プリセット、マニュアル設定切り替え</source>
        <translation>Switch between preset and manual settings</translation>
    </message>
    <message>
        <source>出力ファイルのサイズ</source>
        <translation>Output file size</translation>
    </message>
    <message>
        <source>出力ファイルのサイズ設定</source>
        <translation>Output file size setting</translation>
    </message>
    <message>
        <source>サイズの上限</source>
        <translation>Size limit</translation>
    </message>
    <message>
        <source>出力ファイルサイズの上限</source>
        <translation>Maximum output file size</translation>
    </message>
    <message>
        <source>現在のファイル</source>
        <translation>Current file</translation>
    </message>
    <message>
        <source>現在の出力ファイルサイズ</source>
        <translation>Size of the current output file</translation>
    </message>
    <message>
        <source>エンコード時間</source>
        <translation>Encoding time</translation>
    </message>
    <message>
        <source>エンコードにかかる時間</source>
        <translation>Time the encoding takes</translation>
    </message>
    <message>
        <source>累積経過時間</source>
        <translation>Total elapsed</translation>
    </message>
    <message>
        <source>総エンコード時間</source>
        <translation>Total encoding time</translation>
    </message>
    <message>
        <source>経過時間</source>
        <translation>Elapsed</translation>
    </message>
    <message>
        <source>現在のファイルエンコード経過時間</source>
        <translation>Encoding time of the current file</translation>
    </message>
    <message>
        <source>出力フォルダ</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <source>出力フォルダの設定</source>
        <translation>Output folder setting</translation>
    </message>
    <message>
        <source>現在の出力フォルダ</source>
        <translation>Current output folder</translation>
    </message>
    <message>
        <source>選択...</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>フォルダの選択と作成</source>
        <translation>Choose or create a folder</translation>
    </message>
    <message>
        <source>エンコード</source>
        <translation>Encode</translation>
    </message>
    <message>
        <source>エンコードの開始</source>
        <translation>Start encoding</translation>
    </message>
    <message>
        <source>ストップ</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>エンコードを終了する</source>
        <translation>End the encoding</translation>
    </message>
    <message>
        <source>終了後シャットダウン</source>
        <translation>Shut down when done</translation>
    </message>
    <message>
        <source>確定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>新規...</source>
        <translation>New...</translation>
    </message>
    <message>
        <source>ドライバーをロードできません。</source>
        <translation>Cannot load the drive.</translation>
    </message>
    <message>
        <source>ファイルオープンエラー</source>
        <translation>File open error</translation>
    </message>
    <message>
        <source>新しいフォルダの作成</source>
        <translation>Create a new folder</translation>
    </message>
    <message>
        <source>現在のフォルダ</source>
        <translation>Current folder</translation>
    </message>
    <message>
        <source>フォルダ名を入力してください。</source>
        <translation>Enter the folder name.</translation>
    </message>
    <message>
        <source>フォルダを作成できません。</source>
        <translation>Cannot create the folder.</translation>
    </message>
    <message>
        <source>フォルダ作成エラー</source>
        <translation>Folder creation error</translation>
    </message>
    <message>
        <source>質問は？</source>
        <translation>What's this?</translation>
    </message>
    <message>
        <source>エラーが発生しています</source>
        <translation>An error has occurred</translation>
    </message>
    <message>
        <source>エラーが発生しています。</source>
        <translation>An error has occurred.</translation>
    </message>
    <message>
        <source>サウンド・カードかそれに準じるハードウェアがありません。プログラムはサウンドカードが無いと正常に動作しませんサウンドカードをインストールしてから再度実行してください。</source>
        <translation>There is no sound card or similar hardware. The program does not work properly without a sound card. Install a sound card and run the program again.</translation>
    </message>
    <message>
        <source>キリボミュージックエンコーダーが見つかりません。アプリケーションソフトを再度インストールしてください。</source>
        <translation>The Kiribo music encoder was not found. Please reinstall the application.</translation>
    </message>
    <message>
        <source>キリボミュージックデコーダーが見つかりません。アプリケーションソフトを再度インストールしてください。</source>
        <translation>The Kiribo music decoder was not found. Please reinstall the application.</translation>
    </message>
    <message>
        <source>キリボムービーファイルマネージャが見つかりません。アプリケーションソフトを再度インストールしてください。</source>
        <translation>The Kiribo movie file manager was not found. Please reinstall the application.</translation>
    </message>
    <message>
        <source>キリボムービーデジタルマネージャが見つかりません。アプリケーションソフトを再度インストールしてください。</source>
        <translation>The Kiribo movie digital manager was not found. Please reinstall the application.</translation>
    </message>
    <message>
        <source>キリボムービーデコーダが見つかりません。アプリケーションソフトを再度インストールしてください。</source>
        <translation>The Kiribo movie decoder was not found. Please reinstall the application.</translation>
    </message>
    <message>
        <source>キリボムービーエンコーダが見つかりません。アプリケーションソフトを再度インストールしてください。</source>
        <translation>The Kiribo movie encoder was not found. Please reinstall the application.</translation>
    </message>
    <message>
        <source>必要なDirectXドライバーを見つかりません。DirectX8.0以上を再インストールしください。</source>
        <translation>The required DirectX driver was not found. Please reinstall DirectX 8.0 or later.</translation>
    </message>
    <message>
        <source>ファイルを追加することはできません。キリボエンコーダーは最大、1000 個のファイルを操作できます｡ すでに1000個のファイルがあります。</source>
        <translation>Cannot add the file. The Kiribo encoder handles at most 1000 files, and there are already 1000.</translation>
    </message>
    <message>
        <source>ファイル%1をリストに追加できません。QVFファイルリストを追加するにはQVFファイルリストウインドウ下の追加ボタンをクリックしてください。</source>
        <translation>The file %1 cannot be added to this list. To add it to the QVF file list, click the Add button below the QVF file list window.</translation>
    </message>
    <message>
        <source>ファイルをリストに追加することができません。ファイル%1は動画ファイルではないかキリボエンコーダーがサポートしないフォーマットです。</source>
        <translation>Cannot add the file to the list. The file %1 is not a video file, or its format is not supported by the Kiribo encoder.</translation>
    </message>
    <message>
        <source>ファイル%1を追加できません。QVFファイルリストウインドウにはQVFファイルのみ追加できます。他の動画ファイルを追加するにはソースファイルリストウインドウ下の追加ボタンをクリックしてください。</source>
        <translation>The file %1 cannot be added. Only QVF files can be added to the QVF file list window. To add other video files, click the Add button below the source file list window.</translation>
    </message>
    <message>
        <source>ファイルを追加できません。ファイル%1および他のファイルは動画ファイルではないか、キリボエンコーダーがサポートしないファイルです。</source>
        <translation>Cannot add the files. The file %1 and the other files are not video files, or are not supported by the Kiribo encoder.</translation>
    </message>
    <message>
        <source>対応するサウンドファイルが見つかりません。</source>
        <translation>The matching sound file was not found.</translation>
    </message>
    <message>
        <source>このフォーマットのファイルはサポートされていません。追加できません。</source>
        <translation>Files of this format are not supported. They cannot be added.</translation>
    </message>
    <message>
        <source>エンコードの開始位置は終了位置より前でなくてはなりません。</source>
        <translation>The encoding start must come before the end.</translation>
    </message>
    <message>
        <source>エンコードの終了位置は開始位置より後ろでなくてはなりません。</source>
        <translation>The encoding end must come after the start.</translation>
    </message>
    <message>
        <source>エンコードドライバーが使用するファイル'%1'をロードできません。エンコードは失敗しました。</source>
        <translation>Cannot load the file '%1' used by the encoding driver. Encoding failed.</translation>
    </message>
    <message>
        <source>ファイル'%1'の変換中にエラーが発生しました。エンコードを中止しました。</source>
        <translation>An error occurred while converting the file '%1'. Encoding was stopped.</translation>
    </message>
    <message>
        <source>エンコードを続行できません。%1</source>
        <translation>Encoding cannot continue. %1</translation>
    </message>
    <message>
        <source>シャットダウンできませんでした。%1</source>
        <translation>Could not shut down. %1</translation>
    </message>
    <message>
        <source>対応するサウンドファイルが見つかりません。 %1</source>
        <translation>The matching sound file was not found: %1</translation>
    </message>
</context>
</TS>
