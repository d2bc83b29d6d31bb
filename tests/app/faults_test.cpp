// Faults of the window's design that the model mends: each case is what a
// user did, and what must (not) follow.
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

// Joins the parts with NUL separators and no trailing NUL, the shape of a multi-file selection:
// the folder, then each name. Example: {"/d", "a.avi"} gives "/d\0a.avi".
std::string joinNul(const std::vector<std::string>& parts) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? std::string(1, '\0') : "") + parts[i];
  return s;
}

// file() creates a playable file without listing it, and runSources gives the file names of the
// recorded runs in order.
struct Faults : testing::BatchTest {
  std::string file(const std::string& name, testing::FakeMedia m = {}) { return fx.world.addFile(fx.dir, name, m); }
  std::vector<std::string> runSources() {
    std::vector<std::string> s;
    for (auto& r : fx.world.runs) s.push_back(fs::path(r.source).filename().string());
    return s;
  }
};

TEST_F(Faults, EmptyListCannotStartABatchNorPowerOff) {
  EXPECT_FALSE(f.cmdRun.enabled());
  // Power-off is switched on, yet with nothing to convert no request may follow.
  f.chkoff.setValue(1);
  f.cmdRun.click();
  EXPECT_TRUE(fx.world.runs.empty());
  EXPECT_TRUE(fx.power.requests.empty());
  EXPECT_FALSE(f.cmdCancel.visible());
}

TEST_F(Faults, SourcesWithoutSoundAreToldOnceWhenTheBatchEnds) {
  f.HScroll1.setValue(4);  // the silent source takes three parts
  // a is converted in three runs and b and c in one each, hence five runs.
  std::string a = add("a.avi", {.duration = 100, .audio = false, .movieBytesPerSecond = 110000});
  add("b.avi", {.duration = 4});
  std::string c = add("c.avi", {.duration = 4, .audio = false});
  f.chkoff.setValue(1);
  std::size_t boxesWhileConverting = 0;
  // Adds the message count at every conversion step, so any box shown before the batch ends makes
  // the sum nonzero.
  fx.world.onAdvance = [&](const std::string&, double) { boxesWhileConverting += fx.dialogs.messages.size(); };
  f.cmdRun.click();
  EXPECT_EQ(fx.world.runs.size(), 5u);
  EXPECT_EQ(boxesWhileConverting, 0u);  // nothing stops an unattended batch
  EXPECT_EQ(f.silentSources, (std::vector<std::string>{a, c}));
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  const std::string& text = fx.dialogs.messages[0].text;
  EXPECT_NE(text.find(msg::kMissingSound), std::string::npos);
  EXPECT_NE(text.find(a), std::string::npos);
  EXPECT_NE(text.find(c), std::string::npos);
  EXPECT_EQ(text.find("b.avi"), std::string::npos);
  EXPECT_EQ(fx.power.requests.size(), 1u);  // not a failure: the batch converted everything
}

TEST_F(Faults, FailedGraphGivesOneBoxAndNoPowerOff) {
  add("a.avi", {.duration = 4});
  // b's video cannot reach the encoder, so its conversion never starts and b gets the only box.
  std::string b = add("b.avi", {.duration = 4, .encodable = false});
  f.chkoff.setValue(1);
  f.cmdRun.click();
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(fx.dialogs.messages[0].text, std::string(msg::kEncodeFailedPre) + b + msg::kEncodeFailedPost);
  EXPECT_EQ(fx.dialogs.messages[0].title, msg::kErrorTitle);
  EXPECT_EQ(f.Listqvf.items(), (std::vector<std::string>{"M00000.qvf"}));  // no entry for the movie never written
  EXPECT_TRUE(fx.power.requests.empty());
}

TEST_F(Faults, BatchEndingErrorIsShownWithItsReason) {
  add("a.avi", {.duration = 4});
  // A malformed number in the settings makes the batch fail with a reason.
  fx.settings.values["SaveMovie/FileDefault"] = "12a45";
  f.chkoff.setValue(1);
  f.cmdRun.click();
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  const std::string& text = fx.dialogs.messages[0].text;
  // rfind at 0 checks that the text starts with the prefix.
  EXPECT_EQ(text.rfind(msg::kBatchFailedPre, 0), 0u) << text;
  EXPECT_NE(text.find("FileDefault"), std::string::npos) << text;
  EXPECT_TRUE(fx.power.requests.empty());
}

