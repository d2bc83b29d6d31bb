// Start-up checks, loading the window settings and writing them at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/model/messages.h"
#include "app/model/strings.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

using testing::FormFixture;

// Both 0 and -1 reported devices count as no sound device: start fails, the form ends, and exactly
// one error message is shown.
TEST(Startup, NoSoundDeviceEndsWithoutTouchingSettings) {
  for (int devices : {0, -1}) {
    FormFixture fx;
    fx.sound.devices = devices;
    EXPECT_FALSE(fx.start());
    EXPECT_TRUE(fx.form->ended());
    ASSERT_EQ(fx.dialogs.messages.size(), 1u);
    EXPECT_EQ(fx.dialogs.messages[0].text, msg::kNoSoundDevice);
    // This expected title ends with a full stop, unlike the title in the filter checks below.
    EXPECT_EQ(fx.dialogs.messages[0].title, "エラーが発生しています。");
    // Terminating after a failed start still leaves the settings with no writes.
    fx.form->Form_Terminate();
    EXPECT_TRUE(fx.settings.writes.empty());
  }
}

// Each case removes some names from the registered list, and only the earliest missing one in
// check order is reported: Brisca, Music Decoder, Tavo Source, Tavo Splitter, Tavo Video Decoder,
// Tavo Video Encoder, then ACM Wrapper or PCM, which share one message. For example, removing
// Music Decoder and Tavo Source reports Music Decoder only.
TEST(Startup, FirstMissingRequiredFilterIsReportedInOrder) {
  struct Case {
    std::vector<std::string> missing;
    const char* message;
  } cases[] = {
      {{"Brisca", "PCM"}, msg::kNoBrisca},
      {{"Music Decoder", "Tavo Source"}, msg::kNoMusicDecoder},
      {{"Tavo Source"}, msg::kNoTavoSource},
      {{"Tavo Splitter", "Tavo Video Encoder"}, msg::kNoTavoSplitter},
      {{"Tavo Video Decoder"}, msg::kNoTavoDecoder},
      {{"Tavo Video Encoder"}, msg::kNoTavoEncoder},
      {{"ACM Wrapper"}, msg::kNoDirectX},
      {{"PCM"}, msg::kNoDirectX},
  };
  for (const Case& c : cases) {
    // The first removed name in each case is the one whose message is expected, so it labels the
    // failure.
    SCOPED_TRACE(c.missing[0]);
    FormFixture fx;
    auto& reg = fx.world.registered;
    // std::erase drops every exact match of the name, and leaves the other registered names in
    // place for the checks that should pass.
    for (const auto& m : c.missing) std::erase(reg, m);
    EXPECT_FALSE(fx.start());
    ASSERT_EQ(fx.dialogs.messages.size(), 1u);
    EXPECT_EQ(fx.dialogs.messages[0].text, c.message);
    // This title has no final full stop, so a message from the filter checks is told apart from
    // the sound-device one.
    EXPECT_EQ(fx.dialogs.messages[0].title, "エラーが発生しています");
    fx.form->Form_Terminate();
    EXPECT_TRUE(fx.settings.writes.empty());
  }
}

// Names in any case still satisfy the checks; each pos field holds the index in listRegFilters
// where its name was found, and that item keeps the spelling it was registered with.
TEST(Startup, NamesMatchWithoutRegardToCaseAndPositionsAreRemembered) {
  FormFixture fx;
  // AVI Splitter is not one of the required names and appears in none of the failure cases.
  fx.world.registered = {"brisca",      "MUSIC DECODER", "tavo source",        "Tavo splitter", "tavo video decoder",
                         "TAVO VIDEO ENCODER", "pcm",   "acm wrapper",        "AVI Splitter"};
  EXPECT_TRUE(fx.start());
  EXPECT_TRUE(fx.dialogs.messages.empty());
  MainForm& f = *fx.form;
  EXPECT_EQ(f.listRegFilters.item(f.posBrisca), "brisca");
  EXPECT_EQ(f.listRegFilters.item(f.posEncoder), "TAVO VIDEO ENCODER");
  EXPECT_EQ(f.listRegFilters.item(f.posSplitter), "Tavo splitter");
  EXPECT_EQ(f.listRegFilters.item(f.posPcm), "pcm");
  EXPECT_EQ(f.listRegFilters.item(f.posAcm), "acm wrapper");
}

