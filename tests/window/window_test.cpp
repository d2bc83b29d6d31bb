// The window over the simulated graph world, offscreen: texts, states the
// model gives, the user's events, drops and the output folder dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/i18n/language.h"
#include "app/window/bind.h"
#include "app/window/folder_dialog.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"
#include "tests/app/fakes.h"

namespace plumtree::window {
namespace {

namespace fs = std::filesystem;
using app::testing::FakeMedia;
using app::testing::FormFixture;

// Returns the caption each kind of widget shows: label text, button text or group box title. Any
// other widget gives an empty string, so caption checks apply only to these kinds.
QString textOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

// Several passes of the event loop let deferred work, and the events it posts in turn, reach the
// widgets before a check.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Fixture holding a started form model over the simulated world and a shown main window bound to
// it. TearDown destroys the window first, so it never outlives the form it refers to.
struct Window : ::testing::Test {
  FormFixture fx;
  app::MainForm* f = nullptr;
  std::unique_ptr<MainWindow> win;

  void SetUp() override {
    // When the simulated world cannot start, SetUp stops here and no window is opened.
    ASSERT_TRUE(fx.start());
    open();
  }
  void TearDown() override { win.reset(); }
  // Takes whatever form the fixture holds now; tests that rebuild the form or change the language
  // reset win and call this again.
  void open() {
    f = fx.form.get();
    win = std::make_unique<MainWindow>(*f);
    win->show();
  }
  QWidget* w(const char* name) {
    // EXPECT rather than ASSERT, so the test goes on and every missing name is reported; null is
    // returned.
    QWidget* p = win->control(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  template <class T>
  T* as(const char* name) {
    // Fails when the control is missing and also when it has another widget class.
    auto* p = qobject_cast<T*>(w(name));
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  std::string source(const std::string& name, FakeMedia m = {}) { return fx.world.addFile(fx.dir, name, m); }
  std::string movie(const std::string& name) {
    // Writes a one-byte .qaf with the movie's stem beside a one-byte movie, so m.qvf also brings
    // m.qaf and both files exist.
    std::ofstream(fx.dir / (fs::path(name).stem().string() + ".qaf")).put('x');
    std::ofstream(fx.dir / name).put('x');
    return (fx.dir / name).string();
  }
  // A drop as Qt delivers it: to the file-management frame, at the point
  // over `target`.
  bool drop(QWidget* target, const QList<QUrl>& urls) {
    // Every event goes to frameFilter. target only decides the point, which is mapped into the
    // frame's coordinates.
    QWidget* frame = w("frameFilter");
    const QPoint at = target->mapTo(frame, target->rect().center());
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    // Reports whether the frame accepted the drag enter. The drop event is sent either way.
    const bool accepted = enter.isAccepted();
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &dropped);
    // Lets deferred work started by the drop finish before the caller counts list entries.
    settle();
    return accepted;
  }
  // Every bound control of the main window.
  std::vector<app::Control*> controls() {
    // Controls left out of this list are not checked by expectWidgetsFollowModel.
    return {&f->Listmp3,    &f->Listqvf,     &f->Label9,      &f->Label2,      &f->Label6,    &f->cmdOpen,
            &f->Command4,   &f->Command2,    &f->Command3,    &f->cmdplay,     &f->cmdPause,  &f->cmdStop,
            &f->cmdleft,    &f->cmdright,    &f->Sder,        &f->Pbar,        &f->Labelcur,  &f->Label8,
            &f->Labelstart, &f->Labelend,    &f->Frame12,     &f->TabStrip1,   &f->Option18,  &f->Option19,
            &f->Option20,   &f->Option3,     &f->Option4,     &f->Option5,     &f->Option6,   &f->Option7,
            &f->Option15,   &f->Option16,    &f->Option17,    &f->Option13,    &f->Option14,  &f->Option8,
            &f->Option9,    &f->Option10,    &f->Option11,    &f->Option1,     &f->Option2,   &f->HScContrast,
            &f->HScBright,  &f->HScSharp,    &f->HScSs,       &f->LabContrast, &f->LabBright, &f->LabSharp,
            &f->LabSs,      &f->Command5,    &f->Command6,    &f->HScroll2,    &f->HScroll3,  &f->HScroll4,
            &f->Label25,    &f->Label27,     &f->Label28,     &f->Label29,     &f->chkscale,  &f->chkfull,
            &f->Combo1,     &f->Combo2,      &f->chkover,     &f->chkoff,      &f->HScroll1,  &f->Label13,
            &f->Label11,    &f->Label22,     &f->Label24,     &f->Label1,      &f->cmdRun,    &f->cmdCancel,
            &f->Command1,   &f->frameFilter, &f->framePinInfo, &f->Frame1,     &f->Frame9,    &f->Frame10,
            &f->Frame13,    &f->Label3,      &f->Label4,      &f->Label5,      &f->Label7,    &f->Label10,
            &f->Label12,    &f->Label16,     &f->Label17,     &f->Label18,     &f->Label19,   &f->Label20,
            &f->Label21,    &f->Label23,     &f->Label26};
  }
  // Each widget shows its control's enabled and visible state.
  void expectWidgetsFollowModel(const char* scenario) {
    // The eight option frames are checked apart from the others: their widgets hide both when the
    // model hides them and when the model moves them to a negative left.
    static const char* const kMovable[] = {"Frame2", "Frame3", "Frame4", "Frame5", "Frame6", "Frame7", "Frame8", "Frame11"};
    for (app::Control* c : controls()) {
      QWidget* x = win->control(QString::fromStdString(c->name()));
      ASSERT_NE(x, nullptr) << c->name();
      // WA_Disabled is the widget's own flag; isEnabled is also false under a disabled parent and
      // would not match the control's own state.
      EXPECT_EQ(!x->testAttribute(Qt::WA_Disabled), c->enabled()) << scenario << ": " << c->name();
      // isHidden is true only after the widget itself was hidden, so a control inside a hidden
      // frame still counts as visible when the model says so.
      EXPECT_EQ(!x->isHidden(), c->visible()) << scenario << ": " << c->name();
    }
    for (const char* name : kMovable) {
      QWidget* x = w(name);
      app::Control* c = frameControl(name);
      // For example, a frame the model marks visible but places at left -5 must have a hidden
      // widget.
      EXPECT_EQ(!x->isHidden(), c->visible() && c->left() >= 0) << scenario << ": " << name;
    }
  }
  app::Control* frameControl(const std::string& name) {
    // Looks the name up among the eight frames; any other name gives null.
    for (app::Label* l : {&f->Frame2, &f->Frame3, &f->Frame4, &f->Frame5, &f->Frame6, &f->Frame7, &f->Frame8, &f->Frame11})
      if (l->name() == name) return l;
    return nullptr;
  }
};

// --- Texts ------------------------------------------------------------------

struct TextCase {
  const char* name;
  const char* text;  // nullptr: the widget has no caption to compare
  const char* tooltip;
};

// An empty string is a real value that must match. Trailing newlines are part of some texts and
// are compared as well.
const TextCase kTexts[] = {
    {"frameFilter", "ファイルの管理", "入力ビデオファイルとQVFファイルの管理"},
    {"Label9", "ソースファイルリスト", ""},
    {"Label2", "QVFファイルリスト", ""},
    {"Listmp3", nullptr, "入力ビデオファイルリスト"},
    {"Listqvf", nullptr, "QVFファイルリスト"},
    {"Label6", "", "現在のファイルのフォルダ"},
    {"cmdOpen", "追加...\n", "入力ファイルを追加する"},
    {"Command4", "追加...\n", "QVFファイルを追加する"},
    {"Command2", "削除", "リストから削除する"},
    {"Command3", "削除", "QVFファイルをリストから削除する"},
    {"cmdplay", "", "再生"},
    {"cmdPause", "", "一時停止/再生"},
    {"cmdStop", "", "停止"},
    {"Sder", nullptr, "プログレスバー"},
    {"Labelcur", "00:00", "現在の位置"},
    {"cmdleft", "", "エンコード開始位置の設定"},
    {"cmdright", "", "エンコード終了位置の設定"},
    {"Labelstart", "00:00", "エンコード開始位置"},
    {"Labelend", "00:00", "エンコード終了位置"},
    {"Frame12", "プリセットパラメータ", "プリセット設定\n"},
    {"Option18", "高画質モード", "高画質モード"},
    {"Option19", "標準モード", "標準モード\n"},
    {"Option20", "長時間モード", "長時間モード\n"},
    {"TabStrip1", nullptr, "選択されたインプットファイルの設定"},
    {"Frame2", "入力ビデオタイプ", "入力ビデオタイプの設定"},
    {"Option3", "アニメ", "2-Dアニメーション"},
    {"Option4", "実写", "3-Dアニメーション、ＴＶや映画"},
    {"Frame3", "入力ビデオの画質", "入力ビデオの画質設定"},
    {"Option5", "高画質", "DVD並の画質"},
    {"Option6", "標準画質", "標準画質"},
    {"Option7", "低画質", "ストリーミング動画並の画質"},
    {"Frame4", "入力ビデオの明るさ", "入力ビデオの明るさの設定"},
    {"Option15", "明るい", "明るい"},
    {"Option16", "普通", "普通"},
    {"Option17", "暗い", "暗い"},
    {"Frame6", "エンコードモード", "エンコードモードの設定"},
    {"Option13", "高圧縮", "高圧縮エンコードモード"},
    {"Option14", "ノーマル", "ノーマルエンコードモード"},
    {"Frame5", "出力画質", "出力ファイルの画質設定"},
    {"Label19", "コントラスト", ""},
    {"HScContrast", nullptr, "コントラストの設定"},
    {"LabContrast", nullptr, "コントラスト値"},
    {"Label18", "明るさ", ""},
    {"HScBright", nullptr, "明るさの設定"},
    {"LabBright", nullptr, "明るさ値"},
    {"Label16", "シャープネス", ""},
    {"HScSharp", nullptr, "シャープネスの設定"},
    {"LabSharp", nullptr, "シャープネス値"},
    {"Label17", "彩度", ""},
    {"HScSs", nullptr, "彩度設定"},
    {"LabSs", nullptr, "彩度値"},
    {"Command6", "初期値", "初期値に戻す"},
    {"Frame8", "アスペクト比", "アスペクト比の設定"},
    {"Label10", "横幅", ""},
    {"HScroll3", nullptr, "出力動画の横幅の設定"},
    {"Label27", nullptr, "出力動画の横幅"},
    {"Label26", "高さ", ""},
    {"HScroll4", nullptr, "出力動画の高さの設定"},
    {"Label28", nullptr, "出力動画の高さ"},
    {"Label29", nullptr, "表示比率"},
    {"chkscale", "比率変更", "比率変更"},
    {"chkfull", "トリミング", "全画面表示"},
    {"Frame11", "フレームレート", "フレームレート設定"},
    {"Label4", "リミット", ""},
    {"HScroll2", nullptr, "フレームの上限サイズ"},
    {"Label25", nullptr, "上限サイズ"},
    {"Command5", "初期値", "初期値に戻す"},
    {"Frame7", "サウンドパラメーター", "サウンドパラメーターの設定"},
    {"Label3", "圧縮率", ""},
    {"Combo1", nullptr, "圧縮率の設定"},
    {"Label5", "音量", ""},
    {"Combo2", nullptr, "音量の設定"},
    {"Label12", "チャンネル", "使用チャンネルの設定"},
    {"Option1", "左", "左チャンネル"},
    {"Option2", "右", "右チャンネル"},
    {"framePinInfo", "出力ファイル設定", "全体の設定"},
    {"chkover", "マニュアル設定", "プリセット、マニュアル設定切り替え\n\n"},
    {"chkoff", "終了後シャットダウン", "終了後シャットダウン"},
    {"Frame10", "出力ファイルのサイズ", "出力ファイルのサイズ設定"},
    {"Label7", "サイズの上限", ""},
    {"HScroll1", nullptr, "出力ファイルサイズの上限"},
    {"Label13", nullptr, "サイズの上限"},
    {"Label20", "現在のファイル", "現在の出力ファイルサイズ"},
    {"Label11", "", "現在の出力ファイルサイズ"},
    {"Frame9", "出力フォルダ", "出力フォルダの設定"},
    {"Label1", nullptr, "現在の出力フォルダ"},
    {"Command1", "選択...", "フォルダの選択と作成"},
    {"Frame1", "エンコード時間", "エンコードにかかる時間"},
    {"Label21", "累積経過時間", "総エンコード時間"},
    {"Label22", "00:00:00", "総エンコード時間"},
    {"Label23", "経過時間", "現在のファイルエンコード経過時間"},
    {"Label24", "00:00:00", "現在のファイルエンコード経過時間"},
    {"cmdRun", "エンコード", "エンコードの開始"},
    {"cmdCancel", "ストップ", "エンコードを終了する"},
};

// The window's Japanese texts, exactly; once the English catalogue is in,
// running this with English installed checks that every text went through
// the catalogue (i18n::display) rather than around it.
void expectTexts(Window& t) {
  // A control w cannot find is already recorded as a failure; it is skipped so the remaining rows
  // still get checked.
  for (const TextCase& c : kTexts) {
    QWidget* x = t.w(c.name);
    if (!x) continue;
    if (c.text) {
      EXPECT_EQ(textOf(x), shown(c.text)) << c.name;
    }
    // The tooltip is checked for every row, including rows whose caption is skipped.
    EXPECT_EQ(x->toolTip(), shown(c.tooltip)) << c.name;
  }
  EXPECT_EQ(t.win->windowTitle(), shown("ムービーエンコーダー V1.30"));
  QTabBar* tabs = t.as<QTabBar>("TabStrip1");
  // The count is asserted first because the loop below reads tabs 0 to 3.
  ASSERT_EQ(tabs->count(), 4);
  const char* const captions[] = {"ソースタイプ", "基本", "拡張", "音声"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->tabText(i), shown(captions[i]));
  auto* combo = t.as<QComboBox>("Combo1");
  // itemText(0) is read only after the combo is known to hold its five entries.
  ASSERT_EQ(combo->count(), 5);
  EXPECT_EQ(combo->itemText(0), shown("8:1 ステレオ"));
  EXPECT_EQ(t.as<QComboBox>("Combo2")->itemText(3), shown("8倍"));
}

TEST_F(Window, EveryCaptionAndTooltipIsExact) {
  expectTexts(*this);
  // Compared without shown under the default Japanese catalogue: this caption has no newline,
  // while its tooltip ends with one.
  EXPECT_EQ(textOf(w("Option19")), QString("標準モード"));
  EXPECT_EQ(w("Option19")->toolTip(), QString("標準モード\n"));
  // Picture buttons are named by their tooltips.
  for (const char* name : {"cmdplay", "cmdPause", "cmdStop", "cmdleft", "cmdright"}) {
    // Picture buttons have no caption, so their accessible name comes from the tooltip, and each
    // must carry an icon.
    EXPECT_EQ(w(name)->accessibleName(), w(name)->toolTip()) << name;
    EXPECT_FALSE(as<QAbstractButton>(name)->icon().isNull()) << name;
  }
}

TEST_F(Window, TextsGoThroughTheLanguageCatalogue) {
  // The window is rebuilt after English is installed because its texts are set when it is made;
  // Japanese is put back so later tests see the default.
  i18n::install(i18n::Language::English);
  win.reset();
  open();
  expectTexts(*this);
  i18n::install(i18n::Language::Japanese);
}

TEST_F(Window, InternalListsAndHiddenControlsAreNotShown) {
  for (const char* name : {"Listmp3dir", "Listqvfdir", "listRegFilters", "listFilters", "listPins", "txtPinInfo",
                           "cmdAddRegFilter", "cmdSource", "cmdRender", "cmdConnect", "cmdDisconnect"}) {
    QWidget* x = win->control(name);
    // Controls kept only for the model may be absent from the window, or present but not visible;
    // either passes.
    EXPECT_TRUE(!x || !x->isVisible()) << name;
  }
  // These exist but start hidden: the unused options, the batch label and progress bar, and the
  // cancel button.
  for (const char* name : {"Option8", "Option9", "Option10", "Option11", "Label8", "Pbar", "cmdCancel"})
    EXPECT_FALSE(w(name)->isVisible()) << name;
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_EQ(win->minimumSize(), win->maximumSize());
  // Pbar lies exactly over the slider.
  EXPECT_EQ(w("Pbar")->geometry(), w("Sder")->geometry());
}

// --- States -----------------------------------------------------------------

TEST_F(Window, WidgetsShowTheStatesTheModelGives) {
  // The model's states before any file is added.
  expectWidgetsFollowModel("design");
  std::string a = source("a.avi", {.duration = 30});
  fx.addSource(a);
  expectWidgetsFollowModel("source selected");
  EXPECT_TRUE(w("cmdRun")->isEnabled());
  EXPECT_TRUE(w("cmdplay")->isEnabled());
  EXPECT_FALSE(w("cmdStop")->isEnabled());
  EXPECT_EQ(as<QListWidget>("Listmp3")->currentRow(), 0);
  EXPECT_EQ(as<QLabel>("Label6")->text(), QString::fromStdString(a));

  // Each click goes through the window into the model. The widgets are then compared with the
  // model's states, and spot checks pin the play, pause and stop buttons.
  QTest::mouseClick(w("cmdplay"), Qt::LeftButton);
  expectWidgetsFollowModel("playing");
  EXPECT_FALSE(w("cmdplay")->isEnabled());
  EXPECT_TRUE(w("cmdPause")->isEnabled());
  QTest::mouseClick(w("cmdPause"), Qt::LeftButton);
  expectWidgetsFollowModel("paused");
  QTest::mouseClick(w("cmdStop"), Qt::LeftButton);
  expectWidgetsFollowModel("stopped");

  // Sets the selection text and title that the open-file handler reads, then calls it directly
  // instead of through a dialog.
  f->selectionText = movie("m.qvf");
  f->selectionTitle = "m.qvf";
  f->AddMovieFiles();
  expectWidgetsFollowModel("movie selected");
  // With a movie selected, encoding and the presets are off.
  EXPECT_FALSE(w("cmdRun")->isEnabled());
  EXPECT_FALSE(w("Option19")->isEnabled());

  // Back to the source by a click on it, then a batch into a folder.
  QListWidget* list = as<QListWidget>("Listmp3");
  // The click hits the centre of row 0 inside the viewport, where item clicks are handled.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  expectWidgetsFollowModel("source clicked");
  EXPECT_TRUE(w("cmdRun")->isEnabled());

  fs::create_directories(fx.dir / "out");
  f->saveDir = (fx.dir / "out").string();
  // Each advance moves the simulated position by step seconds, as the tick test shows with 3, 6
  // and 9.
  fx.world.step = 2;
  bool seenBatch = false;
  // onAdvance runs inside the batch, before the Run click returns, so these checks see the window
  // mid-batch; seenBatch makes them run only once.
  fx.world.onAdvance = [&](const std::string&, double pos) {
    if (seenBatch || pos < 4) return;
    seenBatch = true;
    expectWidgetsFollowModel("batch");
    EXPECT_TRUE(w("Pbar")->isVisible());
    EXPECT_TRUE(w("cmdCancel")->isVisible());
    EXPECT_FALSE(w("cmdRun")->isVisible() && w("cmdRun")->isEnabled());
  };
  QTest::mouseClick(w("cmdRun"), Qt::LeftButton);
  // The click returns only after the batch ends.
  EXPECT_TRUE(seenBatch);
  expectWidgetsFollowModel("after batch");
  EXPECT_FALSE(w("cmdCancel")->isVisible());
  // The earlier m.qvf plus the batch's output make two entries.
  EXPECT_EQ(as<QListWidget>("Listqvf")->count(), 2);

  // A batch cancelled with ストップ, after the source is selected again (the
  // batch ends with its last movie selected).
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  ASSERT_TRUE(w("cmdRun")->isEnabled());
  bool cancelled = false;
  fx.world.onAdvance = [&](const std::string&, double pos) {
    if (cancelled || pos < 4) return;
    cancelled = true;
    EXPECT_TRUE(w("cmdCancel")->isVisible());
    // The click from inside the batch only sets the model's cancel request. The batch then stops
    // short of the 30-second source, as the recorded run shows.
    QTest::mouseClick(w("cmdCancel"), Qt::LeftButton);
    EXPECT_TRUE(f->cancelRequest);
  };
  QTest::mouseClick(w("cmdRun"), Qt::LeftButton);
  EXPECT_TRUE(cancelled);
  expectWidgetsFollowModel("after cancel");
  ASSERT_FALSE(fx.world.runs.empty());
  // runs records each simulated encode; a stop below 30 means the source was not encoded to its
  // end.
  EXPECT_LT(fx.world.runs.back().stop, 30);
}

TEST_F(Window, ClosingDuringABatchStopsItAndEndsTheProgram) {
  fs::create_directories(fx.dir / "out");
  f->saveDir = (fx.dir / "out").string();
  fx.world.step = 2;
  fx.addSource(source("a.avi", {.duration = 30}));
  fx.addSource(source("b.avi", {.duration = 30}));
  fx.world.onAdvance = [&](const std::string&, double pos) {
    // Closes the window at 6 s; the isVisible check keeps later advances from closing it again.
    if (pos >= 6 && win->isVisible()) win->close();
  };
  QTest::mouseClick(w("cmdRun"), Qt::LeftButton);
  // One run that stopped before 30 s shows that the close ended the batch and that b.avi was never
  // started.
  EXPECT_TRUE(f->ended());
  EXPECT_FALSE(win->isVisible());
  ASSERT_EQ(fx.world.runs.size(), 1u);
  EXPECT_LT(fx.world.runs[0].stop, 30);
  // The exit sequence wrote the settings.
  EXPECT_NE(fx.settings.get("SaveMusic/SaveDir"), "<absent>");
}

TEST_F(Window, ManualModeShowsTheTabStripAndOnePageAtATime) {
  struct Page {
    int tab;
    std::vector<const char*> shown;
  };
  // Tab numbers are 1-based in the model, so tabRect takes tab - 1. Each page lists the frames
  // that must be visible on it; all other frames must be hidden.
  const Page pages[] = {{1, {"Frame2", "Frame3", "Frame4"}},
                        {2, {"Frame5", "Frame6"}},
                        {3, {"Frame8", "Frame11"}},
                        {4, {"Frame7"}}};
  const char* const frames[] = {"Frame2", "Frame3", "Frame4", "Frame5", "Frame6", "Frame7", "Frame8", "Frame11"};
  // chkover 0 is preset mode: the preset frame shows, while the tabs and every option frame are
  // hidden.
  f->chkover.setValue(0);
  EXPECT_TRUE(w("Frame12")->isVisible());
  EXPECT_FALSE(w("TabStrip1")->isVisible());
  for (const char* fr : frames) EXPECT_FALSE(w(fr)->isVisible()) << fr;

  QTest::mouseClick(w("chkover"), Qt::LeftButton);
  EXPECT_EQ(f->chkover.value(), 1);
  EXPECT_FALSE(w("Frame12")->isVisible());
  QTabBar* tabs = as<QTabBar>("TabStrip1");
  EXPECT_TRUE(tabs->isVisible());
  for (const Page& p : pages) {
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(p.tab - 1).center());
    EXPECT_EQ(f->TabStrip1.selected(), p.tab);
    for (const char* fr : frames) {
      const bool expected = std::find_if(p.shown.begin(), p.shown.end(),
                                         [&](const char* s) { return std::string(s) == fr; }) != p.shown.end();
      EXPECT_EQ(w(fr)->isVisible(), expected) << "tab " << p.tab << " " << fr;
      if (expected) {
        // Every shown frame sits at the same x, 144 pixels (2160 / 15).
        EXPECT_EQ(w(fr)->x(), 2160 / 15) << fr;
      }
    }
  }
}

// --- Events -----------------------------------------------------------------

TEST_F(Window, LeftReleaseOnAPresetAppliesItAndTheKeyboardOnlySelects) {
  // Only a left release applies a preset. Contrast 90, frame limit 12288 and compression index 2
  // are the standard preset's values.
  f->chkover.setValue(0);
  f->HScContrast.setValue(10);
  QTest::mouseClick(w("Option19"), Qt::LeftButton);
  EXPECT_TRUE(f->Option19.value());
  EXPECT_EQ(f->HScContrast.value(), 90);
  EXPECT_EQ(as<QScrollBar>("HScContrast")->value(), 90);
  EXPECT_EQ(as<QLabel>("LabContrast")->text(), QString("90"));
  EXPECT_EQ(f->HScroll2.value(), 12288);
  EXPECT_EQ(as<QComboBox>("Combo1")->currentIndex(), 2);

  // A right release does not apply a preset.
  f->HScContrast.setValue(10);
  QTest::mouseClick(w("Option18"), Qt::RightButton);
  EXPECT_EQ(f->HScContrast.value(), 10);

  // Space selects 高画質モード without applying it.
  w("Option18")->setFocus();
  // Space checks the radio button and the model follows, but the apply step does not run, so
  // contrast stays at 10 and Combo1 stays at the 2 set earlier.
  QTest::keyClick(w("Option18"), Qt::Key_Space);
  EXPECT_TRUE(f->Option18.value());
  EXPECT_TRUE(as<QAbstractButton>("Option18")->isChecked());
  EXPECT_FALSE(as<QAbstractButton>("Option19")->isChecked());
  EXPECT_EQ(f->HScContrast.value(), 10);
  EXPECT_EQ(f->Combo1.listIndex(), 2);

  // Arrows move the selection through the frame's options, applying nothing.
  QTest::keyClick(w("Option18"), Qt::Key_Down);
  EXPECT_TRUE(f->Option19.value());
  QTest::keyClick(w("Option19"), Qt::Key_Down);
  EXPECT_TRUE(f->Option20.value());
  // Down from the last option wraps to the first, and the Up below wraps the other way.
  QTest::keyClick(w("Option20"), Qt::Key_Down);
  EXPECT_TRUE(f->Option18.value());
  QTest::keyClick(w("Option18"), Qt::Key_Up);
  EXPECT_TRUE(f->Option20.value());
  EXPECT_EQ(f->HScContrast.value(), 10);
  EXPECT_EQ(f->HScroll3.value(), 30);
}

TEST_F(Window, RightReleaseOnNormalBrightnessReappliesItsValues) {
  // Manual mode on tab 1 shows Option16, which is already the selected option; that is the case
  // under test.
  f->chkover.setValue(1);
  f->TabStrip1.select(1);
  ASSERT_TRUE(w("Option16")->isVisible());
  ASSERT_TRUE(f->Option16.value());
  f->HScContrast.setValue(10);
  f->HScBright.setValue(20);
  // A right release on the selected option reapplies its values: contrast back to 90 and
  // brightness to 80.
  QTest::mouseClick(w("Option16"), Qt::RightButton);
  EXPECT_EQ(f->HScContrast.value(), 90);
  EXPECT_EQ(f->HScBright.value(), 80);
  EXPECT_EQ(as<QScrollBar>("HScBright")->value(), 80);
}

TEST_F(Window, SliderDragShowsTheTimeAndSeeksOnceOnRelease) {
  fx.addSource(source("a.avi", {.duration = 100}));
  QTest::mouseClick(w("cmdplay"), Qt::LeftButton);
  auto* slider = as<QSlider>("Sder");
  ASSERT_EQ(slider->maximum(), 100);
  // While the slider is down, moving it only updates the time label; the single seek happens on
  // release.
  slider->setSliderDown(true);
  slider->setSliderPosition(40);
  EXPECT_EQ(as<QLabel>("Labelcur")->text(), QString("00:40"));
  EXPECT_EQ(f->graph->currentPosition(), 0);
  slider->setSliderPosition(50);
  EXPECT_EQ(f->graph->currentPosition(), 0);
  slider->setSliderDown(false);
  EXPECT_EQ(f->graph->currentPosition(), 50);
  EXPECT_EQ(as<QLabel>("Labelcur")->text(), QString("00:50"));
  // The timer then moves the thumb without a seek of its own.
  f->Timer1.fire();
  EXPECT_EQ(slider->value(), f->Sder.value());
}

TEST_F(Window, PlayingMovesTheSliderAndTheTimeEachTick) {
  fx.addSource(source("a.avi", {.duration = 10}));
  fx.world.step = 3;
  QTest::mouseClick(w("cmdplay"), Qt::LeftButton);
  auto* slider = as<QSlider>("Sder");
  struct Tick {
    int value;
    const char* time;
  };
  // With step 3 on a 10-second source, three ticks land on 3, 6 and 9, and the fourth runs past
  // the end.
  for (Tick t : {Tick{3, "00:03"}, Tick{6, "00:06"}, Tick{9, "00:09"}}) {
    f->Timer1.fire();
    EXPECT_EQ(slider->value(), t.value);
    EXPECT_EQ(as<QLabel>("Labelcur")->text(), QString(t.time));
  }
  f->Timer1.fire();  // the end: back to 0, the duration shown, play again
  EXPECT_EQ(slider->value(), 0);
  EXPECT_EQ(as<QLabel>("Labelcur")->text(), QString("00:10"));
  EXPECT_TRUE(w("cmdplay")->isEnabled());
  EXPECT_FALSE(w("cmdStop")->isEnabled());
}

TEST_F(Window, StereoCompressionDisablesTheChannelChoice) {
  fx.addSource(source("a.avi"));
  // Tab 4 is the sound page, where Combo1 and the channel options are visible.
  f->chkover.setValue(1);
  f->TabStrip1.select(4);
  auto* combo = as<QComboBox>("Combo1");
  combo->setFocus();
  // Index 1 is set through the model first, so the channels start enabled and Up moves the combo
  // to index 0.
  f->Combo1.setListIndex(1);
  EXPECT_TRUE(w("Option1")->isEnabled());
  // The key goes to the focused combo and moves its index to 0, the stereo entry, which turns off
  // both channel options.
  QTest::keyClick(combo, Qt::Key_Up);
  EXPECT_EQ(f->Combo1.listIndex(), 0);
  EXPECT_EQ(combo->currentText(), QString("8:1 ステレオ"));
  EXPECT_FALSE(w("Option1")->isEnabled());
  EXPECT_FALSE(w("Option2")->isEnabled());
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(f->Combo1.listIndex(), 1);
  EXPECT_TRUE(w("Option2")->isEnabled());
}

TEST_F(Window, ScrollBarStepsAndCheckBoxesReachTheModel) {
  struct Steps {
    const char* name;
    int small, large;
  };
  // Step sizes each bar must have; for example, HScroll2 moves 1024 both per step and per page.
  for (Steps s : {Steps{"HScContrast", 1, 10}, Steps{"HScBright", 1, 10}, Steps{"HScroll2", 1024, 1024},
                  Steps{"HScroll1", 1, 4}, Steps{"HScSharp", 1, 1}}) {
    auto* bar = as<QAbstractSlider>(s.name);
    EXPECT_EQ(bar->singleStep(), s.small) << s.name;
    EXPECT_EQ(bar->pageStep(), s.large) << s.name;
  }
  // From the starting 90, one page down by 10 gives 80.
  as<QScrollBar>("HScContrast")->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(f->HScContrast.value(), 80);
  EXPECT_EQ(as<QLabel>("LabContrast")->text(), QString("80"));
  auto* width = as<QScrollBar>("HScroll3");
  f->chkscale.setValue(0);
  f->chkfull.setValue(0);
  width->triggerAction(QAbstractSlider::SliderSingleStepSub);  // 29 couples to height 19, back to 28
  // Coupled bars can change each other, so each model value is compared with its widget rather
  // than with a fixed number.
  EXPECT_EQ(f->HScroll3.value(), width->value());
  EXPECT_EQ(f->HScroll4.value(), as<QScrollBar>("HScroll4")->value());
  EXPECT_EQ(as<QLabel>("Label29")->text(), QString::fromStdString(f->Label29.caption()));
  // Checking chkscale turns off chkfull.
  QTest::mouseClick(w("chkscale"), Qt::LeftButton);
  EXPECT_EQ(f->chkscale.value(), 1);
  EXPECT_FALSE(w("chkfull")->isEnabled());
  as<QScrollBar>("HScroll1")->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(f->HScroll1.value(), as<QScrollBar>("HScroll1")->value());
  EXPECT_EQ(as<QLabel>("Label13")->text(), QString::fromStdString(f->Label13.caption()));
}

TEST_F(Window, AFailureEscapingAHandlerDoesNotEndTheProgram) {
  // A handler that throws; the next click shows the window still handles events afterwards.
  f->Command6.onClick = [] { throw std::runtime_error("handler failed"); };
  f->chkover.setValue(1);
  f->TabStrip1.select(2);
  QTest::mouseClick(w("Command6"), Qt::LeftButton);
  // The window still answers.
  QTest::mouseClick(w("chkover"), Qt::LeftButton);
  EXPECT_EQ(f->chkover.value(), 0);
}

// --- Drops ------------------------------------------------------------------

struct DropCase {
  const char* name;
  const char* target;
  std::vector<std::string> files;  // "video", "qvf", "qaf", "folder", "missing", "web"
  int sources, movies;
};

// Each case starts from a fresh form and window, so both lists start empty.
TEST_F(Window, DroppedFilesGoToTheirLists) {
  const DropCase cases[] = {
      {"video on the source list", "Listmp3", {"video"}, 1, 0},
      {"movie on a heading", "Label9", {"qvf"}, 0, 1},
      {"sound file is skipped", "Listqvf", {"qaf"}, 0, 0},
      {"folder is skipped", "frameFilter", {"folder"}, 0, 0},
      {"missing file is skipped", "Label6", {"missing"}, 0, 0},
      {"web address is skipped", "cmdOpen", {"web"}, 0, 0},
      {"mixture onto a button", "Command3", {"web", "video", "qaf", "qvf", "missing", "folder"}, 1, 1},
      {"onto the sound settings", "Combo1", {"video"}, 1, 0},
      {"not on the slider", "Sder", {"video"}, 0, 0},
  };
  // serial gives every file across all cases its own name, so no case sees files made by another.
  int serial = 0;
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The window goes first because it refers to the form.
    win.reset();
    fx.form.reset();
    fx.useDialogs(fx.dialogs);
    ASSERT_TRUE(fx.start());
    open();
    // Combo1 lies on the sound page, which is only shown in manual mode on tab 4.
    if (std::string(c.target) == "Combo1") {
      f->chkover.setValue(1);
      f->TabStrip1.select(4);
    }
    QList<QUrl> urls;
    for (const std::string& kind : c.files) {
      const std::string n = std::to_string(serial++);
      if (kind == "video") urls << QUrl::fromLocalFile(QString::fromStdString(source("v" + n + ".avi")));
      if (kind == "qvf") urls << QUrl::fromLocalFile(QString::fromStdString(movie("m" + n + ".qvf")));
      // A .qaf comes from making a movie, which writes its .qaf beside it; the extension in the
      // returned path is then swapped.
      if (kind == "qaf") urls << QUrl::fromLocalFile(QString::fromStdString(movie("s" + n + ".qvf")).replace(".qvf", ".qaf"));
      if (kind == "folder") {
        fs::create_directories(fx.dir / ("d" + n));
        urls << QUrl::fromLocalFile(QString::fromStdString((fx.dir / ("d" + n)).string()));
      }
      if (kind == "missing") urls << QUrl::fromLocalFile(QString::fromStdString((fx.dir / ("x" + n + ".avi")).string()));
      if (kind == "web") urls << QUrl("https://example.com/v" + QString::number(serial) + ".avi");
    }
    const bool accepted = drop(w(c.target), urls);
    // The frame accepts the drag over every target except the slider.
    EXPECT_EQ(accepted, std::string(c.target) != "Sder");
    EXPECT_EQ(as<QListWidget>("Listmp3")->count(), c.sources);
    EXPECT_EQ(as<QListWidget>("Listqvf")->count(), c.movies);
    // Skipped entries are dropped without any message.
    EXPECT_TRUE(fx.dialogs.messages.empty());
    // An add starts the preview.
    EXPECT_EQ(f->playState == 2, c.sources + c.movies > 0);
  }
}

TEST_F(Window, DragsOverAnyControlOfTheFrameReachTheFrame) {
  // Qt hands a drag to the nearest widget that accepts drops; nothing inside
  // the frame may take it first.
  QWidget* frame = w("frameFilter");
  EXPECT_TRUE(frame->acceptDrops());
  // findChildren is recursive, so every descendant of the frame is checked, not only its direct
  // children.
  for (QWidget* child : frame->findChildren<QWidget*>()) EXPECT_FALSE(child->acceptDrops()) << child->objectName().toStdString();
}

TEST_F(Window, FilesDroppedDuringABatchAreListedWithoutCuttingItShort) {
  fs::create_directories(fx.dir / "out");
  f->saveDir = (fx.dir / "out").string();
  fx.world.step = 2;
  fx.addSource(source("a.avi", {.duration = 20}));
  const std::string late = source("late.avi", {.duration = 10});
  bool dropped = false;
  // The drop comes 6 s into the 20-second encode; the late file must be listed while the encode
  // still runs to its end.
  fx.world.onAdvance = [&](const std::string&, double pos) {
    if (dropped || pos < 6) return;
    dropped = true;
    drop(w("Listmp3"), {QUrl::fromLocalFile(QString::fromStdString(late))});
  };
  QTest::mouseClick(w("cmdRun"), Qt::LeftButton);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(as<QListWidget>("Listmp3")->count(), 2);
  ASSERT_FALSE(fx.world.runs.empty());
  // A stop of at least 19 of 20 seconds shows the drop did not cut the running encode short.
  EXPECT_GE(fx.world.runs.front().stop, 19);
  EXPECT_FALSE(w("cmdCancel")->isVisible());
}

// --- Dialogs ----------------------------------------------------------------

// frmDir's view over its form model, on folders in memory.
struct FolderView : ::testing::Test {
  app::testing::MemoryFolders folders;
  // false selects Qt's own dialogs instead of native ones, so onShow can reach their widgets.
  QtDialogs qt{false};
  std::string output = "/home/user";
  QStringList messages;
  std::function<void(QInputDialog*)> onInput;
  void SetUp() override {
    folders.folders.insert({"/home/user/movies", "/media", "/media/usb"});
    folders.mounts = "/dev/sdb1 /media/usb vfat rw 0 0\n";
    // Runs when a dialog is shown. Each answer is posted with a zero timer, so it runs once the
    // dialog's own event loop has started.
    qt.onShow = [this](QWidget* dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        messages << box->windowTitle() + ": " + box->text();
        // Message boxes are recorded as title: text and then accepted.
        QTimer::singleShot(0, box, [box] { box->accept(); });
      } else if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
        QTimer::singleShot(0, input, [this, input] { onInput(input); });
      }
    };
  }
  // Rows as the list shows them, indentation included.
  static QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
};

