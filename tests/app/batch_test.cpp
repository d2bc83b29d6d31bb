// The batch end to end over the simulated graph: names, parts at the size
// limit, ranges, cancel, failures and the shutdown at the end.
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/model/messages.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;
using testing::FormFixture;

using Batch = testing::BatchTest;

TEST_F(Batch, ThreeSourcesBecomeNamedFilesAndTheCounterMovesOn) {
  fx.settings.values["SaveMovie/FileDefault"] = "00041";
  std::string a = add("a.avi", {.duration = 10}), b = add("b.avi", {.duration = 20}), c = add("c.avi", {.duration = 9});
  f.cmdRun.click();
  ASSERT_EQ(fx.world.runs.size(), 3u);
  const char* names[] = {"M00041", "M00042", "M00043"};
  std::string sources[] = {a, b, c};
  double ends[] = {10, 20, 9};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fx.world.runs[i].source, sources[i]);
    EXPECT_EQ(fx.world.runs[i].movie, outFile(std::string(names[i]) + ".qvf"));
    EXPECT_EQ(fx.world.runs[i].sound, outFile(std::string(names[i]) + ".qaf"));
    EXPECT_EQ(fx.world.runs[i].start, 0);
    EXPECT_EQ(fx.world.runs[i].stop, ends[i]);
    EXPECT_TRUE(fs::exists(outFile(std::string(names[i]) + ".qvf")));
  }
  EXPECT_EQ(fx.settings.get("SaveMovie/FileDefault"), "00044");
  EXPECT_EQ(f.Listqvf.items(), (std::vector<std::string>{"M00041.qvf", "M00042.qvf", "M00043.qvf"}));
  EXPECT_TRUE(fx.dialogs.messages.empty());
  // The window is back: conversion controls usable, cancel hidden.
  EXPECT_TRUE(f.Listmp3.enabled());
  EXPECT_FALSE(f.cmdCancel.visible());
  EXPECT_FALSE(f.Pbar.visible());
  EXPECT_FALSE(f.running);
  EXPECT_TRUE(fx.power.requests.empty());
}

TEST_F(Batch, EachPartWritesItsSettingsInOrderBeforeItsGraph) {
  f.chkover.setValue(1);
  add("a.avi", {.duration = 4});
  f.Option4.setValue(true);  // 実写 + 高圧縮: Mode 3
  f.Option10.setValue(true);
  f.HScSharp.setValue(2);
  f.HScSs.setValue(3);
  f.Combo1.setListIndex(1);
  f.Option2.setValue(true);
  f.Combo2.setListIndex(3);
  fx.settings.writes.clear();
  f.cmdRun.click();
  auto& w = fx.settings.writes;
  auto first = std::find(w.begin(), w.end(), "SaveMovie/FileName=" + outFile("M00000.qvf"));
  ASSERT_NE(first, w.end());
  std::vector<std::string> part(first, first + 16);
  std::vector<std::string> expected = {
      "SaveMovie/FileName=" + outFile("M00000.qvf"),
      "SaveMovie/Mode=3",
      "SaveMovie/Contrast=" + std::to_string(f.HScContrast.value()),
      "SaveMovie/Brightness=" + std::to_string(f.HScBright.value()),
      "SaveMovie/Enhance=8",
      "SaveMovie/S=6",
      "SaveMovie/Scale=2",
      "SaveMovie/FrameSize=12288",
      "SaveMovie/ImageH=30",
      "SaveMovie/ImageV=20",
      "SaveMovie/ChangeScale=0",
      "SaveMovie/FullOut=0",
      "SaveMusic/FileName=" + outFile("M00000.qaf"),
      "SaveMusic/MusicMode=1",
      "SaveMusic/Channel=1",
      "SaveMusic/Volume=3",
  };
  EXPECT_EQ(part, expected);
  EXPECT_EQ(w.front(), "SaveMovie/FileDefault=00001");
}

TEST_F(Batch, SizeLimitCutsASourceIntoPartsBelowTheLimit) {
  f.HScroll1.setValue(4);
  fx.world.step = 0.5;
  // 110000 bytes per second of source: a part holds about 37 s.
  add("long.avi", {.duration = 100, .movieBytesPerSecond = 100000, .soundBytesPerSecond = 10000});
  std::int64_t largest = 0;
  fx.world.onAdvance = [&](const std::string&, double) {
    largest = std::max(largest, fx.world.movieBytes + fx.world.soundBytes);
  };
  f.cmdRun.click();
  auto& runs = fx.world.runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].movie, outFile("M00000.qvf"));
  EXPECT_EQ(runs[1].movie, outFile("M0000001.qvf"));
  EXPECT_EQ(runs[2].sound, outFile("M0000002.qaf"));
  EXPECT_LE(largest, 4194304);
  double total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    total += runs[i].stop - runs[i].start;
    if (i > 0) {
      EXPECT_NEAR(runs[i].start, runs[i - 1].stop, 0.5) << i;  // resumes at the whole second
    }
  }
  EXPECT_NEAR(total, 100, 1.0 * (runs.size() - 1));
  EXPECT_EQ(runs.back().stop, 100);
  EXPECT_EQ(f.Listqvf.count(), 3);
}