// When the graph manager cannot be created, the check reports the first required filter, Brisca,
// as missing.
TEST(Startup, NoGraphManagerFailsTheFirstFilterCheck) {
  FormFixture fx;
  fx.world.failCreate = true;
  EXPECT_FALSE(fx.start());
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(fx.dialogs.messages[0].text, msg::kNoBrisca);
}

// With no stored values every control takes its default, and loading alone writes nothing.
TEST(Settings, MissingFileGivesTheApplicationDefaults) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  EXPECT_TRUE(f.Option13.value());  // CompressSet "0": high compression
  // 268435456 bytes is 256 × 1048576, which is the 256 on the scroll bar and the "256MB" label.
  EXPECT_EQ(f.limitSize, 268435456);
  EXPECT_EQ(f.HScroll1.value(), 256);
  EXPECT_EQ(f.Label13.caption(), "256MB");
  EXPECT_EQ(f.Combo1.listIndex(), 2);
  EXPECT_EQ(f.Combo2.listIndex(), 0);
  EXPECT_TRUE(f.Option1.value());
  EXPECT_TRUE(f.Option3.value());
  EXPECT_TRUE(f.Option6.value());
  EXPECT_TRUE(f.Option9.value());
  EXPECT_TRUE(f.Option16.value());
  EXPECT_TRUE(f.Option19.value());
  EXPECT_EQ(f.HScContrast.value(), 90);
  EXPECT_EQ(f.HScBright.value(), 80);
  EXPECT_EQ(f.HScSharp.value(), 1);
  EXPECT_EQ(f.HScSs.value(), 4);
  // FrameSize "0": the computed default for アニメ, 高圧縮, full size.
  EXPECT_EQ(f.HScroll2.value(), 8192);
  // The default save folder and its label are both the home folder.
  EXPECT_EQ(f.saveDir, HomeFolder());
  EXPECT_EQ(f.Label1.caption(), HomeFolder());
  EXPECT_FALSE(f.chkoff.value());
  EXPECT_FALSE(f.chkover.value());
  EXPECT_TRUE(fx.settings.writes.empty());
}

// Each case stores one key in a fresh fixture, so every other key keeps its default.
TEST(Settings, ValuesAreClampedConvertedAndApplied) {
  struct Case {
    const char* key;
    const char* value;
    std::function<void(MainForm&, testing::MemorySettings&)> check;
  } cases[] = {
      {"SaveMovie/LimitSize", "1000",
       [](MainForm& f, testing::MemorySettings& s) {
         // 1000 bytes is below the smallest setting and is raised to 4 MB (4 × 1048576); the
         // scroll bar's change handler then writes the new value back.
         EXPECT_EQ(f.limitSize, 4194304);
         EXPECT_EQ(f.HScroll1.value(), 4);
         EXPECT_EQ(s.get("SaveMovie/LimitSize"), "4194304");  // the scroll bar's change wrote it
       }},
      {"SaveMovie/LimitSize", "999999999",
       [](MainForm& f, testing::MemorySettings&) {
         // 999999999 is above the largest setting and is lowered to 512 MB, 536870912 bytes.
         EXPECT_EQ(f.limitSize, 536870912);
         EXPECT_EQ(f.HScroll1.value(), 512);
       }},
      {"SaveMovie/LimitSize", "5767168",  // 5.5 MB: rounds to 6 and becomes 6 MB
       [](MainForm& f, testing::MemorySettings&) {
         // 5767168 / 1048576 = 5.5, which rounds half to even to 6, giving 6 × 1048576 = 6291456.
         EXPECT_EQ(f.HScroll1.value(), 6);
         EXPECT_EQ(f.limitSize, 6291456);
       }},
      {"SaveMovie/Enhance", "10", [](MainForm& f, testing::MemorySettings&) { EXPECT_EQ(f.HScSharp.value(), 0); }},
      {"SaveMovie/S", "8", [](MainForm& f, testing::MemorySettings&) { EXPECT_EQ(f.HScSs.value(), 1); }},
      {"SaveMusic/SaveDir", "/no/such/folder",
       [](MainForm& f, testing::MemorySettings&) { EXPECT_EQ(f.saveDir, HomeFolder()); }},
      {"SaveMovie/ChangeScale", "1",
       [](MainForm& f, testing::MemorySettings&) { EXPECT_FALSE(f.chkfull.enabled()); }},
      {"SaveMovie/VideoQuality", "7", [](MainForm& f, testing::MemorySettings&) { EXPECT_TRUE(f.Option7.value()); }},
      {"SaveMovie/FrameSize", "4096", [](MainForm& f, testing::MemorySettings&) {
         // The stored frame size is kept, and its label is built with the size text, 4096 giving
         // "4KB".
         EXPECT_EQ(f.HScroll2.value(), 4096);
         EXPECT_EQ(f.Label25.caption(), "4KB");
       }},
  };
  for (const Case& c : cases) {
    // The trace shows the key and value of the failing case.
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    FormFixture fx;
    fx.settings.values[c.key] = c.value;
    ASSERT_TRUE(fx.start());
    c.check(*fx.form, fx.settings);
  }
}