TEST_F(FolderView, ListsFollowTheFormAndADoubleClickOpensAFolder) {
  app::DirForm form(folders, qt, output);
  form.Form_Load();
  FolderDialog dialog(form);
  EXPECT_EQ(dialog.windowTitle(), QString("現在の出力フォルダ"));
  EXPECT_EQ(dialog.size(), QSize(367, 194));
  auto* dir1 = dialog.findChild<QListWidget*>("Dir1");
  auto* drive1 = dialog.findChild<QComboBox*>("Drive1");
  ASSERT_TRUE(dir1 && drive1);
  // The list shows the path from the root down, each level indented two more spaces; the current
  // row, 2, is user, the output folder.
  EXPECT_EQ(texts(dir1).join('|'), QString("/|  home|    user|      movies"));
  EXPECT_EQ(dir1->currentRow(), 2);
  EXPECT_EQ(drive1->count(), 3);  // the root, the home folder, the volume
  EXPECT_EQ(drive1->currentText(), QString("/home/user"));
  for (const char* name : {"Command1", "Command2", "Command3"})
    EXPECT_EQ(dialog.findChild<QAbstractButton*>(name)->text(),
              QString::fromStdString(name == std::string("Command1")   ? form.Command1.caption()
                                     : name == std::string("Command2") ? form.Command2.caption()
                                                                       : form.Command3.caption()));
  dialog.show();
  // A double click on row 3, movies, opens it; movies is still the deepest level listed.
  QTest::mouseDClick(dir1->viewport(), Qt::LeftButton, {}, dir1->visualItemRect(dir1->item(3)).center());
  EXPECT_EQ(form.Dir1.path(), "/home/user/movies");
  EXPECT_EQ(texts(dir1).last(), QString("      movies"));
  // A single click highlights; 確定 takes the opened folder.
  QTest::mouseClick(dir1->viewport(), Qt::LeftButton, {}, dir1->visualItemRect(dir1->item(0)).center());
  EXPECT_EQ(form.Dir1.listIndex(), 0);
  // Confirm takes the folder opened by the double click, not the row highlighted by the single
  // click.
  QTest::mouseClick(dialog.findChild<QAbstractButton*>("Command1"), Qt::LeftButton);
  EXPECT_EQ(output, "/home/user/movies");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(FolderView, UnreadablePlaceBringsTheMessageAndReturns) {
  // Reading /media/usb fails, so picking it shows the message and puts the drive box and the
  // folder back on the home folder.
  folders.unreadable.insert("/media/usb");
  app::DirForm form(folders, qt, output);
  form.Form_Load();
  FolderDialog dialog(form);
  auto* drive1 = dialog.findChild<QComboBox*>("Drive1");
  drive1->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, the user-choice signal the dialog handles, so it is
  // emitted by hand.
  emit drive1->activated(2);
  EXPECT_EQ(messages.join('|'), QString("ファイルオープンエラー: ドライバーをロードできません。"));
  EXPECT_EQ(drive1->currentText(), QString("/home/user"));
  EXPECT_EQ(form.Dir1.path(), "/home/user");
}

TEST_F(FolderView, NewFolderIsOpenedButNotYetChosen) {
  app::DirForm form(folders, qt, output);
  form.Form_Load();
  FolderDialog dialog(form);
  QString prompt;
  // Types the name new and accepts, so the folder is made and opened; the output only changes on
  // confirm.
  onInput = [&](QInputDialog* input) {
    prompt = input->labelText();
    input->setTextValue("new");
    input->accept();
  };
  QTest::mouseClick(dialog.findChild<QAbstractButton*>("Command3"), Qt::LeftButton);
  EXPECT_EQ(prompt, shown(app::DirForm::newFolderPrompt("/home/user")));
  EXPECT_EQ(form.Dir1.path(), "/home/user/new");
  EXPECT_EQ(output, "/home/user");
  // Closing the window is キャンセル.
  dialog.reject();
  EXPECT_TRUE(form.closed);
  EXPECT_FALSE(form.confirmed);
  EXPECT_EQ(output, "/home/user");
}

TEST_F(Window, OutputFolderChosenWithConfirmAndKeptOnCancel) {
  // Qt's own dialogs let onShow drive the folder dialog. The window is rebuilt on them here, and
  // the fixture's dialogs are put back at the end.
  QtDialogs qt(/*native=*/false);
  win.reset();
  fx.useDialogs(qt);
  ASSERT_TRUE(fx.start());
  open();
  const fs::path out = fx.dir / "chosen";
  fs::create_directories(out);
  const QString before = as<QLabel>("Label1")->text();
  struct Case {
    bool confirm;
  };
  // Cancel runs first, so it is checked against Label1's starting text before confirm changes it.
  for (Case c : {Case{false}, Case{true}}) {
    QString caption;
    qt.onShow = [&](QWidget* dialog) {
      auto* d = dynamic_cast<FolderDialog*>(dialog);
      ASSERT_NE(d, nullptr);
      caption = d->windowTitle();
      // Runs once the dialog's loop has started: opens the folder through the form, as a double
      // click would, then presses confirm or cancel.
      QTimer::singleShot(0, d, [d, &out, c] {
        d->form().openFolder(out.string());
        d->findChild<QAbstractButton*>(c.confirm ? "Command1" : "Command2")->click();
      });
    };
    QTest::mouseClick(w("Command1"), Qt::LeftButton);
    EXPECT_EQ(caption, QString("現在の出力フォルダ"));
    if (c.confirm) {
      EXPECT_EQ(as<QLabel>("Label1")->text().toStdString(), out.string());
      EXPECT_EQ(f->saveDir, out.string());
    } else {
      EXPECT_EQ(as<QLabel>("Label1")->text(), before);
    }
  }
  qt.onShow = nullptr;
  win.reset();
  fx.useDialogs(fx.dialogs);
}

TEST_F(Window, PinChoiceDialogShowsTheModelsListsAndConnectsOnOk) {
  QtDialogs qt(false);
  win.reset();
  fx.useDialogs(qt);
  ASSERT_TRUE(fx.start());
  open();
  const std::string a = source("a.avi");
  // Builds a graph through the model with the source and the encoder. Selecting the encoder in the
  // filter list makes its input pin current, and that pin is not yet connected.
  f->NewGraph();
  f->graph->addSourceFilter(a);
  f->listRegFilters.select(f->posEncoder);
  f->AddSelectedRegFilter();
  for (int i = 0; i < f->listFilters.count(); ++i)
    if (f->listFilters.item(i) == "Tavo Video Encoder") f->listFilters.select(i);
  ASSERT_EQ(f->listPins.item(f->listPins.listIndex()), "XForm In");
  ASSERT_NE(f->txtPinInfo.caption().rfind("Connected to pin", 0), 0u);
  QStringList filters, pins;
  qt.onShow = [&](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QString("Connect to Pin"));
    auto* fl = dialog->findChild<QListWidget*>("listFilters");
    auto* pl = dialog->findChild<QListWidget*>("listPins");
    ASSERT_TRUE(fl && pl);
    for (int i = 0; i < fl->count(); ++i) filters << fl->item(i)->text();
    for (int i = 0; i < pl->count(); ++i) pins << pl->item(i)->text();
    // OK is pressed only after the dialog's loop starts, so the lists above were read while the
    // dialog was shown.
    QTimer::singleShot(0, dialog, [dialog] { dialog->findChild<QAbstractButton*>("OK")->click(); });
  };
  // The model's handler shows the pin dialog and connects on OK before click returns.
  f->cmdConnect.click();
  // Filters with a free output pin: the source and the encoder itself.
  EXPECT_EQ(filters.join('|').toStdString(), a + "|Tavo Video Encoder");
  EXPECT_EQ(pins.join('|').toStdString(), "Audio|Video");
  EXPECT_EQ(f->txtPinInfo.caption().rfind("Connected to pin", 0), 0u) << f->txtPinInfo.caption();
  qt.onShow = nullptr;
  win.reset();
  fx.useDialogs(fx.dialogs);
}

