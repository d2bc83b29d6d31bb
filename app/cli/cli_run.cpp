/*
 * Runs a whole conversion batch by driving the window model's controls in the order a user would:
 * output folder, size limit and shutdown box, panel settings, each source with its optional range,
 * then the run button. CliDialogs answers the model's dialogs without a user: it prints messages
 * to the error stream and answers the folder dialog with the --out folder. While the batch runs,
 * the model's progress and part-done callbacks feed a Progress printer and collect the written
 * movie names. Convert lists those names afterwards and turns the outcome into the exit status.
 */
#include "app/cli/cli_run.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "app/model/dir_form.h"
#include "app/model/select_pin_form.h"
#include "app/model/strings.h"
#include "app/model/time_text.h"

namespace plumtree::app::cli {

namespace fs = std::filesystem;

// Nothing in a batch asks for a pin; without a user the choice is cancelled.
void CliDialogs::showSelectPin(SelectPinForm& form) { form.Cancel.click(); }

// With no folder stored it clicks Command2 instead of Command1. When openFolder refuses the
// folder, it prints the load error first and then does the same, so Command1 is clicked only after
// the folder has been opened.
void CliDialogs::chooseFolder(DirForm& form) {
  if (folder.empty()) return form.Command2.click();
  if (!form.openFolder(folder)) {
    messageBox(DirForm::kLoadError, DirForm::kLoadErrorTitle, MessageIcon::Error);
    return form.Command2.click();
  }
  form.Command1.click();
}

// Every model message is counted and printed at once as "plumtree-cli: title: text"; the icon is
// ignored.
void CliDialogs::messageBox(const std::string& text, const std::string& title, MessageIcon) {
  ++messages;
  err_ << "plumtree-cli: " << title << ": " << text << "\n";
  err_.flush();
}

// Folders are read one level deep, taking regular files whose path ends in one of the listed
// extensions. Their absolute paths are sorted as strings, so the batch order is stable. Any other
// argument is passed on as an absolute path without checking that it exists, which leaves the
// model to refuse it. An unreadable or empty folder only prints a note.
std::vector<std::string> ExpandSources(const std::vector<std::string>& args, std::ostream& err) {
  static const char* const kVideo[] = {".avi", ".mpg", ".mpeg", ".asf", ".wmv", ".mp4", ".m4v", ".mkv",
                                       ".mov", ".webm", ".flv", ".ts",  ".m2ts", ".3gp", ".ogv", ".vob"};
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(a, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string p = fs::absolute(e.path()).string();
        for (const char* ext : kVideo)
          if (endsWithNoCase(p, ext)) {
            found.push_back(p);
            break;
          }
      }
      std::sort(found.begin(), found.end());
      if (found.empty()) err << "plumtree-cli: no video files in " << a << "\n";
      out.insert(out.end(), found.begin(), found.end());
    } else {
      out.push_back(fs::absolute(a, ec).string());
    }
  }
  return out;
}

