// Start-up checks, loading the window settings, and the exit sequence.
#include <filesystem>
#include <functional>
#include <optional>

#include "app/model/main_form.h"
#include "app/model/messages.h"
#include "app/model/rounding.h"
#include "app/model/strings.h"

namespace plumtree::app {

namespace {

// A settings value as a whole decimal number; nullopt when it is not one.
std::optional<std::int64_t> parseWhole(const std::string& text) {
  // Only spaces are trimmed and one sign is allowed. No digits, or more than 12 digits, gives
  // nullopt, which keeps v far from int64 overflow. For example, " -42 " gives -42, while "+" and
  // "1.5" give nullopt.
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == n || n - i > 12) return std::nullopt;
  std::int64_t v = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

// If creating the graph or listing its filters throws, the list is left empty, so Form_Load later
// reports the filters as missing.
void MainForm::Form_Initialize() {
  try {
    graph = s_.graphs.create();
    regFilterCollection = graph->regFilters();
  } catch (const std::exception&) {
    regFilterCollection.clear();
  }
}

void MainForm::RefreshRegFilters() {
  listRegFilters.clear();
  for (auto& reg : regFilterCollection) listRegFilters.addItem(reg->name());
  if (listRegFilters.count() > 0) listRegFilters.setListIndex(0);
  // Positions are list indexes stored as int16. A name listed twice keeps its last index, and a
  // name never listed leaves its variable unchanged.
  for (int i = 0; i < listRegFilters.count(); ++i) {
    const std::string& n = listRegFilters.item(i);
    auto pos = static_cast<std::int16_t>(i);
    if (equalsNoCase(n, "Brisca")) posBrisca = pos;
    if (equalsNoCase(n, "Tavo Video Encoder")) posEncoder = pos;
    if (equalsNoCase(n, "Tavo Splitter")) posSplitter = pos;
    if (equalsNoCase(n, "PCM")) posPcm = pos;
    if (equalsNoCase(n, "ACM Wrapper")) posAcm = pos;
  }
}

// Returns false with ended_ set when the window must not open: no sound device (a throwing count
// leaves devices at -1), or a required filter missing. Because ended_ is set, Form_Terminate then
// writes no settings.
bool MainForm::Form_Load() {
  glngWhichWindows32 = 1;  // the power-off path, as on the NT family
  int devices = -1;
  try {
    devices = s_.sound.count();
  } catch (const std::exception&) {
  }
  if (devices < 1) {
    s_.dialogs.messageBox(msg::kNoSoundDevice, msg::kErrorTitleSound, MessageIcon::Error);
    ended_ = true;
    return false;
  }
  helpFile = "Maker.hlp";
  try {
    listFilters.clear();
    listPins.clear();
    txtPinInfo.setCaption("");
    RefreshRegFilters();
  } catch (const std::exception&) {
    // If listing the filters throws, loading still succeeds, but without the filter checks or the
    // settings.
    return true;
  }

  // Each of the first six names has its own message, and only the first one missing is reported.
  // The last two names share the DirectX message.
  static const char* const kNames[] = {"Brisca",        "Music Decoder",      "Tavo Source", "Tavo Splitter",
                                       "Tavo Video Decoder", "Tavo Video Encoder", "PCM",         "ACM Wrapper"};
  bool found[8] = {};
  for (const std::string& entry : listRegFilters.items())
    for (int k = 0; k < 8; ++k)
      if (equalsNoCase(entry, kNames[k])) found[k] = true;
  static const char* const kMessages[] = {msg::kNoBrisca,      msg::kNoMusicDecoder, msg::kNoTavoSource,
                                          msg::kNoTavoSplitter, msg::kNoTavoDecoder,  msg::kNoTavoEncoder};
  for (int k = 0; k < 6; ++k)
    if (!found[k]) {
      showMessage(kMessages[k]);
      ended_ = true;
      return false;
    }
  if (!found[6] || !found[7]) {
    showMessage(msg::kNoDirectX);
    ended_ = true;
    return false;
  }

  // loadSettings always returns true here, so the flags are reset and both handlers run, bringing
  // the window in line with the loaded values.
  if (!loadSettings()) return true;
  sliderSetByTimer = userDragging = addInProgress = false;
  TabStrip1.onClick();
  chkover.onClick();
  return true;
}

bool MainForm::loadSettings() {
  auto text = [this](const char* section, const char* key, const char* def) {
    return s_.settings.read(section, key, def);
  };
  // Each key on its own: a value that is no number, or that its control
  // cannot take, gives way to the key's default and spoils nothing else.
  auto apply = [&](const char* section, const char* key, const char* def,
                   const std::function<void(std::int64_t)>& set) {
    // A text that is not a number, or a setter that throws InvalidPropertyValue, leads to the
    // key's default going through the same setter; a throw from that second call is not caught
    // here.
    if (auto v = parseWhole(text(section, key, def))) {
      try {
        set(*v);
        return;
      } catch (const InvalidPropertyValue&) {
      }
    }
    set(*parseWhole(def));
  };
  // The throw makes apply fall back: Contrast "99999999999" becomes 90.
  auto toInt = [](std::int64_t v) -> int {
    if (v < INT32_MIN || v > INT32_MAX) throw InvalidPropertyValue("value out of range");
    return static_cast<int>(v);
  };
  // A list index from the file never clears the selection.
  auto index = [&](std::int64_t v) -> int {
    // For example, MusicMode "-1" falls back to 2.
    if (v < 0) throw InvalidPropertyValue("negative list index");
    return toInt(v);
  };
  openDir = text("SaveMusic", "OpenDir", "");
  qvfDir = text("SaveMusic", "QVFDir", "");
  // A saved folder that is not an existing directory falls back to the home folder; the error_code
  // overload keeps the check from throwing.
  saveDir = text("SaveMusic", "SaveDir", HomeFolder().c_str());
  std::error_code ec;
  if (!std::filesystem::is_directory(saveDir, ec)) saveDir = HomeFolder();
  Label1.setCaption(saveDir);
  apply("SaveMusic", "MusicMode", "2", [&](std::int64_t v) { Combo1.setListIndex(index(v)); });
  apply("SaveMusic", "Volume", "0", [&](std::int64_t v) { Combo2.setListIndex(index(v)); });
  apply("SaveMusic", "Channel", "0", [&](std::int64_t v) { (v != 0 ? Option2 : Option1).setValue(true); });
  apply("SaveMovie", "VideoType", "0", [&](std::int64_t v) { (v != 0 ? Option4 : Option3).setValue(true); });
  // Values other than 0 and 1, negatives included, select Option7.
  apply("SaveMovie", "VideoQuality", "1", [&](std::int64_t v) {
    (v == 0 ? Option5 : v == 1 ? Option6 : Option7).setValue(true);
  });
  apply("SaveMovie", "VideoScale", "1", [&](std::int64_t v) {
    (v == 0 ? Option8 : v == 1 ? Option9 : v == 2 ? Option10 : Option11).setValue(true);
  });
  apply("SaveMovie", "CompressSet", "0", [&](std::int64_t v) { (v != 0 ? Option14 : Option13).setValue(true); });
  apply("SaveMovie", "SourceBright", "1", [&](std::int64_t v) {
    (v == 0 ? Option15 : v == 1 ? Option16 : Option17).setValue(true);
  });
  apply("SaveMovie", "LimitSize", "268435456", [&](std::int64_t limit) {
    // The limit is clamped to 4 MiB..512 MiB, and limitSize keeps the clamped byte count. The
    // slider shows rounded MiB: 300000000 gives 286.1, shown as 286MB.
    if (limit < 4194304) limit = 4194304;
    if (limit > 536870912) limit = 536870912;
    limitSize = static_cast<std::int32_t>(limit);
    int mb = static_cast<int>(roundToInt(limit / 1048576.0));
    HScroll1.setValue(mb);
    Label13.setCaption(std::to_string(mb) + "MB");
  });
  apply("SaveMovie", "Contrast", "90", [&](std::int64_t v) { HScContrast.setValue(toInt(v)); });
  apply("SaveMovie", "Brightness", "80", [&](std::int64_t v) { HScBright.setValue(toInt(v)); });
  // Enhance is stored inverted: the slider takes 10 - v, so the default 9 gives 1. S likewise
  // takes 9 - v. writeSettingsAtExit inverts both back.
  apply("SaveMovie", "Enhance", "9", [&](std::int64_t v) { HScSharp.setValue(toInt(10 - v)); });
  apply("SaveMovie", "S", "5", [&](std::int64_t v) { HScSs.setValue(toInt(9 - v)); });
  apply("SaveMovie", "Off", "0", [&](std::int64_t v) { chkoff.setValue(toInt(v)); });
  apply("SaveMovie", "Over", "0", [&](std::int64_t v) { chkover.setValue(toInt(v)); });
  // FrameSize 0 clicks Command5 instead of setting HScroll2.
  apply("SaveMovie", "FrameSize", "0", [&](std::int64_t v) {
    if (v != 0)
      HScroll2.setValue(toInt(v));
    else
      Command5.click();
  });
  apply("SaveMovie", "ImageH", "30", [&](std::int64_t v) { HScroll3.setValue(toInt(v)); });
  apply("SaveMovie", "ImageV", "20", [&](std::int64_t v) { HScroll4.setValue(toInt(v)); });
  apply("SaveMovie", "ChangeScale", "0", [&](std::int64_t v) { chkscale.setValue(toInt(v)); });
  // chkfull is enabled only while chkscale is unchecked, decided before FullOut is applied.
  chkfull.setEnabled(chkscale.value() == 0);
  apply("SaveMovie", "FullOut", "0", [&](std::int64_t v) { chkfull.setValue(toInt(v)); });
  apply("SaveMovie", "Preset", "1", [&](std::int64_t v) {
    (v == 0 ? Option18 : v == 1 ? Option19 : Option20).setValue(true);
  });
  return true;
}

// Stops the preview and clears running before terminating, so the settings are written with
// playback idle.
void MainForm::Form_QueryUnload() {
  stopClick();
  running = false;
  Timer1.setEnabled(false);
  Form_Terminate();
}

// Writes the keys loadSettings reads. VideoType writes "2" when neither Option3 nor Option4 is
// set, and loading reads any nonzero value as Option4.
void MainForm::writeSettingsAtExit() {
  auto put = [this](const char* section, const char* key, const std::string& v) { s_.settings.write(section, key, v); };
  auto num = [](long long v) { return std::to_string(v); };
  put("SaveMusic", "OpenDir", openDir);
  put("SaveMusic", "QVFDir", qvfDir);
  put("SaveMusic", "SaveDir", saveDir);
  put("SaveMusic", "MusicMode", num(Combo1.listIndex()));
  put("SaveMusic", "Volume", num(Combo2.listIndex()));
  put("SaveMusic", "Channel", Option1.value() ? "0" : "1");
  put("SaveMovie", "Contrast", num(HScContrast.value()));
  put("SaveMovie", "Brightness", num(HScBright.value()));
  put("SaveMovie", "Enhance", num(10 - HScSharp.value()));
  put("SaveMovie", "S", num(9 - HScSs.value()));
  put("SaveMovie", "VideoType", Option3.value() ? "0" : Option4.value() ? "1" : "2");
  put("SaveMovie", "VideoQuality", Option5.value() ? "0" : Option6.value() ? "1" : "2");
  put("SaveMovie", "VideoScale", num(AspectNumber()));
  put("SaveMovie", "CompressSet", Option13.value() ? "0" : "1");
  put("SaveMovie", "SourceBright", Option15.value() ? "0" : Option16.value() ? "1" : "2");
  put("SaveMovie", "LimitSize", num(limitSize));
  put("SaveMovie", "Off", num(chkoff.value()));
  put("SaveMovie", "Over", num(chkover.value()));
  put("SaveMovie", "FrameSize", num(HScroll2.value()));
  put("SaveMovie", "ImageH", num(HScroll3.value()));
  put("SaveMovie", "ImageV", num(HScroll4.value()));
  put("SaveMovie", "ChangeScale", num(chkscale.value()));
  put("SaveMovie", "FullOut", num(chkfull.value()));
  put("SaveMovie", "Preset", Option18.value() ? "0" : Option19.value() ? "1" : "2");
}

// Runs once: ended_ blocks repeats. A failing settings write is swallowed so that releaseGraph
// still runs.
void MainForm::Form_Terminate() {
  if (ended_) return;
  try {
    writeSettingsAtExit();
  } catch (const std::exception&) {
  }
  releaseGraph();
  ended_ = true;
}

}  // namespace plumtree::app
