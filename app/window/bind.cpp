/*
 * Binds Qt widgets to the model's controls in both directions. Each widget or bind function
 * installs an observer that copies the control's caption, value, tooltip, enabled and visible
 * state into the widget. It also turns the widget's user input into the control's user calls, run
 * through userAction so an exception is logged instead of escaping Qt's event handling. Most syncs
 * block the widget's signals or set a guard flag, so a redraw is not read back as the user's
 * change. Every binding names the widget after its control and clears the observer when the widget
 * is destroyed.
 */
#include "app/window/bind.h"

#include <QAbstractSlider>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <algorithm>
#include <cmath>

#include "app/i18n/language.h"

namespace plumtree::window {

QString shown(const std::string& text) {
  // Translation runs first, so the catalogue is looked up with the model's text as it stands, CR
  // LF included.
  QString s = i18n::display(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

void syncCommon(QWidget* w, const app::Control& c) {
  w->setToolTip(shown(c.tooltip()));
  w->setEnabled(c.enabled());
  w->setVisible(c.visible());
}

// Only std::exception is caught; the action stops where it threw and the caller carries on as if
// it had finished.
void userAction(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    qWarning("plumtree: %s", e.what());
  }
}

namespace {

// Names the widget after its control; a widget that goes stops the control
// from calling it.
void nameAfter(QWidget* w, app::Control& c) {
  // Widgets can then be found by their control's name, as MainWindow::control does.
  w->setObjectName(QString::fromStdString(c.name()));
  // The lambda holds the control by reference, so the control must outlive the widget; clearing
  // the observer keeps the control from calling a destroyed widget.
  QObject::connect(w, &QObject::destroyed, [&c] { c.setObserver(nullptr); });
}

// A 0 result means a button the model takes no click for, and the release handler then sends
// nothing.
int modelButton(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return app::OptionButton::kLeftButton;
    case Qt::RightButton: return app::OptionButton::kRightButton;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

}  // namespace

OptionWidget::OptionWidget(app::OptionButton& c, QWidget* parent) : QRadioButton(parent), c_(c) {
  nameAfter(this, c);
  // The model keeps its groups exclusive; Qt's own grouping would fight it.
  setAutoExclusive(false);
  // The checked state comes only from the model, since this class makes nextCheckState do nothing.
  auto sync = [this] {
    syncCommon(this, c_);
    setText(shown(c_.caption()));
    setChecked(c_.value());
  };
  c.setObserver(sync);
  sync();
}

void OptionWidget::mousePressEvent(QMouseEvent* e) {
  // The base class is not called, so Qt's own click never runs; a press outside the widget is
  // swallowed and records no button.
  e->accept();
  if (!rect().contains(e->position().toPoint())) return;
  // The button is remembered so the release can be matched to this press; only the left button
  // shows the pressed look.
  pressed_ = e->button();
  if (pressed_ == Qt::LeftButton) setDown(true);
  setFocus(Qt::MouseFocusReason);
}

void OptionWidget::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // A release counts only for the pressed button and only inside the widget: pressing left, moving
  // off and releasing does nothing. pressed_ is reset first so a later stray release cannot match.
  const bool mine = e->button() == pressed_;
  pressed_ = Qt::NoButton;
  setDown(false);
  if (!mine || !rect().contains(e->position().toPoint())) return;
  if (int b = modelButton(e->button())) userAction([&] { c_.userClick(b); });
}

void OptionWidget::keyPressEvent(QKeyEvent* e) {
  // Space or Select selects at once; its release is swallowed in keyReleaseEvent, so QRadioButton
  // never turns it into a click.
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Select) {
    userAction([&] { c_.setValue(true); });
    e->accept();
    return;
  }
  // Arrows select the next option of the same frame, as a keyboard
  // selection: Click runs, MouseUp does not.
  const bool forward = e->key() == Qt::Key_Right || e->key() == Qt::Key_Down;
  const bool back = e->key() == Qt::Key_Left || e->key() == Qt::Key_Up;
  if ((forward || back) && parentWidget()) {
    QList<OptionWidget*> options;
    for (auto* o : parentWidget()->findChildren<OptionWidget*>(Qt::FindDirectChildrenOnly))
      if (!o->isHidden() && o->isEnabled()) options << o;
    // Sorted top to bottom, then left to right, so arrow order follows placement rather than
    // creation order.
    std::sort(options.begin(), options.end(), [](OptionWidget* a, OptionWidget* b) {
      return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    const int at = static_cast<int>(options.indexOf(this));
    // An option alone in its frame moves nowhere, but the arrow key is still consumed.
    if (at >= 0 && options.size() > 1) {
      // Adding size minus one steps back with wraparound: with three options, Left on index 0
      // gives (0 + 2) % 3 = 2, the last; Right on index 2 gives 3 % 3 = 0.
      OptionWidget* next = options[(at + (forward ? 1 : static_cast<int>(options.size()) - 1)) % options.size()];
      next->setFocus(Qt::TabFocusReason);
      userAction([&] { next->c_.setValue(true); });
    }
    e->accept();
    return;
  }
  QRadioButton::keyPressEvent(e);
}

void OptionWidget::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Select) {
    e->accept();
    return;
  }
  QRadioButton::keyReleaseEvent(e);
}

CheckWidget::CheckWidget(app::CheckBox& c, QWidget* parent) : QCheckBox(parent), c_(c) {
  nameAfter(this, c);
  auto sync = [this] {
    syncCommon(this, c_);
    setText(shown(c_.caption()));
    setChecked(c_.value() != 0);
  };
  c.setObserver(sync);
  sync();
}

// Qt calls this on each click; the model chooses the new value and setChecked reasserts it, so the
// box keeps the model's value even if the action threw.
void CheckWidget::nextCheckState() {
  userAction([&] { c_.userClick(); });
  setChecked(c_.value() != 0);
}

ListWidget::ListWidget(app::ListBox& c, QWidget* parent) : QListWidget(parent), c_(c) {
  nameAfter(this, c);
  setSelectionMode(QAbstractItemView::SingleSelection);
  c.setObserver([this] { sync(); });
  connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
    // syncing_ keeps rows set by sync from being sent back as the user's choice; rows outside the
    // model's count are ignored.
    if (syncing_ || row < 0 || row >= c_.count()) return;
    userAction([&] { c_.setListIndex(row); });
  });
  sync();
}

