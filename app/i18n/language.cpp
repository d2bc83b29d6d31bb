/*
 * Chooses the display language and translates the model's Japanese source texts. install loads the
 * compiled English catalogue once (Japanese needs none) and swaps Qt's own Japanese dialog texts
 * when an application object exists. display tries each text whole first, then line by line, then
 * as a composed message. A composed message is matched by its fixed prefix and suffix, and the
 * catalogue pattern's %1 is filled with the variable part. The state lives in file globals, so
 * display stays Japanese until install switches it.
 */
#include "app/i18n/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/model/messages.h"

namespace plumtree::i18n {

// The compiled English catalogue, generated at build time.
extern const unsigned char kEnglishCatalogue[];
extern const std::size_t kEnglishCatalogueSize;

namespace {

constexpr const char* kContext = "plumtree";

// Until install succeeds with another language, display returns texts unchanged.
Language g_installed = Language::Japanese;
std::unique_ptr<QTranslator> g_catalogue;
// Qt's own texts (standard dialogs), installed into the application object.
std::unique_ptr<QTranslator> g_qtTexts;

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The size check keeps the prefix and suffix from overlapping: "aba" with pre "ab" and post "ba"
// fails, since 3 < 4.
bool hasAffixes(const std::string& s, const std::string& pre, const std::string& post) {
  return s.size() >= pre.size() + post.size() && s.compare(0, pre.size(), pre) == 0 &&
         s.compare(s.size() - post.size(), post.size(), post) == 0;
}

// Longest fixed parts first, so "ファイル'" wins over "ファイル".
std::vector<ComposedText> byLength(std::vector<ComposedText> v) {
  // stable_sort keeps the table's own order among entries whose fixed parts have the same total
  // length.
  std::stable_sort(v.begin(), v.end(), [](const ComposedText& a, const ComposedText& b) {
    return a.pre.size() + a.post.size() > b.pre.size() + b.post.size();
  });
  return v;
}

QString lookUp(const std::string& source) {
  // An empty QString means either no catalogue or no entry, and callers treat both as "not
  // translated".
  return g_catalogue ? g_catalogue->translate(kContext, source.c_str()) : QString();
}

void installQtTexts(Language lang) {
  if (!QCoreApplication::instance()) return;
  if (g_qtTexts) {
    QCoreApplication::removeTranslator(g_qtTexts.get());
    g_qtTexts.reset();
  }
  // The previous Qt translator is always removed first, so switching to English falls back to Qt's
  // built-in texts.
  if (lang != Language::Japanese) return;
  auto t = std::make_unique<QTranslator>();
  // The translator is kept only when both the load and the install succeed; otherwise t is
  // destroyed here.
  if (t->load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(t.get()))
    g_qtTexts = std::move(t);
}

}  // namespace

std::string localeLanguage() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// The defaults differ on purpose. With an empty or "C" locale the window is Japanese and the
// command line English; only a code starting "en" or "ja" changes either.
Language windowLanguage() { return startsWith(localeLanguage(), "en") ? Language::English : Language::Japanese; }

Language cliLanguage() { return startsWith(localeLanguage(), "ja") ? Language::Japanese : Language::English; }

const std::vector<ComposedText>& composedTexts() {
  namespace msg = app::msg;
  // The table is built and sorted once, on the first call.
  static const std::vector<ComposedText> table = byLength({
      {msg::kWrongListSourcePre, msg::kWrongListSourcePost},
      {msg::kCheckFailedSourcePre, msg::kCheckFailedSourcePost},
      {msg::kWrongListMoviePre, msg::kWrongListMoviePost},
      {msg::kCheckFailedMoviePre, msg::kCheckFailedMoviePost},
      {msg::kEncodeFailedPre, msg::kEncodeFailedPost},
      {msg::kStreamFailedPre, msg::kStreamFailedPost},
      {msg::kBatchFailedPre, "", true},
      {msg::kPowerOffFailedPre, "", true},
      {std::string(msg::kMissingSound) + " ", ""},
  });
  return table;
}

bool install(Language lang) {
  installQtTexts(lang);
  // Japanese needs no catalogue. An English catalogue already loaded stays loaded for a later
  // switch back.
  if (lang == Language::Japanese) {
    g_installed = lang;
    return true;
  }
  if (!g_catalogue) {
    auto t = std::make_unique<QTranslator>();
    // On a load failure g_installed keeps its old value, so the texts stay as they were.
    if (!t->load(kEnglishCatalogue, static_cast<int>(kEnglishCatalogueSize))) return false;
    g_catalogue = std::move(t);
  }
  g_installed = lang;
  return true;
}

Language installed() { return g_installed; }

QString display(const std::string& japanese) {
  if (g_installed == Language::Japanese || japanese.empty()) return QString::fromStdString(japanese);
  QString whole = lookUp(japanese);
  if (!whole.isEmpty()) return whole;
  // A text of several lines (a batch report, a prompt around a folder name)
  // line by line, so each line may be a message of its own.
  if (japanese.find('\n') != std::string::npos) {
    QString out;
    std::size_t from = 0;
    for (;;) {
      std::size_t nl = japanese.find('\n', from);
      std::string line = japanese.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
      // A trailing \r is removed before the lookup and put back afterwards, so CRLF text keeps its
      // line endings.
      bool cr = !line.empty() && line.back() == '\r';
      if (cr) line.pop_back();
      // Each line can itself be a composed message. It contains no \n, so the recursion never
      // splits again.
      out += display(line);
      if (cr) out += QLatin1Char('\r');
      if (nl == std::string::npos) break;
      out += QLatin1Char('\n');
      from = nl + 1;
    }
    return out;
  }
  for (const ComposedText& c : composedTexts()) {
    if (!hasAffixes(japanese, c.pre, c.post)) continue;
    // The catalogue key is pre + "%1" + post. When there is no entry, the next, shorter candidate
    // is tried.
    QString pattern = lookUp(c.pre + "%1" + c.post);
    if (pattern.isEmpty()) continue;
    std::string part = japanese.substr(c.pre.size(), japanese.size() - c.pre.size() - c.post.size());
    // A reason is itself translated; a file name is shown verbatim.
    QString shown = c.reason ? display(part) : QString::fromStdString(part);
    return pattern.replace(QLatin1String("%1"), shown);
  }
  return QString::fromStdString(japanese);
}

}  // namespace plumtree::i18n
