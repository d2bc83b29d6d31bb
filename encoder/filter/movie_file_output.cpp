/*
 * Writes the movie file through POSIX descriptors and leaves the cause of every failure in the
 * last error, either through SetLastError or SetLastErrorFromErrno. Create opens the file and
 * empties it. Append and WriteAt both pass through WriteAll, which keeps writing until every byte
 * is out. Append notes the offset before it writes, so it can cut a partly written record back
 * off. WriteAt relies on Seek to report the position it really reached.
 */
#include "encoder/filter/movie_file_output.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "media/system/last_error.h"

namespace tavovenc {

bool MovieFileOutput::Create(const std::string& path) {
    // Closing first means a second Create never leaks the earlier descriptor.
    Close();
    int fd;
    // Only an interrupted open is retried; any other failure leaves the loop with fd below zero.
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    m_fd = fd;
    return true;
}

int64_t MovieFileOutput::Seek(int64_t offset) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    const off_t at = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    // Character devices may accept the call and stay where they are.
    if (at != offset) SetLastError(ERROR_SEEK);
    return at;
}

bool MovieFileOutput::WriteAll(const void* data, size_t size, size_t* written) {
    const auto* p = static_cast<const unsigned char*>(data);
    *written = 0;
    while (*written < size) {
        const ssize_t n = ::write(m_fd, p + *written, size - *written);
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error means no room.
        if (n == 0) errno = ENOSPC;
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool MovieFileOutput::Append(const void* data, size_t size) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const off_t start = ::lseek(m_fd, 0, SEEK_CUR);
    size_t written = 0;
    if (WriteAll(data, size, &written)) return true;
    // There is nothing to undo when no byte went out or when the start position could not be read.
    if (written > 0 && start >= 0) {
        // Keep the error of the write, not of the clean-up.
        const DWORD error = GetLastError();
        // The position is moved back only if the truncation worked; in either case the caller sees
        // the error of the write itself.
        if (::ftruncate(m_fd, start) == 0) ::lseek(m_fd, start, SEEK_SET);
        SetLastError(error);
    }
    return false;
}

bool MovieFileOutput::WriteAt(int64_t offset, const void* data, size_t size) {
    // A seek that lands short, such as on a device that stays where it is, counts as failure, so
    // the bytes are never written at the wrong place.
    if (Seek(offset) != offset) return false;
    size_t written = 0;
    return WriteAll(data, size, &written);
}

void MovieFileOutput::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace tavovenc
