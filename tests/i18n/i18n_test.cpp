// The window's language: which one the locale picks, and that every Japanese
// text the model can show has an English translation.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "app/i18n/language.h"
#include "app/model/dir_form.h"
#include "app/model/messages.h"
#include "tests/app/fakes.h"

namespace plumtree::i18n {
namespace {

namespace fs = std::filesystem;
namespace msg = app::msg;

// Kana, kanji, CJK punctuation and full-width forms: what an English text
// must not contain.
bool hasJapanese(const QString& s) {
  // Walks UTF-16 code units. 0x3000–0x30FF holds CJK punctuation, hiragana and katakana,
  // 0x4E00–0x9FFF the unified ideographs, and 0xFF00–0xFFEF the half- and full-width forms.
  for (QChar c : s) {
    char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}
// The UTF-8 overload converts to QString first, so multibyte Japanese becomes single code units
// before the range check.
bool hasJapanese(const std::string& s) { return hasJapanese(QString::fromStdString(s)); }

// A printable form of a text for failure messages.
std::string shown(const std::string& s) {
  std::string out;
  // Escapes \n and \r so a multi-line text stays on one line in a failure message.
  for (char c : s) out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

// Saves the locale variables and restores them at the end of a test.
class LocaleEnv {
 public:
  // The order here matches set's parameters, which index this array by position.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  LocaleEnv() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // An optional distinguishes an unset variable from one set to the empty string. The
      // empty-string case below depends on that difference being restored correctly.
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  ~LocaleEnv() {
    // Restores each variable as saved, unsetting those that were absent at construction.
    for (auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  // Only the given variables set; nullptr leaves one unset.
  void set(const char* language, const char* all, const char* messages, const char* lang) {
    const char* values[] = {language, all, messages, lang};
    for (int i = 0; i < 4; ++i) values[i] ? setenv(kNames[i], values[i], 1) : unsetenv(kNames[i]);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The cases expect the first non-empty variable in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG
// to decide. "en_GB:ja" beats LANG=ja_JP, and empty values are skipped so en_AU decides. With
// nothing set, or a locale that is neither English nor Japanese, the window falls back to Japanese
// and the command line to English.
TEST(Language, FirstSetLocaleVariableDecidesBothPrograms) {
  using L = Language;
  struct Case {
    const char *language, *all, *messages, *lang;
    L window, cli;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, L::Japanese, L::English},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", L::English, L::English},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", L::Japanese, L::Japanese},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", L::Japanese, L::English},
      {nullptr, nullptr, nullptr, "C.UTF-8", L::Japanese, L::English},
      {"en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8", L::English, L::English},
      {"ja", nullptr, nullptr, "en_US.UTF-8", L::Japanese, L::Japanese},
      {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8", L::Japanese, L::Japanese},
      {nullptr, nullptr, "en_US.UTF-8", "ja_JP.UTF-8", L::English, L::English},
      {"", "", "", "en_AU.UTF-8", L::English, L::English},  // empty ones are skipped
      {nullptr, nullptr, nullptr, "fr_FR.UTF-8", L::Japanese, L::English},
  };
  // Created once before the loop, so the original environment comes back when the test ends.
  LocaleEnv env;
  for (const Case& c : cases) {
    env.set(c.language, c.all, c.messages, c.lang);
    // Unset variables show as "-" in the failure message.
    std::string where = std::string("LANGUAGE=") + (c.language ? c.language : "-") +
                        " LC_ALL=" + (c.all ? c.all : "-") + " LC_MESSAGES=" + (c.messages ? c.messages : "-") +
                        " LANG=" + (c.lang ? c.lang : "-");
    EXPECT_EQ(windowLanguage(), c.window) << where;
    EXPECT_EQ(cliLanguage(), c.cli) << where;
  }
}

// --- Every text the model shows -------------------------------------------

// Each control of the main window, for walking captions, tooltips and items.
std::vector<const app::Control*> controlsOf(const app::MainForm& f) {
  // Hand-written list. WalkedControls checks it against the controls the form header declares.
  return {&f.Listmp3, &f.Listmp3dir, &f.Listqvf, &f.Listqvfdir, &f.Label9, &f.Label2, &f.Label6, &f.cmdOpen,
          &f.Command4, &f.Command2, &f.Command3, &f.cmdplay, &f.cmdPause, &f.cmdStop, &f.cmdleft, &f.cmdright,
          &f.Sder, &f.Pbar, &f.Labelcur, &f.Label8, &f.Labelstart, &f.Labelend, &f.Frame12, &f.Frame2, &f.Frame3,
          &f.Frame4, &f.Frame5, &f.Frame6, &f.Frame7, &f.Frame8, &f.Frame11, &f.TabStrip1, &f.Option18,
          &f.Option19, &f.Option20, &f.Option3, &f.Option4, &f.Option5, &f.Option6, &f.Option7, &f.Option15,
          &f.Option16, &f.Option17, &f.Option13, &f.Option14, &f.Option8, &f.Option9, &f.Option10, &f.Option11,
          &f.Option1, &f.Option2, &f.HScContrast, &f.HScBright, &f.HScSharp, &f.HScSs, &f.LabContrast,
          &f.LabBright, &f.LabSharp, &f.LabSs, &f.Command5, &f.Command6, &f.HScroll2, &f.HScroll3, &f.HScroll4,
          &f.Label25, &f.Label27, &f.Label28, &f.Label29, &f.chkscale, &f.chkfull, &f.Combo1, &f.Combo2,
          &f.chkover, &f.chkoff, &f.HScroll1, &f.Label13, &f.Label11, &f.Label22, &f.Label24, &f.Label1,
          &f.cmdRun, &f.cmdCancel, &f.Command1, &f.listRegFilters, &f.listFilters, &f.listPins, &f.txtPinInfo,
          &f.lblFilterName, &f.lblVendorInfo, &f.lblRegFilters, &f.lblFilters, &f.lblFilter, &f.lblVendor,
          &f.lblPinListbox, &f.lblPinInfo, &f.cmdAddRegFilter, &f.cmdSource, &f.cmdRender, &f.cmdConnect,
          &f.cmdDisconnect, &f.Timer1, &f.Caption, &f.frameFilter, &f.framePinInfo, &f.Frame1, &f.Frame9,
          &f.Frame10, &f.Frame13, &f.Label3, &f.Label4, &f.Label5, &f.Label7, &f.Label10, &f.Label12, &f.Label16,
          &f.Label17, &f.Label18, &f.Label19, &f.Label20, &f.Label21, &f.Label23, &f.Label26};
}

// The output folder dialog's controls. Dir1's entries are the user's own
// folder names, not texts of ours.
std::vector<const app::Control*> controlsOf(const app::DirForm& d) {
  return {&d.Caption, &d.Dir1, &d.Drive1, &d.Command1, &d.Command2, &d.Command3};
}

// A started output folder dialog over folders in memory.
struct DirFixture {
  // Members are initialised in declaration order, so folders, dialogs and output exist before form
  // is built from them.
  app::testing::MemoryFolders folders;
  app::testing::RecordingDialogs dialogs;
  std::string output = "/home/user";
  app::DirForm form{folders, dialogs, output};
  // Form_Load fills the dialog's lists before any texts are collected.
  DirFixture() { form.Form_Load(); }
};

// "Control.caption" -> text, for every Japanese text a started form shows.
std::vector<std::pair<std::string, std::string>> formTexts() {
  // Only texts containing Japanese are kept, each labelled with control and property for failure
  // messages.
  app::testing::FormFixture fx;
  EXPECT_TRUE(fx.start());
  std::vector<std::pair<std::string, std::string>> texts;
  auto add = [&](const std::string& where, const std::string& text) {
    if (hasJapanese(text)) texts.emplace_back(where, text);
  };
  DirFixture dir;
  std::vector<const app::Control*> controls = controlsOf(*fx.form);
  for (const app::Control* c : controlsOf(dir.form)) controls.push_back(c);
  // Tab captions are collected separately from the TabStrip1 control's caption and tooltip.
  for (const std::string& tab : fx.form->TabStrip1.tabCaptions()) add("TabStrip1.tab", tab);
  for (const app::Control* c : controls) {
    add(c->name() + ".caption", c->caption());
    add(c->name() + ".tooltip", c->tooltip());
    // List boxes contribute their items. Combo boxes contribute their items and their current
    // text.
    if (auto* list = dynamic_cast<const app::ListBox*>(c))
      for (const std::string& item : list->items()) add(c->name() + ".item", item);
    if (auto* combo = dynamic_cast<const app::ComboBox*>(c)) {
      for (const std::string& item : combo->items()) add(c->name() + ".item", item);
      add(c->name() + ".text", combo->text());
    }
  }
  return texts;
}

// The string literals of a C++ source, comments skipped, adjacent literals
// joined as the compiler joins them, escapes resolved.
std::vector<std::string> stringLiterals(const std::string& src) {
  std::vector<std::string> out;
  // joinNext stays true across whitespace only, so "ab" "cd" becomes one literal "abcd", while
  // "a", "b" stays two because of the comma.
  bool joinNext = false;  // only whitespace since the last literal
  for (std::size_t i = 0; i < src.size();) {
    char c = src[i];
    if (src.compare(i, 2, "//") == 0) {
      // Stops at the newline, which the next pass treats as whitespace.
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == '\'') {
      // Character literals are skipped so that '"' does not open a string. A backslash skips the
      // character after it.
      for (++i; i < src.size() && src[i] != '\''; ++i)
        if (src[i] == '\\') ++i;
      ++i;
      joinNext = false;
    } else if (c == '"') {
      std::string lit;
      for (++i; i < src.size() && src[i] != '"'; ++i) {
        if (src[i] != '\\') {
          lit += src[i];
          continue;
        }
        char e = src[++i];
        lit += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '0' ? '\0' : e;
      }
      ++i;
      if (joinNext && !out.empty())
        out.back() += lit;
      else
        out.push_back(lit);
      joinNext = true;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) joinNext = false;
      ++i;
    }
  }
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pre and post pieces of composed messages are not meant to translate alone. The pairing test
// covers them instead.
bool isComposedPiece(const std::string& text) {
  for (const ComposedText& c : composedTexts())
    if (text == c.pre || text == c.post) return true;
  return false;
}

class Translation : public ::testing::Test {
 protected:
  // English is installed before each test, and TearDown puts Japanese back so tests outside this
  // fixture start in Japanese.
  void SetUp() override { ASSERT_TRUE(install(Language::English)); }
  void TearDown() override { install(Language::Japanese); }
};

// Names of the controls a form's header declares as members named like them.
std::set<std::string> declaredControls(const char* header) {
  std::string text = readFile(fs::path(PLUMTREE_APP_DIR) / "model" / header);
  // Matches identifier{"string". Only matches where the identifier equals the string are kept,
  // i.e. controls built with their own name, which filters out other brace initialisations.
  std::regex member(R"re(\b(\w+)\{"(\w+)")re");
  std::set<std::string> declared;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), member); it != std::sregex_iterator(); ++it)
    if ((*it)[1] == (*it)[2]) declared.insert((*it)[1]);
  return declared;
}

std::set<std::string> namesOf(const std::vector<const app::Control*>& controls) {
  std::set<std::string> names;
  for (const app::Control* c : controls) names.insert(c->name());
  return names;
}

TEST(WalkedControls, AreEveryControlTheFormsDeclare) {
  // A control added to a form later must be walked too, or its texts would
  // go unchecked.
  app::testing::FormFixture fx;
  DirFixture dir;
  struct Form {
    const char* header;
    std::set<std::string> walked;
    // Minimum counts of 100 and 5 make the test fail if the regex finds nothing, instead of
    // passing with no names checked.
    std::size_t least;
  } forms[] = {{"main_form.h", namesOf(controlsOf(*fx.form)), 100}, {"dir_form.h", namesOf(controlsOf(dir.form)), 5}};
  for (const Form& f : forms) {
    std::set<std::string> declared = declaredControls(f.header);
    EXPECT_GE(declared.size(), f.least) << f.header;
    for (const std::string& name : declared) EXPECT_TRUE(f.walked.count(name)) << f.header << ": " << name;
  }
}

TEST_F(Translation, EveryTextOfTheStartedWindowHasOne) {
  auto texts = formTexts();
  // More than 100 texts guards against a fixture that shows almost nothing.
  ASSERT_GT(texts.size(), 100u);
  for (const auto& [where, text] : texts) {
    QString english = display(text);
    EXPECT_FALSE(hasJapanese(english)) << where << ": " << shown(text);
    // Line breaks stay where the Japanese has them.
    EXPECT_EQ(english.count('\n'), QString::fromStdString(text).count('\n')) << where << ": " << shown(text);
    EXPECT_EQ(english.count('\r'), QString::fromStdString(text).count('\r')) << where << ": " << shown(text);
  }
}

TEST_F(Translation, EveryJapaneseLiteralOfTheModelAndTheWindowHasOne) {
  // Texts set only in some state (messages, dialogs) are found in the sources.
  int seen = 0;
  for (const char* folder : {"model", "window"}) {
    fs::path dir = fs::path(PLUMTREE_APP_DIR) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      for (const std::string& lit : stringLiterals(readFile(entry.path()))) {
        if (!hasJapanese(lit)) continue;
        ++seen;
        if (isComposedPiece(lit)) continue;
        EXPECT_FALSE(hasJapanese(display(lit))) << entry.path().filename() << ": " << shown(lit);
      }
    }
  }
  // More than 150 Japanese literals shows the scanner actually reached the sources.
  EXPECT_GT(seen, 150);
}

TEST_F(Translation, EveryPieceOfAComposedMessageIsPairedInTheTable) {
  // messages.h names the pieces kXPre and kXPost; each pair must be in the
  // table, or its messages would show half in Japanese.
  std::string header = readFile(fs::path(PLUMTREE_APP_DIR) / "model" / "messages.h");
  // The name is lazy (k\w+?) so kFooPre splits into kFoo and Pre. The value group takes one or
  // more adjacent literals.
  std::regex decl(R"re(const\s+char\s*\*\s*(k\w+?)(Pre|Post)?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
  std::map<std::string, std::pair<std::string, std::string>> pieces;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), decl); it != std::sregex_iterator(); ++it) {
    // Joins the captured adjacent literals into one text and takes it.
    std::string text = stringLiterals((*it)[3].str()).at(0);
    // A declaration without a suffix is a complete message and must translate by itself.
    if (!(*it)[2].matched) {
      EXPECT_FALSE(hasJapanese(display(text))) << (*it)[1] << ": " << text;
      continue;
    }
    ((*it)[2] == "Pre" ? pieces[(*it)[1]].first : pieces[(*it)[1]].second) = text;
  }
  ASSERT_GE(pieces.size(), 7u);
  for (const auto& [name, pp] : pieces) {
    bool paired = false;
    // A pair counts only if the exact pre and post texts appear together in one table entry.
    for (const ComposedText& c : composedTexts()) paired |= c.pre == pp.first && c.post == pp.second;
    EXPECT_TRUE(paired) << name;
    // The sample name contains Japanese, a space and parentheses. It must come through verbatim
    // while everything around it becomes English.
    QString english = display(pp.first + "映画 (1).avi" + pp.second);
    EXPECT_TRUE(english.contains(QString::fromUtf8("映画 (1).avi"))) << name;
    EXPECT_FALSE(hasJapanese(english.remove(QString::fromUtf8("映画 (1).avi")))) << name;
  }
}

// The expected outputs show the rules. The variable part is never translated, even when it is
// itself a known text (削除) or contains %1. A known reason after a batch prefix is translated and
// an unknown one is passed on. Each line, including \r\n-separated ones, is handled on its own.
TEST_F(Translation, ComposedMessagesKeepTheirVariablePart) {
  struct Case {
    std::string text;
    const char* english;
  } cases[] = {
      {std::string(msg::kWrongListSourcePre) + "M00001.qvf" + msg::kWrongListSourcePost,
       "The file M00001.qvf cannot be added to this list. To add it to the QVF file list, click the Add button "
       "below the QVF file list window."},
      {std::string(msg::kCheckFailedSourcePre) + "夏休み 2024.mp4" + msg::kCheckFailedSourcePost,
       "Cannot add the file to the list. The file 夏休み 2024.mp4 is not a video file, or its format is not "
       "supported by the Kiribo encoder."},
      // A name that is itself a known text, or holds the placeholder, stays as it is.
      {std::string(msg::kWrongListMoviePre) + "削除" + msg::kWrongListMoviePost,
       "The file 削除 cannot be added. Only QVF files can be added to the QVF file list window. To add other "
       "video files, click the Add button below the source file list window."},
      {std::string(msg::kEncodeFailedPre) + "/home/a/100%1.avi" + msg::kEncodeFailedPost,
       "Cannot load the file '/home/a/100%1.avi' used by the encoding driver. Encoding failed."},
      // Shares its first piece with the file-list messages.
      {std::string(msg::kStreamFailedPre) + "a.avi" + msg::kStreamFailedPost,
       "An error occurred while converting the file 'a.avi'. Encoding was stopped."},
      // A reason is translated when it is one of the known texts.
      {std::string(msg::kBatchFailedPre) + msg::kMissingSound,
       "Encoding cannot continue. The matching sound file was not found."},
      {std::string(msg::kBatchFailedPre) + "No space left on device",
       "Encoding cannot continue. No space left on device"},
      {std::string(msg::kBatchFailedPre) + "\n" + msg::kMissingSound,
       "Encoding cannot continue. \nThe matching sound file was not found."},
      // Each line of a report is a message of its own.
      {std::string(msg::kStreamFailedPre) + "a.avi" + msg::kStreamFailedPost + "\n" + msg::kStreamFailedPre +
           "b.avi" + msg::kStreamFailedPost,
       "An error occurred while converting the file 'a.avi'. Encoding was stopped.\nAn error occurred while "
       "converting the file 'b.avi'. Encoding was stopped."},
      // Lines of known texts around a folder, as the new-folder prompt has.
      {"現在のフォルダ\r\n\r\n/home/user/映画\r\n\r\nフォルダ名を入力してください。",
       "Current folder\r\n\r\n/home/user/映画\r\n\r\nEnter the folder name."},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.text), QString::fromUtf8(c.english)) << shown(c.text);
}