// An unreadable value affects only its own key: MusicMode before it and Brightness and Over after
// it load normally, while Contrast falls back to 90.
TEST(Settings, UnreadableValueFallsBackToItsDefaultAndLoadingGoesOn) {
  FormFixture fx;
  fx.settings.values["SaveMusic/MusicMode"] = "4";
  fx.settings.values["SaveMovie/Contrast"] = "abc";
  fx.settings.values["SaveMovie/Brightness"] = "10";
  fx.settings.values["SaveMovie/Over"] = "1";
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  EXPECT_EQ(f.Combo1.listIndex(), 4);      // before the bad key
  EXPECT_EQ(f.HScContrast.value(), 90);    // the bad key: its default
  EXPECT_EQ(f.HScBright.value(), 10);      // after it: loaded
  EXPECT_TRUE(f.chkover.value());
  // The closing steps ran: manual mode shows the first tab page.
  EXPECT_EQ(f.Frame2.left(), 2160);

  FormFixture range;
  // A height of 40 lies outside the scroll bar and ends up as 30, and the Preset key after it is
  // still applied.
  range.settings.values["SaveMovie/ImageH"] = "40";  // outside the scroll bar
  range.settings.values["SaveMovie/Preset"] = "2";
  ASSERT_TRUE(range.start());
  EXPECT_EQ(range.form->HScroll3.value(), 30);
  EXPECT_TRUE(range.form->Option20.value());
}

// The stored 3000 frame size and 17 height do not survive: the handlers run as each key loads and
// leave 30, 20 and 8192.
TEST(Settings, LaterKeysRecomputeEarlierOnesWhileLoading) {
  // Width, height and ratio change are applied one by one, each running its
  // handler: the coupling and the frame-budget default replace what was stored.
  FormFixture fx;
  fx.settings.values["SaveMovie/FrameSize"] = "3000";
  fx.settings.values["SaveMovie/ImageH"] = "17";
  fx.settings.values["SaveMovie/ImageV"] = "20";
  fx.settings.values["SaveMovie/ChangeScale"] = "1";
  ASSERT_TRUE(fx.start());
  EXPECT_EQ(fx.form->HScroll3.value(), 30);
  EXPECT_EQ(fx.form->HScroll4.value(), 20);
  EXPECT_EQ(fx.form->HScroll2.value(), 8192);
  EXPECT_EQ(fx.form->chkscale.value(), 1);
}

