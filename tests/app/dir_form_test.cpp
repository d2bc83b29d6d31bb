// The output folder dialog: places, opening folders, 確定 and キャンセル, and
// new folders that must stay inside the opened folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/dir_form.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

namespace fs = std::filesystem;
using testing::FormFixture;
using testing::MemoryFolders;
using testing::RecordingDialogs;

// A mount table in the kernel's line format: pseudo and system mounts mixed with user volumes, a
// last line that repeats the USB line, and a USB mount point whose space is written as the escape
// \040.
const char* kMounts =
    "sysfs /sys sysfs rw 0 0\n"
    "/dev/sda1 / ext4 rw 0 0\n"
    "/dev/sda2 /boot/efi vfat rw 0 0\n"
    "/dev/sdb1 /media/user/MY\\040USB vfat rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n"
    "server:/share /mnt/share nfs rw 0 0\n"
    "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
    "tmpfs /run/user/1000 tmpfs rw 0 0\n"
    "/dev/sdb1 /media/user/MY\\040USB vfat rw 0 0\n";

TEST(DirForm, VolumesOfTheMountTable) {
  // The expected list shows which lines become places: the escape turns back into a space, the
  // repeated line gives one entry, and the root, /boot/efi, sysfs, the read-only snap mount and
  // tmpfs give none.
  EXPECT_EQ(VolumePlaces(kMounts), (std::vector<std::string>{"/media/user/MY USB", "/data", "/mnt/share"}));
  EXPECT_TRUE(VolumePlaces("").empty());
}

// Each test gets an in-memory tree with the output folder, its two children, /data and the USB
// mount point; /mnt/share has no folder here, so it is not readable.
struct Dir : ::testing::Test {
  MemoryFolders folders;
  RecordingDialogs dialogs;
  std::string output = "/home/user/out";
  void SetUp() override {
    folders.mounts = kMounts;
    // std::set orders these whatever order they are written in, so subfolders of the output folder
    // come back as a, then b.
    folders.folders.insert({"/home/user/out", "/home/user/out/b", "/home/user/out/a", "/data", "/media",
                            "/media/user", "/media/user/MY USB"});
    folders.unreadable.insert("/media/user/MY USB");
  }
};

TEST_F(Dir, LoadOpensTheOutputFolderInItsPlace) {
  DirForm form(folders, dialogs, output);
  form.Form_Load();
  EXPECT_EQ(form.Caption.caption(), "現在の出力フォルダ");
  EXPECT_EQ(form.Command1.caption(), "確定");
  EXPECT_EQ(form.Command1.tooltip(), "現在の出力フォルダ");
  EXPECT_EQ(form.Command2.caption(), "キャンセル");
  EXPECT_EQ(form.Command3.caption(), "新規...");
  EXPECT_EQ(form.Drive1.items(),
            (std::vector<std::string>{"/", "/home/user", "/media/user/MY USB", "/data", "/mnt/share"}));
  // Index 1, the home place, is chosen even though the root also contains the output folder.
  EXPECT_EQ(form.Drive1.listIndex(), 1);
  EXPECT_EQ(form.Dir1.path(), "/home/user/out");
  // The list runs from the root down to the opened folder, then the opened folder's children;
  // openedIndex 3 marks "out".
  EXPECT_EQ(form.Dir1.items(), (std::vector<std::string>{"/", "home", "user", "out", "a", "b"}));
  EXPECT_EQ(form.Dir1.openedIndex(), 3);
  EXPECT_EQ(form.Dir1.itemPaths()[4], "/home/user/out/a");
  EXPECT_TRUE(dialogs.messages.empty());

  // A trailing slash or a "." step names the same folder.
  std::string slash = "/home/user/./out/";
  DirForm again(folders, dialogs, slash);
  again.Form_Load();
  EXPECT_EQ(again.Dir1.path(), "/home/user/out");
}

