// The batch never replaces, mixes or misplaces output files: names present
// in the output folder are passed over, faults of the output folder and the
// settings file end the batch before anything is converted, and batches
// take turns on the folders.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/model/batch_outputs.h"
#include "media/system/settings_folder.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;
using testing::FormFixture;

struct Outputs : testing::BatchTest {
  // Returns the file name of each run's movie, in run order.
  std::vector<std::string> movies() {
    std::vector<std::string> names;
    for (const auto& r : fx.world.runs) names.push_back(fs::path(r.movie).filename().string());
    return names;
  }
};

TEST_F(Outputs, NamesPresentInTheOutputFolderAreNeverReused) {
  struct Case {
    const char* what;
    std::string counter;
    // A folder, given with a trailing slash, occupies the name as a file does.
    std::vector<std::string> present;  // "name" a file, "name/" a folder
    std::vector<std::string> expected;
    std::string next;
  } cases[] = {
      {"a movie of a lost counter", "00000", {"M00000.qvf"}, {"M00001.qvf", "M00002.qvf"}, "00003"},
      {"a sound file alone", "00000", {"M00000.qaf"}, {"M00001.qvf", "M00002.qvf"}, "00003"},
      {"a later part of the name", "00000", {"M0000001.qaf"}, {"M00001.qvf", "M00002.qvf"}, "00003"},
      {"a folder in the movie's place", "00000", {"M00000.qvf/"}, {"M00001.qvf", "M00002.qvf"}, "00003"},
      {"names further on", "00041", {"M00042.qvf", "M00043.qvf"}, {"M00041.qvf", "M00044.qvf"}, "00045"},
      {"a counter typed as 1", "1", {}, {"M00001.qvf", "M00002.qvf"}, "00003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a fresh output folder, no sources and no runs, so earlier cases leave
    // nothing behind.
    fs::remove_all(out);
    fs::create_directories(out);
    for (const std::string& p : c.present) {
      if (p.back() == '/') fs::create_directories(out / p);
      else std::ofstream(out / p) << "earlier output " << p;
    }
    fx.world.runs.clear();
    f.Listmp3.clear();
    f.Listmp3dir.clear();
    add("a.avi", {.duration = 4});
    add("b.avi", {.duration = 4});
    fx.settings.values["SaveMovie/FileDefault"] = c.counter;
    f.cmdRun.click();
    EXPECT_FALSE(f.batchBroken) << f.batchError;
    EXPECT_EQ(movies(), c.expected);
    EXPECT_EQ(fx.settings.get("SaveMovie/FileDefault"), c.next);
    // Every file present before the batch keeps its text, and every folder stays a folder.
    for (const std::string& p : c.present) {
      if (p.back() == '/') {
        EXPECT_TRUE(fs::is_directory(out / p));
      } else {
        std::ifstream in(out / p);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "earlier output " + p);
      }
    }
  }
}

TEST_F(Outputs, FaultsEndTheBatchWithTheFileAndTheReasonAndWriteNothingElsewhere) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;   // start of batchError
    std::size_t runs;    // parts that ran
  };
  // Two 120-character components make a path longer than the settings file carries.
  std::string longFolder = (fx.dir / std::string(120, 'x') / std::string(120, 'y')).string();
  // runs counts the parts started: 1 when the fault comes after the first part began, 0 when it
  // comes before.
  Case cases[] = {
      {"output folder missing", [&] { f.saveDir = (fx.dir / "gone").string(); },
       "cannot use the output folder " + (fx.dir / "gone").string() + ": No such file", 0},
      {"output folder is a file",
       [&] {
         std::ofstream(fx.dir / "plain") << "x";
         f.saveDir = (fx.dir / "plain").string();
       },
       "cannot use the output folder " + (fx.dir / "plain").string() + ": Not a directory", 0},
      {"output folder longer than the settings file carries",
       [&] {
         fs::create_directories(longFolder);
         f.saveDir = longFolder;
       },
       "the output folder's path is too long for the settings file", 0},
      {"settings folder read-only or full", [&] { fx.settings.refuseWrites = true; },
       "cannot write the settings file in", 0},
      {"output folder removed during the batch",
       [&] {
         fx.world.onAdvance = [&](const std::string&, double) { fs::remove_all(out); };
       },
       "cannot create " + (out / "M00001.qvf").string() + ": No such file or directory", 1},
      {"a later part's name appears meanwhile",
       [&] {
         f.HScroll1.setValue(4);
         fx.world.onAdvance = [&](const std::string&, double) {
           if (!fs::exists(out / "M0000001.qaf")) std::ofstream(out / "M0000001.qaf") << "another's";
         };
       },
       "will not replace " + (out / "M0000001.qaf").string(), 1},
      {"the encoder cannot open its file",
       [&] { fx.world.media[f.Listmp3dir.item(0)].failStart = true; },
       "the conversion of " + (fx.dir / "a.avi").string() + " into " + (out / "M00000.qvf").string() +
           " could not start: Permission denied",
       0},
  };
  // Every case begins from the same state: writable settings, no hook, counter 00000 and a large
  // size limit of 256.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directories(out);
    f.saveDir = out.string();
    fx.settings.refuseWrites = false;
    fx.world.onAdvance = nullptr;
    fx.settings.values["SaveMovie/FileDefault"] = "00000";
    fx.world.runs.clear();
    fx.dialogs.messages.clear();
    f.Listmp3.clear();
    f.Listmp3dir.clear();
    f.HScroll1.setValue(256);
    add("a.avi", {.duration = 100, .movieBytesPerSecond = 100000});
    add("b.avi", {.duration = 4});
    c.arrange();
    f.cmdRun.click();  // returns: nothing waits for a file that is never made
    EXPECT_TRUE(f.batchBroken);
    // rfind at position 0 only checks that batchError begins with the expected text.
    EXPECT_EQ(f.batchError.rfind(c.error, 0), 0u) << f.batchError;
    EXPECT_EQ(fx.world.runs.size(), c.runs) << ::testing::PrintToString(movies());
    EXPECT_FALSE(f.batchRunning());
    EXPECT_FALSE(f.cmdCancel.visible());
    for (const auto& r : fx.world.runs) EXPECT_EQ(r.movie.rfind(out.string() + "/", 0), 0u) << r.movie;
    // No empty reservation is left for a part that never ran.
    std::error_code ec;
    // The error_code form lets iteration end quietly when a case has removed the folder.
    for (const auto& e : fs::directory_iterator(out, ec))
      EXPECT_FALSE(e.is_regular_file() && fs::file_size(e.path()) == 0) << e.path();
  }
}

