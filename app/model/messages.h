// The window's message texts and titles.
#pragma once

namespace plumtree::app::msg {

// kErrorTitle and kErrorTitleSound hold the same title and differ only in the full stop that ends
// the second.
inline constexpr const char* kErrorTitle = "エラーが発生しています";
inline constexpr const char* kErrorTitleSound = "エラーが発生しています。";

// One long sentence telling the user that a sound card or similar hardware is required and should
// be installed before running again.
inline constexpr const char* kNoSoundDevice =
    "サウンド・カードかそれに準じるハードウェアがありません。プログラムはサウンドカードが無いと正常に動作しませんサウンドカードをインストールしてから再度実行してください。";
// Each kNo text from here on reports a required component that could not be found and asks for the
// software or driver to be installed again.
inline constexpr const char* kNoBrisca =
    "キリボミュージックエンコーダーが見つかりません。アプリケーションソフトを再度インストールしてください。";
inline constexpr const char* kNoMusicDecoder =
    "キリボミュージックデコーダーが見つかりません。アプリケーションソフトを再度インストールしてください。";
inline constexpr const char* kNoTavoSource =
    "キリボムービーファイルマネージャが見つかりません。アプリケーションソフトを再度インストールしてください。";
inline constexpr const char* kNoTavoSplitter =
    "キリボムービーデジタルマネージャが見つかりません。アプリケーションソフトを再度インストールしてください。";
inline constexpr const char* kNoTavoDecoder =
    "キリボムービーデコーダが見つかりません。アプリケーションソフトを再度インストールしてください。";
inline constexpr const char* kNoTavoEncoder =
    "キリボムービーエンコーダが見つかりません。アプリケーションソフトを再度インストールしてください。";
inline constexpr const char* kNoDirectX =
    "必要なDirectXドライバーを見つかりません。DirectX8.0以上を再インストールしください。";

// The limit of 1000 files is part of the text itself.
inline constexpr const char* kListFull =
    "ファイルを追加することはできません。キリボエンコーダーは最大、1000 個のファイルを操作できます｡ すでに1000個のファイルがあります。";
// Each Pre and Post pair is meant to surround a file name, as Pre + name + Post.
inline constexpr const char* kWrongListSourcePre = "ファイル";
inline constexpr const char* kWrongListSourcePost =
    "をリストに追加できません。QVFファイルリストを追加するにはQVFファイルリストウインドウ下の追加ボタンをクリックしてください。";
inline constexpr const char* kCheckFailedSourcePre = "ファイルをリストに追加することができません。ファイル";
inline constexpr const char* kCheckFailedSourcePost = "は動画ファイルではないかキリボエンコーダーがサポートしないフォーマットです。";
inline constexpr const char* kWrongListMoviePre = "ファイル";
inline constexpr const char* kWrongListMoviePost =
    "を追加できません。QVFファイルリストウインドウにはQVFファイルのみ追加できます。他の動画ファイルを追加するにはソースファイルリストウインドウ下の追加ボタンをクリックしてください。";
inline constexpr const char* kCheckFailedMoviePre = "ファイルを追加できません。ファイル";
inline constexpr const char* kCheckFailedMoviePost = "および他のファイルは動画ファイルではないか、キリボエンコーダーがサポートしないファイルです。";
inline constexpr const char* kMissingSound = "対応するサウンドファイルが見つかりません。";
inline constexpr const char* kUnsupported = "このフォーマットのファイルはサポートされていません。追加できません。";

// kStartAfterEnd and kEndBeforeStart both report a range whose start is not before its end, worded
// from the side that was moved.
inline constexpr const char* kStartAfterEnd = "エンコードの開始位置は終了位置より前でなくてはなりません。";
inline constexpr const char* kEndBeforeStart = "エンコードの終了位置は開始位置より後ろでなくてはなりません。";

// The file name goes between the quotes that end Pre and begin Post.
inline constexpr const char* kEncodeFailedPre = "エンコードドライバーが使用するファイル'";
inline constexpr const char* kEncodeFailedPost = "'をロードできません。エンコードは失敗しました。";

// Ours: a conversion that broke off while streaming, or a batch that could
// not go on.
inline constexpr const char* kStreamFailedPre = "ファイル'";
inline constexpr const char* kStreamFailedPost = "'の変換中にエラーが発生しました。エンコードを中止しました。";
// kBatchFailedPre has no matching Post text.
inline constexpr const char* kBatchFailedPre = "エンコードを続行できません。";
// Ours: the shutdown after a batch was refused.
inline constexpr const char* kPowerOffFailedPre = "シャットダウンできませんでした。";

}  // namespace plumtree::app::msg
