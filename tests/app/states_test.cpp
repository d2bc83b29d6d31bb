// Which controls the user can reach in each state of the window: one row per
// state, one letter per control (1 enabled or shown, 0 not).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;
using testing::FormFixture;

// Enabled: the player, the lists and their buttons, the folder button, the
// panel's representatives, the output settings; then shown: cancel, progress.
std::string snapshot(MainForm& f) {
  // The order of this array fixes each letter's position in the snapshot: 25 enabled letters, a
  // space, then the shown letters for cancel and progress.
  const Control* enabled[] = {&f.cmdRun,  &f.cmdplay,      &f.cmdPause,  &f.cmdStop,  &f.cmdleft,   &f.cmdright,
                              &f.Listmp3, &f.Listqvf,      &f.cmdOpen,   &f.Command2, &f.Command3,  &f.Command4,
                              &f.Command1, &f.Combo1,      &f.Option1,   &f.Option19, &f.HScContrast, &f.HScroll2,
                              &f.chkscale, &f.chkfull,     &f.HScroll1,  &f.TabStrip1, &f.chkover,  &f.chkoff,
                              &f.Sder};
  std::string s;
  for (const Control* c : enabled) s += c->enabled() ? '1' : '0';
  s += ' ';
  // The casts give the initializer list a single element type.
  for (const Control* c : {static_cast<const Control*>(&f.cmdCancel), static_cast<const Control*>(&f.Pbar)})
    s += c->visible() ? '1' : '0';
  return s;
}

TEST(States, EnabledAndShownControlsPerState) {
  //                              run play pause stop left right | lists, buttons | panel | output | slider
  const std::string design      = "0"  "0"  "0"   "0"  "0"  "0"    "1111111"        "1111111" "1111" "1 00";
  const std::string source      = "1"  "1"  "0"   "0"  "1"  "1"    "1111111"        "1111111" "1111" "1 00";
  // With a movie selected, play is the only player button enabled and the whole panel is disabled.
  const std::string movie       = "0"  "1"  "0"   "0"  "0"  "0"    "1111111"        "0000000" "1111" "1 00";
  const std::string playing     = "1"  "0"  "1"   "1"  "1"  "1"    "1111111"        "1111111" "1111" "1 00";
  // While converting, only pause stays enabled among the player buttons, the size scroll bar is
  // off, and cancel and the progress bar are shown.
  const std::string converting  = "0"  "0"  "1"   "0"  "0"  "0"    "0000000"        "0000000" "0111" "0 11";
  struct Case {
    const char* state;
    std::function<void(FormFixture&, std::string& seen)> reach;
    std::string expected;
  } cases[] = {
      {"design", [](FormFixture&, std::string&) {}, design},
      {"source selected", [](FormFixture& fx, std::string&) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi"));
       }, source},
      {"movie selected", [](FormFixture& fx, std::string&) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi"));
         // A .qvf and a .qaf of the same name are written, and the .qvf is selected by text and
         // title before AddMovieFiles runs.
         std::ofstream(fx.dir / "m.qvf") << "q";
         std::ofstream(fx.dir / "m.qaf") << "s";
         fx.form->selectionText = (fx.dir / "m.qvf").string();
         fx.form->selectionTitle = "m.qvf";
         fx.form->AddMovieFiles();
       }, movie},
      {"playing", [](FormFixture& fx, std::string&) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi"));
         fx.form->cmdplay.click();
       }, playing},
      {"paused", [](FormFixture& fx, std::string&) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi"));
         fx.form->cmdplay.click();
         fx.form->cmdPause.click();
       }, playing},
      {"batch", [](FormFixture& fx, std::string& seen) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi", {.duration = 6}));
         // The snapshot is taken from inside the batch on every advance, so seen holds the state
         // while converting, not after.
         fx.world.onAdvance = [&](const std::string&, double) { seen = snapshot(*fx.form); };
         fx.form->cmdRun.click();
       }, converting},
      // The batch ends on the movie list's selection.
      {"after batch", [](FormFixture& fx, std::string&) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi", {.duration = 6}));
         fx.form->cmdRun.click();
       }, movie},
      {"after cancel", [](FormFixture& fx, std::string&) {
         fx.addSource(fx.world.addFile(fx.dir, "a.avi", {.duration = 30}));
         fx.world.onAdvance = [&](const std::string&, double pos) {
           // With 2 s steps, cancel is clicked on the advance that reaches 4 s.
           if (pos >= 4) fx.form->cmdCancel.click();
         };
         fx.form->cmdRun.click();
       }, movie},
  };
  for (const Case& c : cases) {
    FormFixture fx;
    ASSERT_TRUE(fx.start());
    // The output folder becomes the save folder, so the batch cases write there.
    fs::create_directories(fx.dir / "out");
    fx.form->saveDir = (fx.dir / "out").string();
    fx.world.step = 2;
    std::string seen;
    c.reach(fx, seen);
    // A snapshot taken during the batch wins over the state after reach returns.
    EXPECT_EQ(seen.empty() ? snapshot(*fx.form) : seen, c.expected) << c.state;
  }
}

// Deleting the only source disables run, play, pause and stop, and resets the time label and
// clears Label6.
TEST(States, EmptyListAfterDeletingTheLastSource) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  fx.addSource(fx.world.addFile(fx.dir, "a.avi"));
  fx.form->Command2.click();
  EXPECT_EQ(snapshot(*fx.form).substr(0, 4), "0000");  // run, play, pause, stop
  EXPECT_EQ(fx.form->Labelcur.caption(), "00:00");
  EXPECT_EQ(fx.form->Label6.caption(), "");
}

}  // namespace
}  // namespace plumtree::app