namespace {

// The index arrays rely on ParseOptions having limited the values, e.g. --preset to 0..2. The
// preset is clicked before anything else, so manual options given with it change the preset's
// values rather than being replaced by them.
void applyPanel(MainForm& f, const Options& o, std::ostream& err) {
  if (o.preset) {
    OptionButton* presets[3] = {&f.Option18, &f.Option19, &f.Option20};
    presets[*o.preset]->userClick(OptionButton::kLeftButton);
  }
  // With neither, the stored mode and values stand, as in the window.
  if (o.preset || o.manual()) f.chkover.setValue(o.manual() ? 1 : 0);
  if (!o.manual()) return;
  // In the order a user would go through the tabs: choices that apply
  // defaults first, the values they would overwrite after them.
  if (o.videoType) (*o.videoType ? f.Option4 : f.Option3).setValue(true);
  if (o.compression) (*o.compression ? f.Option14 : f.Option13).setValue(true);
  if (o.quality) {
    OptionButton* q[3] = {&f.Option5, &f.Option6, &f.Option7};
    q[*o.quality]->userClick(OptionButton::kLeftButton);
  }
  if (o.sourceBright) {
    OptionButton* b[3] = {&f.Option15, &f.Option16, &f.Option17};
    b[*o.sourceBright]->userClick(OptionButton::kLeftButton);
  }
  if (o.contrast) f.HScContrast.setValue(*o.contrast);
  if (o.brightness) f.HScBright.setValue(*o.brightness);
  if (o.sharpness) f.HScSharp.setValue(*o.sharpness);
  if (o.saturation) f.HScSs.setValue(*o.saturation);
  f.chkscale.setValue(o.ratioChange ? 1 : 0);
  if (!o.ratioChange) f.chkfull.setValue(o.trim ? 1 : 0);
  if (o.width) f.HScroll3.setValue(*o.width);
  if (o.height) f.HScroll4.setValue(*o.height);
  // The model may change the width or height after they are set, since without ratio change the
  // two stay tied. Comparing the stored values with the requested ones reveals that, and the note
  // prints the pair actually used.
  if ((o.width && f.HScroll3.value() != *o.width) || (o.height && f.HScroll4.value() != *o.height))
    err << "plumtree-cli: note: width and height keep 3:2 without --ratio-change; using " << f.HScroll3.value()
        << " x " << f.HScroll4.value() << "\n";
  if (o.ratioChange && o.trim) err << "plumtree-cli: note: --trim has no effect with --ratio-change\n";
  if (o.frameSize) f.HScroll2.setValue(*o.frameSize);
  if (o.soundMode) f.Combo1.setListIndex(*o.soundMode);
  if (o.volume) f.Combo2.setListIndex(*o.volume);
  if (o.channel) (*o.channel ? f.Option2 : f.Option1).setValue(true);
}

// The end is clipped to the slider's maximum, and a start at or past that clipped end refuses the
// source. Both ends are marked as a user would, start first: move the slider, then click the left
// or right button. For example, 10-500 on a source whose maximum is 300 marks 10 to 300 and prints
// a note.
bool markRange(MainForm& f, std::pair<int, int> range, std::ostream& err) {
  int duration = f.Sder.max();
  int start = range.first, end = std::min(range.second, duration);
  const std::string& name = f.Listmp3.item(f.Listmp3.listIndex());
  if (start >= end) {
    err << "plumtree-cli: " << name << ": range starts at or after its end (" << FrametoS(duration) << ")\n";
    return false;
  }
  if (end < range.second) err << "plumtree-cli: " << name << ": range cut to its end at " << end << " s\n";
  f.Sder.setValue(start);
  f.cmdleft.click();
  f.Sder.setValue(end);
  f.cmdright.click();
  return true;
}

class Progress {
 public:
  Progress(MainForm& f, Console c) : f_(f), c_(c) {}
  void show() {
    if (!f_.running) return;
    int i = f_.Listmp3.listIndex();
    std::string name = i >= 0 ? f_.Listmp3.item(i) : "";
    int pos = f_.Sder.value(), total = f_.Sder.max();
    // partNumber counts from zero, so the first part shows no label and partNumber 1 shows " part
    // 2".
    std::string part = f_.partNumber > 0 ? " part " + std::to_string(f_.partNumber + 1) : "";
    std::string size = f_.Label11.caption().empty() ? "0KB" : f_.Label11.caption();
    std::string counts = "[" + std::to_string(i + 1) + "/" + std::to_string(f_.Listmp3.count()) + "] ";
    std::string tail = " " + FrametoS(pos) + "/" + FrametoS(total) + "  " + size + "  " + f_.Label24.caption();
    if (c_.terminal) {
      constexpr int kWidth = 24;
      // Fills the 24-cell bar in proportion, e.g. 30 of 120 gives 6 '#' and 18 '-'. A zero total
      // gives an empty bar, and min keeps the bar from overflowing.
      int filled = total > 0 ? std::min(kWidth, pos * kWidth / total) : 0;
      std::string bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "]";
      // The carriage return plus the erase-line sequence redraws the same line. drawn_ tells
      // endLine that a newline is owed before any other output.
      c_.out << "\r\033[K" << counts << name << part << " " << bar << tail << std::flush;
      drawn_ = true;
    } else {
      c_.out << counts << name << part << ":" << tail << "\n" << std::flush;
    }
  }
  void endLine() {
    if (drawn_) c_.out << "\n";
    drawn_ = false;
  }

