// Output files of a batch that are never replaced, mixed up or misplaced:
// batches (windows and command lines alike) take turns on the settings
// folder and the output folder from taking a name until both filters have
// opened their files, names already present are passed over, and the
// output folder and the settings channel are checked before converting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumtree::app {

// The longest file name the settings file hands to the filters whole: the
// encoder reads its FileName into 255 bytes.
inline constexpr std::size_t kLongestChannelPath = 254;

// A fault of the output side that ends the batch; the text names the file
// and the reason.
struct OutputFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exclusive locks on folders, held by one batch at a time across processes.
// A folder named twice (or by two paths) is locked once. Locks end with the
// process, so a killed batch never leaves one behind.
class FolderTurn {
 public:
  FolderTurn() = default;
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  ~FolderTurn() { release(); }
  // true when all folders are now held (a folder that cannot be opened is
  // left out; the checks that follow report it); false when another batch
  // holds one, with nothing held.
  bool tryTake(const std::vector<std::string>& folders);
  void release();
  bool held() const { return !fds_.empty(); }

 private:
  std::vector<int> fds_;
};

// Empty when the folder exists and files can be made in it, else why not.
std::string OutputFolderProblem(const std::string& folder);

// true when the movie or sound file of `base`, or of any later part of it,
// exists in the folder (as anything: a file, a folder, a dangling link).
bool NameTaken(const std::string& folder, const std::string& base);

// true when anything exists at path.
bool PathTaken(const std::string& path);

// Creates an empty file at path that did not exist; 0 or the errno.
int ReserveFile(const std::string& path);

// Removes path when it is an empty regular file (a reservation no filter
// wrote into).
void DropEmptyFile(const std::string& path);

// The reason inside a failed graph call's result when it carries a system
// error (a file the encoder or the sound saver could not create), else "".
std::string SystemReason(std::int32_t hr);

// "cannot create PATH: REASON" and its kin, for errno values.
std::string FileProblem(const std::string& what, const std::string& path, int err);

}  // namespace plumtree::app
