/*
 * Provides the output-side helpers of a batch. FolderTurn holds non-blocking exclusive flock locks
 * on folder descriptors, so batches in separate processes take turns. The free functions check the
 * output folder, detect names used by any part, reserve a part's file by exclusive creation,
 * remove empty reservations and turn error codes into text. A lock lives as long as its
 * descriptor, so release ends the turn by closing them.
 */
#include "app/model/batch_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace plumtree::app {

bool FolderTurn::tryTake(const std::vector<std::string>& folders) {
  // Releasing first means a retake never stacks locks on top of an earlier turn.
  release();
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      continue;
    }
    bool twice = false;
    // Folders are told apart by device and inode, so two paths to one folder lock it once.
    for (const auto& s : seen) twice = twice || (s.first == st.st_dev && s.second == st.st_ino);
    if (twice) {
      ::close(fd);
      continue;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int e = errno;
      ::close(fd);
      // A file system without locks cannot make batches wait for each other;
      // the exclusive creation of the movie file still keeps names apart.
      if (e != EWOULDBLOCK) continue;
      // Another batch holds a folder, so every lock taken so far is released and the caller gets
      // nothing held.
      release();
      return false;
    }
    seen.emplace_back(st.st_dev, st.st_ino);
    fds_.push_back(fd);
  }
  // Something held, even when nothing could be locked, marks the turn as ours.
  if (fds_.empty()) fds_.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return true;
}

void FolderTurn::release() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
  fds_.clear();
}

std::string FileProblem(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

std::string SystemReason(std::int32_t hr) {
  // Only results whose upper half is 0x8007 are read. Their low 16 bits are mapped to errno texts,
  // and unmapped codes give "".
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) != 0x80070000u) return {};
  switch (hr & 0xFFFF) {
    case 2: return std::strerror(ENOENT);
    case 3: return std::strerror(ENOENT);
    case 5: return std::strerror(EACCES);
    case 19: return std::strerror(EROFS);
    case 21: return std::strerror(ENODEV);
    case 29: case 30: case 31: return std::strerror(EIO);
    case 80: case 183: return std::strerror(EEXIST);
    case 112: return std::strerror(ENOSPC);
    case 206: return std::strerror(ENAMETOOLONG);
    case 267: return std::strerror(EISDIR);
    default: return {};
  }
}

std::string OutputFolderProblem(const std::string& folder) {
  struct stat st{};
  if (folder.empty()) return "no output folder is chosen";
  if (::stat(folder.c_str(), &st) != 0) return FileProblem("cannot use the output folder", folder, errno);
  if (!S_ISDIR(st.st_mode)) return FileProblem("cannot use the output folder", folder, ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return FileProblem("cannot write into the output folder", folder, errno);
  return {};
}

bool PathTaken(const std::string& path) {
  struct stat st{};
  // Any lstat failure other than ENOENT, such as EACCES, counts as taken, so a name that cannot be
  // checked is treated as used.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

namespace {

bool isPartOf(const std::string& name, const std::string& base) {
  // base + two or more digits + .qvf or .qaf
  if (name.size() < base.size() + 2 + 4 || name.compare(0, base.size(), base) != 0) return false;
  std::string ext = name.substr(name.size() - 4);
  // Only the extension is lowercased, and only ASCII letters, so ".QVF" matches.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext != ".qvf" && ext != ".qaf") return false;
  for (std::size_t i = base.size(); i < name.size() - 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

bool NameTaken(const std::string& folder, const std::string& base) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (PathTaken(prefix + base + ".qvf") || PathTaken(prefix + base + ".qaf")) return true;
  DIR* dir = ::opendir(folder.c_str());
  // When the folder cannot be listed, only the direct checks above decide.
  if (!dir) return false;
  bool taken = false;
  while (dirent* e = ::readdir(dir)) {
    if (isPartOf(e->d_name, base)) {
      taken = true;
      break;
    }
  }
  ::closedir(dir);
  return taken;
}

int ReserveFile(const std::string& path) {
  int fd;
  // O_EXCL fails with EEXIST on any existing path, so an existing file is never truncated. EINTR
  // retries the open.
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

void DropEmptyFile(const std::string& path) {
  struct stat st{};
  // lstat keeps a link from being followed, so only a real empty file is removed.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

}  // namespace plumtree::app
