/*
 * Tests the Windows-style system layer: private profile files read and written by section and key,
 * the settings folder they live in by default, the per-thread last-error value and its errno
 * mapping, and tick counts. Each profile test owns a ScratchConfig, so a bare file name resolves
 * inside its scratch settings folder, while a path with a folder is used as given. Read wraps
 * GetPrivateProfileStringA so cases can compare strings and still see the returned count.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media/system/last_error.h"
#include "media/system/private_profile.h"
#include "media/system/settings_folder.h"
#include "media/system/tick_count.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

using testsupport::ReadText;
using testsupport::ScratchConfig;
using testsupport::WriteText;

namespace {

std::string Read(const char* section, const char* key, const char* def, DWORD size = 256,
                 const char* file = "Lumetta.ini", DWORD* count = nullptr) {
    // The eight '#' bytes past size expose any write beyond the buffer the callee was given; the
    // result is cut at the first NUL.
    std::string buf(size + 8, '#');
    DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file);
    if (count) *count = n;
    return std::string(buf.c_str());
}

TEST(PrivateProfile, ReadsValuesCaseInsensitivelyWithDefaults) {
    ScratchConfig cfg;
    // Covers CRLF lines, a comment line, spaces around keys and values, a quoted value, an empty
    // value, a line without '=', a padded section name and a last line with no line end.
    WriteText(cfg.settings() / "Lumetta.ini",
              "; comment=ignored\r\n"
              "[SaveMovie]\r\n"
              "FileName=/tmp/a b.qvf\r\n"
              "  Contrast  =  90  \r\n"
              "Quoted=\"  padded  \"\r\n"
              "Empty=\r\n"
              "noequals\r\n"
              "[ savemusic ]\r\n"
              "Volume=2\r\n"
              "Contrast=11");
    // Keys and section names match regardless of case; spaces around keys, values and section
    // names are dropped; quotes are stripped but the spaces inside them kept; an empty value
    // returns "" rather than the default; a null default reads as "".
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* want;
    } cases[] = {
        {"SaveMovie", "FileName", "x", "/tmp/a b.qvf"},
        {"SAVEMOVIE", "contrast", "x", "90"},
        {"SaveMovie", "Quoted", "x", "  padded  "},
        {"SaveMovie", "Empty", "x", ""},
        {"SaveMovie", "Volume", "d", "d"},     // key of another section
        {"SaveMusic", "VOLUME", "d", "2"},
        {"SaveMusic", "Contrast", "d", "11"},  // last line without line end
        {"Other", "Volume", "def", "def"},
        {"SaveMovie", "Missing", nullptr, ""},
        {"SaveMovie", "noequals", "d", "d"},
        {"SaveMovie", "; comment", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Read(c.section, c.key, c.def), c.want);
    }
}

TEST(PrivateProfile, MissingFileGivesDefaultAndSetsLastError) {
    ScratchConfig cfg;
    DWORD n = 0;
    // The default is copied out and its length returned: "C:\temp.qvf" has 11 characters.
    EXPECT_EQ(Read("SaveMovie", "FileName", "C:\\temp.qvf", 256, "Lumetta.ini", &n), "C:\\temp.qvf");
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The ScratchConfig constructor does not create cfg.settings(), so its absence proves the read
    // created nothing.
    EXPECT_FALSE(std::filesystem::exists(cfg.settings())) << "a read must not create the folder";
    // The integer reader falls back to its default too.
    EXPECT_EQ(GetPrivateProfileIntA("SaveMovie", "Contrast", 75, "Lumetta.ini"), 75u);
}

TEST(PrivateProfile, CutsTextToTheBufferSize) {
    ScratchConfig cfg;
    WriteText(cfg.settings() / "Lumetta.ini", "[s]\nk=0123456789\n");
    struct Case {
        DWORD size;
        const char* want;
        DWORD count;
    } cases[] = {{256, "0123456789", 10}, {11, "0123456789", 10}, {10, "012345678", 9}, {1, "", 0}};
    // Size 11 holds all ten digits and the NUL, 10 keeps nine digits, and 1 leaves only the NUL;
    // the count never includes the terminator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        DWORD n = 99;
        EXPECT_EQ(Read("s", "k", "", c.size, "Lumetta.ini", &n), c.want);
        EXPECT_EQ(n, c.count);
    }
    // A default longer than the buffer is cut the same way.
    EXPECT_EQ(Read("s", "none", "abcdef", 4), "abc");
    // Size 0 writes nothing at all.
    char guard[2] = {'#', '#'};
    // With size 0 not even a NUL is written, and the count is 0.
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", guard, 0, "Lumetta.ini"), 0u);
    EXPECT_EQ(guard[0], '#');
}

TEST(PrivateProfile, ListsSectionsAndKeys) {
    ScratchConfig cfg;
    WriteText(cfg.settings() / "x.ini", "[A]\nk1=1\nk2=2\n[B]\n");
    char buf[64];
    // A null key lists the section's keys, each NUL-terminated, with one more NUL at the end; the
    // count covers all but that last NUL, so "k1\0k2\0" gives 5.
    DWORD n = GetPrivateProfileStringA("a", nullptr, "", buf, sizeof buf, "x.ini");
    EXPECT_EQ(std::string(buf, n + 1), std::string("k1\0k2", 6));
    EXPECT_EQ(buf[n + 1], '\0');
    // A null section lists section names the same way, including B, which has no keys: "A\0B\0"
    // gives 3.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "x.ini");
    EXPECT_EQ(std::string(buf, n + 1), std::string("A\0B", 4));
}

TEST(PrivateProfile, IntReadsLeadingDecimalDigits) {
    ScratchConfig cfg;
    WriteText(cfg.settings() / "Lumetta.ini", "[s]\na=268435456\nb=-5\nc=12abc\nd=abc\ne=\n");
    // Only leading decimal digits are read: "12abc" gives 12, while text without digits and an
    // empty value give 0 rather than the default.
    EXPECT_EQ(GetPrivateProfileIntA("s", "a", 1, "Lumetta.ini"), 268435456u);
    // A negative value comes back in the unsigned result and reads as -5 once cast to int.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("s", "b", 1, "Lumetta.ini")), -5);
    EXPECT_EQ(GetPrivateProfileIntA("s", "c", 1, "Lumetta.ini"), 12u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "d", 1, "Lumetta.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "e", 1, "Lumetta.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "zz", 7, "Lumetta.ini"), 7u);
}

TEST(PrivateProfile, WriteCreatesFolderFileAndSection) {
    ScratchConfig cfg;
    // Writing to a missing file creates the settings folder and the file; a new key goes to the
    // end of its section and a new section to the end of the file, each line ending in '\n'.
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMovie", "Mode", "3", "Lumetta.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMusic", "Volume", "1", "Lumetta.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMovie", "FileName", "/h/M00001.qvf", "Lumetta.ini"));
    EXPECT_EQ(ReadText(cfg.settings() / "Lumetta.ini"),
              "[SaveMovie]\nMode=3\nFileName=/h/M00001.qvf\n[SaveMusic]\nVolume=1\n");
    EXPECT_EQ(Read("savemovie", "filename", ""), "/h/M00001.qvf");
}

TEST(PrivateProfile, WriteReplacesInPlaceAndKeepsOtherLines) {
    ScratchConfig cfg;
    const std::string before =
        "; kept comment\r\n"
        "[SaveMovie]\r\n"
        "CONTRAST = 90\r\n"
        "odd line\r\n"
        "Brightness=80\r\n"
        "\r\n"
        "[SaveMusic]\r\n"
        "Volume=0";
    WriteText(cfg.settings() / "Lumetta.ini", before);
    // The existing key is found regardless of case, and its line is rewritten with the caller's
    // spelling and no spaces around '='.
    ASSERT_TRUE(WritePrivateProfileStringA("savemovie", "Contrast", "55", "Lumetta.ini"));
    // A new key goes after the section's last non-blank line, ahead of the blank line before the
    // next section, and takes the file's CRLF line ends.
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMovie", "Scale", "2", "Lumetta.ini"));
    // The last line, which had no line end, gets one when a line is added after it.
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMusic", "Channel", "1", "Lumetta.ini"));
    EXPECT_EQ(ReadText(cfg.settings() / "Lumetta.ini"),
              "; kept comment\r\n"
              "[SaveMovie]\r\n"
              "Contrast=55\r\n"
              "odd line\r\n"
              "Brightness=80\r\n"
              "Scale=2\r\n"
              "\r\n"
              "[SaveMusic]\r\n"
              "Volume=0\r\n"
              "Channel=1\r\n");
}

TEST(PrivateProfile, AByteOrderMarkReadsAsNothingAndStays) {
    ScratchConfig cfg;
    WriteText(cfg.settings() / "Lumetta.ini", "\xEF\xBB\xBF[SaveMovie]\r\nFileDefault=00041\r\n");
    // A byte order mark at the start of the file is skipped on reading and written back unchanged.
    EXPECT_EQ(Read("SaveMovie", "FileDefault", "00000"), "00041");
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMovie", "FileDefault", "00042", "Lumetta.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("SaveMusic", "Volume", "1", "Lumetta.ini"));
    EXPECT_EQ(ReadText(cfg.settings() / "Lumetta.ini"),
              "\xEF\xBB\xBF[SaveMovie]\r\nFileDefault=00042\r\n[SaveMusic]\r\nVolume=1\r\n");
    // Only at the very start: elsewhere the bytes are part of the text.
    WriteText(cfg.settings() / "b.ini", "[s]\n\xEF\xBB\xBFk=1\n");
    // Past the start of the file those bytes belong to the key, so "k" is not found.
    EXPECT_EQ(Read("s", "k", "none", 256, "b.ini"), "none");
}

TEST(PrivateProfile, WriteFailureIsReported) {
    ScratchConfig cfg;
    // A settings "folder" that is a file: nothing can be written into it.
    std::string blocked = (cfg.root() / "blocked").string();
    WriteText(blocked, "x");
    std::string path = blocked + "/Lumetta.ini";
    // The write fails and leaves a nonzero last error.
    EXPECT_FALSE(WritePrivateProfileStringA("SaveMovie", "FileName", "/o/M00000.qvf", path.c_str()));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST(PrivateProfile, NullValueDeletesKeyAndNullKeyDeletesSection) {
    ScratchConfig cfg;
    WriteText(cfg.settings() / "a.ini", "[x]\nk=1\nj=2\n[y]\nk=3\n[z]\nq=4\n");
    // A null value removes that key and a null key removes the section header with all its keys;
    // both match regardless of case, and removing a section that is not there still succeeds.
    ASSERT_TRUE(WritePrivateProfileStringA("X", "K", nullptr, "a.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("y", nullptr, nullptr, "a.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("nosuch", nullptr, nullptr, "a.ini"));
    EXPECT_EQ(ReadText(cfg.settings() / "a.ini"), "[x]\nj=2\n[z]\nq=4\n");
    // Deleting from a file that does not exist succeeds and creates nothing.
    ASSERT_TRUE(WritePrivateProfileStringA("x", "k", nullptr, "none.ini"));
    EXPECT_FALSE(std::filesystem::exists(cfg.settings() / "none.ini"));
}

TEST(PrivateProfile, PathsWithAFolderAreUsedAsGiven) {
    ScratchConfig cfg;
    std::string path = (cfg.root() / "elsewhere.ini").string();
    // A path with a folder is written there and not under the settings folder.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", path.c_str()));
    EXPECT_EQ(ReadText(path), "[s]\nk=v\n");
    EXPECT_FALSE(std::filesystem::exists(cfg.settings() / "elsewhere.ini"));

    std::string bad = (cfg.root() / "missing-dir" / "x.ini").string();
    // A missing folder in a given path is not created; the write fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", bad.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PrivateProfile, ConcurrentProcessesSeeWholeFilesAndLoseNoWrites) {
    ScratchConfig cfg;
    // Written before the writers start, so it must read back on every pass.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "fixed", "here", "Lumetta.ini"));
    // Long enough that a partly written file would show up as a cut value.
    const std::string longValue(3000, 'L');
    constexpr int kRounds = 150;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        // Each child alternates short and long values for its own key, then records how many
        // rounds it has finished; _exit leaves without running the parent's exit handlers or test
        // teardown.
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            std::string key = "w" + std::to_string(w);
            for (int i = 0; i < kRounds; ++i) {
                const char* v = (i % 2) ? longValue.c_str() : "short";
                if (!WritePrivateProfileStringA("s", key.c_str(), v, "Lumetta.ini")) _exit(1);
                std::string count = std::to_string(i + 1);
                if (!WritePrivateProfileStringA("count", key.c_str(), count.c_str(), "Lumetta.ini")) _exit(1);
            }
            _exit(0);
        }
    }
    int torn = 0;
    // The parent reads while the children write: a missing fixed key, or a w0 value that is
    // neither whole value, counts as torn. The 4000-byte buffer fits the long value.
    for (int i = 0; i < 400; ++i) {
        if (Read("s", "fixed", "gone") != "here") ++torn;
        std::string v = Read("s", "w0", "short", 4000);
        if (v != "short" && v != longValue) ++torn;
    }
    for (pid_t p : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(torn, 0);
    // Serialised writers: the last value of each is there.
    EXPECT_EQ(GetPrivateProfileIntA("count", "w0", 0, "Lumetta.ini"), static_cast<UINT>(kRounds));
    EXPECT_EQ(GetPrivateProfileIntA("count", "w1", 0, "Lumetta.ini"), static_cast<UINT>(kRounds));
    // No temporary files left behind.
    int files = 0;
    // Only the ini file may remain in the settings folder.
    for (auto& e : std::filesystem::directory_iterator(cfg.settings())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(SettingsFolder, FollowsXdgConfigHomeThenHome) {
    ScratchConfig cfg;
    // ScratchConfig has set XDG_CONFIG_HOME, so the folder is its plumtree subfolder.
    EXPECT_EQ(plumtree::SettingsFolder(), (cfg.root() / "config" / "plumtree").string());
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    // An empty or a relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(plumtree::SettingsFolder(), "/home/someone/.config/plumtree");
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(plumtree::SettingsFolder(), "/home/someone/.config/plumtree");
    // HOME is restored here, and XDG_CONFIG_HOME by the ScratchConfig destructor.
    setenv("HOME", oldHome.c_str(), 1);
}

TEST(LastError, MapsErrnoToWin32Codes) {
    struct Case {
        int err;
        DWORD code;
    } cases[] = {{0, 0},
                 {ENOENT, ERROR_FILE_NOT_FOUND},
                 {ENOTDIR, ERROR_PATH_NOT_FOUND},
                 {EACCES, ERROR_ACCESS_DENIED},
                 {ENOSPC, ERROR_DISK_FULL},
                 {EEXIST, ERROR_FILE_EXISTS},
                 {EBADF, ERROR_INVALID_HANDLE},
                 {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
                 {EXDEV, ERROR_GEN_FAILURE}};
    // ENOTDIR maps to the path code rather than the file code, and 0 maps to 0.
    for (const auto& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << c.err;
    errno = EROFS;
    // SetLastErrorFromErrno stores the mapped code and returns it.
    EXPECT_EQ(SetLastErrorFromErrno(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    DWORD seen = 1;
    // A new thread starts with 0, and its SetLastError does not reach the main thread.
    std::thread([&] { seen = GetLastError(); SetLastError(8); }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(TickCount, AdvancesInMilliseconds) {
    ULONGLONG a = GetTickCount64();
    usleep(30000);
    ULONGLONG b = GetTickCount64();
    // After a 30 ms sleep the 64-bit count has moved by at least 30.
    EXPECT_GE(b - a, 30u);
    // GetTickCount is the 32-bit count; subtracting as DWORD keeps the difference small even if
    // the low 32 bits wrapped between the two reads.
    EXPECT_LT(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(a)), 5000u);
}

}  // namespace
