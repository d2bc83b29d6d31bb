// The settings panel: handlers run nested on program changes, presets,
// couplings, frame budgets and the per-source write-back.
#include <gtest/gtest.h>

#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

using testing::FormFixture;

// setValue runs onChange at once, nested inside any running handler; setting the current value
// runs nothing; an out-of-range value throws InvalidPropertyValue and leaves the value unchanged.
TEST(Controls, ProgramChangeRunsHandlerAtOnceAndSameValueRunsNothing) {
  // Judging by the throw at 11 below, each bar has a range of 0 to 10 and starts at 5.
  ScrollBar a{"a", 0, 10, 5}, b{"b", 0, 10, 5};
  std::vector<std::string> log;
  a.onChange = [&] {
    log.push_back("a" + std::to_string(a.value()));
    b.setValue(a.value() / 2);  // nested: b's handler runs before a's returns
    log.push_back("a-end");
  };
  b.onChange = [&] { log.push_back("b" + std::to_string(b.value())); };
  a.setValue(8);
  EXPECT_EQ(log, (std::vector<std::string>{"a8", "b4", "a-end"}));
  log.clear();
  // Both bars already hold these values, so neither handler runs.
  a.setValue(8);
  b.setValue(4);
  EXPECT_TRUE(log.empty());
  EXPECT_THROW(a.setValue(11), InvalidPropertyValue);
  EXPECT_EQ(a.value(), 8);

  // Selecting one option of a group clears the others, and onClick fires only when the value
  // actually changes.
  OptionGroup g;
  OptionButton x{"x", g}, y{"y", g};
  int clicks = 0;
  y.onClick = [&] { ++clicks; };
  y.setValue(true);
  y.setValue(true);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(x.value());
  x.setValue(true);
  EXPECT_FALSE(y.value());
  EXPECT_EQ(g.selected(), &x);

  // A sorted list orders items without regard to case, and equal keys keep their insertion order,
  // so "Alpha" stays before "alpha".
  ListBox sorted{"s", true};
  for (const char* n : {"beta", "Alpha", "alpha", "Gamma"}) sorted.addItem(n);
  EXPECT_EQ(sorted.items(), (std::vector<std::string>{"Alpha", "alpha", "beta", "Gamma"}));
}

// The pointers to members let a single table row name the quality and brightness options a preset
// must select.
struct PresetExpect {
  int preset;
  bool live, high;
  OptionButton MainForm::*quality;
  OptionButton MainForm::*bright;
  int width, height, music, budget, sharp, ss, contrast, brightness;
  const char* share;
};

TEST(Presets, EachPresetSetsTheWholePanel) {
  const PresetExpect cases[] = {
      {1, true, true, &MainForm::Option6, &MainForm::Option16, 30, 20, 2, 12288, 1, 5, 90, 80, "100.00%"},
      {0, true, false, &MainForm::Option6, &MainForm::Option16, 30, 20, 0, 16384, 1, 5, 90, 80, "100.00%"},
      // Width 23 couples to height 15 and back to width 22.
      {2, true, true, &MainForm::Option5, &MainForm::Option15, 22, 15, 4, 6758, 0, 1, 50, 50, "55.00%"},
  };
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  for (const PresetExpect& c : cases) {
    SCOPED_TRACE(c.preset);
    // Presets 0, 1 and 2 are Option18, Option19 and Option20.
    OptionButton* options[3] = {&f.Option18, &f.Option19, &f.Option20};
    options[c.preset]->userClick(OptionButton::kLeftButton);
    EXPECT_TRUE(options[c.preset]->value());
    EXPECT_EQ(f.Option4.value(), c.live);
    EXPECT_EQ(f.Option13.value(), c.high);
    EXPECT_TRUE((f.*c.quality).value());
    EXPECT_TRUE((f.*c.bright).value());
    EXPECT_EQ(f.HScroll3.value(), c.width);
    EXPECT_EQ(f.HScroll4.value(), c.height);
    // The share is the area over 30 by 20: 22 × 15 = 330 of 600, or 55.00%.
    EXPECT_EQ(f.Label29.caption(), c.share);
    EXPECT_EQ(f.Combo1.listIndex(), c.music);
    EXPECT_EQ(f.Combo2.listIndex(), 0);
    EXPECT_TRUE(f.Option1.value());
    // Option1 is enabled only when a music mode other than index 0 is chosen.
    EXPECT_EQ(f.Option1.enabled(), c.music != 0);
    // The budget scales with area: 12288 × 330 / 600 = 6758.4, stored as 6758.
    EXPECT_EQ(f.HScroll2.value(), c.budget);
    EXPECT_EQ(f.HScSharp.value(), c.sharp);
    EXPECT_EQ(f.HScSs.value(), c.ss);
    EXPECT_EQ(f.HScContrast.value(), c.contrast);
    EXPECT_EQ(f.HScBright.value(), c.brightness);
    EXPECT_EQ(f.LabContrast.caption(), std::to_string(c.contrast));
  }
}