// Closing writes all 24 keys in a fixed order, each as section/key=value, and ends the form.
TEST(Settings, ExitWritesEveryKeyInOrder) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  f.openDir = "/src/";
  f.Option2.setValue(true);
  // Sharpness 1 and scroll value 4 are written inverted, as Enhance=9 and S=5.
  f.HScSharp.setValue(1);
  f.HScSs.setValue(4);
  f.Option4.setValue(true);
  // 100 on the size scroll bar is written as 100 × 1048576 = 104857600 bytes.
  f.HScroll1.setValue(100);
  f.chkoff.setValue(1);
  // The setValue calls above may write through their handlers, so clearing here leaves only what
  // closing writes.
  fx.settings.writes.clear();
  f.Form_QueryUnload();
  EXPECT_TRUE(f.ended());
  std::vector<std::string> expected = {
      "SaveMusic/OpenDir=/src/",         "SaveMusic/QVFDir=",
      "SaveMusic/SaveDir=" + HomeFolder(), "SaveMusic/MusicMode=2",
      "SaveMusic/Volume=0",              "SaveMusic/Channel=1",
      "SaveMovie/Contrast=90",           "SaveMovie/Brightness=80",
      "SaveMovie/Enhance=9",             "SaveMovie/S=5",
      "SaveMovie/VideoType=1",           "SaveMovie/VideoQuality=1",
      "SaveMovie/VideoScale=1",          "SaveMovie/CompressSet=0",
      "SaveMovie/SourceBright=1",        "SaveMovie/LimitSize=104857600",
      "SaveMovie/Off=1",                 "SaveMovie/Over=0",
      "SaveMovie/FrameSize=12288",       "SaveMovie/ImageH=30",
      "SaveMovie/ImageV=20",             "SaveMovie/ChangeScale=0",
      "SaveMovie/FullOut=0",             "SaveMovie/Preset=1",
  };
  EXPECT_EQ(fx.settings.writes, expected);
}

TEST(Settings, RoundTripThroughTheProfileFile) {
  // Using the process id gives a folder of its own, and clearing it first removes anything left
  // from an earlier run.
  auto folder = std::filesystem::temp_directory_path() / ("plumtree-ini-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::string ini = (folder / "Lumetta.ini").string();
  {
    FormFixture fx;
    ProfileSettingsFile file(ini);
    // The real profile file replaces fx.settings, and the last service is a callback that ignores
    // its flag.
    MainForm f(MainFormServices{fx.dialogs, file, fx.world, fx.sound, fx.clock, fx.sizes, fx.power, [](bool) {}});
    // Both halves run Form_Initialize and then Form_Load in the same order that start() uses.
    f.Form_Initialize();
    ASSERT_TRUE(f.Form_Load());
    f.saveDir = folder.string();
    f.chkover.setValue(1);
    f.Option17.setValue(true);
    f.Option11.setValue(true);
    f.Combo1.setListIndex(3);
    f.HScroll2.setValue(3000);
    f.Option20.setValue(true);
    // Closing writes to the file, and the end of the block destroys this form and file before the
    // second pair opens it again.
    f.Form_QueryUnload();
  }
  FormFixture fx;
  ProfileSettingsFile file(ini);
  MainForm f(MainFormServices{fx.dialogs, file, fx.world, fx.sound, fx.clock, fx.sizes, fx.power, [](bool) {}});
  f.Form_Initialize();
  ASSERT_TRUE(f.Form_Load());
  EXPECT_EQ(f.saveDir, folder.string());
  EXPECT_TRUE(f.chkover.value());
  EXPECT_TRUE(f.Option17.value());
  // Contrast and brightness were not set directly; 80 and 99 are the values the first form held
  // when it closed, not the defaults.
  EXPECT_EQ(f.HScContrast.value(), 80);
  EXPECT_TRUE(f.Option11.value());
  EXPECT_EQ(f.Combo1.listIndex(), 3);
  EXPECT_EQ(f.HScroll2.value(), 3000);
  EXPECT_TRUE(f.Option20.value());
  EXPECT_EQ(f.HScBright.value(), 99);
  // The "?" fallback shows that the key exists, and the raw stored text is the inverted sharpness.
  EXPECT_EQ(file.read("SaveMovie", "Enhance", "?"), "9");  // stored inverted: sharpness 1
  // The folder is removed only when the test reaches this line.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace plumtree::app
