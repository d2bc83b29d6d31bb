/*
 * Shows the folder-choice form model as a fixed-size dialog. The folder list and the place
 * drop-down mirror their list controls through observers, and send presses, double clicks and
 * Enter to those controls. Three buttons bound to the form's commands close the dialog once the
 * model marks the form closed. Sizes come from the form's twips constants at 15 twips to a pixel.
 */
#include "app/window/folder_dialog.h"

#include <QComboBox>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/window/bind.h"

namespace plumtree::window {

namespace {

// At 15 twips to a pixel, 1440 twips gives 96 pixels.
int px(int twips) { return twips / 15; }

// Drive1 as a drop-down list of places.
void bindPlaces(QComboBox* w, app::ListBox& c) {
  w->setObjectName(QString::fromStdString(c.name()));
  // As with the other bound widgets, the observer is cleared when the combo box is destroyed, so
  // the control never calls it afterwards.
  QObject::connect(w, &QObject::destroyed, [&c] { c.setObserver(nullptr); });
  auto sync = [w, &c] {
    QSignalBlocker block(w);
    syncCommon(w, c);
    // The entries are rebuilt only when their count or a text differs from the model's.
    bool same = w->count() == c.count();
    for (int i = 0; same && i < c.count(); ++i) same = w->itemText(i) == QString::fromStdString(c.item(i));
    if (!same) {
      w->clear();
      QFileIconProvider icons;
      for (const auto& item : c.items()) w->addItem(icons.icon(QFileIconProvider::Drive), QString::fromStdString(item));
    }
    w->setCurrentIndex(c.listIndex());
  };
  c.setObserver(sync);
  sync();
  // activated fires only on the user's pick; indexes outside the model's count are ignored.
  QObject::connect(w, &QComboBox::activated, w, [&c](int i) {
    if (i >= 0 && i < c.count()) userAction([&] { c.select(i); });
  });
}

}  // namespace

FolderListWidget::FolderListWidget(app::FolderList& c, QWidget* parent) : QListWidget(parent), c_(c) {
  setObjectName(QString::fromStdString(c.name()));
  connect(this, &QObject::destroyed, [&c] { c.setObserver(nullptr); });
  c.setObserver([this] { sync(); });
  sync();
}

void FolderListWidget::sync() {
  QSignalBlocker block(this);
  syncCommon(this, c_);
  // Rebuilt from scratch on every redraw, with signals blocked so the new current row is not read
  // as the user's.
  clear();
  QFileIconProvider icons;
  const auto& items = c_.items();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    // Folders above the opened one step in one level each; its own folders
    // one level more.
    const int depth = i <= c_.openedIndex() ? i : c_.openedIndex() + 1;
    // With opened index 2, rows 0, 1 and 2 get 0, 2 and 4 spaces of indent, and every later row
    // gets 6.
    addItem(new QListWidgetItem(icons.icon(QFileIconProvider::Folder),
                                QString(depth * 2, ' ') + QString::fromStdString(items[i])));
  }
  setCurrentRow(c_.listIndex());
}

void FolderListWidget::mousePressEvent(QMouseEvent* e) {
  e->accept();
  setFocus(Qt::MouseFocusReason);
  const int row = indexAt(e->position().toPoint()).row();
  // A press with any button on a row only highlights it in the model; a press below the rows just
  // takes focus.
  if (row >= 0) userAction([&] { c_.setListIndex(row); });
}

void FolderListWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  const int row = indexAt(e->position().toPoint()).row();
  if (row >= 0) userAction([&] { c_.open(row); });
}

void FolderListWidget::keyPressEvent(QKeyEvent* e) {
  // Enter opens the highlighted folder, as a double click does.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && c_.listIndex() >= 0) {
    userAction([&] { c_.open(c_.listIndex()); });
    // Returning without the base class keeps the key inside this list.
    return;
  }
  QListWidget::keyPressEvent(e);
  // After Qt moves the current row by arrow or page keys, the row is copied to the model so both
  // agree.
  if (currentRow() >= 0 && currentRow() != c_.listIndex()) userAction([&] { c_.setListIndex(currentRow()); });
}

FolderDialog::FolderDialog(app::DirForm& form, QWidget* parent) : QDialog(parent), form_(form) {
  setObjectName("frmDir");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(px(app::DirForm::kWidth), px(app::DirForm::kHeight));
  auto title = [this] { setWindowTitle(shown(form_.Caption.caption())); };
  form.Caption.setObserver(title);
  title();

  // The buttons need a little more room than the twips leave beside the
  // lists for キャンセル in today's fonts.
  const int listWidth = px(app::DirForm::kListWidth) - 8;
  auto* dir1 = new FolderListWidget(form.Dir1, this);
  dir1->setGeometry(px(app::DirForm::kListLeft), px(app::DirForm::kDirTop), listWidth, px(app::DirForm::kDirHeight));
  auto* drive1 = new QComboBox(this);
  drive1->setGeometry(px(app::DirForm::kListLeft), px(app::DirForm::kDriveTop) - 4, listWidth,
                      px(app::DirForm::kDriveHeight) + 6);
  bindPlaces(drive1, form.Drive1);

  // Buttons start 8 px right of the lists and end 8 px short of the dialog's right edge.
  const int bx = px(app::DirForm::kListLeft) + listWidth + 8, bw = width() - bx - 8;
  int y = px(app::DirForm::kDirTop);
  for (app::Button* b : {&form.Command1, &form.Command2, &form.Command3}) {
    auto* w = new QPushButton(this);
    w->setGeometry(bx, y, bw, 28);
    // Each button is 28 px high, and the next starts 34 px lower.
    y += 34;
    bindButton(w, *b);
    // This is connected after bindButton's handler, and Qt runs handlers in connection order, so
    // the command runs before closeIfDone reads the model.
    connect(w, &QPushButton::clicked, this, [this] { closeIfDone(); });
    if (b == &form.Command1) w->setDefault(true);
  }
  dir1->setFocus();
}

void FolderDialog::closeIfDone() {
  // The dialog is Accepted only when the model confirmed; otherwise it is Rejected.
  if (form_.closed) done(form_.confirmed ? QDialog::Accepted : QDialog::Rejected);
}

void FolderDialog::reject() {
  // Escape and the title bar's close button arrive here; if the form is still open, the cancel
  // command runs first so the model closes itself as キャンセル would.
  if (!form_.closed) form_.Command2.click();
  QDialog::reject();
}

}  // namespace plumtree::window
