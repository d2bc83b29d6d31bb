// Source and movie lists: insertion after the selection with rows moving,
// deletion, the messages of the add operations, drops and selection loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/model/messages.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

using testing::FormFixture;

// Tests of the source list (Listmp3, with its full-path counterpart Listmp3dir), the movie list
// (Listqvf) and the filter inspection lists, all driven through a started MainForm. Source files
// exist as entries registered in fx.world (file() adds one, and erasing an entry makes its check
// fail), while movie files are written to fx.dir. Selections are handed over as selectionText and
// selectionTitle before AddSourceFiles or AddMovieFiles runs. joinNul builds the multi-selection
// form of selectionText: the folder first, then each name, joined by single NUL characters with
// none trailing, so {"d","a"} gives "d\0a" and an empty vector gives an empty string. Each test
// then checks list items, selection indexes, table rows and the dialog messages the fixture
// records.
std::string joinNul(const std::vector<std::string>& parts) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? std::string(1, '\0') : "") + parts[i];
  return s;
}

// Each test gets its own started form with manual settings on, so the panel values land in new
// rows unchanged.
struct Lists : ::testing::Test {
  FormFixture fx;
  MainForm& f = *fx.form;
  void SetUp() override {
    // An ASSERT inside SetUp stops the test body from running when the form fails to start.
    ASSERT_TRUE(fx.start());
    f.chkover.setValue(1);  // manual: a new source keeps the panel's values
  }
  // Registers a media entry in fx.dir with the given duration in seconds, 30 by default, and
  // returns the full path the add calls take.
  std::string file(const std::string& name, double duration = 30) {
    return fx.world.addFile(fx.dir, name, {.duration = duration});
  }
};

TEST_F(Lists, AddInsertsAfterTheSelectionAndMovesRowsDown) {
  // Rows 0, 1 and 2 now belong to A, B and C.
  for (const char* n : {"A.avi", "B.avi", "C.avi"}) fx.addSource(file(n));
  SettingsTable::Row cRow;
  // Filling each column with 100 plus its index makes every cell distinct, so a row moved whole is
  // easy to tell from one rebuilt.
  for (int c = 0; c < SettingsTable::kColumns; ++c) cRow[c] = 100 + c;
  f.table.row(2) = cRow;
  // With B (index 1) selected, the new file goes in right after it, at index 2.
  f.Listmp3.select(1);
  fx.addSource(file("D.avi", 61.5));
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"A.avi", "B.avi", "D.avi", "C.avi"}));
  EXPECT_EQ(f.Listmp3dir.item(2), (fx.dir / "D.avi").string());
  // The name list and the path list move their selection together onto the new item.
  EXPECT_EQ(f.Listmp3.listIndex(), 2);
  EXPECT_EQ(f.Listmp3dir.listIndex(), 2);
  // C's row was pushed down from 2 to 3 with every column intact.
  EXPECT_EQ(f.table.row(3), cRow);
  EXPECT_EQ(f.table.at(2, kColStart), 0);
  EXPECT_EQ(f.table.at(2, kColEnd), 62);  // 61.5 rounds to even
  // In manual mode the new row copies the panel's current contrast.
  EXPECT_EQ(f.table.at(2, kColContrast), f.HScContrast.value());
  EXPECT_EQ(f.Label6.caption(), (fx.dir / "D.avi").string());
  // The end time of 62 seconds shows as minutes and seconds, 01:02.
  EXPECT_EQ(f.Labelend.caption(), "01:02");
}

// Adding one path twice makes two independent rows, and a panel change after each add goes only to
// the row just added and selected.
TEST_F(Lists, SameFileTwiceGetsTwoRows) {
  std::string a = file("A.avi");
  fx.addSource(a);
  f.HScContrast.setValue(11);
  fx.addSource(a);
  f.HScContrast.setValue(22);
  ASSERT_EQ(f.Listmp3.count(), 2);
  EXPECT_EQ(f.table.at(0, kColContrast), 11);
  EXPECT_EQ(f.table.at(1, kColContrast), 22);
}