TEST_F(Dir, MissingOutputFolderFallsBackToHomeWithTheLoadMessage) {
  std::string gone = "/home/user/gone";
  DirForm form(folders, dialogs, gone);
  form.Form_Load();
  // A missing output folder gives exactly one message, and the home folder opens instead.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "ドライバーをロードできません。");
  EXPECT_EQ(dialogs.messages[0].title, "ファイルオープンエラー");
  EXPECT_EQ(form.Dir1.path(), "/home/user");
  EXPECT_EQ(gone, "/home/user/gone");  // only 確定 changes it
}

TEST_F(Dir, UnreadablePlaceReturnsToTheLastGoodFolder) {
  DirForm form(folders, dialogs, output);
  form.Form_Load();
  // The places here are 0 root, 1 home, 2 the stick, 3 /data and 4 /mnt/share.
  form.Drive1.setListIndex(3);  // /data
  EXPECT_EQ(form.Dir1.path(), "/data");
  form.Dir1.open(0);  // double click on the root
  EXPECT_EQ(form.Dir1.path(), "/");
  EXPECT_EQ(form.Drive1.listIndex(), 0);
  form.Drive1.setListIndex(2);  // the unreadable stick
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].title, "ファイルオープンエラー");
  EXPECT_EQ(form.Dir1.path(), "/");
  EXPECT_EQ(form.Drive1.listIndex(), 0);
  // An unreadable folder opened from the list: the same message, nothing moves.
  folders.unreadable.insert("/data");
  // At the root the list is "/", then data, home and media in set order, so index 1 is /data,
  // which was made unreadable only after it was listed.
  form.Dir1.open(1);  // "data" below the root
  EXPECT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(form.Dir1.path(), "/");
}

// Each row gives the typed name, whether the folder must be created and opened, and whether the
// error box must appear. An empty answer, which is what the input box returns when no answer is
// left, does nothing and says nothing. A name that already exists fails, and names with a
// separator or a dot step are refused.
TEST_F(Dir, NewFolderNames) {
  struct Case {
    const char* name;
    bool created;
    bool message;
  } cases[] = {
      {"", false, false},   {"x", true, false},     {"a", false, true},     {"../x", false, true},
      {"a/b", false, true}, {".", false, true},     {"..", false, true},    {"/tmp", false, true},
      {"x y", true, false}, {"日本語", true, false},
  };
  for (const Case& c : cases) {
    // Each row gets its own copy of the folders and its own recorder, so one row's creations and
    // messages never reach the next.
    MemoryFolders fs = folders;
    RecordingDialogs d;
    std::string out = output;
    DirForm form(fs, d, out);
    form.Form_Load();
    d.inputAnswers = {c.name};
    form.Command3.click();
    ASSERT_EQ(d.inputRequests.size(), 1u) << c.name;
    EXPECT_EQ(d.inputRequests[0].title, "新しいフォルダの作成");
    EXPECT_EQ(d.inputRequests[0].text, "現在のフォルダ\n\n/home/user/out\n\nフォルダ名を入力してください。");
    std::string made = "/home/user/out/" + std::string(c.name);
    EXPECT_EQ(form.Dir1.path(), c.created ? made : "/home/user/out") << c.name;
    // The && limits this check to created rows: for "a", which already exists, count alone would
    // be 1 and the row would fail.
    EXPECT_EQ(fs.folders.count(made) && c.created, c.created) << c.name;
    ASSERT_EQ(d.messages.size(), c.message ? 1u : 0u) << c.name;
    if (c.message) {
      EXPECT_EQ(d.messages[0].text, "フォルダを作成できません。");
      EXPECT_EQ(d.messages[0].title, "フォルダ作成エラー");
    }
    // Nothing is ever asked to be made outside the opened folder.
    for (const std::string& p : fs.created) EXPECT_EQ(fs::path(p).parent_path(), "/home/user/out") << c.name;
    EXPECT_EQ(out, output);
  }
  // A NUL inside the answer is refused as well.
  MemoryFolders fs = folders;
  RecordingDialogs d;
  std::string out = output;
  DirForm form(fs, d, out);
  form.Form_Load();
  // A three-byte string with a NUL in the middle; it is refused before any create request is made.
  d.inputAnswers = {std::string("x\0y", 3)};
  form.Command3.click();
  EXPECT_TRUE(fs.created.empty());
  EXPECT_EQ(d.messages.size(), 1u);
}

