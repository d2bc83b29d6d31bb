// plumtree-cli: its options, and a batch driven through the window model.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;
using cli::Options;
using cli::ParseOptions;

TEST(CliOptions, UsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--out"},
      {"a.avi", "--preset", "fast"},
      {"a.avi", "--range", "20-10"},
      {"a.avi", "--range", "5"},
      {"a.avi", "--range", "-3-4"},
      {"a.avi", "--limit", "3"},
      {"a.avi", "--limit", "513"},
      {"a.avi", "--width", "31"},
      {"a.avi", "--contrast", "0"},
      {"a.avi", "--sound", "stereo"},
      {"a.avi", "--bogus"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(ParseOptions(args, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

TEST(CliOptions, ValuesAndManualMode) {
  std::string error;
  auto o = ParseOptions({"--out=/tmp/x", "a.avi", "--range", "10-20", "--limit", "4", "--preset", "long", "dir",
                         "--shutdown"},
                        error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->outDir, "/tmp/x");
  EXPECT_EQ(o->sources, (std::vector<std::string>{"a.avi", "dir"}));
  EXPECT_EQ(o->range, std::make_pair(10, 20));
  EXPECT_EQ(o->limitMb, 4);
  EXPECT_EQ(o->preset, 2);
  EXPECT_TRUE(o->shutdown);
  EXPECT_FALSE(o->manual());
  o = ParseOptions({"a.avi", "--volume", "8", "--channel", "right", "--sound", "32mono"}, error);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->manual());
  EXPECT_EQ(o->volume, 3);
  EXPECT_EQ(o->channel, 1);
  EXPECT_EQ(o->soundMode, 3);
  o = ParseOptions({"--help"}, error);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
  EXPECT_NE(cli::HelpText().find("--range START-END"), std::string::npos);
}

struct Cli : ::testing::Test {
  testing::FormFixture fx;
  std::ostringstream out, err;
  cli::CliDialogs dialogs{err};
  MainForm& f = (fx.useDialogs(dialogs), *fx.form);
  void SetUp() override {
    ASSERT_TRUE(fx.start());
    fx.world.step = 2;
  }
  int run(std::vector<std::string> args) {
    std::string error;
    auto o = ParseOptions(args, error);
    EXPECT_TRUE(o) << error;
    return cli::Convert(f, dialogs, *o, cli::Console{out, err, false});
  }
};

TEST_F(Cli, ManualSettingsRangeAndOutputFolder) {
  std::string a = fx.world.addFile(fx.dir, "a.mp4", {.duration = 60});
  std::string outDir = (fx.dir / "new" / "out").string();
  int status = run({a, "--out", outDir, "--type", "anime", "--compression", "normal", "--quality", "low",
                    "--contrast", "60", "--width", "24", "--sound", "11mono", "--channel", "right", "--range",
                    "10-20", "--limit", "8"});
  EXPECT_EQ(status, 0) << err.str();
  const auto& row = f.table.row(0);
  EXPECT_EQ(row[kColVideoType], 0);
  EXPECT_EQ(row[kColEncodeMode], 1);
  EXPECT_EQ(row[kColQuality], 2);
  EXPECT_EQ(row[kColContrast], 60);
  EXPECT_EQ(row[kColSharp], 3);
  EXPECT_EQ(row[kColWidth], 24);
  EXPECT_EQ(row[kColHeight], 16);
  EXPECT_EQ(row[kColFrameSize], 7864);  // 12288 * 384 / 600, rounded
  EXPECT_EQ(row[kColMusicMode], 1);
  EXPECT_EQ(row[kColChannel], 1);
  EXPECT_EQ(row[kColStart], 10);
  EXPECT_EQ(row[kColEnd], 20);
  EXPECT_EQ(f.limitSize, 8 << 20);
  ASSERT_EQ(fx.world.runs.size(), 1u);
  EXPECT_EQ(fx.world.runs[0].movie, outDir + "/M00000.qvf");
  EXPECT_EQ(fx.world.runs[0].start, 10);
  EXPECT_EQ(fx.world.runs[0].stop, 20);
  EXPECT_EQ(fx.settings.get("SaveMovie/Mode"), "0");
  EXPECT_EQ(fx.settings.get("SaveMusic/Channel"), "1");
  EXPECT_NE(out.str().find(outDir + "/M00000.qvf  M00000.qaf"), std::string::npos) << out.str();
}

TEST_F(Cli, FolderSourcesInNameOrderAndAFailureGivesStatusOne) {
  fs::create_directories(fx.dir / "in");
  fx.world.addFile(fx.dir / "in", "b.avi", {.duration = 4});
  fx.world.addFile(fx.dir / "in", "a.mkv", {.duration = 4});
  fx.world.addFile(fx.dir / "in", "c.mpg", {.duration = 4, .encodable = false});
  fx.world.addFile(fx.dir / "in", "notes.txt");
  int status = run({(fx.dir / "in").string(), "--out", (fx.dir / "out").string(), "--preset", "standard"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"a.mkv", "b.avi", "c.mpg"}));
  ASSERT_EQ(fx.world.runs.size(), 2u);
  EXPECT_NE(err.str().find("failed: " + (fx.dir / "in" / "c.mpg").string()), std::string::npos) << err.str();
  EXPECT_TRUE(f.Option19.value());
  EXPECT_EQ(f.table.at(0, kColPreset), 1);
}

TEST_F(Cli, RangeBeyondASourceIsCutOrRefused) {
  std::string shortFile = fx.world.addFile(fx.dir, "short.avi", {.duration = 8});
  std::string longFile = fx.world.addFile(fx.dir, "long.avi", {.duration = 15});
  int status = run({shortFile, longFile, "--range", "10-30", "--out", (fx.dir / "out").string()});
  EXPECT_EQ(status, 1);  // short.avi had nothing in the range
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"long.avi"}));
  ASSERT_EQ(fx.world.runs.size(), 1u);
  EXPECT_EQ(fx.world.runs[0].start, 10);
  EXPECT_EQ(fx.world.runs[0].stop, 15);
}

TEST_F(Cli, ProgressLinesWhileConverting) {
  std::string a = fx.world.addFile(fx.dir, "a.avi", {.duration = 20});
  fx.world.step = 0.1;  // slow enough for a tick of Timer1
  int status = run({a, "--out", (fx.dir / "out").string()});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.str().find("[1/1] a.avi: "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("/00:20 "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace plumtree::app