TEST_F(Batch, RangeIsConvertedExactly) {
  fx.world.step = 0.3;
  add("a.avi", {.duration = 60});
  f.Sder.setValue(10);
  f.cmdleft.click();
  f.Sder.setValue(20);
  f.cmdright.click();
  f.cmdRun.click();
  ASSERT_EQ(fx.world.runs.size(), 1u);
  EXPECT_EQ(fx.world.runs[0].start, 10);
  EXPECT_EQ(fx.world.runs[0].stop, 20);
}

// The end marker holds whole seconds: at the slider's end it stands for the
// source's end, and the whole source is converted; moved, it is exact.
TEST_F(Batch, AnUnmovedEndMarkerConvertsToTheEndOfTheSource) {
  struct Case {
    double duration;
    int start, end;  // markers set by the user; -1: left as added
    double stop;     // where the conversion ends
  };
  const Case cases[] = {
      {5.4, -1, -1, 5.4}, {1.2, -1, -1, 1.2}, {0.3, -1, -1, 0.3}, {5.6, -1, -1, 5.6},
      {5.4, 2, -1, 5.4},  {5.4, -1, 3, 3},    {5.4, 1, 4, 4},
  };
  fx.world.step = 0.1;
  for (const Case& c : cases) {
    const std::string name = "s" + std::to_string(&c - cases) + ".avi";
    add(name, {.duration = c.duration});
    if (c.start >= 0) {
      f.Sder.setValue(c.start);
      f.cmdleft.click();
    }
    if (c.end >= 0) {
      f.Sder.setValue(c.end);
      f.cmdright.click();
    }
    f.cmdRun.click();
    ASSERT_FALSE(fx.world.runs.empty()) << name;
    const auto& run = fx.world.runs.back();
    EXPECT_EQ(run.source.substr(run.source.size() - name.size()), name);
    EXPECT_NEAR(run.start, c.start >= 0 ? c.start : 0, 1e-9) << name;
    EXPECT_NEAR(run.stop, c.stop, 1e-9) << name;
    f.Command2.click();  // the next case alone in the list
  }
  EXPECT_EQ(fx.world.runs.size(), std::size(cases));
}

TEST_F(Batch, CancelDuringTheSecondOfThreeSources) {
  std::string b;
  add("a.avi", {.duration = 10});
  b = add("b.avi", {.duration = 30});
  add("c.avi", {.duration = 10});
  f.chkoff.setValue(1);
  fx.world.onAdvance = [&](const std::string& source, double pos) {
    if (source == b && pos >= 6) f.cmdCancel.click();
  };
  f.cmdRun.click();
  ASSERT_EQ(fx.world.runs.size(), 2u);
  EXPECT_LT(fx.world.runs[1].stop, 10);  // stopped at once, not at its end
  EXPECT_EQ(f.Listqvf.items(), (std::vector<std::string>{"M00000.qvf", "M00001.qvf"}));
  EXPECT_FALSE(f.cmdCancel.visible());
  EXPECT_TRUE(f.Listmp3.enabled());
  EXPECT_FALSE(f.running);
  EXPECT_TRUE(fx.power.requests.empty());
  EXPECT_EQ(fx.settings.get("SaveMovie/FileDefault"), "00002");
}

TEST_F(Batch, ShutdownAfterAnUncancelledBatchOnlyWhenAsked) {
  add("a.avi", {.duration = 4});
  f.cmdRun.click();
  EXPECT_TRUE(fx.power.requests.empty());
  fx.world.onAdvance = [&](const std::string&, double) { f.chkoff.setValue(1); };  // ticked while converting
  f.cmdRun.click();
  EXPECT_EQ(fx.power.requests, (std::vector<PowerOffKind>{PowerOffKind::PowerOff}));
}

TEST_F(Batch, SourceWhoseGraphCannotBeCompletedIsReportedAndSkipped) {
  add("a.avi", {.duration = 4});
  std::string b = add("b.avi", {.duration = 4, .encodable = false});
  add("c.avi", {.duration = 4});
  f.chkoff.setValue(1);
  f.cmdRun.click();
  ASSERT_EQ(fx.world.runs.size(), 2u);  // a and c; b was not retried
  EXPECT_EQ(fx.world.runs[1].movie, outFile("M00002.qvf"));
  ASSERT_FALSE(fx.dialogs.messages.empty());
  EXPECT_EQ(fx.dialogs.messages[0].text, std::string(msg::kEncodeFailedPre) + b + msg::kEncodeFailedPost);
  EXPECT_EQ(f.failedSources, (std::vector<std::string>{b}));
  EXPECT_EQ(f.Listqvf.count(), 2);
  EXPECT_TRUE(f.Listmp3.enabled());
  EXPECT_TRUE(fx.power.requests.empty());  // a source failed: the machine stays on
}

