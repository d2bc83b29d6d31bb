// The observer a view binds to each control: told once per real change of
// what the control shows, before the control's own handler, never for a
// value it already has.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/model/controls.h"
#include "app/model/timer_control.h"

namespace plumtree::app {
namespace {

// Each step starts from a count of zero. Setting a value the label already shows (the same
// caption, disabling again) must not notify.
TEST(ControlObserver, CommonPropertiesNotifyOnlyRealChanges) {
  struct Step {
    const char* what;
    std::function<void(Label&)> apply;
    int notifications;
  };
  const Step steps[] = {
      {"caption", [](Label& c) { c.setCaption("a"); }, 1},
      {"same caption", [](Label& c) { c.setCaption("a"); }, 0},
      {"tooltip", [](Label& c) { c.setTooltip("t"); }, 1},
      {"disable", [](Label& c) { c.setEnabled(false); }, 1},
      {"disable again", [](Label& c) { c.setEnabled(false); }, 0},
      {"hide", [](Label& c) { c.setVisible(false); }, 1},
      {"move", [](Label& c) { c.setLeft(120); }, 1},
  };
  Label label("Label1");
  int n = 0;
  label.setObserver([&] { ++n; });
  for (const Step& step : steps) {
    n = 0;
    step.apply(label);
    EXPECT_EQ(n, step.notifications) << step.what;
  }
}

// The log gives the order of events. setValue notifies and then runs onChange, and the repeated
// 300 adds nothing. A drag notifies and runs onScroll; the release only runs onChange, since the
// value on show is unchanged. setMax(50) notifies for the maximum and again for the value it
// clamps, then runs onChange.
TEST(ControlObserver, ValueControlsNotifyBeforeTheirHandlers) {
  std::vector<std::string> log;
  ScrollBar s("HScroll1", 4, 512, 256);
  s.setObserver([&] { log.push_back("observer"); });
  s.onChange = [&] { log.push_back("change"); };
  s.onScroll = [&] { log.push_back("scroll"); };
  s.setValue(300);
  s.setValue(300);
  s.dragTo(100);
  s.release();
  s.setMax(50);  // pulls the value in: max changes, then the value
  EXPECT_EQ(log, (std::vector<std::string>{"observer", "change", "observer", "scroll", "change", "observer",
                                           "observer", "change"}));
  EXPECT_EQ(s.value(), 50);

  log.clear();
  OptionGroup g;
  OptionButton a("Option1", g), b("Option2", g);
  a.setObserver([&] { log.push_back("a"); });
  b.setObserver([&] { log.push_back("b"); });
  b.onClick = [&] { log.push_back("b click"); };
  // Selecting b clears a, which notifies a a second time, then notifies b and runs b's click.
  // Selecting b again adds nothing.
  a.setValue(true);
  b.setValue(true);  // clears a, selects b
  b.setValue(true);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b", "b click"}));
}

// Two adds, the first change of index, one removal and the first clear give 5. The repeated index,
// the click on the entry already selected and the second clear add nothing.
TEST(ControlObserver, ListsAndProgressNotifyEachChange) {
  int n = 0;
  ListBox list("Listmp3");
  list.setObserver([&] { ++n; });
  list.addItem("x");
  list.addItem("y");
  list.setListIndex(1);
  list.setListIndex(1);
  list.select(1);  // a click on the selected entry changes nothing shown
  list.removeItem(0);
  list.clear();
  list.clear();
  EXPECT_EQ(n, 5);

  n = 0;
  ComboBox combo("Combo2", {"a", "b"}, "正常");
  combo.setObserver([&] { ++n; });
  combo.setListIndex(1);
  // Setting the text the index already shows is no change; typed text notifies but leaves the
  // index at 1.
  combo.setText("b");  // the text the index gave
  combo.setText("typed");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(combo.listIndex(), 1);

  n = 0;
  ProgressBar bar("Pbar");
  bar.setObserver([&] { ++n; });
  // The first maximum and the first value notify once each; the repeated value adds nothing.
  bar.setMax(20);
  bar.setValue(5);
  bar.setValue(5);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(bar.max(), 20);
}

TEST(ControlObserver, TimerTellsItsStateAndRunsWhenEnabledThroughTheBase) {
  TimerControl timer("Timer1", 5);
  int n = 0, ticks = 0;
  timer.setObserver([&] { ++n; });
  timer.onTimer = [&] { ++ticks; };
  EXPECT_FALSE(timer.enabled());
  Control& base = timer;
  // Enabling through the Control base must start the timer, not just set a flag, because the ticks
  // below depend on it.
  base.setEnabled(true);
  base.setEnabled(true);  // restarts the interval, shows nothing new
  EXPECT_EQ(n, 1);
  // The wait is capped at 5000 ms, so a timer that never fires fails the test instead of hanging
  // it.
  QElapsedTimer clock;
  clock.start();
  while (ticks == 0 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_GT(ticks, 0);
  timer.setEnabled(false);
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(timer.enabled());
}

// The first small change and the first large change notify once each; repeating the large change
// does not, giving 2.
TEST(ControlObserver, ScrollStepsNotify) {
  ScrollBar bar("HScroll2", 1024, 32767, 1024);
  int n = 0;
  bar.setObserver([&] { ++n; });
  bar.setSmallChange(1024);
  bar.setLargeChange(1024);
  bar.setLargeChange(1024);
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace plumtree::app
