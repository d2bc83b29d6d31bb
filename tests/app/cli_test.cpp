// plumtree-cli: its options, and a batch driven through the window model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "app/cli/cli_texts.h"
#include "app/model/messages.h"

#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;
using cli::Options;
using cli::ParseOptions;

// Each list here must be refused, and the refusal must carry a message. The cases are: no source
// at all, `--out` with no value, an unknown preset name, a range whose end is before its start, a
// range with no end, a negative start, limits of 3 and 513 (4 and 8 pass in the tests below), a
// width of 31 (24 passes), a contrast of 0 (60 passes) and an unknown sound name.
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
    // PrintToString puts the offending argument list in the failure message, so a failure shows
    // which case slipped through.
    EXPECT_FALSE(ParseOptions(args, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

// Options and sources may be interleaved in any order, and `--out=value` works as well as `--out
// value`. "dir" is kept as a second source in the order given. The preset name "long" becomes
// index 2; "standard" becomes 1, as the folder test below shows.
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
  // A preset alone does not switch to manual mode; the second parse shows that volume, channel or
  // sound settings do.
  EXPECT_FALSE(o->manual());
  o = ParseOptions({"a.avi", "--volume", "8", "--channel", "right", "--sound", "32mono"}, error);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->manual());
  // The named values arrive as indices: volume 8 becomes 3, "right" becomes channel 1 and "32mono"
  // becomes sound mode 3.
  EXPECT_EQ(o->volume, 3);
  EXPECT_EQ(o->channel, 1);
  EXPECT_EQ(o->soundMode, 3);
  // `--help` parses on its own, although an empty list was a usage error above.
  o = ParseOptions({"--help"}, error);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
  EXPECT_NE(cli::HelpText().find("--range START-END"), std::string::npos);
}

// 997 listed entries plus 3 of the ten folder files reach the list's cap of 1000, so 7 files are
// left out.
constexpr int kFilled = 997;

// Members are built in declaration order. So `err` exists before `dialogs` keeps a reference to
// it, and the comma expression installs `dialogs` in the fixture before `f` binds to the form.
struct Cli : ::testing::Test {
  testing::FormFixture fx;
  std::ostringstream out, err;
  cli::CliDialogs dialogs{err};
  MainForm& f = (fx.useDialogs(dialogs), *fx.form);
  void SetUp() override {
    ASSERT_TRUE(fx.start());
    // A large step makes the fake conversions finish in few advances; ProgressLinesWhileConverting
    // lowers it so that Timer1 gets to tick.
    fx.world.step = 2;
  }
  // Parses the arguments and drives the batch through the form. It returns the exit status: 0 when
  // every source converted, 1 when any was refused or failed.
  int run(std::vector<std::string> args) {
    std::string error;
    auto o = ParseOptions(args, error);
    EXPECT_TRUE(o) << error;
    return cli::Convert(f, dialogs, *o, cli::Console{out, err, false});
  }
};

TEST_F(Cli, ManualSettingsRangeAndOutputFolder) {
  std::string a = fx.world.addFile(fx.dir, "a.mp4", {.duration = 60});
  // Neither "new" nor "out" exists yet, so the run has to create the whole chain of folders.
  std::string outDir = (fx.dir / "new" / "out").string();
  int status = run({a, "--out", outDir, "--type", "anime", "--compression", "normal", "--quality", "low",
                    "--contrast", "60", "--width", "24", "--sound", "11mono", "--channel", "right", "--range",
                    "10-20", "--limit", "8"});
  EXPECT_EQ(status, 0) << err.str();
  // The manual settings land in the first row of the table, each named value turned into the
  // column's index.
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
  // The limit is given in megabytes and stored in bytes: 8 << 20 = 8,388,608.
  EXPECT_EQ(f.limitSize, 8 << 20);
  ASSERT_EQ(fx.world.runs.size(), 1u);
  // The first movie in a fresh output folder is numbered 00000.
  EXPECT_EQ(fx.world.runs[0].movie, outDir + "/M00000.qvf");
  EXPECT_EQ(fx.world.runs[0].start, 10);
  EXPECT_EQ(fx.world.runs[0].stop, 20);
  // The manual choices are also written to the settings.
  EXPECT_EQ(fx.settings.get("SaveMovie/Mode"), "0");
  EXPECT_EQ(fx.settings.get("SaveMusic/Channel"), "1");
  // The movie's full path and the sound file's bare name are printed on one line, separated by two
  // spaces.
  EXPECT_NE(out.str().find(outDir + "/M00000.qvf  M00000.qaf"), std::string::npos) << out.str();
}