// Only a left click applies a preset; a right click or a plain setValue selects the option but
// leaves the panel at its start values.
TEST(Presets, RightButtonOrKeyboardSelectionAppliesNothing) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  f.Option20.userClick(OptionButton::kRightButton);
  f.Option20.setValue(true);  // as the keyboard or the program selects
  EXPECT_EQ(f.HScroll3.value(), 30);
  EXPECT_EQ(f.Combo1.listIndex(), 2);
}

// Applying a preset with a source selected writes every panel column into that source's row; the
// end column is the file's 42-second duration.
TEST(Presets, WriteTheSelectedRow) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  fx.addSource(fx.world.addFile(fx.dir, "a.avi", {.duration = 42}));
  f.Option20.userClick();
  const auto& row = f.table.row(0);
  EXPECT_EQ(row[kColPreset], 2);
  EXPECT_EQ(row[kColVideoType], 1);
  EXPECT_EQ(row[kColQuality], 0);
  EXPECT_EQ(row[kColSourceBright], 0);
  EXPECT_EQ(row[kColEncodeMode], 0);
  EXPECT_EQ(row[kColWidth], 22);
  EXPECT_EQ(row[kColHeight], 15);
  EXPECT_EQ(row[kColFrameSize], 6758);
  EXPECT_EQ(row[kColMusicMode], 4);
  EXPECT_EQ(row[kColContrast], 50);
  EXPECT_EQ(row[kColSharp], 0);
  EXPECT_EQ(row[kColStart], 0);
  EXPECT_EQ(row[kColEnd], 42);
  EXPECT_EQ(f.Labelend.caption(), "00:42");
}

// The default budget starts at 8192 for anime with high compression, 12288 for anime with low or
// live action with high, and 16384 for live action with low, and is then scaled by the area over
// 600.
TEST(FrameBudget, DefaultFollowsTypeModeAndArea) {
  struct Case {
    bool live, high;
    int width, height, budget;
    const char* label;
  } cases[] = {
      {false, true, 15, 10, 2048, "2KB"},   {false, true, 30, 20, 8192, "8KB"},
      {false, false, 30, 20, 12288, "12KB"}, {true, true, 30, 20, 12288, "12KB"},
      {true, false, 30, 20, 16384, "16KB"}, {false, true, 23, 20, 6281, "6KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    FormFixture fx;
    ASSERT_TRUE(fx.start());
    MainForm& f = *fx.form;
    // Ticking chkscale lets each dimension be set alone.
    f.chkscale.setValue(1);  // width and height move independently
    (c.live ? f.Option4 : f.Option3).setValue(true);
    (c.high ? f.Option13 : f.Option14).setValue(true);
    f.HScroll3.setValue(c.width);
    f.HScroll4.setValue(c.height);
    f.HScroll2.setValue(32767);  // chosen by hand, then replaced
    // Command5 replaces the hand-set budget with the default.
    f.Command5.click();
    EXPECT_EQ(f.HScroll2.value(), c.budget);
    EXPECT_EQ(f.Label25.caption(), c.label);
  }
}

TEST(Panel, LiveActionForcesHighCompression) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  f.chkover.setValue(1);
  fx.addSource(fx.world.addFile(fx.dir, "a.avi"));
  // Anime with low compression writes 1 to the encode-mode column.
  f.Option3.setValue(true);
  f.Option14.setValue(true);
  EXPECT_EQ(f.table.at(0, kColEncodeMode), 1);
  // Choosing live action switches to high compression, which writes 0, and the budget follows the
  // live, high-compression default.
  f.Option4.setValue(true);
  EXPECT_TRUE(f.Option13.value());
  EXPECT_EQ(f.table.at(0, kColEncodeMode), 0);
  EXPECT_EQ(f.table.at(0, kColVideoType), 1);
  EXPECT_EQ(f.HScroll2.value(), 12288);
}

TEST(Panel, RatioChangeFreesWidthAndHeightUntilUnticked) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  // Ticking chkscale disables chkfull and uncouples the dimensions, so width 23 leaves height at
  // 20.
  f.chkscale.setValue(1);
  EXPECT_FALSE(f.chkfull.enabled());
  f.HScroll3.setValue(23);
  EXPECT_EQ(f.HScroll4.value(), 20);
  // The size labels show each dimension times 8: 23 gives 184 and 15 gives 120.
  EXPECT_EQ(f.Label27.caption(), "184");
  // Unticking couples again: width 23 pulls the height to 15, which in turn pulls the width back
  // to 22.
  f.chkscale.setValue(0);
  EXPECT_TRUE(f.chkfull.enabled());
  EXPECT_EQ(f.HScroll3.value(), 22);
  EXPECT_EQ(f.HScroll4.value(), 15);
  EXPECT_EQ(f.Label28.caption(), "120");

  // Every width that survives the coupling when it moves the height.
  std::vector<int> stable;
  for (int w = 15; w <= 30; ++w) {
    // Moving away first makes setting w a real change, so its handler runs.
    f.HScroll3.setValue(w == 15 ? 30 : 15);
    f.HScroll3.setValue(w);
    if (f.HScroll3.value() == w) stable.push_back(w);
  }
  EXPECT_EQ(stable, (std::vector<int>{15, 16, 18, 20, 21, 22, 24, 26, 27, 28, 30}));
}