TEST(QtDialogsTest, MessageBoxIsAnErrorWithOkOnly) {
  QtDialogs qt(false);
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  qt.onShow = [&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(static_cast<QObject*>(dialog));
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    QTimer::singleShot(0, box, [box] { box->accept(); });
  };
  // The Error icon becomes Qt's Critical icon, and the box offers Ok alone.
  qt.messageBox("対応するサウンドファイルが見つかりません。", "エラーが発生しています", app::MessageIcon::Error);
  EXPECT_EQ(title, QString("エラーが発生しています"));
  EXPECT_EQ(text, QString("対応するサウンドファイルが見つかりません。"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(QtDialogsTest, OpenFileFiltersAndSelectionText) {
  // The string is label and pattern pairs separated by |, and each pair becomes one Qt filter: the
  // label, then its patterns in parentheses. The video filter also gains upper-case and further
  // extensions.
  const QStringList video = nameFilters("Video(*.avi;*.mpg;*.mpeg;*.asf;*.wmv)|*.avi;*.mpg;*.mpeg;*.asf;*.wmv|All Files (*.*)|*.*");
  ASSERT_EQ(video.size(), 2);
  EXPECT_TRUE(video[0].startsWith("Video(*.avi;*.mpg;*.mpeg;*.asf;*.wmv) ("));
  // The text between the last opening parenthesis and the closing one is the space-separated
  // pattern list.
  const QString inner = video[0].mid(video[0].lastIndexOf('(') + 1).chopped(1);
  const QStringList patterns = inner.split(' ');
  for (const char* p : {"*.avi", "*.AVI", "*.wmv", "*.mp4", "*.MP4", "*.m4v", "*.mkv", "*.mov", "*.webm", "*.ts", "*.flv", "*.FLV"})
    EXPECT_TRUE(patterns.contains(p)) << p;
  // *.* becomes *, which matches every name, including names without a dot.
  EXPECT_EQ(video[1], QString("All Files (*.*) (*)"));
  EXPECT_EQ(nameFilters("Video(*.qvf)|*.qvf|All Files (*.*)|*.*")[0], QString("Video(*.qvf) (*.qvf *.QVF)"));

  auto one = selectionOf({"/m/a.avi"});
  EXPECT_EQ(one.selection, "/m/a.avi");
  EXPECT_EQ(one.fileTitle, "a.avi");
  auto two = selectionOf({"/m/a.avi", "/m/b c.mp4"});
  // Several files come back as the folder and then each name, separated by NUL characters, with an
  // empty title. 2 + 1 + 5 + 1 + 7 = 16 bytes, and giving the length keeps the embedded NULs.
  EXPECT_EQ(two.selection, std::string("/m\0a.avi\0b c.mp4", 16));
  EXPECT_EQ(two.fileTitle, "");
}

TEST_F(Window, OpenFileDialogAddsEverySelectedFile) {
  QtDialogs qt(false);
  win.reset();
  fx.useDialogs(qt);
  ASSERT_TRUE(fx.start());
  open();
  const std::string a = source("a.avi"), b = source("b.mkv");
  QStringList filters;
  qt.onShow = [&](QWidget* dialog) {
    auto* d = qobject_cast<QFileDialog*>(static_cast<QObject*>(dialog));
    ASSERT_NE(d, nullptr);
    filters = d->nameFilters();
    // The selection is set again after the folder changes, so it names files in that folder.
    QTimer::singleShot(0, d, [d, a, b] {
      d->selectFile("\"a.avi\" \"b.mkv\"");
      d->setDirectory(QString::fromStdString(fs::path(a).parent_path().string()));
      d->selectFile("\"a.avi\" \"b.mkv\"");
      static_cast<QDialog*>(d)->accept();
    });
  };
  QTest::mouseClick(w("cmdOpen"), Qt::LeftButton);
  // Two filters: video and all files.
  EXPECT_EQ(filters.size(), 2);
  EXPECT_EQ(as<QListWidget>("Listmp3")->count(), 2);
  qt.onShow = nullptr;
  win.reset();
  fx.useDialogs(fx.dialogs);
}

}  // namespace
}  // namespace plumtree::window

int main(int argc, char** argv) {
  // A QApplication must exist before any widget is made, so it is created before gtest runs the
  // tests.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