// A folder source expands to its video files in name order, whatever order they were created in;
// notes.txt is not listed. c.mpg is listed but cannot be encoded, which makes the status 1 while
// a.mkv and b.avi still convert.
TEST_F(Cli, FolderSourcesInNameOrderAndAFailureGivesStatusOne) {
  fs::create_directories(fx.dir / "in");
  fx.world.addFile(fx.dir / "in", "b.avi", {.duration = 4});
  fx.world.addFile(fx.dir / "in", "a.mkv", {.duration = 4});
  fx.world.addFile(fx.dir / "in", "c.mpg", {.duration = 4, .encodable = false});
  fx.world.addFile(fx.dir / "in", "notes.txt");
  int status = run({(fx.dir / "in").string(), "--out", (fx.dir / "out").string(), "--preset", "standard"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"a.mkv", "b.avi", "c.mpg"}));
  // Only two runs are recorded, so the unencodable c.mpg adds none.
  ASSERT_EQ(fx.world.runs.size(), 2u);
  EXPECT_NE(err.str().find("failed: " + (fx.dir / "in" / "c.mpg").string()), std::string::npos) << err.str();
  // `--preset standard` is shown on the form as well as in the table's preset column.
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
  // Each progress line names the position in the batch and the source, then the elapsed and total
  // time; 20 s shows as 00:20.
  EXPECT_NE(out.str().find("[1/1] a.avi: "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("/00:20 "), std::string::npos) << out.str();
}

// What cannot be read is named with the reason and never opened: a named
// pipe or a device would block the batch.
TEST_F(Cli, SourcesThatCannotBeReadAreNamedAndSkipped) {
  std::string good = fx.world.addFile(fx.dir, "good.avi", {.duration = 4});
  std::string fifo = (fx.dir / "pipe.avi").string();
  // A real named pipe on disk. Opening it for reading would wait for a writer and hang the batch.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path, says;
  } cases[] = {
      {(fx.dir / "missing.avi").string(), ": no such file"},
      {fifo, ": not a regular file (a named pipe, device or socket); skipped"},
      {"/dev/zero", ": not a regular file (a named pipe, device or socket); skipped"},
  };
  std::vector<std::string> args = {good, "--out", (fx.dir / "out").string()};
  for (const Case& c : cases) args.push_back(c.path);
  int status = run(args);
  EXPECT_EQ(status, 1);
  // Each path must appear followed directly by the reason for its case.
  for (const Case& c : cases) EXPECT_NE(err.str().find(c.path + c.says), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find(msg::kCheckFailedSourcePost), std::string::npos) << "not called \"not a video file\"";
  ASSERT_EQ(fx.world.runs.size(), 1u);
  // Only the readable source reaches a run; the three others add nothing but their messages.
  EXPECT_EQ(fx.world.runs[0].source, good);
}

TEST_F(Cli, AFullListNamesWhatWasLeftOutOnce) {
  // The list already holds 997 sources; the batch is cancelled at once.
  for (int i = 0; i < kFilled; ++i) f.AddMp3("x" + std::to_string(i) + ".avi", fx.world.addFile(fx.dir, "x.avi"));
  fs::create_directories(fx.dir / "in");
  for (int i = 0; i < 10; ++i) fx.world.addFile(fx.dir / "in", "v" + std::to_string(i) + ".avi", {.duration = 4});
  // Cancels on the first advance, so the ten admitted sources do not all have to convert; the
  // cancellation also contributes to the status of 1.
  fx.world.onAdvance = [&](const std::string&, double) { f.cmdCancel.click(); };
  int status = run({(fx.dir / "in").string(), "--out", (fx.dir / "out").string()});
  EXPECT_EQ(status, 1);
  // 997 existing entries plus v0, v1 and v2 make 1000.
  EXPECT_EQ(f.Listmp3.count(), 1000);
  std::string e = err.str();
  // The left-out files are named in name order, at most five of them (v3 to v7), with the rest
  // (v8, v9) only counted.
  EXPECT_NE(e.find("7 file(s) left out: the source list holds at most 1000 files: v3.avi, v4.avi, v5.avi, v6.avi, "
                   "v7.avi, 2 more"),
            std::string::npos)
      << e;
  // The model's own list-full message must not appear as well, so the shortage is reported only
  // once.
  EXPECT_EQ(e.find(msg::kListFull), std::string::npos);
}

TEST_F(Cli, ASourceWithoutSoundIsSaidOnceAndIsNoFailure) {
  std::string a = fx.world.addFile(fx.dir, "silent.avi", {.duration = 30, .audio = false});
  f.HScroll1.setValue(4);  // three parts, none with sound
  // At this byte rate the 30 s movie is split into several parts, which the check for more than
  // one run confirms.
  fx.world.media[a].movieBytesPerSecond = 300000;
  int status = run({a, "--out", (fx.dir / "out").string()});
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_GT(fx.world.runs.size(), 1u);
  std::string e = err.str(), line = a + ": no sound track; its movie has no sound file";
  EXPECT_NE(e.find(line), std::string::npos) << e;
  // find and rfind agree only when the line occurs exactly once, not once per part.
  EXPECT_EQ(e.find(line), e.rfind(line)) << e;
  EXPECT_EQ(e.find(msg::kMissingSound), std::string::npos) << e;
}

