// Widgets bound to the model's controls both ways: a user's action calls the
// control's user action, and the control's observer redraws the widget at
// once whenever the program changes what the control shows.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QString>
#include <functional>
#include <string>

#include "app/model/controls.h"
#include "app/model/main_form.h"

class QAbstractSlider;
class QAbstractButton;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabBar;
class QWidget;

namespace plumtree::window {

// A model text as the window shows it: translated when a catalogue is
// installed, CR LF line breaks as plain ones.
QString shown(const std::string& text);

// Tooltip, enabled and visible state, and the objectName.
void syncCommon(QWidget* w, const app::Control& c);

// Runs a user's action on the model. Qt cannot pass an exception through its
// event handling, so one that escapes a handler is logged and dropped rather
// than ending the program with the user's lists and settings.
void userAction(const std::function<void()>& action);

// An option button: a mouse release is the user's click with that button
// (selection, then MouseUp); the keyboard only selects.
class OptionWidget : public QRadioButton {
 public:
  OptionWidget(app::OptionButton& c, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void nextCheckState() override {}

 private:
  app::OptionButton& c_;
  Qt::MouseButton pressed_ = Qt::NoButton;
};

class CheckWidget : public QCheckBox {
 public:
  CheckWidget(app::CheckBox& c, QWidget* parent);

 protected:
  void nextCheckState() override;

 private:
  app::CheckBox& c_;
};

// A list box: a mouse press on an entry is a click (Click runs even when the
// entry was selected), a double click runs DblClick, keys move the selection.
class ListWidget : public QListWidget {
 public:
  ListWidget(app::ListBox& c, QWidget* parent);
  void sync();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override {}
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  app::ListBox& c_;
  bool syncing_ = false;
};

void bindLabel(QLabel* w, app::Control& c);
void bindFrame(QGroupBox* w, app::Control& c, bool movable);
void bindButton(QPushButton* w, app::Button& c);
void bindScroll(QAbstractSlider* w, app::ScrollBar& c);
void bindProgress(QProgressBar* w, app::ProgressBar& c);
void bindCombo(QComboBox* w, app::ComboBox& c);
void bindTabs(QTabBar* w, app::TabStrip& c);

}  // namespace plumtree::window