TEST_F(Lists, DeletingMovesRowsUpAndSelectsANeighbour) {
  for (const char* n : {"A.avi", "B.avi", "C.avi", "D.avi"}) fx.addSource(file(n));
  // Volume r marks row r, so each row can be followed as rows shift.
  for (int r = 0; r < 4; ++r) f.table.at(r, kColVolume) = r;  // mark each row
  f.Listmp3.select(0);
  // Command2 deletes the selected entry.
  f.Command2.click();
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"B.avi", "C.avi", "D.avi"}));
  // After the first entry is deleted, index 0 stays selected and now holds B.
  EXPECT_EQ(f.Listmp3.listIndex(), 0);
  // Rows moved up by one: row 0 holds B's mark 1 and row 2 holds D's mark 3.
  EXPECT_EQ(f.table.at(0, kColVolume), 1);
  EXPECT_EQ(f.table.at(2, kColVolume), 3);
  f.Listmp3.select(2);
  f.Command2.click();
  // Deleting the last entry (index 2) selects the one before it, index 1, which is C.
  EXPECT_EQ(f.Listmp3.listIndex(), 1);
  EXPECT_EQ(f.Label6.caption(), (fx.dir / "C.avi").string());
  // Two more deletions empty the list.
  f.Command2.click();
  f.Command2.click();
  EXPECT_EQ(f.Listmp3.count(), 0);
  // With no source left, the captions reset, the run and playback buttons are disabled and the
  // graph is released.
  EXPECT_EQ(f.Label6.caption(), "");
  EXPECT_EQ(f.Labelcur.caption(), "00:00");
  for (Button* b : {&f.cmdRun, &f.cmdplay, &f.cmdStop, &f.cmdPause}) EXPECT_FALSE(b->enabled()) << b->name();
  EXPECT_EQ(f.graph, nullptr);
}

// Selecting a row loads its columns into the panel one after another, and the option handlers that
// fire along the way may rewrite columns of that row that have not yet been read.
TEST_F(Lists, SelectingARowRunsHandlersThatRewriteLaterColumns) {
  fx.addSource(file("A.avi"));
  // A: 実写 + ノーマル, 低画質 with picture values set by hand.
  f.Option4.setValue(true);
  f.Option14.setValue(true);
  f.Option7.setValue(true);
  f.HScContrast.setValue(33);
  f.HScBright.setValue(44);
  f.HScSharp.setValue(7);
  f.HScSs.setValue(2);
  // B: アニメ, 標準画質, 普通.
  fx.addSource(file("B.avi"));
  f.Option3.setValue(true);
  f.Option6.setValue(true);
  f.Option16.setValue(true);

  f.Listmp3.select(0);
  // 実写 selects 高圧縮, which A's row then holds before its column is read;
  // 低画質 applies its picture defaults: sharpness and saturation change and
  // overwrite A's hand-set values before they are read, while contrast and
  // brightness (already 90 and 80 on the panel) do not change, so A's own
  // values are read back.
  EXPECT_TRUE(f.Option4.value());
  EXPECT_TRUE(f.Option13.value());
  // The encode-mode column of A was overwritten by the forced high compression before it was read.
  EXPECT_EQ(f.table.at(0, kColEncodeMode), 0);
  EXPECT_TRUE(f.Option7.value());
  EXPECT_EQ(f.HScSharp.value(), 3);
  EXPECT_EQ(f.HScSs.value(), 6);
  EXPECT_EQ(f.HScContrast.value(), 33);
  EXPECT_EQ(f.HScBright.value(), 44);
  EXPECT_EQ(f.table.at(0, kColSharp), 3);
  EXPECT_EQ(f.table.at(0, kColSaturation), 6);
  EXPECT_EQ(f.table.at(0, kColContrast), 33);
}

// Multiple selection adds each readable source and skips failing ones; movie files in the source
// list raise a single warning, named after the first of them.
TEST_F(Lists, MultipleSelectionSkipsFailuresAndWarnsOnceForMovies) {
  std::string folder = fx.dir.string();
  file("a.avi");
  file("d.avi");
  // Without a media entry, d.avi fails its check, and the test expects no message for it.
  fx.world.media.erase((fx.dir / "d.avi").string());  // fails its check
  // The selection text is only read when AddSourceFiles runs, so e.avi, registered on the next
  // line, is found.
  f.selectionText = joinNul({folder, "a.avi", "b.QVF", "c.qvf", "d.avi", "e.avi"});
  file("e.avi");
  f.selectionTitle = "";
  // The result is 1 although two files were added, so it is not a count of files.
  EXPECT_EQ(f.AddSourceFiles(), 1);
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"a.avi", "e.avi"}));
  // b.QVF and c.qvf are both movies, yet only one message is shown, for b.QVF, whose upper-case
  // extension is still recognised.
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(fx.dialogs.messages[0].text, std::string(msg::kWrongListSourcePre) + "b.QVF" + msg::kWrongListSourcePost);
  // The remembered folder is the selection's folder with a slash appended.
  EXPECT_EQ(f.openDir, folder + "/");
  // The selection ends on the last file added, e.e.avi at index 1.
  EXPECT_EQ(f.Listmp3.listIndex(), 1);
}