// One run speaks one language: English unless the locale asks for Japanese,
// the model's Japanese boxes included.
TEST_F(Cli, OneLanguagePerRun) {
  std::string bad = fx.world.addFile(fx.dir, "bad.avi", {.duration = 4, .encodable = false});
  std::string silent = fx.world.addFile(fx.dir, "silent.avi", {.duration = 4, .audio = false});
  struct Case {
    i18n::Language lang;
    std::vector<std::string> expected;
  } cases[] = {
      {i18n::Language::English,
       {"plumtree-cli: error: The file '" + bad + "' that the encode driver uses cannot be loaded.",
        (fx.dir / "missing.avi").string() + ": no such file", "Finished with errors: 1 movie file(s) in"}},
      {i18n::Language::Japanese,
       {"plumtree-cli: エラーが発生しています: " + std::string(msg::kEncodeFailedPre) + bad,
        (fx.dir / "missing.avi").string() + ": ファイルがありません", "エラーありで終了: ",
        silent + ": 音声トラックがありません", "失敗: " + bad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang == i18n::Language::English ? "English" : "Japanese");
    // Emptying both streams means each language is judged only on its own run's output.
    out.str("");
    err.str("");
    // Clearing the runs and both lists lets the second language start from an empty batch.
    fx.world.runs.clear();
    f.Listmp3.clear();
    f.Listmp3dir.clear();
    cli::UseLanguage(c.lang);
    int status = run({bad, silent, (fx.dir / "missing.avi").string(), "--out", (fx.dir / "out").string()});
    // English is restored straight after the run, so the checks below and all later tests run in
    // English.
    cli::UseLanguage(i18n::Language::English);
    EXPECT_EQ(status, 1);
    std::string all = out.str() + err.str();
    for (const std::string& e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << e << "\n" << all;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      // Any byte of 0x80 or above counts as Japanese; an English line must be pure ASCII, and a
      // Japanese line must contain at least one such byte.
      bool japanese = std::any_of(line.begin(), line.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
      // Lines that list the files written are names alone.
      if (line.rfind("  ", 0) == 0) continue;
      EXPECT_EQ(japanese, c.lang == i18n::Language::Japanese) << line;
    }
  }
}

// In Japanese, each known reason is rewritten around its paths, while the system error text after
// the colon stays as it is. In English, the reason comes back unchanged.
TEST(CliTexts, ReasonsOfTheModelInJapanese) {
  struct Case {
    std::string english, japanese;
  } cases[] = {
      {"cannot create /o/M00001.qvf: No such file or directory",
       "ファイルを作成できません: /o/M00001.qvf: No such file or directory"},
      {"will not replace /o/M0000001.qaf: File exists", "既にあるファイルは置き換えません: /o/M0000001.qaf: File exists"},
      {"the conversion of /s/a.avi into /o/M00000.qvf could not start: Permission denied",
       "/s/a.avi から /o/M00000.qvf への変換を開始できません: Permission denied"},
      {"the conversion of /s/a.avi broke off while streaming", "/s/a.avi の変換が途中で止まりました"},
  };
  cli::UseLanguage(i18n::Language::Japanese);
  for (const Case& c : cases) EXPECT_EQ(cli::ReasonText(c.english), c.japanese);
  cli::UseLanguage(i18n::Language::English);
  for (const Case& c : cases) EXPECT_EQ(cli::ReasonText(c.english), c.english);
}

// Every model message, including those assembled around a file name, must have an all-ASCII
// English form. In Japanese mode each one passes through unchanged.
TEST(CliTexts, EveryModelMessageHasItsEnglish) {
  const std::string name = "/v/a.avi";
  const std::string texts[] = {
      msg::kErrorTitle, msg::kErrorTitleSound, msg::kNoSoundDevice, msg::kNoBrisca, msg::kNoMusicDecoder,
      msg::kNoTavoSource, msg::kNoTavoSplitter, msg::kNoTavoDecoder, msg::kNoTavoEncoder, msg::kNoDirectX,
      msg::kListFull, msg::kMissingSound, msg::kUnsupported, msg::kStartAfterEnd, msg::kEndBeforeStart,
      msg::kWrongListSourcePre + name + msg::kWrongListSourcePost,
      msg::kCheckFailedSourcePre + name + msg::kCheckFailedSourcePost,
      msg::kWrongListMoviePre + name + msg::kWrongListMoviePost,
      msg::kCheckFailedMoviePre + name + msg::kCheckFailedMoviePost,
      msg::kEncodeFailedPre + name + msg::kEncodeFailedPost,
      msg::kStreamFailedPre + name + msg::kStreamFailedPost,
      msg::kBatchFailedPre + std::string("cannot create /o/M00000.qvf: No space left on device"),
  };
  for (const std::string& t : texts) {
    std::string english = cli::ModelText(t);
    EXPECT_TRUE(std::none_of(english.begin(), english.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << t << " -> " << english;
    // A message built around the file name must keep that name in its English form.
    if (t.find(name) != std::string::npos) EXPECT_NE(english.find(name), std::string::npos) << english;
  }
  cli::UseLanguage(i18n::Language::Japanese);
  for (const std::string& t : texts) EXPECT_EQ(cli::ModelText(t), t);
  cli::UseLanguage(i18n::Language::English);
}

}  // namespace
}  // namespace plumtree::app