TEST_F(Dir, RootGetsNoDoubledSlash) {
  std::string root = "/";
  DirForm form(folders, dialogs, root);
  form.Form_Load();
  dialogs.inputAnswers = {"new"};
  form.Command3.click();
  EXPECT_EQ(folders.created, (std::vector<std::string>{"/new"}));
  EXPECT_EQ(form.Dir1.path(), "/new");
  EXPECT_EQ(form.Dir1.items(), (std::vector<std::string>{"/", "new"}));
}

TEST(DirFormOnDisk, NewFolderStaysInsideTheOpenedFolder) {
  // The process id keeps parallel runs out of each other's folder, and remove_all clears anything
  // an earlier run left behind.
  fs::path base = fs::temp_directory_path() / ("plumtree-dir-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "open" / "existing");
  DiskFolderSystem disk;
  RecordingDialogs d;
  std::string out = (base / "open").string();
  DirForm form(disk, d, out);
  form.Form_Load();
  EXPECT_EQ(form.Dir1.items().back(), "existing");
  d.inputAnswers = {"../x", "a/b", "existing", "x"};
  for (int i = 0; i < 4; ++i) {
    // Before each click the opened folder goes back to "open": while still there, its own entry is
    // reopened; once a new folder has been opened, its parent is the entry just above it.
    form.Dir1.open(form.Dir1.openedIndex() - (form.Dir1.path() == out ? 0 : 1));  // back to "open"
    form.Command3.click();
  }
  EXPECT_FALSE(fs::exists(base / "x"));
  EXPECT_FALSE(fs::exists(base / "open" / "a"));
  EXPECT_TRUE(fs::is_directory(base / "open" / "x"));
  // Three messages: one for each of the two refused names, and one for "existing".
  EXPECT_EQ(d.messages.size(), 3u);
  EXPECT_EQ(form.Dir1.path(), (base / "open" / "x").string());
  fs::remove_all(base);
}

TEST(DirFormOnMainForm, ConfirmTakesTheOpenedFolderAndCancelKeepsIt) {
  FormFixture fx;
  ASSERT_TRUE(fx.start());
  MainForm& f = *fx.form;
  fs::create_directories(fx.dir / "out" / "a");
  fs::create_directories(fx.dir / "other");
  const std::string out = (fx.dir / "out").string(), other = (fx.dir / "other").string();
  f.saveDir = out;
  f.Label1.setCaption(f.saveDir);

  // キャンセル after moving around, and closing the window, keep the folder.
  fx.dialogs.onFolder = [&](DirForm& d) {
    d.openFolder(other);
    d.Command2.click();
  };
  f.Command1.click();
  fx.dialogs.onFolder = [&](DirForm& d) { d.openFolder(other); };
  f.Command1.click();
  EXPECT_EQ(fx.dialogs.folderShown, 2);
  EXPECT_EQ(f.saveDir, out);
  EXPECT_EQ(f.Label1.caption(), out);

  // 確定 takes the opened folder, not the highlighted entry.
  fx.dialogs.onFolder = [&](DirForm& d) {
    ASSERT_EQ(d.Dir1.items().back(), "a");
    // The entry after the opened one is its only child, "a". Then the highlight moves to the root
    // without opening it, and 確定 must still take out/a.
    d.Dir1.open(d.Dir1.openedIndex() + 1);
    d.Dir1.setListIndex(0);
    d.Command1.click();
  };
  f.Command1.click();
  EXPECT_EQ(f.saveDir, out + "/a");
  EXPECT_EQ(f.Label1.caption(), out + "/a");
}

}  // namespace
}  // namespace plumtree::app
