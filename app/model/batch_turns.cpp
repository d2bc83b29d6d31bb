// The batch's outputs kept apart from other batches and from files already
// there: turns on the settings and output folders, names that skip what
// exists, reserved movie files, names checked on their way to the filters.
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <unistd.h>

#include "app/model/main_form.h"
#include "media/system/settings_folder.h"

namespace plumtree::app {

namespace {

// Picture seconds in a movie file: its chunks, one per 0.1 s.
double movieSeconds(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() < 512 || !in.seekg(512)) return -1;
  long chunks = 0;
  unsigned char len[2];
  while (in.read(reinterpret_cast<char*>(len), 2)) {
    if (!in.seekg(len[0] | (len[1] << 8), std::ios::cur)) break;
    ++chunks;
  }
  return chunks / 10.0;
}

}  // namespace

void MainForm::checkOutputsBeforeBatch() {
  std::string problem = OutputFolderProblem(saveDir);
  if (!problem.empty()) throw OutputFailure(problem);
  // The longest name a batch may form: a six-digit counter and part 99.
  std::string longest = PartPath(saveDir, "M000000", 99, ".qvf");
  if (longest.size() > kLongestChannelPath)
    throw OutputFailure("the output folder's path is too long for the settings file (" +
                        std::to_string(longest.size()) + " of at most " + std::to_string(kLongestChannelPath) +
                        " bytes with the file name): " + saveDir);
}

bool MainForm::takeTurn() {
  std::vector<std::string> folders;
  std::string settings = EnsureSettingsFolder();
  if (!settings.empty()) folders.push_back(settings);
  folders.push_back(saveDir);
  if (turn_.tryTake(folders)) return true;
  if (onWaitForTurn) onWaitForTurn();
  QTimer wake;
  wake.start(50);
  while (!turn_.tryTake(folders)) {
    s_.processEvents(true);
    if (cancelRequest || ended_) return false;
  }
  return true;
}

void MainForm::takeSettingsTurn(FolderTurn& turn) {
  // Our own turn first, or we would wait for ourselves. Another batch holds
  // its turn for moments only; a stuck one must not keep the window open.
  turn_.release();
  std::string folder = SettingsFolder();
  for (int waited = 0; waited < 5000 && !turn.tryTake({folder}); waited += 10) usleep(10 * 1000);
}

NameCounter MainForm::takeSourceName() {
  std::string stored = s_.settings.read("SaveMovie", "FileDefault", "00000");
  auto name = TakeFreeName(stored, [this](const std::string& base) { return NameTaken(saveDir, base); });
  if (!name) throw OutputFailure("the name counter FileDefault is not a number: \"" + stored + "\"");
  if (!s_.settings.tryWrite("SaveMovie", "FileDefault", name->nextText))
    throw OutputFailure(FileProblem("cannot write the settings file in", SettingsFolder(),
                                    errno ? errno : EIO));
  return *name;
}

void MainForm::reservePart() {
  reserved_ = false;
  // Part numbers past 99 lengthen the name beyond what the batch's start
  // checked.
  if (moviePath.size() > kLongestChannelPath)
    throw OutputFailure("the output path is too long for the settings file (" + std::to_string(moviePath.size()) +
                        " of at most " + std::to_string(kLongestChannelPath) + " bytes): " + moviePath);
  if (PathTaken(soundPath)) throw OutputFailure(FileProblem("will not replace", soundPath, EEXIST));
  int err = ReserveFile(moviePath);
  if (err == EEXIST) throw OutputFailure(FileProblem("will not replace", moviePath, EEXIST));
  if (err != 0) throw OutputFailure(FileProblem("cannot create", moviePath, err));
  reserved_ = true;
}

void MainForm::checkNames(int writeError) {
  // Read back too: a name cut short or not stored would send the filters'
  // output elsewhere (temp.qvf in the home folder).
  if (writeError == 0 && s_.settings.read("SaveMovie", "FileName", "") == moviePath &&
      s_.settings.read("SaveMusic", "FileName", "") == soundPath)
    return;
  throw OutputFailure(FileProblem("cannot write the output names into the settings file in", SettingsFolder(),
                                  writeError ? writeError : EIO));
}

void MainForm::noteEarlyEnd(int source, int partStart) {
  // The range's end, as the list measured the source; the player's
  // duration may already be what a damaged file really holds.
  double seconds = movieSeconds(moviePath);
  if (seconds < 0) return;
  int reached = partStart + static_cast<int>(seconds);
  if (reached + 1 < endPosition)
    shortSources.push_back({Listmp3dir.item(source), reached, std::max(endPosition, Sder.max())});
}

}  // namespace plumtree::app
