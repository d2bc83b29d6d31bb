// The movie file while a run writes it: POSIX calls, failures reported
// through the last error as the filter's callers expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavovenc {

class MovieFileOutput {
public:
    MovieFileOutput() = default;
    MovieFileOutput(const MovieFileOutput&) = delete;
    MovieFileOutput& operator=(const MovieFileOutput&) = delete;
    ~MovieFileOutput() { Close(); }

    // Creates the file for writing, emptying one that exists. False with the
    // last error set.
    bool Create(const std::string& path);
    // Moves to `offset` from the start; the position reached, or -1 with the
    // last error set. A device that cannot seek reports ERROR_SEEK rather
    // than success.
    int64_t Seek(int64_t offset);
    // Writes every byte at the current position, which is the end of the
    // file. On failure the file is cut back to where this write began, so it
    // never ends in part of a record; false with a nonzero last error.
    bool Append(const void* data, size_t size);
    // Writes every byte at `offset`, leaving the rest of the file as it is.
    bool WriteAt(int64_t offset, const void* data, size_t size);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    // Writes from the current position; the bytes written before a failure
    // in *written.
    bool WriteAll(const void* data, size_t size, size_t* written);

    int m_fd = -1;
};

}  // namespace tavovenc
