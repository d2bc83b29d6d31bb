// The preview player, the slider hand-shake and the encode-range markers.
#include <gtest/gtest.h>

#include "app/model/messages.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

using testing::FormFixture;

// Every test gets its own fixture whose form has already started; SetUp stops the test at once if
// start() fails, so no body runs on a form that did not finish loading.
struct Player : ::testing::Test {
  FormFixture fx;
  // fx is declared before this reference, so it is built first and the form it points at exists
  // when the reference is bound.
  MainForm& f = *fx.form;
  void SetUp() override { ASSERT_TRUE(fx.start()); }
  // Adding a file of the given length as a source is the only way these tests get a selected
  // source; the slider and the end marker take their limits from that length.
  void add(double duration) { fx.addSource(fx.world.addFile(fx.dir, "a.avi", {.duration = duration})); }
};

// Starting from the markers 00:00 and 01:30 for a 90 s file, each row sets the slider and then
// presses one marker button; a start must stay strictly before the end, so 90 and 31 are refused
// for the start and 0 and 30 for the end.
TEST_F(Player, RangeMarkersKeepStartBeforeEnd) {
  add(90);
  struct Step {
    Button MainForm::*button;
    int slider;
    const char* message;  // nullptr: accepted
    const char* start;
    const char* end;
  } steps[] = {
      {&MainForm::cmdleft, 90, msg::kStartAfterEnd, "00:00", "01:30"},
      {&MainForm::cmdright, 0, msg::kEndBeforeStart, "00:00", "01:30"},
      {&MainForm::cmdleft, 30, nullptr, "00:30", "01:30"},
      {&MainForm::cmdright, 30, msg::kEndBeforeStart, "00:30", "01:30"},
      {&MainForm::cmdright, 31, nullptr, "00:30", "00:31"},
      {&MainForm::cmdleft, 31, msg::kStartAfterEnd, "00:30", "00:31"},
  };
  for (const Step& s : steps) {
    // Clearing before each row means the message count reflects only that row's click.
    fx.dialogs.messages.clear();
    f.Sder.setValue(s.slider);
    (f.*s.button).click();
    if (s.message) {
      // The assertion makes index 0 valid before it is read, and streams the slider value to show
      // which row failed.
      ASSERT_EQ(fx.dialogs.messages.size(), 1u) << s.slider;
      EXPECT_EQ(fx.dialogs.messages[0].text, s.message);
    } else {
      EXPECT_TRUE(fx.dialogs.messages.empty());
    }
    EXPECT_EQ(f.Labelstart.caption(), s.start);
    EXPECT_EQ(f.Labelend.caption(), s.end);
  }
  // The table row keeps only the accepted values, 30 and 31 seconds, and ignores the refused ones.
  EXPECT_EQ(f.table.at(0, kColStart), 30);
  EXPECT_EQ(f.table.at(0, kColEnd), 31);
}

TEST_F(Player, FileShorterThanHalfASecondRefusesBothMarkers) {
  add(0.4);
  // A 0.4 s file gets a slider maximum and an end of 0, so the start and end clicks each raise one
  // message.
  EXPECT_EQ(f.Sder.max(), 0);
  EXPECT_EQ(f.table.at(0, kColEnd), 0);
  f.cmdleft.click();
  f.cmdright.click();
  EXPECT_EQ(fx.dialogs.messages.size(), 2u);
}

TEST_F(Player, PlayPauseAndStop) {
  add(60);
  // In these checks playState 0 is stopped, 1 paused and 2 playing, and pausing while stopped
  // changes nothing.
  f.cmdPause.click();  // stopped: nothing
  EXPECT_EQ(f.playState, 0);
  EXPECT_FALSE(f.pauseFlag);
  f.cmdplay.click();
  EXPECT_EQ(f.playState, 2);
  EXPECT_TRUE(f.Timer1.enabled());
  EXPECT_TRUE(f.cmdStop.enabled());
  f.graph->setCurrentPosition(12);
  // Pressing play a second time seeks back to 0 instead of continuing from 12.
  f.cmdplay.click();  // restarts from 0
  EXPECT_EQ(f.graph->currentPosition(), 0);
  f.graph->setCurrentPosition(7);
  f.cmdPause.click();
  EXPECT_EQ(f.playState, 1);
  f.cmdPause.click();
  EXPECT_EQ(f.playState, 2);
  EXPECT_EQ(f.graph->currentPosition(), 7);  // resumed where it paused
  f.cmdStop.click();
  EXPECT_EQ(f.playState, 0);
  EXPECT_FALSE(f.Timer1.enabled());
  EXPECT_TRUE(f.cmdplay.enabled());
  EXPECT_FALSE(f.cmdPause.enabled());
  // After stop the current-time label shows the full 60 s length.
  EXPECT_EQ(f.Labelcur.caption(), "01:00");
}

TEST_F(Player, TimerMovesTheSliderAndStopsAtTheEnd) {
  add(2);
  // Every timer tick advances the position by 0.75 s, so the third tick (0.75, 1.5, 2.25) passes
  // the 2 s length and ends playback.
  fx.world.step = 0.75;
  f.cmdplay.click();
  f.Timer1.fire();
  EXPECT_EQ(f.Sder.value(), 1);  // 0.75 rounds to 1; no seek back from the timer's change
  EXPECT_EQ(f.graph->currentPosition(), 0.75);
  EXPECT_EQ(f.Labelcur.caption(), "00:01");
  f.Timer1.fire();
  f.Timer1.fire();  // reaches 2 s: the completion event
  EXPECT_EQ(f.playState, 0);
  // At the end the slider is back at 0 but the label keeps the final time.
  EXPECT_EQ(f.Sder.value(), 0);
  EXPECT_EQ(f.Labelcur.caption(), "00:02");
  EXPECT_FALSE(f.Timer1.enabled());
}

TEST_F(Player, DraggingShowsThePositionAndSeeksOnRelease) {
  add(100);
  f.cmdplay.click();
  // The seeks made by play are cleared, so only the seeks caused by dragging are counted.
  fx.world.seeks.clear();
  f.Sder.dragTo(40);
  EXPECT_EQ(f.Labelcur.caption(), "00:40");
  // Dragging updates the label only, and the graph stays at 0 until the thumb is released.
  EXPECT_EQ(f.graph->currentPosition(), 0);
  f.Timer1.fire();  // the timer leaves the thumb alone while dragging
  EXPECT_EQ(f.Sder.value(), 40);
  f.Sder.dragTo(45);
  f.Sder.dragTo(50);
  f.Sder.release();
  EXPECT_EQ(f.graph->currentPosition(), 50);
  // The intermediate positions 45 and 50 do not seek; only the release seeks.
  EXPECT_EQ(fx.world.seeks, std::vector<double>{50});  // once, on release
  EXPECT_FALSE(f.userDragging);
}

}  // namespace
}  // namespace plumtree::app