TEST_F(Faults, PowerOffWritesTheSettingsFirstAndARefusalIsShown) {
  add("a.avi", {.duration = 4});
  f.chkover.setValue(1);  // a window setting written only at exit
  f.chkoff.setValue(1);
  std::string overAtRequest;
  // Reads the setting at the moment power-off is asked for, which proves the settings were written
  // before the request.
  fx.power.onRequest = [&] { overAtRequest = fx.settings.get("SaveMovie/Over"); };
  fx.power.refusal = "not allowed by the session";
  f.cmdRun.click();
  EXPECT_EQ(overAtRequest, "1");
  EXPECT_EQ(fx.settings.get("SaveMovie/Off"), "1");
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(fx.dialogs.messages[0].text, std::string(msg::kPowerOffFailedPre) + "not allowed by the session");
  EXPECT_FALSE(f.ended());
}

TEST_F(Faults, DropDuringABatchWaitsForItsEnd) {
  add("a.avi", {.duration = 10});
  add("b.avi", {.duration = 10});
  add("c.avi", {.duration = 10});
  std::string d = file("d.avi", {.duration = 10});
  bool dropped = false;
  fx.world.onAdvance = [&](const std::string& source, double pos) {
    // Drops d once, partway through the first source.
    if (!dropped && fs::path(source).filename() == "a.avi" && pos >= 4) {
      dropped = true;
      f.DropFiles({d});
    }
  };
  f.cmdRun.click();
  // d joins the list but not the running batch, and no run is cut short by the drop.
  EXPECT_EQ(runSources(), (std::vector<std::string>{"a.avi", "b.avi", "c.avi"}));
  for (auto& r : fx.world.runs) EXPECT_EQ(r.stop, 10) << r.source;  // none cut short
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"a.avi", "b.avi", "c.avi", "d.avi"}));
  EXPECT_TRUE(fx.dialogs.messages.empty());
}

TEST_F(Faults, ActionsDuringAMultipleAddWaitForIt) {
  f.chkover.setValue(1);
  for (const char* n : {"a.avi", "b.avi", "c.avi"}) file(n);
  std::string d = file("d.avi");
  fx.dialogs.nextOpen = OpenFileResult{file("e.avi"), "e.avi"};
  bool acted = false, runEnabled = true, openEnabled = true;
  // A zero-interval timer fires whenever events are handled, which AddSourceFiles lets happen
  // between files; it acts once, when exactly one file is listed.
  QTimer poke;
  QObject::connect(&poke, &QTimer::timeout, [&] {
    if (acted || f.Listmp3.count() != 1) return;
    acted = true;
    runEnabled = f.cmdRun.enabled();
    openEnabled = f.cmdOpen.enabled();
    f.cmdRun.click();
    f.cmdOpen.click();
    f.DropFiles({d});
  });
  poke.start(0);
  // Three files from one folder, given as a multi-file selection.
  f.selectionText = joinNul({fx.dir.string(), "a.avi", "b.avi", "c.avi"});
  f.selectionTitle = "";
  f.AddSourceFiles();
  poke.stop();
  ASSERT_TRUE(acted);
  EXPECT_FALSE(runEnabled);
  EXPECT_FALSE(openEnabled);
  // The run and open clicks had no effect; had the open dialog been shown, a request would have
  // been recorded, since nextOpen is set.
  EXPECT_TRUE(fx.world.runs.empty());
  EXPECT_TRUE(fx.dialogs.openRequests.empty());
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"a.avi", "b.avi", "c.avi", "d.avi"}));
  EXPECT_TRUE(fx.dialogs.messages.empty());
  EXPECT_TRUE(f.cmdRun.enabled());
  EXPECT_TRUE(f.cmdOpen.enabled());
}

TEST_F(Faults, SliderIsOutOfReachDuringABatch) {
  add("a.avi", {.duration = 20});
  fx.world.step = 1;
  std::vector<double> positions;
  bool sliderEnabled = true, dragged = false;
  fx.world.onAdvance = [&](const std::string&, double pos) {
    positions.push_back(pos);
    if (!dragged && pos >= 6) {
      dragged = true;
      sliderEnabled = f.Sder.enabled();
      f.Sder.dragTo(1);  // what a drag would do if it got through
      f.Sder.release();
    }
  };
  f.cmdRun.click();
  EXPECT_FALSE(sliderEnabled);
  // Positions that never go down show that the drag did not seek the conversion.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  ASSERT_EQ(fx.world.runs.size(), 1u);
  EXPECT_EQ(fx.world.runs[0].stop, 20);
  EXPECT_TRUE(f.Sder.enabled());  // given back
}