TEST_F(Batch, StreamingFailureEndsTheBatchWithAMessage) {
  add("a.avi", {.duration = 4});
  std::string b = add("b.avi", {.duration = 30, .failAt = 8});
  add("c.avi", {.duration = 4});
  f.chkoff.setValue(1);
  f.cmdRun.click();
  ASSERT_EQ(fx.world.runs.size(), 2u);
  EXPECT_EQ(fx.world.runs[1].stop, 8);
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(fx.dialogs.messages[0].text, std::string(msg::kStreamFailedPre) + b + msg::kStreamFailedPost);
  EXPECT_TRUE(f.batchBroken);
  EXPECT_EQ(f.Listqvf.count(), 2);  // the broken part's file is listed as written
  EXPECT_TRUE(f.Listmp3.enabled());
  EXPECT_FALSE(f.cmdCancel.visible());
  EXPECT_TRUE(fx.power.requests.empty());
}

TEST_F(Batch, BadNameCounterEndsTheBatchAndGivesTheWindowBack) {
  add("a.avi", {.duration = 4});
  fx.settings.values["SaveMovie/FileDefault"] = "12a45";
  f.cmdRun.click();
  EXPECT_TRUE(fx.world.runs.empty());
  EXPECT_TRUE(f.batchBroken);
  EXPECT_TRUE(f.cmdRun.enabled());
  EXPECT_FALSE(f.cmdCancel.visible());
}

TEST_F(Batch, ClosingTheWindowDuringABatchStopsItAndWritesTheSettings) {
  add("a.avi", {.duration = 10});
  std::string b = add("b.avi", {.duration = 30});
  add("c.avi", {.duration = 10});
  bool closing = false;
  fx.world.onAdvance = [&](const std::string& source, double pos) {
    // The close request arrives through the event loop, as the window's does.
    if (source == b && pos >= 6 && !closing) {
      closing = true;
      QTimer::singleShot(0, [&] { f.Form_QueryUnload(); });
    }
  };
  f.cmdRun.click();
  ASSERT_EQ(fx.world.runs.size(), 2u);
  EXPECT_LT(fx.world.runs[1].stop, 10);
  EXPECT_TRUE(f.ended());
  EXPECT_FALSE(f.batchRunning());
  EXPECT_EQ(fx.settings.get("SaveMovie/Preset"), "1");  // the exit sequence ran
}

// Between the long steps of a part the window handles its events, and a
// close may arrive at any of those points: from there on nothing more
// converts, no empty reserved movie is left behind, and the exit sequence
// runs. Each point in turn, over a source cut into two parts and a second
// source.
TEST(BatchClosedBetweenSteps, NothingStartsAfterTheClose) {
  int points = 0;
  for (int closeAt = 1;; ++closeAt) {
    SCOPED_TRACE("close at event point " + std::to_string(closeAt));
    FormFixture fx;
    MainForm& f = *fx.form;
    ASSERT_TRUE(fx.start());
    fs::path out = fx.dir / "out";
    fs::create_directories(out);
    f.saveDir = out.string();
    fx.world.step = 2;
    f.HScroll1.setValue(4);
    for (const char* name : {"long.avi", "short.avi"})
      fx.addSource(fx.world.addFile(fx.dir, name, {.duration = name[0] == 'l' ? 60.0 : 4.0}));
    int seen = 0;
    std::size_t runsAtClose = 0;
    fx.onEvents = [&](bool wait) {
      if (wait || ++seen != closeAt) return;
      runsAtClose = fx.world.runs.size();
      f.Form_QueryUnload();
    };
    f.cmdRun.click();
    if (seen < closeAt) {
      // Every point has been tried; the last run converted everything.
      EXPECT_EQ(fx.world.runs.size(), 3u);
      points = closeAt - 1;
      break;
    }
    EXPECT_TRUE(f.ended());
    EXPECT_FALSE(f.batchRunning());
    EXPECT_EQ(fx.world.runs.size(), runsAtClose);
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
    EXPECT_EQ(fx.settings.get("SaveMovie/Preset"), "1");
    if (closeAt > 100) FAIL() << "the batch never stops offering event points";
    if (HasFailure()) break;
  }
  // Several points per part: between source, settings, graph and the next part.
  EXPECT_GE(points, 9);
}

}  // namespace
}  // namespace plumtree::app
