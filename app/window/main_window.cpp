/*
 * Lays out the main window as a fixed 660 by 500 set of Qt widgets, each bound to a control of the
 * main form model, with positions in pixels. Where several widgets share one spot, each control's
 * visible state decides which one is seen. The tab pages are frames that the model moves by their
 * left edge. Files dropped on the file-management frame, or passed to dropFiles, reach the form's
 * DropFiles on a later turn of the event loop. Closing the window unloads the form.
 */
#include "app/window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QUrl>

#include "app/window/bind.h"

namespace plumtree::window {

namespace {

void place(QWidget* w, int x, int y, int width, int height) { w->setGeometry(x, y, width, height); }

// A movable frame is a tab page whose x is later set from the model's left edge.
QGroupBox* frame(QWidget* parent, app::Control& c, int x, int y, int w, int h, bool movable = false) {
  auto* g = new QGroupBox(parent);
  place(g, x, y, w, h);
  bindFrame(g, c, movable);
  return g;
}

QLabel* label(QWidget* parent, app::Control& c, int x, int y, int w, int h, bool bordered = false) {
  auto* l = new QLabel(parent);
  place(l, x, y, w, h);
  // A bordered label looks sunken and lets its text be selected with the mouse, without making it
  // editable.
  if (bordered) {
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  bindLabel(l, c);
  return l;
}

QPushButton* button(QWidget* parent, app::Button& c, int x, int y, int w, int h) {
  auto* b = new QPushButton(parent);
  place(b, x, y, w, h);
  bindButton(b, c);
  return b;
}

QPushButton* pictureButton(QWidget* parent, app::Button& c, QStyle::StandardPixmap icon, int x, int y) {
  auto* b = button(parent, c, x, y, 28, 28);
  // The icon is the current style's standard one, so it follows the platform's look.
  b->setIcon(parent->style()->standardIcon(icon));
  return b;
}

OptionWidget* option(QWidget* parent, app::OptionButton& c, int x, int y, int w, int h = 22) {
  auto* o = new OptionWidget(c, parent);
  place(o, x, y, w, h);
  return o;
}

CheckWidget* check(QWidget* parent, app::CheckBox& c, int x, int y, int w, int h = 22) {
  auto* o = new CheckWidget(c, parent);
  place(o, x, y, w, h);
  return o;
}

QScrollBar* scrollBar(QWidget* parent, app::ScrollBar& c, int x, int y, int w) {
  auto* s = new QScrollBar(Qt::Horizontal, parent);
  place(s, x, y, w, 18);
  bindScroll(s, c);
  return s;
}

}  // namespace

MainWindow::MainWindow(app::MainForm& form, QWidget* parent) : QWidget(parent), form_(form) {
  setObjectName("frmMain");
  build();
}

// The title observer captures this, and Caption has no widget whose destruction would clear it, so
// it is cleared here.
MainWindow::~MainWindow() { form_.Caption.setObserver(nullptr); }

void MainWindow::build() {
  app::MainForm& f = form_;
  auto title = [this, &f] { setWindowTitle(shown(f.caption())); };
  f.Caption.setObserver(title);
  title();
  setFixedSize(660, 500);

  // File management: lists on the left and right, settings in the middle,
  // the player below.
  frameFilter_ = frame(this, f.frameFilter, 8, 4, 644, 326);
  QGroupBox* ff = frameFilter_;
  label(ff, f.Label9, 8, 20, 128, 16);
  place(new ListWidget(f.Listmp3, ff), 8, 38, 128, 168);
  button(ff, f.cmdOpen, 8, 210, 62, 38);
  button(ff, f.Command2, 74, 210, 62, 38);
  label(ff, f.Label2, 484, 20, 152, 16);
  place(new ListWidget(f.Listqvf, ff), 484, 38, 152, 168);
  button(ff, f.Command4, 484, 210, 74, 38);
  button(ff, f.Command3, 562, 210, 74, 38);

  // Presets and the tab strip share one place; the tab pages' frames are
  // moved into it by the model (x = 2160 twips) or out of sight.
  QGroupBox* presets = frame(ff, f.Frame12, 144, 16, 332, 234);
  option(presets, f.Option18, 40, 44, 260, 28);
  option(presets, f.Option19, 40, 100, 260, 28);
  option(presets, f.Option20, 40, 156, 260, 28);

  auto* tabs = new QTabBar(ff);
  tabs->setDrawBase(true);
  tabs->setExpanding(false);
  for (const auto& t : f.TabStrip1.tabCaptions()) tabs->addTab(shown(t));
  place(tabs, 144, 18, 332, 26);
  bindTabs(tabs, f.TabStrip1);
  // The page area under the tabs, drawn while the strip is shown.
  auto* page = new QFrame(ff);
  page->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
  place(page, 144, 43, 332, 207);
  page->setVisible(f.TabStrip1.visible());
  // Lowered so the page area stays behind the page frames placed over it.
  page->lower();
  // Installed after bindTabs; besides the strip's state, it renews the captions of the tabs added
  // above and shows the page area only with the strip.
  auto tabsObserver = [tabs, page, &f] {
    syncCommon(tabs, f.TabStrip1);
    const auto& captions = f.TabStrip1.tabCaptions();
    for (int i = 0; i < tabs->count() && i < static_cast<int>(captions.size()); ++i)
      tabs->setTabText(i, shown(captions[i]));
    page->setVisible(f.TabStrip1.visible());
    QSignalBlocker block(tabs);
    tabs->setCurrentIndex(f.TabStrip1.selected() - 1);
  };
  f.TabStrip1.setObserver(tabsObserver);
  tabsObserver();

  // 144 px is the 2160 twips the model gives a shown page, at 15 twips to a pixel.
  const int px = 144, pw = 332;
  // Page 1: source type.
  QGroupBox* g = frame(ff, f.Frame2, px, 46, pw, 62, true);
  option(g, f.Option3, 16, 28, 140);
  option(g, f.Option4, 170, 28, 150);
  g = frame(ff, f.Frame3, px, 112, pw, 62, true);
  option(g, f.Option5, 16, 28, 96);
  option(g, f.Option6, 116, 28, 110);
  option(g, f.Option7, 230, 28, 96);
  g = frame(ff, f.Frame4, px, 178, pw, 66, true);
  option(g, f.Option15, 16, 30, 96);
  option(g, f.Option16, 116, 30, 110);
  option(g, f.Option17, 230, 30, 96);
  // Page 2: basic.
  g = frame(ff, f.Frame6, px, 46, pw, 54, true);
  option(g, f.Option13, 16, 24, 140);
  option(g, f.Option14, 170, 24, 150);
  g = frame(ff, f.Frame5, px, 102, pw, 146, true);
  struct PictureRow {
    app::Label& name;
    app::ScrollBar& bar;
    app::Label& value;
  };
  PictureRow rows[] = {{f.Label19, f.HScContrast, f.LabContrast},
                       {f.Label18, f.HScBright, f.LabBright},
                       {f.Label16, f.HScSharp, f.LabSharp},
                       {f.Label17, f.HScSs, f.LabSs}};
  for (int i = 0; i < 4; ++i) {
    // The rows run 24 px apart from y 22: 22, 46, 70 and 94.
    const int y = 22 + i * 24;
    label(g, rows[i].name, 10, y, 92, 18);
    scrollBar(g, rows[i].bar, 104, y, 170);
    label(g, rows[i].value, 282, y, 40, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  button(g, f.Command6, 238, 116, 84, 24);
  // Page 3: extended.
  g = frame(ff, f.Frame8, px, 46, pw, 118, true);
  label(g, f.Label10, 10, 22, 70, 18);
  scrollBar(g, f.HScroll3, 84, 22, 180);
  label(g, f.Label27, 272, 22, 50, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label(g, f.Label26, 10, 46, 70, 18);
  scrollBar(g, f.HScroll4, 84, 46, 180);
  label(g, f.Label28, 272, 46, 50, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label(g, f.Label29, 84, 68, 100, 18);
  check(g, f.chkscale, 10, 90, 140);
  check(g, f.chkfull, 160, 90, 160);
  // The four options share one spot; their visible states decide which is seen.
  option(g, f.Option8, 10, 68, 60);
  option(g, f.Option9, 10, 68, 60);
  option(g, f.Option10, 10, 68, 60);
  option(g, f.Option11, 10, 68, 60);
  g = frame(ff, f.Frame11, px, 166, pw, 82, true);
  label(g, f.Label4, 10, 24, 70, 18);
  scrollBar(g, f.HScroll2, 84, 24, 180);
  label(g, f.Label25, 272, 24, 50, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  button(g, f.Command5, 238, 50, 84, 24);
  // Page 4: sound.
  g = frame(ff, f.Frame7, px, 46, pw, 132, true);
  label(g, f.Label3, 10, 28, 80, 18);
  auto* combo1 = new QComboBox(g);
  place(combo1, 96, 24, 170, 26);
  bindCombo(combo1, f.Combo1);
  label(g, f.Label5, 10, 62, 80, 18);
  auto* combo2 = new QComboBox(g);
  place(combo2, 96, 58, 170, 26);
  bindCombo(combo2, f.Combo2);
  label(g, f.Label12, 10, 96, 80, 18);
  option(g, f.Option1, 96, 94, 70);
  option(g, f.Option2, 170, 94, 70);
  // Typed text is text; dropped files go to the frame.
  combo1->lineEdit()->setAcceptDrops(false);
  combo2->lineEdit()->setAcceptDrops(false);

  // Player and encode range.
  pictureButton(ff, f.cmdplay, QStyle::SP_MediaPlay, 8, 256);
  pictureButton(ff, f.cmdPause, QStyle::SP_MediaPause, 40, 256);
  pictureButton(ff, f.cmdStop, QStyle::SP_MediaStop, 72, 256);
  // The slider and the progress bar share one spot; the bar is raised, so it covers the slider
  // whenever both are shown.
  auto* slider = new QSlider(Qt::Horizontal, ff);
  place(slider, 108, 258, 296, 24);
  bindScroll(slider, f.Sder);
  auto* bar = new QProgressBar(ff);
  place(bar, 108, 258, 296, 24);
  bindProgress(bar, f.Pbar);
  bar->raise();
  label(ff, f.Labelcur, 408, 260, 56, 20)->setAlignment(Qt::AlignCenter);
  // Labelcur and Label8 share a spot as well.
  label(ff, f.Label8, 408, 260, 56, 20);
  pictureButton(ff, f.cmdleft, QStyle::SP_MediaSkipBackward, 470, 256);
  label(ff, f.Labelstart, 502, 260, 52, 20, true)->setAlignment(Qt::AlignCenter);
  pictureButton(ff, f.cmdright, QStyle::SP_MediaSkipForward, 558, 256);
  label(ff, f.Labelend, 590, 260, 46, 20, true)->setAlignment(Qt::AlignCenter);
  label(ff, f.Label6, 8, 294, 628, 24, true);

  // Output file settings.
  QGroupBox* out = frame(this, f.framePinInfo, 8, 334, 644, 160);
  g = frame(out, f.Frame13, 8, 18, 178, 66);
  check(g, f.chkover, 10, 14, 160);
  check(g, f.chkoff, 10, 38, 160);
  g = frame(out, f.Frame10, 194, 18, 258, 66);
  label(g, f.Label7, 8, 22, 82, 18);
  scrollBar(g, f.HScroll1, 92, 22, 110);
  label(g, f.Label13, 206, 22, 46, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label(g, f.Label20, 8, 42, 82, 18);
  label(g, f.Label11, 92, 42, 160, 18, true);
  g = frame(out, f.Frame9, 8, 88, 444, 64);
  label(g, f.Label1, 8, 26, 340, 26, true);
  button(g, f.Command1, 354, 24, 82, 30);
  g = frame(out, f.Frame1, 460, 18, 176, 80);
  label(g, f.Label21, 8, 24, 84, 18);
  label(g, f.Label22, 92, 24, 76, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label(g, f.Label23, 8, 50, 84, 18);
  label(g, f.Label24, 92, 50, 76, 18)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // cmdRun and cmdCancel share one spot and are shown as the model sets them visible.
  button(out, f.cmdRun, 460, 104, 176, 48);
  button(out, f.cmdCancel, 460, 104, 176, 48);

  // Drops onto the file-management frame and what lies in it.
  ff->setAcceptDrops(true);
  // The filter handles drags on the frame itself, and on children that take no drops and leave the
  // drag to the frame.
  ff->installEventFilter(this);
}

QWidget* MainWindow::control(const QString& name) const {
  // The window answers to its own object name; any other name is looked up among its widgets,
  // which carry their controls' names.
  if (objectName() == name) return const_cast<MainWindow*>(this);
  return findChild<QWidget*>(name);
}

std::vector<std::string> MainWindow::localFiles(const QMimeData* data) {
  std::vector<std::string> paths;
  // Null data, or data without URLs, gives an empty list.
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

void MainWindow::dropFiles(std::vector<std::string> paths) {
  if (paths.empty()) return;
  // The drag source waits for the drop to return; the adds may take long.
  QTimer::singleShot(0, this, [this, paths = std::move(paths)] { userAction([&] { form_.DropFiles(paths); }); });
}

bool MainWindow::overSlider(QGroupBox* frame, const QPoint& pos) const {
  // Walks from the deepest widget under the point up to the frame, so a point on any part of a
  // slider or progress bar counts.
  for (QWidget* w = frame->childAt(pos); w && w != frame; w = w->parentWidget())
    if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QProgressBar*>(w)) return true;
  return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched != frameFilter_) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* d = static_cast<QDragMoveEvent*>(e);
      if (d->mimeData()->hasUrls() && !overSlider(frameFilter_, d->position().toPoint()))
        d->acceptProposedAction();
      else
        d->ignore();
      // The event is consumed whether it was accepted or ignored.
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      // The drop point is checked again, so a drop over the player bar is refused even if the drag
      // was accepted elsewhere.
      if (overSlider(frameFilter_, d->position().toPoint())) {
        d->ignore();
        return true;
      }
      d->acceptProposedAction();
      // The drop is accepted before the files are handled; dropFiles defers the add itself.
      dropFiles(localFiles(d->mimeData()));
      return true;
    }
    default: return QWidget::eventFilter(watched, e);
  }
}

void MainWindow::centre() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // With no screen at all, the window stays where it is.
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // On a 1920 by 1040 area at the origin, the centre is (959, 519), so the 660 by 500 window moves
  // to (629, 269).
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Stops what plays or converts and writes the settings; a batch waiting
  // in its loop sees the end and returns.
  if (!form_.ended()) form_.Form_QueryUnload();
  // The close is always accepted, so the unload cannot keep the window open.
  e->accept();
}

}  // namespace plumtree::window
