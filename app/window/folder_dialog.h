// frmDir drawn over its form model: the folder list (a double click opens a
// folder), the place list, 確定, キャンセル and 新規....
#pragma once
#include <QDialog>
#include <QListWidget>

#include "app/model/dir_form.h"

namespace plumtree::window {

// Dir1: the folders down to the opened one, then its subfolders indented.
class FolderListWidget : public QListWidget {
 public:
  FolderListWidget(app::FolderList& c, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent*) override {}
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void sync();
  app::FolderList& c_;
};

class FolderDialog : public QDialog {
 public:
  explicit FolderDialog(app::DirForm& form, QWidget* parent = nullptr);
  app::DirForm& form() { return form_; }

 public:
  // Closing the window acts as キャンセル.
  void reject() override;

 private:
  void closeIfDone();
  app::DirForm& form_;
};

}  // namespace plumtree::window