// When the folder is the root "/", the stored path has a single slash, but the slash is still
// appended to openDir, giving "//".
TEST_F(Lists, MultipleSelectionInTheRootFolder) {
  fx.world.media["/a.avi"] = {};
  f.selectionText = joinNul({"/", "a.avi"});
  f.selectionTitle = "";
  f.AddSourceFiles();
  ASSERT_EQ(f.Listmp3dir.count(), 1);
  EXPECT_EQ(f.Listmp3dir.item(0), "/a.avi");
  EXPECT_EQ(f.openDir, "//");
}

// A single selection puts the full path in selectionText and a non-empty title; each case pairs a
// wrong-list or failed-check message with the list it was added to.
TEST_F(Lists, SingleFileMessages) {
  struct Case {
    std::string path;
    bool movieList;
    std::string message;
  } cases[] = {
      {file("x.qvf"), false, std::string(msg::kWrongListSourcePre) + "x.qvf" + msg::kWrongListSourcePost},
      {(fx.dir / "x.txt").string(), false,
       std::string(msg::kCheckFailedSourcePre) + "x.txt" + msg::kCheckFailedSourcePost},
      {file("y.avi"), true, std::string(msg::kWrongListMoviePre) + "y.avi" + msg::kWrongListMoviePost},
      {(fx.dir / "z.qvf").string(), true,
       std::string(msg::kCheckFailedMoviePre) + "z.qvf" + msg::kCheckFailedMoviePost},
  };
  for (const Case& c : cases) {
    fx.dialogs.messages.clear();
    f.selectionText = c.path;
    f.selectionTitle = "x";
    // A single rejected file makes either add call return 0.
    EXPECT_EQ(c.movieList ? f.AddMovieFiles() : f.AddSourceFiles(), 0);
    ASSERT_FALSE(fx.dialogs.messages.empty()) << c.path;
    EXPECT_EQ(fx.dialogs.messages.back().text, c.message);
    EXPECT_EQ(fx.dialogs.messages.back().title, msg::kErrorTitle);
  }
  // None of the four cases added anything to either list.
  EXPECT_EQ(f.Listmp3.count() + f.Listqvf.count(), 0);
}

TEST_F(Lists, ListFullRefusesEveryFurtherFileWithOneMessage) {
  std::vector<std::string> names{fx.dir.string()};
  // 1002 readable files, two more than the list holds.
  for (int i = 0; i < 1002; ++i) {
    names.push_back("f" + std::to_string(i) + ".avi");
    fx.world.media[(fx.dir / names.back()).string()] = {};
  }
  f.selectionText = joinNul(names);
  f.selectionTitle = "";
  int graphsBefore = fx.world.graphsCreated;
  EXPECT_EQ(f.AddSourceFiles(), 1);
  // The list stops at 1000 entries.
  EXPECT_EQ(f.Listmp3.count(), 1000);
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  // The two files over the limit share one list-full message, not one each.
  EXPECT_EQ(fx.dialogs.messages[0].text, msg::kListFull);
  // The files that fit were checked (rendered), the others refused without
  // opening them; plus the preview of the selection at the end.
  EXPECT_EQ(fx.world.graphsCreated - graphsBefore, 1001);
}

TEST_F(Lists, OpenDialogCancelledChangesNothing) {
  // With no result queued, the open dialog behaves as if cancelled.
  fx.dialogs.nextOpen.reset();
  f.cmdOpen.click();
  ASSERT_EQ(fx.dialogs.openRequests.size(), 1u);
  const auto& r = fx.dialogs.openRequests[0];
  // The filter string uses the pipe-separated pairs of description and pattern.
  EXPECT_EQ(r.filter, "Video(*.avi;*.mpg;*.mpeg;*.asf;*.wmv)|*.avi;*.mpg;*.mpeg;*.asf;*.wmv|All Files (*.*)|*.*");
  EXPECT_EQ(r.defaultExt, "mp3");
  EXPECT_EQ(r.title, "Open File");
  EXPECT_TRUE(fx.dialogs.messages.empty());
  EXPECT_EQ(f.Listmp3.count(), 0);

  // A queued result gives the dialog's path and title.
  fx.dialogs.nextOpen = OpenFileResult{file("a.avi"), "a.avi"};
  f.cmdOpen.click();
  EXPECT_EQ(f.Listmp3.count(), 1);
  EXPECT_EQ(f.playState, 2);  // the preview starts after a successful add
  // While the preview runs, play stays disabled.
  EXPECT_FALSE(f.cmdplay.enabled());
}

