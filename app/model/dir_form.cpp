/*
 * Carries out the output folder dialog over FolderSystem and Dialogs. Form_Load fills the place
 * list, then opens the current output folder, falling back to the home folder and then the root.
 * Each move in the dialog goes through openFolder, whether a double click in Dir1, a place chosen
 * in Drive1 or a new folder. openFolder reads the folder first, then redraws Dir1, selects the
 * matching place and records both as the last good ones. restoring_ keeps the program's own
 * selections in Drive1 from running Drive1_Change, and only 確定 writes the chosen path into the
 * caller's string.
 */
#include "app/model/dir_form.h"

#include <filesystem>
#include <sstream>

namespace plumtree::app {

namespace fs = std::filesystem;

namespace {

// An absolute folder path without "." or ".." steps and without a trailing
// slash (the root stays "/").
std::string normalFolder(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (p.is_relative()) {
    std::error_code ec;
    // On failure fs::absolute returns an empty path, which ends below as "/".
    p = fs::absolute(p, ec).lexically_normal();
  }
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "/" : s;
}

bool within(const std::string& path, const std::string& folder) {
  // Matches whole steps only: "/mnt/a" lies within "/mnt" but "/mnt2" does not. The root holds
  // every path.
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The mount table writes blanks and backslashes as octal escapes (\040).
std::string unescapeMount(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash, so "\040" becomes a blank. A backslash not
    // followed by three octal digits is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int v = 0;
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        v = v * 8 + (c - '0');
      }
      if (octal) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

void FolderList::setListIndex(int i) {
  if (i < -1 || i >= static_cast<int>(items_.size()))
    throw InvalidPropertyValue(name() + ": list index " + std::to_string(i));
  update(index_, i);
}

void FolderList::show(const std::string& path, const std::vector<std::string>& subfolders) {
  path_ = path;
  items_.clear();
  paths_.clear();
  // The root comes first, then one entry per step. "/home/a" gives "/", "home", "a" with paths
  // "/", "/home", "/home/a". opened_ becomes 2, and the subfolders follow.
  items_.push_back("/");
  paths_.push_back("/");
  std::string at;
  std::stringstream steps(path);
  for (std::string step; std::getline(steps, step, '/');) {
    if (step.empty()) continue;
    at += "/" + step;
    items_.push_back(step);
    paths_.push_back(at);
  }
  opened_ = static_cast<int>(items_.size()) - 1;
  for (const std::string& name : subfolders) {
    items_.push_back(name);
    paths_.push_back(path == "/" ? "/" + name : path + "/" + name);
  }
  // Set directly, so a single changed() covers both the new entries and the highlighted opened
  // folder.
  index_ = opened_;
  changed();
}

std::vector<std::string> VolumePlaces(const std::string& mountTable) {
  static const char* const kSystemTrees[] = {"/boot", "/snap", "/proc", "/sys", "/dev", "/run",
                                             "/var",  "/usr",  "/etc",  "/tmp", "/opt"};
  std::vector<std::string> places;
  std::istringstream lines(mountTable);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string source, point;
    // Only the first two fields, the device and the mount point, are used; shorter lines are
    // skipped.
    if (!(fields >> source >> point)) continue;
    source = unescapeMount(source);
    point = normalFolder(unescapeMount(point));
    if (point == "/") continue;
    // Under /media, /mnt or /run/media a mount counts whatever its source. Elsewhere only a /dev/
    // device that is not a loop device and lies outside the system trees counts, so a tmpfs on
    // /data is skipped.
    bool removable = within(point, "/media") || within(point, "/mnt") || within(point, "/run/media");
    bool system = false;
    for (const char* tree : kSystemTrees) system = system || within(point, tree);
    bool volume = source.rfind("/dev/", 0) == 0 && source.rfind("/dev/loop", 0) != 0 && !system;
    if (!removable && !volume) continue;
    bool seen = false;
    for (const std::string& p : places) seen = seen || p == point;
    if (!seen) places.push_back(point);
  }
  return places;
}

bool PlainFolderName(const std::string& name) {
  // Rejects an empty name, ".", "..", any slash and any embedded NUL, so the name stays one step
  // below the current folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string DirForm::newFolderPrompt(const std::string& path) {
  return "現在のフォルダ\n\n" + path + "\n\nフォルダ名を入力してください。";
}

DirForm::DirForm(FolderSystem& folders, Dialogs& dialogs, std::string& outputFolder)
    : folders_(folders), dialogs_(dialogs), outputFolder_(outputFolder) {
  Caption.setCaption("現在の出力フォルダ");
  Command1.setCaption("確定");
  Command1.setTooltip("現在の出力フォルダ");
  Command2.setCaption("キャンセル");
  Command3.setCaption("新規...");
  Dir1.onOpen = [this](int i) {
    // Out-of-range entries are ignored. An unreadable folder leaves Dir1 unchanged and shows the
    // load error.
    if (i < 0 || i >= static_cast<int>(Dir1.itemPaths().size())) return;
    if (!openFolder(Dir1.itemPaths()[i])) dialogs_.messageBox(kLoadError, kLoadErrorTitle, MessageIcon::Error);
  };
  Drive1.onClick = [this] { Drive1_Change(); };
  Command1.onClick = [this] {
    outputFolder_ = Dir1.path();
    confirmed = true;
    closed = true;
  };
  Command2.onClick = [this] {
    confirmed = false;
    closed = true;
  };
  Command3.onClick = [this] { newFolder(); };
}

void DirForm::fillPlaces() {
  places.clear();
  places.push_back("/");
  std::string home = normalFolder(folders_.homeFolder());
  // The root and home come first, so a volume at the same path is not listed twice. Home is left
  // out when it normalises to the root.
  if (home != "/") places.push_back(home);
  for (const std::string& volume : VolumePlaces(folders_.mountTable())) {
    bool seen = false;
    for (const std::string& p : places) seen = seen || p == volume;
    if (!seen) places.push_back(volume);
  }
  restoring_ = true;
  Drive1.clear();
  for (const std::string& p : places) Drive1.addItem(p);
  restoring_ = false;
}

int DirForm::placeOf(const std::string& path) const {
  int best = -1;
  for (int i = 0; i < static_cast<int>(places.size()); ++i)
    if (within(path, places[i]) && (best < 0 || places[i].size() > places[best].size())) best = i;
  return best;
}

void DirForm::selectPlace(int i) {
  restoring_ = true;
  // setListIndex runs onClick when the index changes. restoring_ makes Drive1_Change return at
  // once, so this selection opens nothing.
  Drive1.setListIndex(i);
  restoring_ = false;
}

bool DirForm::openFolder(const std::string& path) {
  std::string folder = normalFolder(path);
  // Checked before anything changes, so a failed open leaves Dir1, Drive1 and the last good values
  // as they were.
  if (!folders_.readable(folder)) return false;
  Dir1.show(folder, folders_.subfolders(folder));
  selectPlace(placeOf(folder));
  lastGoodFolder = folder;
  lastGoodPlace = Drive1.listIndex();
  return true;
}

void DirForm::Form_Load() {
  fillPlaces();
  if (openFolder(outputFolder_)) return;
  dialogs_.messageBox(kLoadError, kLoadErrorTitle, MessageIcon::Error);
  // The home folder stands in for the system drive; the root if even that fails.
  if (!openFolder(folders_.homeFolder())) openFolder("/");
}

void DirForm::Drive1_Change() {
  // Ignored while the program sets the place, and when nothing is selected.
  if (restoring_ || Drive1.listIndex() < 0) return;
  if (openFolder(places[Drive1.listIndex()])) return;
  dialogs_.messageBox(kLoadError, kLoadErrorTitle, MessageIcon::Error);
  // When the place cannot be read, the list goes back to the last good folder. If that fails too,
  // it at least shows the last good place again.
  if (!lastGoodFolder.empty() && openFolder(lastGoodFolder)) return;
  selectPlace(lastGoodPlace);
}

void DirForm::newFolder() {
  std::string name = dialogs_.inputBox(newFolderPrompt(Dir1.path()), kNewFolderTitle);
  if (name.empty()) return;
  // One plain name: a path would create (or escape) somewhere else.
  std::string path = Dir1.path() == "/" ? "/" + name : Dir1.path() + "/" + name;
  // A bad name and a failed creation give the same message, and the name is checked before
  // anything is created.
  if (!PlainFolderName(name) || !folders_.createFolder(path)) {
    dialogs_.messageBox(kCreateError, kCreateErrorTitle, MessageIcon::Error);
    return;
  }
  // The new folder is opened at once. If it cannot be read, the load error shows instead.
  if (!openFolder(path)) dialogs_.messageBox(kLoadError, kLoadErrorTitle, MessageIcon::Error);
}

}  // namespace plumtree::app
