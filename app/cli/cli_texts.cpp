/*
 * Translates text between English and Japanese for one run. The language is held in a file-level
 * variable that UseLanguage sets and everything else reads. Tr looks the command line's own
 * English texts up in a Japanese table, then fills numbered placeholders. ModelText turns the
 * window model's Japanese messages into English, either whole or around an embedded file name.
 * ReasonText goes the other way for the model's English reasons, matching fixed sentence shapes
 * first and then known prefixes. Any text the tables do not know is returned unchanged, so an
 * untranslated message still reaches the user.
 */
#include "app/cli/cli_texts.h"

#include <cstring>
#include <map>
#include <vector>

#include "app/model/messages.h"

namespace plumtree::app::cli {

namespace {

// Stays English until UseLanguage is called; main sets it before parsing the options.
i18n::Language g_language = i18n::Language::English;

// The command line's own texts.
const std::map<std::string, std::string>& japaneseTexts() {
  // Keys must match the English literal passed to Tr character for character, placeholders
  // included, or the English text is used. A translation may reorder placeholders, as the one for
  // "invalid value" does by putting %2 first, because substitution happens after the lookup.
  static const std::map<std::string, std::string> table = {
      {"Try 'plumtree-cli --help'.", "'plumtree-cli --help' で使い方を表示します。"},
      {"the start-up check failed (see above); scripts/setup builds and registers the filters",
       "起動時の確認に失敗しました (上を参照)。scripts/setup がフィルターをビルドして登録します"},
      {"no video files in %1", "%1 に動画ファイルがありません"},
      {"%1: no such file", "%1: ファイルがありません"},
      {"%1: no permission to read it", "%1: 読み取る権限がありません"},
      {"%1: not a regular file (a named pipe, device or socket); skipped",
       "%1: 通常のファイルではありません (名前付きパイプ、デバイスまたはソケット)。飛ばします"},
      {"%1 file(s) left out: the source list holds at most 1000 files: %2",
       "%1 個のファイルを除外しました (ソースファイルリストは最大 1000 個): %2"},
      {"%1 more", "ほか %1 個"},
      {"note: width and height keep 3:2 without --ratio-change; using %1 x %2",
       "注意: --ratio-change なしでは幅と高さは 3:2 のままです。%1 x %2 を使います"},
      {"note: --trim has no effect with --ratio-change", "注意: --ratio-change と一緒では --trim は効きません"},
      {"%1: range starts at or after its end (%2)", "%1: 範囲の開始が終わり (%2) 以降です"},
      {"%1: the range runs past the source's end; converting to its end",
       "%1: 範囲がソースの終わりを越えています。終わりまで変換します"},
      {" part %1", " パート %1"},
      {"cannot use output folder %1", "出力フォルダー %1 を使えません"},
      {"nothing to convert", "変換するものがありません"},
      {"Converting %1 source(s) into %2", "%1 個のソースを %2 に変換します"},
      {"waiting for another conversion to take its output names...",
       "ほかの変換が出力ファイル名を決めるのを待っています..."},
      {" (not written)", " (書き込まれていません)"},
      {"%1: no sound track; its movie has no sound file", "%1: 音声トラックがありません。ムービーは音声ファイルなしです"},
      {"%1: the source ends early (damaged or cut off?): converted %2 of %3",
       "%1: ソースが途中で終わっています (破損または途中まで?): %3 のうち %2 まで変換しました"},
      {"cancelled", "中止しました"},
      {"batch ended: %1", "バッチを終了しました: %1"},
      {"failed: %1", "失敗: %1"},
      {"Done: %1 movie file(s) in %2", "完了: %2 に %1 個のムービーファイル"},
      {"Finished with errors: %1 movie file(s) in %2", "エラーありで終了: %2 に %1 個のムービーファイル"},
      {"invalid value '%1' for %2", "%2 の値 '%1' は使えません"},
      {"%1 needs a whole number from %2 to %3", "%1 には %2 から %3 までの整数が必要です"},
      {"%1 needs a value", "%1 には値が必要です"},
      {"--out needs a folder", "--out にはフォルダーが必要です"},
      {"--range needs START-END in whole seconds with START < END",
       "--range には 開始-終了 (整数の秒、開始 < 終了) が必要です"},
      {"unknown option %1", "不明なオプション %1"},
      {"no source given", "ソースが指定されていません"},
  };
  return table;
}

// The model's Japanese messages; those with a file name inside come as the
// text before and after it.
struct Split {
  // pre and post are the model's Japanese text before and after the file name; enPre and enPost
  // are the English to put around it.
  const char *pre, *post, *enPre, *enPost;
};

const std::vector<Split>& splitMessages() {
  // Entries are tried in order and the first match wins. An empty post, as in the last entry,
  // matches any ending, so everything after the prefix is kept as it is behind the English prefix.
  static const std::vector<Split> table = {
      {msg::kWrongListSourcePre, msg::kWrongListSourcePost, "Cannot add the file ",
       " to the list. To add to the QVF file list, click the add button below the QVF file list window."},
      {msg::kCheckFailedSourcePre, msg::kCheckFailedSourcePost, "Cannot add the file to the list. The file ",
       " is not a video file or is in a format the Kiribo encoder does not support."},
      {msg::kWrongListMoviePre, msg::kWrongListMoviePost, "Cannot add the file ",
       ". Only QVF files can be added to the QVF file list window. To add other video files, click the add "
       "button below the source file list window."},
      {msg::kCheckFailedMoviePre, msg::kCheckFailedMoviePost, "Cannot add the file. The file ",
       " and other files are not video files or are files the Kiribo encoder does not support."},
      {msg::kEncodeFailedPre, msg::kEncodeFailedPost, "The file '",
       "' that the encode driver uses cannot be loaded. The encoding failed."},
      {msg::kStreamFailedPre, msg::kStreamFailedPost, "An error occurred while converting the file '",
       "'. The encoding was stopped."},
      {msg::kBatchFailedPre, "", "The encoding cannot go on. ", ""},
  };
  return table;
}

const std::map<std::string, std::string>& wholeMessages() {
  // Each entry is matched against the whole message before any split entry is tried; both error
  // titles become the same word.
  static const std::map<std::string, std::string> table = {
      {msg::kErrorTitle, "error"},
      {msg::kErrorTitleSound, "error"},
      {msg::kNoSoundDevice,
       "There is no sound card or similar hardware. The program does not work properly without one; install a "
       "sound card and run it again."},
      {msg::kNoBrisca, "The Kiribo music encoder cannot be found. Install the application again."},
      {msg::kNoMusicDecoder, "The Kiribo music decoder cannot be found. Install the application again."},
      {msg::kNoTavoSource, "The Kiribo movie file manager cannot be found. Install the application again."},
      {msg::kNoTavoSplitter, "The Kiribo movie digital manager cannot be found. Install the application again."},
      {msg::kNoTavoDecoder, "The Kiribo movie decoder cannot be found. Install the application again."},
      {msg::kNoTavoEncoder, "The Kiribo movie encoder cannot be found. Install the application again."},
      {msg::kNoDirectX, "The required DirectX drivers cannot be found. Reinstall DirectX 8.0 or later."},
      {msg::kListFull,
       "Cannot add the file. The Kiribo encoder handles at most 1000 files, and there are already 1000."},
      {msg::kMissingSound, "The matching sound file cannot be found."},
      {msg::kUnsupported, "Files of this format are not supported and cannot be added."},
      {msg::kStartAfterEnd, "The encoding start must lie before its end."},
      {msg::kEndBeforeStart, "The encoding end must lie after its start."},
  };
  return table;
}

// Beginnings of the model's English reasons.
const std::vector<std::pair<const char*, const char*>>& japaneseReasons() {
  // Each Japanese prefix replaces its English prefix, and the rest of the reason, such as a path
  // or a system error, is appended untouched. The first matching entry in this order is used.
  static const std::vector<std::pair<const char*, const char*>> table = {
      {"cannot use the output folder ", "出力フォルダーを使えません: "},
      {"cannot write into the output folder ", "出力フォルダーに書き込めません: "},
      {"no output folder is chosen", "出力フォルダーが選ばれていません"},
      {"the output folder's path is too long for the settings file ",
       "出力フォルダーのパスが設定ファイルで渡せる長さを超えています "},
      {"the output path is too long for the settings file ", "出力パスが設定ファイルで渡せる長さを超えています "},
      {"the name counter FileDefault is not a number: ", "名前のカウンター FileDefault が数字ではありません: "},
      {"cannot write the output names into the settings file in ", "設定ファイルに出力ファイル名を書き込めません: "},
      {"cannot write the settings file in ", "設定ファイルに書き込めません: "},
      {"will not replace ", "既にあるファイルは置き換えません: "},
      {"cannot create ", "ファイルを作成できません: "},
  };
  return table;
}

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// Checks the size first, so compare never starts before the string's beginning; an empty suffix
// always matches.
bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

void UseLanguage(i18n::Language lang) { g_language = lang; }
i18n::Language CurrentLanguage() { return g_language; }

// A placeholder is '%' followed by one digit from 1 to 9, naming the argument at that position:
// Tr("%1 needs a value", {"--out"}) gives "--out needs a value". A placeholder with no matching
// argument is dropped. A '%' not followed by such a digit is copied, so "%0" stays literal and
// "%12" becomes the first argument followed by '2'.
std::string Tr(const char* english, std::initializer_list<std::string> args) {
  std::string text = english;
  if (g_language == i18n::Language::Japanese) {
    auto it = japaneseTexts().find(english);
    if (it != japaneseTexts().end()) text = it->second;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < args.size()) out += *(args.begin() + n);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// In a Japanese run the model's text already fits and is returned as it is.
std::string ModelText(const std::string& japanese) {
  if (g_language == i18n::Language::Japanese) return japanese;
  auto it = wholeMessages().find(japanese);
  if (it != wholeMessages().end()) return it->second;
  for (const Split& s : splitMessages()) {
    std::size_t pre = std::strlen(s.pre), post = std::strlen(s.post);
    // The size check keeps the prefix and suffix from overlapping, so the middle taken by substr
    // never has a negative length.
    if (japanese.size() >= pre + post && startsWith(japanese, s.pre) && endsWith(japanese, s.post))
      return s.enPre + japanese.substr(pre, japanese.size() - pre - post) + s.enPost;
  }
  return japanese;
}

// Only Japanese runs change anything. The two whole-sentence shapes are tried before the prefix
// table, because they wrap the file name on both sides.
std::string ReasonText(const std::string& english) {
  if (g_language != i18n::Language::Japanese) return english;
  const std::string conversion = "the conversion of ", broke = " broke off while streaming";
  // For example, "the conversion of a.mp4 broke off while streaming" becomes "a.mp4
  // の変換が途中で止まりました".
  if (startsWith(english, conversion) && endsWith(english, broke))
    return english.substr(conversion.size(), english.size() - conversion.size() - broke.size()) +
           " の変換が途中で止まりました";
  const std::string into = " into ", start = " could not start: ";
  std::size_t at = english.find(into), until = english.find(start);
  // Needs " into " before " could not start: ", and the first " into " is the one taken. "the
  // conversion of a.mp4 into M00000.qvf could not start: E" splits into source a.mp4, target
  // M00000.qvf and reason E.
  if (startsWith(english, conversion) && at != std::string::npos && until != std::string::npos && at < until)
    return english.substr(conversion.size(), at - conversion.size()) + " から " +
           english.substr(at + into.size(), until - at - into.size()) + " への変換を開始できません: " +
           english.substr(until + start.size());
  for (const auto& [en, ja] : japaneseReasons())
    if (startsWith(english, en)) return ja + english.substr(std::strlen(en));
  return english;
}

}  // namespace plumtree::app::cli
