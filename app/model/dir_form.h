// frmDir without drawing: the output folder dialog. A folder list (the
// opened folder with the folders above it, then its subfolders), a place
// list standing in for the drive list (the root, the home folder, mounted
// volumes), and 確定 / キャンセル / 新規... .
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/model/controls.h"
#include "app/model/dialogs.h"
#include "app/model/folder_system.h"

namespace plumtree::app {

// Dir1: the folders from the root down to the opened one, then the opened
// folder's subfolders. A double click opens an entry.
class FolderList : public Control {
 public:
  using Control::Control;
  const std::string& path() const { return path_; }
  // Shown texts, and the folder each entry stands for.
  const std::vector<std::string>& items() const { return items_; }
  const std::vector<std::string>& itemPaths() const { return paths_; }
  // Position of the opened folder; the entries after it are its subfolders.
  int openedIndex() const { return opened_; }
  // The highlighted entry (a single click); it opens nothing.
  int listIndex() const { return index_; }
  void setListIndex(int i);
  // A double click on entry i.
  void open(int i) {
    if (onOpen) onOpen(i);
  }
  std::function<void(int)> onOpen;
  // Shows `path` opened, with its subfolders' names.
  void show(const std::string& path, const std::vector<std::string>& subfolders);

 private:
  std::string path_;
  std::vector<std::string> items_, paths_;
  int opened_ = -1;
  int index_ = -1;
};

class DirForm {
 public:
  // `outputFolder` changes only with 確定.
  DirForm(FolderSystem& folders, Dialogs& dialogs, std::string& outputFolder);

  // Size of the window and places of its lists, in twips.
  static constexpr int kWidth = 5505, kHeight = 2910;
  static constexpr int kListLeft = 120, kListWidth = 4215;
  static constexpr int kDirTop = 120, kDirHeight = 2190, kDriveTop = 2520, kDriveHeight = 300;

  Label Caption{"frmDir"};
  FolderList Dir1{"Dir1"};
  // The places; `places` holds the folder of each entry at the same position.
  ListBox Drive1{"Drive1"};
  std::vector<std::string> places;
  Button Command1{"Command1"}, Command2{"Command2"}, Command3{"Command3"};

  // Where the lists go back to when a place or folder cannot be read.
  std::string lastGoodFolder;
  int lastGoodPlace = -1;
  // Set when 確定 or キャンセル ends the modal showing.
  bool closed = false;
  bool confirmed = false;

  void Form_Load();
  // Opens `path` in Dir1 and selects its place; false, changing nothing,
  // when it cannot be read.
  bool openFolder(const std::string& path);
  // The place a folder lies in: the one with the longest matching path.
  int placeOf(const std::string& path) const;

  // Texts of the input box and the two messages.
  static std::string newFolderPrompt(const std::string& path);
  static constexpr const char* kNewFolderTitle = "新しいフォルダの作成";
  static constexpr const char* kLoadError = "ドライバーをロードできません。";
  static constexpr const char* kLoadErrorTitle = "ファイルオープンエラー";
  static constexpr const char* kCreateError = "フォルダを作成できません。";
  static constexpr const char* kCreateErrorTitle = "フォルダ作成エラー";

 private:
  void fillPlaces();
  void Drive1_Change();
  void newFolder();
  void selectPlace(int i);

  FolderSystem& folders_;
  Dialogs& dialogs_;
  std::string& outputFolder_;
  // Set while the program puts the place list back: no Change of its own.
  bool restoring_ = false;
};

// Mounted volumes worth offering as places: removable media and data
// volumes, not the system's own trees. Mount points of the table's lines.
std::vector<std::string> VolumePlaces(const std::string& mountTable);

// A name for 新規...: one plain folder name, nothing that leaves the folder.
bool PlainFolderName(const std::string& name);

}  // namespace plumtree::app
