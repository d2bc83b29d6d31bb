/*
 * Turns the command-line words into an Options value and supplies the usage text. ParseOptions
 * walks the arguments once, left to right, and sends each option's value through two local
 * checkers. One maps a fixed word to its list index; the other parses a whole number and checks
 * its range. Both write the shared error string when they fail, and the first failure ends parsing
 * with nullopt, so only one error is ever reported. HelpText and the error texts follow the
 * language set through UseLanguage, which must be chosen before either is called.
 */
#include "app/cli/cli_options.h"

#include <charconv>
#include <map>

#include "app/cli/cli_texts.h"

namespace plumtree::app::cli {

namespace {

// Accepts only a string that is wholly a base-10 int: "42" gives 42 and "-3" gives -3. "", "4x", "
// 4", "+4" and values beyond int's range give nullopt, because from_chars must succeed and consume
// every character.
std::optional<int> wholeNumber(const std::string& s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Holds two full texts, Japanese and English, picked by the run's language. The option names,
// ranges and value words in both must match what ParseOptions accepts.
std::string HelpText() {
  if (CurrentLanguage() == i18n::Language::Japanese) return R"(使い方: plumtree-cli [オプション] ソース...

動画ファイルをコンソール用のムービー (.qvf) と音声ファイル (.qaf) に変換します。
ソースは動画ファイルか、その中の動画ファイルをすべて取るフォルダーです。
出力ファイルの名前は M00000.qvf/.qaf、M00001... で、設定ファイルのカウンターの
続きです。既にある名前は飛ばします。サイズ制限を超えるソースはパートに分け、
最初のパートはそのままの名前 (M00000)、以降のパートは 2 桁のパート番号を付けて
M0000001、M0000002、... と名付けます。

出力:
  --out DIR             出力ファイルのフォルダー (なければ作成)。
                        既定: 設定ファイルの出力フォルダー
  --limit MB            出力パート一つのサイズ制限、4 から 512 MB
  --range START-END     各ソースのこの範囲 (秒) だけを変換
  --shutdown            中止されずに終わったらマシンの電源を切る

プリセット (既定: 設定ファイルのプリセット):
  --preset high|standard|long

マニュアル設定 (どれかを指定するとマニュアル設定になります。--preset も
指定すると先に適用され、これらが変更します):
  --type anime|live               入力動画のタイプ
  --quality high|standard|low     入力動画の画質 (シャープネスと彩度の既定値)
  --input-brightness bright|normal|dark
                                  入力の明るさ (コントラストと明るさの既定値)
  --compression high|normal       エンコードモード
  --contrast N                    1 から 99
  --brightness N                  1 から 99
  --sharpness N                   0 から 10
  --saturation N                  1 から 8
  --width N                       画像の幅 (8 ピクセル単位)、15 から 30
  --height N                      画像の高さ (8 ピクセル単位)、10 から 20
                                  (--ratio-change なしでは高さは幅に 3:2 で従う)
  --ratio-change                  幅と高さを別々に変えられるようにする
  --trim                          画像をトリミングして枠を満たす
  --frame-size BYTES              1 フレームのバイト数、1024 から 32767
                                  (既定: タイプ、モード、サイズから計算)
  --sound 8stereo|11mono|16mono|32mono|64mono
                                  音声の圧縮
  --volume 1|2|4|8                音量の倍率
  --channel left|right            モノラルモードで使うチャンネル

  -q, --quiet           進行状況を表示しない
  -h, --help            この説明

SDL_VIDEODRIVER か SDL_AUDIODRIVER でドライバーを指定しない限り、エンコードした
画像のウィンドウは開かず、サウンドデバイスも要りません。

変換中は進行状況を 1 秒ごとに表示します。Ctrl-C、kill (SIGTERM) または端末を
閉じるとバッチを中止し、現在のパートのファイルは正しいまま残ります。同時に
始めたバッチは順番にファイル名を決め、同じファイルを共有したり置き換えたり
しません。終了ステータス: すべてのソースを変換したら 0、失敗・途中で終わった
ソースがあるか中止したら 1、使い方の誤りは 2。
)";
  return R"(Usage: plumtree-cli [OPTIONS] SOURCE...

Converts video files into console movies (.qvf) and sound files (.qaf).
Each SOURCE is a video file, or a folder whose video files are all taken.
Output files are named M00000.qvf/.qaf, M00001..., continuing the counter
kept in the settings file and passing over names already in the output
folder. A source larger than the size limit is cut into parts: the first
keeps its name (M00000), the later ones add a two-digit part number
(M0000001, M0000002, ...).

Output:
  --out DIR             folder for the output files (created when missing);
                        default: the output folder kept in the settings
  --limit MB            size limit of one output part, 4 to 512 MB
  --range START-END     convert only this part of every source, in seconds
  --shutdown            power the machine off when the batch ends uncancelled

Presets (default: the preset kept in the settings):
  --preset high|standard|long

Manual settings (any of them switches to manual settings; a --preset given
as well is applied first and these change it):
  --type anime|live               input video type
  --quality high|standard|low     input video quality (sets sharpness and
                                  saturation defaults)
  --input-brightness bright|normal|dark
                                  input brightness (sets contrast and
                                  brightness defaults)
  --compression high|normal       encoding mode
  --contrast N                    1 to 99
  --brightness N                  1 to 99
  --sharpness N                   0 to 10
  --saturation N                  1 to 8
  --width N                       picture width in units of 8 pixels, 15 to 30
  --height N                      picture height in units of 8 pixels, 10 to 20
                                  (without --ratio-change the height follows
                                  the width at 3:2)
  --ratio-change                  let width and height change independently
  --trim                          trim the picture to fill the frame
  --frame-size BYTES              byte budget of one frame, 1024 to 32767
                                  (default: computed from type, mode and size)
  --sound 8stereo|11mono|16mono|32mono|64mono
                                  sound compression
  --volume 1|2|4|8                volume factor
  --channel left|right            channel used by the mono modes

  -q, --quiet           no progress display
  -h, --help            this text

No window is opened for the encoded pictures and no sound device is needed,
unless SDL_VIDEODRIVER or SDL_AUDIODRIVER name drivers to use.

While converting, progress is shown once a second. Ctrl-C, kill (SIGTERM) or
closing the terminal cancels the batch; the files of the current part stay
valid. Batches started at the same time take turns in naming their files and
never share or replace one. Exit status: 0 when every source converted, 1
when any failed, ended early or the batch was cancelled, 2 for usage errors.
)";
}

// Options may come in any order and may repeat. A repeated option overwrites the earlier value,
// and flags only ever turn on. Any word not starting with '-' is a source.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  // Looks the value up in the option's word table and stores the matched index, e.g. --preset long
  // stores 2. The match is exact and case-sensitive, so "Long" fails. Returns false after writing
  // the error.
  auto choice = [&](const std::string& opt, const std::string& v, std::map<std::string, int> names,
                    std::optional<int>& into) {
    auto it = names.find(v);
    if (it == names.end()) {
      error = Tr("invalid value '%1' for %2", {v, opt});
      return false;
    }
    into = it->second;
    return true;
  };
  // Stores the value only when it parses whole and lies within lo..hi inclusive: --sharpness 0 and
  // 10 pass, while 11 fails with the range named in the error.
  auto number = [&](const std::string& opt, const std::string& v, int lo, int hi, std::optional<int>& into) {
    auto n = wholeNumber(v);
    if (!n || *n < lo || *n > hi) {
      error = Tr("%1 needs a whole number from %2 to %3", {opt, std::to_string(lo), std::to_string(hi)});
      return false;
    }
    into = *n;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool hasInline = false;
    // Splits the --name=value form at the first '=', so --out=a=b gives option --out and value
    // "a=b". Single-dash options never take this form.
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasInline = true;
    }
    // Supplies the option's value: the inline one, or else the next argument, which it consumes by
    // advancing i so the loop skips it. The next word is taken even when it starts with '-', so
    // --out -q uses "-q" as the folder.
    auto takes = [&]() -> bool {
      if (hasInline) return true;
      if (i + 1 >= args.size()) {
        error = Tr("%1 needs a value", {a});
        return false;
      }
      value = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--out") {
      // outDir is assigned even when takes fails, but that failure returns nullopt right after, so
      // the value is never seen. An explicit empty value such as --out= is rejected separately.
      ok = takes();
      o.outDir = value;
      if (ok && value.empty()) error = Tr("--out needs a folder"), ok = false;
    } else if (a == "--preset") {
      ok = takes() && choice(a, value, {{"high", 0}, {"standard", 1}, {"long", 2}}, o.preset);
    } else if (a == "--type") {
      ok = takes() && choice(a, value, {{"anime", 0}, {"live", 1}}, o.videoType);
    } else if (a == "--quality") {
      ok = takes() && choice(a, value, {{"high", 0}, {"standard", 1}, {"low", 2}}, o.quality);
    } else if (a == "--input-brightness") {
      ok = takes() && choice(a, value, {{"bright", 0}, {"normal", 1}, {"dark", 2}}, o.sourceBright);
    } else if (a == "--compression") {
      ok = takes() && choice(a, value, {{"high", 0}, {"normal", 1}}, o.compression);
    } else if (a == "--contrast") {
      ok = takes() && number(a, value, 1, 99, o.contrast);
    } else if (a == "--brightness") {
      ok = takes() && number(a, value, 1, 99, o.brightness);
    } else if (a == "--sharpness") {
      ok = takes() && number(a, value, 0, 10, o.sharpness);
    } else if (a == "--saturation") {
      ok = takes() && number(a, value, 1, 8, o.saturation);
    } else if (a == "--width") {
      ok = takes() && number(a, value, 15, 30, o.width);
    } else if (a == "--height") {
      ok = takes() && number(a, value, 10, 20, o.height);
    } else if (a == "--frame-size") {
      ok = takes() && number(a, value, 1024, 32767, o.frameSize);
    } else if (a == "--ratio-change") {
      o.ratioChange = true;
    } else if (a == "--trim") {
      o.trim = true;
    } else if (a == "--sound") {
      ok = takes() &&
           choice(a, value, {{"8stereo", 0}, {"11mono", 1}, {"16mono", 2}, {"32mono", 3}, {"64mono", 4}}, o.soundMode);
    } else if (a == "--volume") {
      // The volume words are the factors, while the stored numbers are list positions: "8" stores
      // 3, which applyPanel uses as the combo index.
      ok = takes() && choice(a, value, {{"1", 0}, {"2", 1}, {"4", 2}, {"8", 3}}, o.volume);
    } else if (a == "--channel") {
      ok = takes() && choice(a, value, {{"left", 0}, {"right", 1}}, o.channel);
    } else if (a == "--limit") {
      ok = takes() && number(a, value, 4, 512, o.limitMb);
    } else if (a == "--range") {
      ok = takes();
      if (ok) {
        auto dash = value.find('-');
        auto s = dash == std::string::npos ? std::nullopt : wholeNumber(value.substr(0, dash));
        auto e = dash == std::string::npos ? std::nullopt : wholeNumber(value.substr(dash + 1));
        // Rejects a value without a dash, a non-number on either side, and START >= END. "10-20"
        // stores (10, 20) and "20-10" fails; "-5-10" fails because the text before its first dash
        // is empty.
        if (!s || !e || *s < 0 || *e <= *s) {
          error = Tr("--range needs START-END in whole seconds with START < END");
          ok = false;
        } else {
          o.range = std::make_pair(*s, *e);
        }
      }
    } else if (a == "--shutdown") {
      o.shutdown = true;
    } else if (a == "--") {
      // Every word after a bare "--" is a source, even one starting with '-'. The outer loop then
      // ends, because i has reached the end.
      for (++i; i < args.size(); ++i) o.sources.push_back(args[i]);
    } else if (!a.empty() && a[0] == '-') {
      error = Tr("unknown option %1", {a});
      ok = false;
    } else {
      o.sources.push_back(a);
    }
    // Stops at the first failing option, leaving its error in `error` and ignoring the rest of the
    // arguments.
    if (!ok) return std::nullopt;
  }
  // Help alone needs no source, so plumtree-cli --help succeeds. Otherwise at least one source
  // word must have been given, whether or not it exists.
  if (!o.help && o.sources.empty()) {
    error = Tr("no source given");
    return std::nullopt;
  }
  return o;
}

}  // namespace plumtree::app::cli
