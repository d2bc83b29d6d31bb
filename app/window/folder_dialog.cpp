#include "app/window/folder_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStorageInfo>

#include "app/window/bind.h"

namespace plumtree::window {

namespace {

constexpr const char* kCaption = "現在の出力フォルダ";
constexpr const char* kLoadFailed = "ドライバーをロードできません。";
constexpr const char* kLoadFailedTitle = "ファイルオープンエラー";
constexpr const char* kCreateFailed = "フォルダを作成できません。";
constexpr const char* kCreateFailedTitle = "フォルダ作成エラー";
constexpr const char* kNewTitle = "新しいフォルダの作成";

QStringList findPlaces() {
  QStringList out{QStringLiteral("/"), QDir::homePath()};
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    const QString root = v.rootPath();
    if (!v.isValid() || !v.isReady() || out.contains(root)) continue;
    // Kernel and runtime file systems are not places for movies.
    if (root.startsWith("/proc") || root.startsWith("/sys") || root.startsWith("/dev") ||
        (root.startsWith("/run") && !root.startsWith("/run/media")) || root.startsWith("/snap"))
      continue;
    out << root;
  }
  return out;
}

bool readable(const QString& path) {
  QFileInfo info(path);
  return info.isDir() && info.isReadable() && info.isExecutable();
}

}  // namespace

FolderDialog::FolderDialog(const QString& current, app::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), places_(findPlaces()) {
  setObjectName("frmDir");
  setWindowTitle(shown(kCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(367, 194);  // 5505 × 2910 twips

  dir1_ = new QListWidget(this);
  dir1_->setObjectName("Dir1");
  dir1_->setGeometry(8, 8, 273, 146);
  drive1_ = new QComboBox(this);
  drive1_->setObjectName("Drive1");
  drive1_->setGeometry(8, 162, 273, 24);
  QFileIconProvider icons;
  for (const QString& p : places_) drive1_->addItem(icons.icon(QFileIconProvider::Drive), p);

  auto* ok = new QPushButton(shown("確定"), this);
  ok->setObjectName("Command1");
  ok->setToolTip(shown(kCaption));
  ok->setDefault(true);
  ok->setGeometry(287, 8, 72, 28);
  auto* cancel = new QPushButton(shown("キャンセル"), this);
  cancel->setObjectName("Command2");
  cancel->setGeometry(287, 42, 72, 28);
  auto* create = new QPushButton(shown("新規..."), this);
  create->setObjectName("Command3");
  create->setGeometry(287, 76, 72, 28);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create, &QPushButton::clicked, this, [this] { newFolder(); });
  connect(drive1_, &QComboBox::activated, this, [this](int i) { choosePlace(i); });
  connect(dir1_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { openFolder(item->data(Qt::UserRole).toString()); });
  dir1_->setFocus();

  if (!openFolder(current)) {
    dialogs_.messageBox(kLoadFailed, kLoadFailedTitle, app::MessageIcon::Error);
    openFolder(QStringLiteral("/"));
  }
}

void FolderDialog::setPlaces(const QStringList& places) {
  places_ = places;
  QSignalBlocker block(drive1_);
  drive1_->clear();
  QFileIconProvider icons;
  for (const QString& p : places_) drive1_->addItem(icons.icon(QFileIconProvider::Drive), p);
  drive1_->setCurrentIndex(placeOf(path_));
}

int FolderDialog::placeOf(const QString& path) const {
  // The longest place the folder lies in.
  int best = 0, bestLen = -1;
  for (int i = 0; i < places_.size(); ++i) {
    const QString& p = places_[i];
    const bool inside = path == p || path.startsWith(p.endsWith('/') ? p : p + '/');
    if (inside && p.size() > bestLen) {
      best = i;
      bestLen = static_cast<int>(p.size());
    }
  }
  return best;
}

bool FolderDialog::openFolder(const QString& path) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  if (path.isEmpty() || !readable(clean)) return false;
  path_ = clean;
  lastGoodPath_ = clean;
  lastGoodPlace_ = placeOf(clean);
  QSignalBlocker block(drive1_);
  drive1_->setCurrentIndex(lastGoodPlace_);
  fillFolders();
  return true;
}

void FolderDialog::choosePlace(int index) {
  if (index < 0 || index >= places_.size()) return;
  if (openFolder(places_[index])) return;
  dialogs_.messageBox(kLoadFailed, kLoadFailedTitle, app::MessageIcon::Error);
  const QString back = lastGoodPath_;
  openFolder(back);
}

void FolderDialog::fillFolders() {
  // As a directory list: the folders from the root down to the open one,
  // then the open folder's own folders, indented one step further.
  dir1_->clear();
  QFileIconProvider icons;
  QStringList chain;
  for (QString p = path_;; p = QFileInfo(p).path()) {
    chain.prepend(p);
    if (p == "/" || QFileInfo(p).path() == p) break;
  }
  int depth = 0;
  for (const QString& p : chain) {
    const QString name = p == "/" ? p : QFileInfo(p).fileName();
    auto* item = new QListWidgetItem(icons.icon(QFileIconProvider::Folder), QString(depth * 2, ' ') + name, dir1_);
    item->setData(Qt::UserRole, p);
    ++depth;
  }
  dir1_->setCurrentRow(dir1_->count() - 1);
  const auto children = QDir(path_).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& c : children) {
    auto* item =
        new QListWidgetItem(icons.icon(QFileIconProvider::Folder), QString(depth * 2, ' ') + c.fileName(), dir1_);
    item->setData(Qt::UserRole, c.absoluteFilePath());
  }
}

void FolderDialog::newFolder() {
  const std::string here = path_.toStdString();
  const std::string name = dialogs_.inputBox(
      "現在のフォルダ\r\n\r\n" + here + "\r\n\r\n" + "フォルダ名を入力してください。", kNewTitle);
  if (name.empty()) return;
  const QString qname = QString::fromStdString(name);
  // One new folder inside the open one: no separators, no way out of it.
  const bool allowed = !qname.contains('/') && qname != "." && qname != ".." && !qname.contains(QChar(0));
  const QString target = path_ + (path_.endsWith('/') ? "" : "/") + qname;
  if (!allowed || !QDir().mkdir(target)) {
    dialogs_.messageBox(kCreateFailed, kCreateFailedTitle, app::MessageIcon::Error);
    return;
  }
  openFolder(target);
}

}  // namespace plumtree::window