// A drop sends videos to the source list and movies to the movie list; the sound file, the folder
// and the missing path end up in neither list and raise no message.
TEST_F(Lists, DropSortsFilesIntoTheirListsAndStartsPreviewOnce) {
  std::string video = file("v.avi");
  std::string movie = (fx.dir / "m.qvf").string();
  // The movie and sound files are written to disk, since they are not media entries.
  std::ofstream(movie) << "q";
  std::ofstream(fx.dir / "m.qaf") << "s";
  f.DropFiles({video, movie, (fx.dir / "m.qaf").string(), fx.dir.string(), (fx.dir / "gone.avi").string()});
  EXPECT_EQ(f.Listmp3.items(), (std::vector<std::string>{"v.avi"}));
  EXPECT_EQ(f.Listqvf.items(), (std::vector<std::string>{"m.qvf"}));
  EXPECT_TRUE(fx.dialogs.messages.empty());
  // The preview is started once for the whole drop.
  EXPECT_EQ(f.playState, 2);
  // The movie list's selection disables conversion and the panel.
  EXPECT_FALSE(f.cmdRun.enabled());
  EXPECT_FALSE(f.HScContrast.enabled());
  // HScroll1 stays enabled while the rest of the panel is disabled.
  EXPECT_TRUE(f.HScroll1.enabled());
}

TEST_F(Lists, MovieWithoutSoundIsAddedAfterItsMessage) {
  std::string movie = (fx.dir / "m.qvf").string();
  std::ofstream(movie) << "q";
  // A maximum set before the add shows whether adding the movie changes Sder.
  f.Sder.setMax(77);
  f.selectionText = movie;
  f.selectionTitle = "m.qvf";
  // The movie is still added and the call returns 1, even though the missing-sound message is
  // shown.
  EXPECT_EQ(f.AddMovieFiles(), 1);
  EXPECT_EQ(f.Listqvf.count(), 1);
  ASSERT_FALSE(fx.dialogs.messages.empty());
  EXPECT_EQ(fx.dialogs.messages[0].text, msg::kMissingSound);
  EXPECT_EQ(f.Sder.max(), 77);
}

// FindVideoRenderer is true when a single listFilters entry contains both words, in any letter
// case; "Video" and "Renderer" spread over two entries are not enough.
TEST(FindVideoRenderer, AnyEntryNamingVideoAndRender) {
  struct Case {
    std::vector<std::string> filters;
    bool found;
  } cases[] = {
      {{"Video Renderer", "z source.avi"}, true},
      {{"a.avi", "AV Decoder", "my VIDEO mixing RENDERER 9"}, true},
      {{"Audio Renderer", "Video Decoder"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case, not started, is enough, since only listFilters is read.
    FormFixture fx;
    for (const auto& n : c.filters) fx.form->listFilters.addItem(n);
    EXPECT_EQ(fx.form->FindVideoRenderer(), c.found);
  }
}

TEST(Inspection, PinInformationTextAndSortedPins) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  std::string src = fx.world.addFile(fx.dir, "a.avi");
  // A new graph gets a source filter directly, and RefreshFilters lists it in listFilters.
  f.NewGraph();
  f.graph->addSourceFilter(src);
  f.RefreshFilters();
  EXPECT_EQ(f.listFilters.item(0), src);  // the only filter: first entry
  // posEncoder is the index of the encoder in the registered-filter list.
  f.listRegFilters.setListIndex(f.posEncoder);
  f.AddSelectedRegFilter();
  for (int i = 0; i < f.listFilters.count(); ++i)
    if (f.listFilters.item(i) == "Tavo Video Encoder") f.listFilters.select(i);
  // The encoder's pins are listed in sorted order, and selecting the filter selects its first pin,
  // XForm In.
  EXPECT_EQ(f.listPins.items(), (std::vector<std::string>{"XForm In", "XForm Out"}));
  // An unconnected pin shows a space, CRLF and its direction.
  EXPECT_EQ(f.txtPinInfo.caption(), " \r\nDirection: Input");
  for (int i = 0; i < f.listFilters.count(); ++i)
    if (f.listFilters.item(i) == src) f.listFilters.select(i);
  f.listPins.select(1);  // "Video"
  // Rendering the source's video pin connects it, so the encoder's input now shows its peer.
  f.cmdRender_Click();
  for (int i = 0; i < f.listFilters.count(); ++i)
    if (f.listFilters.item(i) == "Tavo Video Encoder") f.listFilters.select(i);
  EXPECT_EQ(f.txtPinInfo.caption().substr(0, 16), "Connected to pin");
  // The connected text names the peer filter by its full source path and continues with the media
  // type.
  EXPECT_NE(f.txtPinInfo.caption().find(" on filter: " + src + " \r\nMedia Type: {"), std::string::npos);
}

}  // namespace
}  // namespace plumtree::app