TEST_F(Translation, MessageTheModelComposesKeepsTheFileName) {
  app::testing::FormFixture fx;
  ASSERT_TRUE(fx.start());
  // A .qvf name added to the source list produces exactly one error message.
  fx.addSource((fx.dir / "旅行 M00001.qvf").string());
  ASSERT_EQ(fx.dialogs.messages.size(), 1u);
  EXPECT_EQ(display(fx.dialogs.messages[0].title), "An error has occurred");
  QString text = display(fx.dialogs.messages[0].text);
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("The file 旅行 M00001.qvf cannot be added"))) << text.toStdString();
}

TEST_F(Translation, NewFolderPromptKeepsTheFolder) {
  // The expected prompt uses \n line breaks around the unchanged folder path.
  QString prompt = display(app::DirForm::newFolderPrompt("/home/user/映画"));
  EXPECT_EQ(prompt, QString::fromUtf8("Current folder\n\n/home/user/映画\n\nEnter the folder name."));
}

TEST_F(Translation, BatchReportsTranslateWithTheirSourcesKept) {
  // The batch joins what it has to say into one box: each kind of line, as
  // the model builds it, comes out in English with its file name.
  struct Case {
    const char* what;
    app::testing::FakeMedia media;
    const char* refusal;  // power-off refused with this reason
  } cases[] = {
      {"source without sound", {.duration = 4, .audio = false}, nullptr},
      {"streaming broke off", {.duration = 30, .failAt = 6}, nullptr},
      {"source that cannot reach the encoder", {.duration = 4, .encodable = false}, nullptr},
      {"power-off refused", {.duration = 4}, "not permitted"},
  };
  for (const Case& c : cases) {
    app::testing::FormFixture fx;
    ASSERT_TRUE(fx.start());
    fs::path out = fx.dir / "出力";
    fs::create_directories(out);
    fx.form->saveDir = out.string();
    fx.world.step = 2;
    std::string source = fx.world.addFile(fx.dir, "夏 休み.avi", c.media);
    fx.addSource(source);
    // Removes the message from adding the source, so only the batch's reports are checked.
    fx.dialogs.messages.clear();
    if (c.refusal) {
      // Checking the power-off box makes the batch try power-off, which the fake refuses with this
      // reason. The reason text must appear in the message.
      fx.power.refusal = c.refusal;
      fx.form->chkoff.setValue(1);
    }
    fx.form->cmdRun.click();
    ASSERT_FALSE(fx.dialogs.messages.empty()) << c.what;
    for (const auto& m : fx.dialogs.messages) {
      QString text = display(m.text);
      EXPECT_FALSE(hasJapanese(display(m.title))) << c.what;
      // The source path itself contains Japanese, so it is removed before checking that the rest
      // is English.
      EXPECT_FALSE(hasJapanese(QString(text).remove(QString::fromStdString(source)))) << c.what << ": " << shown(m.text);
      if (c.refusal)
        EXPECT_TRUE(text.contains(c.refusal)) << c.what;
      else
        EXPECT_TRUE(text.contains(QString::fromUtf8("夏 休み.avi"))) << c.what << ": " << text.toStdString();
    }
  }
}