TEST_F(Faults, FullListSaysSoOnceForTheLot) {
  std::vector<std::string> names{fx.dir.string()};
  for (int i = 0; i < 1003; ++i) {
    names.push_back("f" + std::to_string(i) + ".avi");
    // Every name is registered as playable, so only the list limit can keep files out.
    fx.world.media[(fx.dir / names.back()).string()] = {};
  }
  f.selectionText = joinNul(names);
  f.selectionTitle = "";
  int graphsBefore = fx.world.graphsCreated;
  f.AddSourceFiles();
  // 1003 selected, 1000 listed.
  EXPECT_EQ(f.Listmp3.count(), 1000);
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(fx.dialogs.messages[0].text, msg::kListFull);
  // Files that cannot go in are not opened either; one more graph previews.
  EXPECT_EQ(fx.world.graphsCreated - graphsBefore, 1001);

  // A drop onto a full list gives one more message for all three files.
  f.DropFiles({file("x.avi"), file("y.avi"), file("z.avi")});
  EXPECT_EQ(fx.dialogs.messages.size(), 2u);
}

TEST_F(Faults, TypedComboTextKeepsAValidIndex) {
  add("a.avi", {.duration = 4});
  f.chkover.setValue(1);
  struct Step {
    const char* typed;
    int index;
  } steps[] = {{"11:1 モノラル", 1}, {" 32:1 モノラル ", 3}, {"xyz", 3}, {"", 3}, {"8:1 ステレオ", 0}};
  for (const Step& s : steps) {
    f.Combo1.setText(s.typed);
    EXPECT_EQ(f.Combo1.listIndex(), s.index) << s.typed;
    EXPECT_EQ(f.table.at(0, kColMusicMode), s.index) << s.typed;
    // Option1 is enabled for every index except 0.
    EXPECT_EQ(f.Option1.enabled(), s.index != 0) << s.typed;
  }
  EXPECT_EQ(f.Combo1.text(), "8:1 ステレオ");
  f.Combo2.setText("4倍");
  EXPECT_EQ(f.Combo2.listIndex(), 2);
  // Exit saves the combo indexes, not their texts.
  f.Form_Terminate();
  EXPECT_EQ(fx.settings.get("SaveMusic/MusicMode"), "0");
  EXPECT_EQ(fx.settings.get("SaveMusic/Volume"), "2");
}

TEST(FaultsAtStart, EachBadSettingFallsBackToItsOwnDefault) {
  FormFixture fx;
  // Each bad value below must fall back on its own, leaving the good ones alone.
  fx.settings.values["SaveMusic/MusicMode"] = "7";  // beyond the list
  fx.settings.values["SaveMusic/Volume"] = "3";
  fx.settings.values["SaveMovie/Contrast"] = "abc";
  fx.settings.values["SaveMovie/Brightness"] = "10";
  fx.settings.values["SaveMovie/ImageH"] = "40";  // beyond the scroll bar
  fx.settings.values["SaveMovie/Over"] = "1";
  fx.settings.values["SaveMovie/Preset"] = "2";
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  // 7 is beyond the list, so the default 2 is used; the in-range volume 3 is kept; "abc" gives
  // contrast 90; brightness 10 is kept; ImageH 40 becomes 30.
  EXPECT_EQ(f.Combo1.listIndex(), 2);
  EXPECT_EQ(f.Combo2.listIndex(), 3);
  EXPECT_EQ(f.HScContrast.value(), 90);
  EXPECT_EQ(f.HScBright.value(), 10);
  EXPECT_EQ(f.HScroll3.value(), 30);
  EXPECT_EQ(f.chkover.value(), 1);
  EXPECT_TRUE(f.Option20.value());
  // The layout ran: manual mode shows the tab strip and only the first page.
  EXPECT_FALSE(f.Frame12.visible());
  EXPECT_TRUE(f.TabStrip1.visible());
  EXPECT_EQ(f.Frame2.left(), 2160);
  EXPECT_EQ(f.Frame5.left(), -21600);
  EXPECT_EQ(f.Frame7.left(), -21600);
  // Exit keeps what was good and mends what was not.
  f.Form_Terminate();
  EXPECT_EQ(fx.settings.get("SaveMovie/Brightness"), "10");
  EXPECT_EQ(fx.settings.get("SaveMovie/Contrast"), "90");
  EXPECT_EQ(fx.settings.get("SaveMusic/Volume"), "3");
  EXPECT_EQ(fx.settings.get("SaveMovie/Preset"), "2");
}

}  // namespace
}  // namespace plumtree::app
