// frmDir: the output folder dialog. A folder list that opens a folder on a
// double click, a list of places (the root, the home folder, mounted
// volumes) instead of drives, 確定, キャンセル and 新規....
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include "app/model/dialogs.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace plumtree::window {

class FolderDialog : public QDialog {
 public:
  // Messages and the name of a new folder are asked through `dialogs`.
  FolderDialog(const QString& current, app::Dialogs& dialogs, QWidget* parent = nullptr);

  // The folder opened in the list (what 確定 takes).
  QString path() const { return path_; }
  // Opens a folder in the list; false (and nothing changes) when it cannot
  // be read.
  bool openFolder(const QString& path);
  // A place picked in the place list; an unreadable one brings the message
  // and returns to the last good place and folder.
  void choosePlace(int index);
  // 新規...
  void newFolder();
  QStringList places() const { return places_; }
  // Another list of places (tests).
  void setPlaces(const QStringList& places);

 private:
  void fillFolders();
  int placeOf(const QString& path) const;

  app::Dialogs& dialogs_;
  QString path_, lastGoodPath_;
  int lastGoodPlace_ = 0;
  QStringList places_;
  QListWidget* dir1_;
  QComboBox* drive1_;
};

}  // namespace plumtree::window