void ListWidget::sync() {
  syncing_ = true;
  syncCommon(this, c_);
  const auto& items = c_.items();
  // The list is rebuilt only when a count or a shown text differs, so an unchanged list keeps its
  // items.
  bool same = count() == static_cast<int>(items.size());
  for (int i = 0; same && i < count(); ++i) same = item(i)->text() == shown(items[i]);
  if (!same) {
    clear();
    for (const auto& s : items) addItem(shown(s));
  }
  setCurrentRow(c_.listIndex());
  // setCurrentRow(-1) can leave a selection behind, so it is cleared when the model has none.
  if (c_.listIndex() < 0) clearSelection();
  syncing_ = false;
}

void ListWidget::mousePressEvent(QMouseEvent* e) {
  // Without the base class, Qt never changes the selection by mouse. Each left press on an entry,
  // the selected one included, calls the model's select; a press below the entries only takes
  // focus.
  e->accept();
  setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton) return;
  const int row = indexAt(e->position().toPoint()).row();
  if (row >= 0 && row < c_.count()) userAction([&] { c_.select(row); });
}

void ListWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  // A double click on empty space, or on a control with no DblClick handler, runs nothing.
  if (indexAt(e->position().toPoint()).row() < 0) return;
  if (c_.onDblClick) userAction(c_.onDblClick);
}

void bindLabel(QLabel* w, app::Control& c) {
  nameAfter(w, c);
  auto sync = [w, &c] {
    syncCommon(w, c);
    w->setText(shown(c.caption()));
  };
  c.setObserver(sync);
  sync();
}

void bindFrame(QGroupBox* w, app::Control& c, bool movable) {
  nameAfter(w, c);
  auto sync = [w, &c, movable] {
    syncCommon(w, c);
    w->setTitle(shown(c.caption()));
    if (movable) {
      // Tab pages move their frames; one placed left of the frame is out of
      // sight and stays hidden.
      w->move(c.left() / 15, w->y());
      w->setVisible(c.visible() && c.left() >= 0);
    }
  };
  c.setObserver(sync);
  sync();
}

void bindButton(QPushButton* w, app::Button& c) {
  nameAfter(w, c);
  auto sync = [w, &c] {
    syncCommon(w, c);
    w->setText(shown(c.caption()));
    // Picture buttons are named by their tooltip.
    if (c.caption().empty()) w->setAccessibleName(shown(c.tooltip()));
  };
  c.setObserver(sync);
  sync();
  // Every click, by mouse or keyboard, goes to the control's click through userAction.
  QObject::connect(w, &QPushButton::clicked, w, [&c] { userAction([&] { c.click(); }); });
}