// Another batch (here a child process, as another plumtree-cli would be)
// holds the folders: this one waits its turn, says so once, then converts.
TEST_F(Outputs, ABatchWaitsWhileAnotherProcessHoldsTheFolders) {
  add("a.avi", {.duration = 4});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child takes both folders' turn, says so through the pipe, holds it 400 ms, then leaves by
  // _exit, which skips the parent's test teardown.
  pid_t child = fork();
  if (child == 0) {
    FolderTurn turn;
    bool took = turn.tryTake({EnsureSettingsFolder(), out.string()});
    char c = took ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    usleep(400 * 1000);
    _exit(0);
  }
  char c = 0;
  // The read blocks until the child holds the turn, so the batch surely starts while it is taken.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int waits = 0;
  bool ranWhileHeld = false;
  f.onWaitForTurn = [&] { ++waits; };
  fx.world.onAdvance = [&](const std::string&, double) {
    int st = 0;
    // WNOHANG returns 0 while the child still runs, so any progress made while it held the turn is
    // caught.
    ranWhileHeld = ranWhileHeld || waitpid(child, &st, WNOHANG) == 0;
  };
  f.cmdRun.click();
  int st = 0;
  // Reaps the child before the checks.
  waitpid(child, &st, 0);
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(ranWhileHeld);
  EXPECT_EQ(movies(), std::vector<std::string>{"M00000.qvf"});
  EXPECT_FALSE(f.batchBroken);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Outputs, CancelOrCloseWhileWaitingForATurnConvertsNothingAndNeverPowersOff) {
  struct Case {
    const char* what;
    std::function<void()> act;
    bool ended;
  } cases[] = {
      {"cancel", [&] { f.cmdCancel.click(); }, false},
      {"window closed", [&] { f.Form_QueryUnload(); }, true},
  };
  add("a.avi", {.duration = 4});
  f.chkoff.setValue(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds the output folder's turn through a separate FolderTurn within this process.
    FolderTurn other;  // another batch's lock, on its own descriptors
    ASSERT_TRUE(other.tryTake({out.string()}));
    // The action arrives 50 ms later through the event loop, while the batch waits.
    f.onWaitForTurn = [&] { QTimer::singleShot(50, c.act); };
    f.cmdRun.click();
    EXPECT_TRUE(fx.world.runs.empty());
    EXPECT_FALSE(f.batchRunning());
    EXPECT_EQ(f.ended(), c.ended);
    EXPECT_TRUE(fx.power.requests.empty());
    // The key was never written, so no name was consumed.
    EXPECT_EQ(fx.settings.get("SaveMovie/FileDefault"), "<absent>");  // no name taken
  }
}

// The window's exit writes keys the filters read: it waits while another
// batch is between writing its part's settings and its filters' start.
TEST_F(Outputs, ExitSettingsWaitForAnotherBatchsTurn) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    FolderTurn turn;
    char c = turn.tryTake({SettingsFolder()}) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // The child holds the settings folder 300 ms after signalling.
    usleep(300 * 1000);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  fx.settings.writes.clear();
  auto before = std::chrono::steady_clock::now();
  // Must block until the child lets go; the clock starts just after the signal, so 250 ms is
  // asserted.
  f.Form_QueryUnload();
  auto waited = std::chrono::steady_clock::now() - before;
  int st = 0;
  waitpid(child, &st, 0);
  // The child held the folder for 300 ms after saying so.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // The exit writes still happen once the turn is free.
  EXPECT_FALSE(fx.settings.writes.empty());
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace plumtree::app
