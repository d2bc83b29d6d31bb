// The window model over the framework's real graph manager and the system
// filters: the file check, the inspection lists and the pin text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/graph/automation_graph.h"
#include "app/model/select_pin_form.h"
#include "media/registry/module_loader.h"
#include "tests/app/fakes.h"
#include "tests/support/scratch_dir.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;

// Kept for the whole suite and released in TearDownTestSuite.
std::unique_ptr<testsupport::ScratchDir> g_scratch;
fs::path g_dir;
std::string g_source;

class RealGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_scratch = std::make_unique<testsupport::ScratchDir>("plumtree-graph");
    g_dir = g_scratch->Path();
    fs::create_directories(g_dir / "config");
    // The registry lives in the settings folder: keep it to this test.
    setenv("XDG_CONFIG_HOME", (g_dir / "config").c_str(), 1);
    // SDL's dummy audio driver lets sound play with no device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Registration runs after XDG_CONFIG_HOME points into the scratch folder, so the registry it
    // writes stays there.
    ASSERT_TRUE(SUCCEEDED(plumtree::RegisterLibrary(PLUMTREE_SYSFILTERS)));
    g_source = (g_dir / "clip.avi").string();
    // Builds a 3-second AVI: a 160x120 test pattern at 10 fps as MPEG-4 and a stereo sine as
    // 16-bit PCM. The 3 s is what the duration checks below expect; -y overwrites any earlier
    // clip.
    std::string cmd = std::string(PLUMTREE_FFMPEG) +
                      " -v error -y -f lavfi -i testsrc2=size=160x120:rate=10 -f lavfi -i sine -ac 2 -t 3"
                      " -c:v mpeg4 -c:a pcm_s16le " + g_source;
    // A non-zero status means ffmpeg failed, and the suite stops here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { g_scratch.reset(); }

  testing::RecordingDialogs dialogs;
  testing::MemorySettings settings;
  testing::FakeWorld unused{settings};
  testing::FakeSound sound;
  testing::FakeClock clock;
  testing::FakeSizes sizes{unused};
  testing::FakePower power;
  AutomationGraphFactory graphs;
  // Every service is a fake except the graph factory, which builds real graphs.
  MainForm f{MainFormServices{dialogs, settings, graphs, sound, clock, sizes, power, [](bool) {}}};
};

TEST_F(RealGraph, FileCheckFindsTheVideoRendererAndTheDuration) {
  ASSERT_TRUE(f.CheckMp3(g_source));
  EXPECT_TRUE(f.FindVideoRenderer());
  // The slider's maximum and the mm:ss label both come from the clip's 3 s.
  EXPECT_EQ(f.Sder.max(), 3);
  EXPECT_EQ(f.Label8.caption(), "00:03");
  EXPECT_NEAR(f.currentDuration, 3.0, 0.01);

  std::string text = (g_dir / "notes.txt").string();
  // A text file and a path that does not exist are both rejected.
  std::ofstream(text) << "not a movie";
  EXPECT_FALSE(f.CheckMp3(text));
  EXPECT_FALSE(f.CheckMp3((g_dir / "missing.avi").string()));
}

TEST_F(RealGraph, InspectionListsOfANewGraph) {
  f.NewGraph();
  ASSERT_GT(f.listRegFilters.count(), 0);
  EXPECT_EQ(f.listRegFilters.item(f.posPcm), "PCM");
  EXPECT_EQ(f.listRegFilters.item(f.posAcm), "ACM Wrapper");
  // The list only shows the new filter after RefreshFilters.
  f.graph->addSourceFilter(g_source);
  f.RefreshFilters();
  ASSERT_EQ(f.listFilters.count(), 1);
  EXPECT_EQ(f.lblFilterName.caption(), f.listFilters.item(0));
  ASSERT_GT(f.listPins.count(), 0);
  // An output pin not yet connected.
  EXPECT_EQ(f.txtPinInfo.caption(), " \r\nDirection: Output");
  // Rendering adds downstream filters; selecting the source again refreshes its pin text, whose
  // first 18 characters name the connection.
  f.cmdRender_Click();
  EXPECT_GT(f.listFilters.count(), 1);
  for (int i = 0; i < f.listFilters.count(); ++i)
    if (f.listFilters.item(i) == g_source) f.listFilters.select(i);
  EXPECT_EQ(f.txtPinInfo.caption().substr(0, 18), "Connected to pin: ");
  EXPECT_NE(f.txtPinInfo.caption().find("\r\nDirection: Output"), std::string::npos);
}

TEST_F(RealGraph, ConnectOnePinThroughThePinDialog) {
  f.NewGraph();
  f.graph->addSourceFilter(g_source);
  for (int i = 0; i < f.listRegFilters.count(); ++i)
    if (f.listRegFilters.item(i) == "Video Renderer") f.listRegFilters.setListIndex(i);
  f.cmdAddRegFilter.click();
  for (int i = 0; i < f.listFilters.count(); ++i)
    if (f.listFilters.item(i) == g_source) f.listFilters.select(i);
  for (int i = 0; i < f.listPins.count(); ++i)
    if (f.listPins.item(i) == "Video") f.listPins.select(i);
  std::vector<std::string> offered;
  // Stands in for the user: it records the filters the dialog offers and confirms.
  dialogs.onSelectPin = [&](SelectPinForm& d) {
    offered = d.listFilters.items();
    d.OK.click();
  };
  f.cmdConnect.click();
  // The renderer is the only other filter in the graph.
  EXPECT_EQ(offered, std::vector<std::string>{"Video Renderer"});
  // The source and its Video pin are selected again to refresh the pin text.
  for (int i = 0; i < f.listFilters.count(); ++i)
    if (f.listFilters.item(i) == g_source) f.listFilters.select(i);
  for (int i = 0; i < f.listPins.count(); ++i)
    if (f.listPins.item(i) == "Video") f.listPins.select(i);
  EXPECT_EQ(f.txtPinInfo.caption().substr(0, 18), "Connected to pin: ");
}

}  // namespace
}  // namespace plumtree::app