void bindScroll(QAbstractSlider* w, app::ScrollBar& c) {
  nameAfter(w, c);
  auto sync = [w, &c] {
    // Blocking signals keeps setRange and setValue from sending valueChanged back into the model
    // during a redraw.
    QSignalBlocker block(w);
    syncCommon(w, c);
    w->setRange(c.min(), c.max());
    w->setSingleStep(c.smallChange());
    w->setPageStep(c.largeChange());
    // The thumb the user holds is the user's; the model follows it.
    if (!w->isSliderDown() || w->sliderPosition() != c.value()) w->setValue(c.value());
  };
  c.setObserver(sync);
  sync();
  // A drag reaches the model only as dragTo for each position and release at the end; valueChanged
  // skips values while the thumb is down.
  QObject::connect(w, &QAbstractSlider::sliderMoved, w, [&c](int v) { userAction([&] { c.dragTo(v); }); });
  QObject::connect(w, &QAbstractSlider::sliderReleased, w, [&c] { userAction([&] { c.release(); }); });
  // Arrows, page clicks, keys and the wheel change the value at once.
  QObject::connect(w, &QAbstractSlider::valueChanged, w, [w, &c](int v) {
    // A value equal to the model's is an echo of a redraw and is not sent back.
    if (w->isSliderDown() || v == c.value()) return;
    userAction([&] { c.setValue(v); });
  });
}

void bindProgress(QProgressBar* w, app::ProgressBar& c) {
  nameAfter(w, c);
  w->setTextVisible(false);
  auto sync = [w, &c] {
    syncCommon(w, c);
    // Hundredths, since the model's maximum is a duration in seconds.
    const int max = static_cast<int>(std::lround(std::max(0.0, c.max()) * 100));
    // Example: a maximum of 12.345 s gives lround(1234.5) = 1235 hundredths; a value of 20 s is
    // clamped to 1235, and a maximum of 0 or less still gives a range of 0 to 1.
    w->setRange(0, std::max(1, max));
    w->setValue(std::clamp(static_cast<int>(std::lround(c.value() * 100)), 0, std::max(1, max)));
  };
  c.setObserver(sync);
  sync();
}

void bindCombo(QComboBox* w, app::ComboBox& c) {
  nameAfter(w, c);
  w->setEditable(true);
  w->setInsertPolicy(QComboBox::NoInsert);
  // Entries are filled once here; sync updates only the selection and the edit text.
  for (const auto& item : c.items()) w->addItem(shown(item));
  auto sync = [w, &c] {
    QSignalBlocker block(w);
    syncCommon(w, c);
    w->setCurrentIndex(c.listIndex());
    const QString text = shown(c.text());
    if (w->currentText() != text) w->setEditText(text);
  };
  c.setObserver(sync);
  sync();
  // activated and textEdited fire only for the user's picks and typing, not for sync's own
  // changes.
  QObject::connect(w, &QComboBox::activated, w, [&c](int i) { userAction([&] { c.setListIndex(i); }); });
  QObject::connect(w->lineEdit(), &QLineEdit::textEdited, w,
                   [&c](const QString& text) { userAction([&] { c.setText(text.toStdString()); }); });
}

void bindTabs(QTabBar* w, app::TabStrip& c) {
  nameAfter(w, c);
  auto sync = [w, &c] {
    QSignalBlocker block(w);
    syncCommon(w, c);
    // The model counts tabs from 1 and Qt from 0, so selected 1 is index 0.
    w->setCurrentIndex(c.selected() - 1);
  };
  c.setObserver(sync);
  sync();
  // A click on the selected tab runs Click as well.
  QObject::connect(w, &QTabBar::tabBarClicked, w, [&c](int i) {
    // A click off every tab reports -1 and is ignored.
    if (i >= 0) userAction([&] { c.select(i + 1); });
  });
  QObject::connect(w, &QTabBar::currentChanged, w, [&c](int i) {
    // Covers changes without a click, such as keys; the check skips a second select for a tab the
    // click already chose.
    if (i >= 0 && i + 1 != c.selected()) userAction([&] { c.select(i + 1); });
  });
}

}  // namespace plumtree::window