 private:
  MainForm& f_;
  Console c_;
  bool drawn_ = false;
};

}  // namespace

// Failing to create or use the output folder ends at once with status 1. A source refused by the
// model or by its range makes the status 1 even when everything else converts. A folder without
// videos adds no path, so it is not counted.
int Convert(MainForm& f, CliDialogs& dialogs, const Options& o, Console c) {
  std::error_code ec;
  if (!o.outDir.empty()) {
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir, ec)) {
      c.err << "plumtree-cli: cannot use output folder " << o.outDir << "\n";
      return 1;
    }
    dialogs.folder = fs::absolute(o.outDir).string();
    f.Command1.click();
  }
  if (o.limitMb) f.HScroll1.setValue(*o.limitMb);
  f.chkoff.setValue(o.shutdown ? 1 : 0);
  applyPanel(f, o, c.err);

  std::vector<std::string> sources = ExpandSources(o.sources, c.err);
  int refused = 0;
  for (const std::string& path : sources) {
    int before = f.Listmp3.count();
    f.selectionText = path;
    f.selectionTitle = fileNamePart(path);
    f.AddSourceFiles();
    if (f.Listmp3.count() == before) {
      ++refused;
      continue;
    }
    if (o.range && !markRange(f, *o.range, c.err)) {
      f.Command2.click();  // nothing of it to convert
      ++refused;
    }
  }
  if (f.Listmp3.count() == 0) {
    c.err << "plumtree-cli: nothing to convert\n";
    return 1;
  }

  std::vector<std::string> written;
  Progress progress(f, c);
  if (!o.quiet) f.onProgress = [&] { progress.show(); };
  f.onPartDone = [&](const std::string& movie) {
    progress.endLine();
    written.push_back(movie);
  };
  c.out << "Converting " << f.Listmp3.count() << " source(s) into " << f.saveDir << "\n" << std::flush;
  f.cmdRun.click();
  progress.endLine();
  // The callbacks capture progress and written by reference, so they are cleared before those
  // locals go out of scope.
  f.onProgress = nullptr;
  f.onPartDone = nullptr;

  for (const std::string& movie : written) {
    std::string sound = fs::path(movie).replace_extension(".qaf").string();
    // Each written part is checked on disk. A missing movie is flagged, and the sound file, with
    // the same name but .qaf, is listed only when it exists.
    bool hasMovie = fs::is_regular_file(movie, ec), hasSound = fs::is_regular_file(sound, ec);
    c.out << "  " << (hasMovie ? movie : movie + " (not written)");
    if (hasSound) c.out << "  " << fileNamePart(sound);
    c.out << "\n";
  }
  bool cancelled = f.cancelRequest;
  if (cancelled) c.err << "plumtree-cli: cancelled\n";
  if (f.batchBroken && !f.batchError.empty()) c.err << "plumtree-cli: batch ended: " << f.batchError << "\n";
  for (const std::string& s : f.failedSources) c.err << "plumtree-cli: failed: " << s << "\n";
  bool ok = !cancelled && !f.batchBroken && f.failedSources.empty() && refused == 0;
  c.out << (ok ? "Done: " : "Finished with errors: ") << written.size() << " movie file(s) in " << f.saveDir
        << "\n";
  return ok ? 0 : 1;
}

}  // namespace plumtree::app::cli
