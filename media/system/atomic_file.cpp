/*
 * Replaces a file's whole content under an exclusive flock, so writers in different processes take
 * turns and readers only ever see the old or the new file. UpdateFileAtomically holds a FileLock
 * for the whole read-edit-replace cycle. It reads through the locked descriptor and runs the edit
 * on a copy. Only when the text differs does it write a temporary sibling with the locked file's
 * mode and rename it over the path. Failures set the last error from errno, so errno must survive
 * each cleanup step between the failing call and SetLastErrorFromErrno.
 */
#include "media/system/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "media/system/last_error.h"

namespace plumtree {

namespace {

// Reads until end of file and retries reads interrupted by a signal. On error, out keeps what was
// read so far and errno is left as read set it.
bool ReadFd(int fd, std::string& out) {
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Loops because write may accept fewer bytes than asked; an interrupted write is retried from the
// same offset.
bool WriteFd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds an exclusive lock on the file at path. The lock must be on the
// inode that is at the path once locked: a writer that renamed a new file
// over it leaves earlier waiters holding the old one.
class FileLock {
public:
    // Retries when the path no longer names the locked inode. For example, a waiter blocks on
    // inode A while the holder renames a new file B over the path and unlocks; the waiter wakes
    // holding A, sees the path is now B, closes A and locks B. When open or flock fails, fd_ stays
    // -1 with errno set.
    explicit FileLock(const std::string& path) {
        for (;;) {
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return;
            if (flock(fd, LOCK_EX) != 0) {
                // close may change errno, so the flock error is saved and restored.
                int e = errno;
                close(fd);
                errno = e;
                return;
            }
            struct stat held{}, now{};
            if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
                held.st_dev == now.st_dev) {
                fd_ = fd;
                // Keeps the permission and special bits so the replacement file gets the same mode
                // as the one it replaces.
                mode_ = held.st_mode & 07777;
                return;
            }
            close(fd);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int fd() const { return fd_; }
    mode_t mode() const { return mode_; }

private:
    int fd_ = -1;
    mode_t mode_ = 0644;
};

bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
    // The temporary file sits beside the target so the rename stays within one filesystem.
    // mkostemp rewrites the six X's in place, which is why the name needs a writable
    // NUL-terminated buffer.
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // fsync runs before the rename so the new name never points at content that is not yet on
    // disk.
    bool ok = fchmod(fd, mode) == 0 && WriteFd(fd, content) && fsync(fd) == 0;
    int e = errno;
    close(fd);
    if (ok && rename(name.data(), path.c_str()) == 0) return true;
    // When writing failed, that errno is kept; when only the rename failed, rename's errno is
    // kept. unlink must not overwrite either.
    e = ok ? errno : e;
    unlink(name.data());
    errno = e;
    return false;
}

}  // namespace

bool UpdateFileAtomically(const std::string& path, const std::function<bool(std::string&)>& edit) {
    FileLock lock(path);
    if (lock.fd() < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string before;
    if (!ReadFd(lock.fd(), before)) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string after = before;
    // An edit that returns false aborts without touching the file or the last error.
    if (!edit(after)) return false;
    // Unchanged text skips the rewrite, so the file keeps its inode. The lock is released by
    // FileLock's destructor after the rename.
    if (after != before && !ReplaceFile(path, after, lock.mode())) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    bool ok = ReadFd(fd, content);
    if (!ok) SetLastErrorFromErrno();
    close(fd);
    return ok;
}

}  // namespace plumtree
