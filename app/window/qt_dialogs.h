// The model's modal dialogs drawn with Qt: message boxes, the open-file
// dialog, the input box, the output folder dialog and the pin choice.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

#include "app/model/dialogs.h"

class QWidget;

namespace plumtree::window {

// The open-file dialog's filter in Qt's form, with the containers people
// use today and upper-case extensions added to the video entry.
QStringList nameFilters(const std::string& filter);
// The model's selection text for the chosen files: one full path, or the
// folder followed by each name, each introduced by a NUL.
app::OpenFileResult selectionOf(const QStringList& files);

class QtDialogs : public app::Dialogs {
 public:
  // `native` lets the platform draw the file dialog; tests and screenshots
  // use Qt's own.
  explicit QtDialogs(bool native = true) : native_(native) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  void messageBox(const std::string& text, const std::string& title, app::MessageIcon icon) override;
  std::optional<app::OpenFileResult> openFile(const app::OpenFileRequest& request) override;
  std::string inputBox(const std::string& prompt, const std::string& title) override;
  void chooseFolder(app::DirForm& form) override;
  void showSelectPin(app::SelectPinForm& form) override;

  // Called with each dialog just before it runs modally (tests, screenshots).
  std::function<void(QWidget* dialog)> onShow;

 private:
  int run(QWidget* dialog);
  bool native_;
  QWidget* parent_ = nullptr;
};

}  // namespace plumtree::window