TEST_F(Translation, TextsWithoutJapaneseAndUnknownTextsPassThrough) {
  // Covers empty text, text without Japanese, a path holding Japanese and an unknown Japanese
  // text; all must come back unchanged.
  for (const char* t : {"", "00:00", "256MB", "Open File", "/home/user/映画.avi", "未知のテキスト"})
    EXPECT_EQ(display(t), QString::fromUtf8(t)) << t;
}

TEST(JapaneseMode, ShowsEveryTextUnchanged) {
  // Installing English first makes the following Japanese install a real switch.
  install(Language::English);
  ASSERT_TRUE(install(Language::Japanese));
  EXPECT_EQ(installed(), Language::Japanese);
  std::vector<std::string> texts;
  for (const auto& [where, text] : formTexts()) texts.push_back(text);
  // Composed messages are built around a sample name, as the model builds them.
  for (const ComposedText& c : composedTexts()) texts.push_back(c.pre + "映画.avi" + c.post);
  for (const std::string& t : texts) EXPECT_EQ(display(t), QString::fromStdString(t)) << shown(t);
}

TEST(QtOwnTexts, FollowTheWindowLanguage) {
  // Standard dialogs: Japanese beside a Japanese window when the system has
  // Qt's catalogue, Qt's English otherwise.
  if (!fs::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_ja.qm"))
    GTEST_SKIP() << "Qt's Japanese texts are not installed";
  install(Language::Japanese);
  QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  EXPECT_TRUE(hasJapanese(cancel)) << cancel.toStdString();
  install(Language::English);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
  // Leaves Japanese installed for the tests that follow.
  install(Language::Japanese);
}

}  // namespace
}  // namespace plumtree::i18n

int main(int argc, char** argv) {
  // Created before the tests because install, translate and QLibraryInfo use the application
  // instance. Both it and gtest receive the command line.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