// The share is width times height over 600, as a percentage with two decimals: 16 × 11 = 176,
// which is 29.33%.
TEST(Panel, ShareOfTheScreen) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  f.chkscale.setValue(1);
  struct Case {
    int w, h;
    const char* text;
  } cases[] = {{30, 20, "100.00%"}, {23, 15, "57.50%"}, {15, 10, "25.00%"}, {16, 11, "29.33%"}};
  for (const Case& c : cases) {
    f.HScroll3.setValue(c.w);
    f.HScroll4.setValue(c.h);
    EXPECT_EQ(f.Label29.caption(), c.text);
  }
}

// Each picture option applies its own defaults when selected, and a click with any button on the
// selected option applies them again, even with no change of value.
TEST(Panel, PictureDefaultsReapplyOnAnyMouseButton) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  f.Option7.setValue(true);
  EXPECT_EQ(f.HScSharp.value(), 3);
  EXPECT_EQ(f.HScSs.value(), 6);
  f.Option17.setValue(true);
  EXPECT_EQ(f.HScContrast.value(), 80);
  EXPECT_EQ(f.HScBright.value(), 99);
  f.Option16.setValue(true);
  f.HScContrast.setValue(33);
  f.HScBright.setValue(44);
  f.Option16.userClick(OptionButton::kRightButton);  // already selected
  EXPECT_EQ(f.HScContrast.value(), 90);
  EXPECT_EQ(f.HScBright.value(), 80);
  EXPECT_EQ(f.LabBright.caption(), "80");
}

TEST(Panel, SizeLimitIsWrittenAtOnce) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  fx.settings.writes.clear();
  f.HScroll1.setValue(4);
  // The limit is the bar's value in megabytes, 4 × 1048576 bytes, saved to the settings at once.
  EXPECT_EQ(f.limitSize, 4194304);
  EXPECT_EQ(f.Label13.caption(), "4MB");
  EXPECT_EQ(fx.settings.writes, (std::vector<std::string>{"SaveMovie/LimitSize=4194304"}));
  // Dragging updates the label only; limitSize keeps the last set value.
  f.HScroll1.dragTo(100);
  EXPECT_EQ(f.Label13.caption(), "100MB");
  EXPECT_EQ(f.limitSize, 4194304);
}

// With no source in the list, panel changes write nothing into row 0.
TEST(Panel, EmptySourceListStoresNothing) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  f.Option20.userClick();
  f.HScContrast.setValue(12);
  f.Combo2.setListIndex(3);
  // Every column of row 0 is still zero.
  for (int c = 0; c < SettingsTable::kColumns; ++c) EXPECT_EQ(f.table.at(0, c), 0) << c;
}

TEST(Panel, ManualSwitchAndTabsPlaceTheFrames) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  // In preset mode Frame12 shows and the tab strip is hidden; frames are hidden by being moved to
  // -21600 and shown at 2160.
  EXPECT_TRUE(f.Frame12.visible());
  EXPECT_FALSE(f.TabStrip1.visible());
  EXPECT_EQ(f.Frame2.left(), -21600);
  f.chkover.setValue(1);
  EXPECT_FALSE(f.Frame12.visible());
  EXPECT_TRUE(f.TabStrip1.visible());
  EXPECT_EQ(f.Frame2.left(), 2160);
  EXPECT_EQ(f.Frame7.left(), -21600);
  // Selecting a tab moves its frame into view and pushes the previous one out.
  f.TabStrip1.select(4);
  EXPECT_EQ(f.Frame7.left(), 2160);
  EXPECT_EQ(f.Frame2.left(), -21600);
  // Leaving manual mode hides the tab's frame but keeps the selected tab.
  f.chkover.setValue(0);
  EXPECT_EQ(f.Frame7.left(), -21600);
  EXPECT_EQ(f.TabStrip1.selected(), 4);
}

// EncodeModeNumber adds 1 for live action and 2 for high compression, giving 0 to 3.
TEST(Panel, DerivedNumbersForTheEncoder) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  struct Case {
    bool live, high;
    int mode;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
  for (const Case& c : cases) {
    (c.live ? f.Option4 : f.Option3).setValue(true);
    (c.high ? f.Option13 : f.Option14).setValue(true);
    EXPECT_EQ(f.EncodeModeNumber(), c.mode);
  }
  // AspectNumber is the position of the selected option among Option8 to Option11.
  OptionButton* aspect[4] = {&f.Option8, &f.Option9, &f.Option10, &f.Option11};
  for (int i = 0; i < 4; ++i) {
    aspect[i]->setValue(true);
    EXPECT_EQ(f.AspectNumber(), i);
  }
}

}  // namespace
}  // namespace plumtree::app
