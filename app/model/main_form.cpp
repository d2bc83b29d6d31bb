/*
 * MainForm's constructor stores the injected services, sets the design-time radio choices, then
 * captions, tooltips and slider steps, and attaches the handlers last. The handlers route the
 * lists, player, batch and folder buttons to methods of the form in other sources. The position
 * slider's handlers share userDragging and sliderSetByTimer with the timer, so that a move made by
 * the timer is told apart from one made by the user. Errors reach the user through the dialogs
 * service as error boxes.
 */
#include "app/model/main_form.h"

#include "app/model/dir_form.h"
#include "app/model/messages.h"
#include "app/model/time_text.h"

namespace plumtree::app {

MainForm::MainForm(MainFormServices services) : s_(std::move(services)) {
  // Design selections, made before any handler is attached.
  Option19.setValue(true);
  Option3.setValue(true);
  Option6.setValue(true);
  Option16.setValue(true);
  Option14.setValue(true);
  Option9.setValue(true);
  Option1.setValue(true);
  setTexts();
  wireHandlers();
}

MainForm::~MainForm() = default;

// Every error box uses the same title and the error icon.
void MainForm::showMessage(const std::string& text) {
  s_.dialogs.messageBox(text, msg::kErrorTitle, MessageIcon::Error);
}

// Besides captions and tooltips, sets the slider steps, starts the value labels from the sliders'
// current values, and hides the aspect options and the graph inspection controls.
void MainForm::setTexts() {
  Caption.setCaption("ムービーエンコーダー V1.30");
  frameFilter.setCaption("ファイルの管理");
  frameFilter.setTooltip("入力ビデオファイルとQVFファイルの管理");
  framePinInfo.setCaption("出力ファイル設定");
  framePinInfo.setTooltip("全体の設定");
  Frame1.setCaption("エンコード時間");
  Frame1.setTooltip("エンコードにかかる時間");
  Frame9.setCaption("出力フォルダ");
  Frame9.setTooltip("出力フォルダの設定");
  Frame10.setCaption("出力ファイルのサイズ");
  Frame10.setTooltip("出力ファイルのサイズ設定");
  Label3.setCaption("圧縮率");
  Label4.setCaption("リミット");
  Label5.setCaption("音量");
  Label7.setCaption("サイズの上限");
  Label10.setCaption("横幅");
  Label12.setCaption("チャンネル");
  Label12.setTooltip("使用チャンネルの設定");
  Label16.setCaption("シャープネス");
  Label17.setCaption("彩度");
  Label18.setCaption("明るさ");
  Label19.setCaption("コントラスト");
  Label20.setCaption("現在のファイル");
  Label20.setTooltip("現在の出力ファイルサイズ");
  Label21.setCaption("累積経過時間");
  Label21.setTooltip("総エンコード時間");
  Label23.setCaption("経過時間");
  Label23.setTooltip("現在のファイルエンコード経過時間");
  Label26.setCaption("高さ");
  TabStrip1.setTabCaptions({"ソースタイプ", "基本", "拡張", "音声"});
  HScContrast.setLargeChange(10);
  HScBright.setLargeChange(10);
  HScroll2.setSmallChange(1024);
  HScroll2.setLargeChange(1024);
  HScroll1.setLargeChange(4);
  // Ours: ten seconds a page on the position slider.
  Sder.setLargeChange(10);

  Listmp3.setTooltip("入力ビデオファイルリスト");
  Listqvf.setTooltip("QVFファイルリスト");
  Label9.setCaption("ソースファイルリスト");
  Label2.setCaption("QVFファイルリスト");
  Label6.setTooltip("現在のファイルのフォルダ");
  cmdOpen.setCaption("追加...\r\n");
  cmdOpen.setTooltip("入力ファイルを追加する");
  Command4.setCaption("追加...\r\n");
  Command4.setTooltip("QVFファイルを追加する");
  Command2.setCaption("削除");
  Command2.setTooltip("リストから削除する");
  Command3.setCaption("削除");
  Command3.setTooltip("QVFファイルをリストから削除する");

  cmdplay.setTooltip("再生");
  cmdPause.setTooltip("一時停止/再生");
  cmdStop.setTooltip("停止");
  Sder.setTooltip("プログレスバー");
  Labelcur.setTooltip("現在の位置");
  cmdleft.setTooltip("エンコード開始位置の設定");
  cmdright.setTooltip("エンコード終了位置の設定");
  Labelstart.setTooltip("エンコード開始位置");
  Labelend.setTooltip("エンコード終了位置");
  // Times start at zero, and the transport buttons wait for a selection; sourceSelection and
  // movieSelection enable them.
  for (Label* l : {&Labelcur, &Label8, &Labelstart, &Labelend}) l->setCaption("00:00");
  for (Button* b : {&cmdplay, &cmdPause, &cmdStop, &cmdleft, &cmdright}) b->setEnabled(false);
  // Ours: nothing to convert until a source is listed.
  cmdRun.setEnabled(false);
  Pbar.setVisible(false);
  Label8.setVisible(false);

  Frame12.setCaption("プリセットパラメータ");
  Frame12.setTooltip("プリセット設定\n");
  Option18.setCaption("高画質モード");
  Option18.setTooltip("高画質モード");
  Option19.setCaption("標準モード");
  Option19.setTooltip("標準モード\n");
  Option20.setCaption("長時間モード");
  Option20.setTooltip("長時間モード\n");
  TabStrip1.setTooltip("選択されたインプットファイルの設定");
  Frame2.setCaption("入力ビデオタイプ");
  Frame2.setTooltip("入力ビデオタイプの設定");
  Option3.setCaption("アニメ");
  Option3.setTooltip("2-Dアニメーション");
  Option4.setCaption("実写");
  Option4.setTooltip("3-Dアニメーション、ＴＶや映画");
  Frame3.setCaption("入力ビデオの画質");
  Frame3.setTooltip("入力ビデオの画質設定");
  Option5.setCaption("高画質");
  Option5.setTooltip("DVD並の画質");
  Option6.setCaption("標準画質");
  Option6.setTooltip("標準画質");
  Option7.setCaption("低画質");
  Option7.setTooltip("ストリーミング動画並の画質");
  Frame4.setCaption("入力ビデオの明るさ");
  Frame4.setTooltip("入力ビデオの明るさの設定");
  Option15.setCaption("明るい");
  Option15.setTooltip("明るい");
  Option16.setCaption("普通");
  Option16.setTooltip("普通");
  Option17.setCaption("暗い");
  Option17.setTooltip("暗い");
  Frame6.setCaption("エンコードモード");
  Frame6.setTooltip("エンコードモードの設定");
  Option13.setCaption("高圧縮");
  Option13.setTooltip("高圧縮エンコードモード");
  Option14.setCaption("ノーマル");
  Option14.setTooltip("ノーマルエンコードモード");
  Frame5.setCaption("出力画質");
  Frame5.setTooltip("出力ファイルの画質設定");
  HScContrast.setTooltip("コントラストの設定");
  HScBright.setTooltip("明るさの設定");
  HScSharp.setTooltip("シャープネスの設定");
  HScSs.setTooltip("彩度設定");
  LabContrast.setTooltip("コントラスト値");
  LabBright.setTooltip("明るさ値");
  LabSharp.setTooltip("シャープネス値");
  LabSs.setTooltip("彩度値");
  // Each value label starts from its slider's value, so the two agree before any change.
  LabContrast.setCaption(std::to_string(HScContrast.value()));
  LabBright.setCaption(std::to_string(HScBright.value()));
  LabSharp.setCaption(std::to_string(HScSharp.value()));
  LabSs.setCaption(std::to_string(HScSs.value()));
  Command6.setCaption("初期値");
  Command6.setTooltip("初期値に戻す");
  Frame8.setCaption("アスペクト比");
  Frame8.setTooltip("アスペクト比の設定");
  HScroll3.setTooltip("出力動画の横幅の設定");
  HScroll4.setTooltip("出力動画の高さの設定");
  Label27.setTooltip("出力動画の横幅");
  Label27.setCaption("240");
  Label28.setTooltip("出力動画の高さ");
  Label28.setCaption("160");
  Label29.setTooltip("表示比率");
  Label29.setCaption(ShareText());
  chkscale.setCaption("比率変更");
  chkscale.setTooltip("比率変更");
  chkfull.setCaption("トリミング");
  chkfull.setTooltip("全画面表示");
  Option8.setCaption("5:4");
  Option8.setTooltip("192X160");
  Option9.setCaption("3:2");
  Option9.setTooltip("240X160");
  Option10.setCaption("16:9");
  Option10.setTooltip("240X120");
  Option11.setCaption("3:1");
  Option11.setTooltip("240X80");
  // The aspect choices are hidden, yet AddMp3 still records AspectNumber in each row.
  for (OptionButton* o : {&Option8, &Option9, &Option10, &Option11}) o->setVisible(false);
  Frame11.setCaption("フレームレート");
  Frame11.setTooltip("フレームレート設定");
  HScroll2.setTooltip("フレームの上限サイズ");
  Label25.setTooltip("上限サイズ");
  Label25.setCaption("1KB");
  Command5.setCaption("初期値");
  Command5.setTooltip("初期値に戻す");
  Frame7.setCaption("サウンドパラメーター");
  Frame7.setTooltip("サウンドパラメーターの設定");
  Combo1.setTooltip("圧縮率の設定");
  Combo2.setTooltip("音量の設定");
  Option1.setCaption("左");
  Option1.setTooltip("左チャンネル");
  Option2.setCaption("右");
  Option2.setTooltip("右チャンネル");

  chkover.setCaption("マニュアル設定");
  chkover.setTooltip("プリセット、マニュアル設定切り替え\n\n");
  HScroll1.setTooltip("出力ファイルサイズの上限");
  Label13.setCaption("256MB");
  Label13.setTooltip("サイズの上限");
  Label11.setTooltip("現在の出力ファイルサイズ");
  Label22.setCaption("00:00:00");
  Label22.setTooltip("総エンコード時間");
  Label24.setCaption("00:00:00");
  Label24.setTooltip("現在のファイルエンコード経過時間");
  Label1.setTooltip("現在の出力フォルダ");
  cmdRun.setCaption("エンコード");
  cmdRun.setTooltip("エンコードの開始");
  cmdCancel.setCaption("ストップ");
  cmdCancel.setTooltip("エンコードを終了する");
  cmdCancel.setVisible(false);
  chkoff.setCaption("終了後シャットダウン");
  chkoff.setTooltip("終了後シャットダウン");
  Command1.setCaption("選択...");
  Command1.setTooltip("フォルダの選択と作成");

  lblRegFilters.setCaption("&Registered filters");
  cmdAddRegFilter.setCaption("&Add ->");
  lblFilters.setCaption("Filters in current filter &graph");
  cmdSource.setCaption("Add &Source Filter...");
  lblFilter.setCaption("Filter name:");
  lblVendor.setCaption("Vendor: ");
  lblPinListbox.setCaption("&Pins in selected filter");
  lblPinInfo.setCaption("Information for selected pin");
  cmdRender.setCaption("&Connect Downstream");
  cmdConnect.setCaption("Co&nnect One Pin...");
  cmdDisconnect.setCaption("Disconnect One Pin...");

  // The inspection lists and their tools are internal: never shown.
  for (Control* c : std::initializer_list<Control*>{
           &Listmp3dir, &Listqvfdir, &listRegFilters, &listFilters, &listPins, &txtPinInfo, &lblFilterName,
           &lblVendorInfo, &lblRegFilters, &lblFilters, &lblFilter, &lblVendor, &lblPinListbox, &lblPinInfo,
           &cmdAddRegFilter, &cmdSource, &cmdRender, &cmdConnect, &cmdDisconnect})
    c->setVisible(false);
}

// Attaches every handler after the initial values are set, so setting those values triggers none
// of them.
void MainForm::wireHandlers() {
  // Lists.
  Listmp3.onClick = [this] { sourceSelection(); };
  Listqvf.onClick = [this] { movieSelection(); };
  Listmp3.onDblClick = [this] { play(); };
  Listqvf.onDblClick = [this] { play(); };
  cmdOpen.onClick = [this] { openDialog(false); };
  Command4.onClick = [this] { openDialog(true); };
  Command2.onClick = [this] { deleteSource(); };
  Command3.onClick = [this] { deleteMovie(); };
  listFilters.onClick = [this] { listFilters_Click(); };
  listPins.onClick = [this] { listPins_Click(); };
  listRegFilters.onDblClick = [this] { AddSelectedRegFilter(); };
  cmdAddRegFilter.onClick = [this] { AddSelectedRegFilter(); };
  cmdSource.onClick = [this] { cmdSource_Click(); };
  cmdRender.onClick = [this] { cmdRender_Click(); };
  cmdConnect.onClick = [this] { cmdConnect_Click(); };
  cmdDisconnect.onClick = [this] { cmdDisconnect_Click(); };

  // Player.
  cmdplay.onClick = [this] { play(); };
  cmdPause.onClick = [this] { pauseClick(); };
  cmdStop.onClick = [this] { stopClick(); };
  cmdleft.onClick = [this] { markStart(); };
  cmdright.onClick = [this] { markEnd(); };
  // A drag only marks the user as dragging and shows the dragged time; no seek happens until the
  // change event.
  Sder.onScroll = [this] {
    userDragging = true;
    sliderSetByTimer = false;
    Labelcur.setCaption(FrametoS(Sder.value()));
  };
  // A change caused by the timer only clears both flags and does not seek. Otherwise the graph
  // seeks to the slider's value when one exists and no conversion runs, with refusals ignored, and
  // the label follows.
  Sder.onChange = [this] {
    if (sliderSetByTimer) {
      sliderSetByTimer = false;
      userDragging = false;
      return;
    }
    try {
      // A conversion keeps its own position.
      if (graph && !running) graph->setCurrentPosition(Sder.value());
    } catch (const GraphFailure&) {
    }
    Labelcur.setCaption(FrametoS(Sder.value()));
    userDragging = false;
  };
  Timer1.onTimer = [this] { Timer1_Timer(); };

  // Batch.
  cmdRun.onClick = [this] { runBatch(); };
  // Only sets the flag; the cancel takes effect where the batch reads it.
  cmdCancel.onClick = [this] { cancelRequest = true; };
  // Uses the injected folder system when one is given and the disk otherwise. The dialog writes
  // the chosen folder into saveDir; when it ends without being closed its Command2 is clicked, and
  // the label then shows saveDir.
  Command1.onClick = [this] {
    DiskFolderSystem disk;
    DirForm form(s_.folders ? *s_.folders : disk, s_.dialogs, saveDir);
    form.Form_Load();
    s_.dialogs.chooseFolder(form);
    if (!form.closed) form.Command2.click();
    Label1.setCaption(saveDir);
  };

  // Handlers of the remaining controls are attached last.
  wirePanel();
}

}  // namespace plumtree::app
