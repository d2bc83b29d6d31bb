#include "app/cli/cli_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "app/cli/cli_texts.h"
#include "app/model/dir_form.h"
#include "app/model/messages.h"
#include "app/model/select_pin_form.h"
#include "app/model/strings.h"
#include "app/model/time_text.h"

namespace plumtree::app::cli {

namespace fs = std::filesystem;

// Nothing in a batch asks for a pin; without a user the choice is cancelled.
void CliDialogs::showSelectPin(SelectPinForm& form) { form.Cancel.click(); }

void CliDialogs::chooseFolder(DirForm& form) {
  if (folder.empty()) return form.Command2.click();
  if (!form.openFolder(folder)) {
    messageBox(DirForm::kLoadError, DirForm::kLoadErrorTitle, MessageIcon::Error);
    return form.Command2.click();
  }
  form.Command1.click();
}

void CliDialogs::messageBox(const std::string& text, const std::string& title, MessageIcon) {
  // The batch's end report holds one line per message. A source without sound
  // is said once per source after the batch, and a broken batch's reason is
  // printed with the summary, so neither is repeated here.
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t nl = text.find('\n', from);
    std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.rfind(msg::kMissingSound, 0) == 0) {
      ++missingSound;
      continue;
    }
    if (line.rfind(msg::kBatchFailedPre, 0) == 0 || line.empty()) continue;
    ++messages;
    err_ << "plumtree-cli: " << ModelText(title) << ": " << ModelText(line) << "\n";
  }
  err_.flush();
}

namespace {

// Why a named source cannot be read, or "" when it can.
std::string unreadable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Tr("%1: no such file", {path});
    if (errno == EACCES) return Tr("%1: no permission to read it", {path});
    return path + ": " + std::strerror(errno);
  }
  // Opening a named pipe or a device would wait for a writer or read for ever.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return Tr("%1: not a regular file (a named pipe, device or socket); skipped", {path});
  if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) return Tr("%1: no permission to read it", {path});
  return {};
}

}  // namespace

std::vector<std::string> ExpandSources(const std::vector<std::string>& args, std::ostream& err, int* skipped) {
  static const char* const kVideo[] = {".avi", ".mpg", ".mpeg", ".asf", ".wmv", ".mp4", ".m4v", ".mkv",
                                       ".mov", ".webm", ".flv", ".ts",  ".m2ts", ".3gp", ".ogv", ".vob"};
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(a, ec)) {
        if (!e.is_regular_file(ec)) continue;  // also leaves pipes and devices out
        std::string p = fs::absolute(e.path()).string();
        for (const char* ext : kVideo)
          if (endsWithNoCase(p, ext)) {
            found.push_back(p);
            break;
          }
      }
      std::sort(found.begin(), found.end());
      if (found.empty()) err << "plumtree-cli: " << Tr("no video files in %1", {a}) << "\n";
      out.insert(out.end(), found.begin(), found.end());
    } else if (std::string why = unreadable(a); !why.empty()) {
      err << "plumtree-cli: " << why << "\n";
      if (skipped) ++*skipped;
    } else {
      out.push_back(fs::absolute(a, ec).string());
    }
  }
  return out;
}

namespace {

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
  if ((o.width && f.HScroll3.value() != *o.width) || (o.height && f.HScroll4.value() != *o.height))
    err << "plumtree-cli: "
        << Tr("note: width and height keep 3:2 without --ratio-change; using %1 x %2",
              {std::to_string(f.HScroll3.value()), std::to_string(f.HScroll4.value())})
        << "\n";
  if (o.ratioChange && o.trim) err << "plumtree-cli: " << Tr("note: --trim has no effect with --ratio-change") << "\n";
  if (o.frameSize) f.HScroll2.setValue(*o.frameSize);
  if (o.soundMode) f.Combo1.setListIndex(*o.soundMode);
  if (o.volume) f.Combo2.setListIndex(*o.volume);
  if (o.channel) (*o.channel ? f.Option2 : f.Option1).setValue(true);
}

bool markRange(MainForm& f, std::pair<int, int> range, std::ostream& err) {
  int duration = f.Sder.max();
  int start = range.first, end = std::min(range.second, duration);
  const std::string& name = f.Listmp3.item(f.Listmp3.listIndex());
  if (start >= end) {
    err << "plumtree-cli: " << Tr("%1: range starts at or after its end (%2)", {name, FrametoS(duration)}) << "\n";
    return false;
  }
  if (end < range.second)
    err << "plumtree-cli: " << Tr("%1: the range runs past the source's end; converting to its end", {name}) << "\n";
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
    std::string part = f_.partNumber > 0 ? Tr(" part %1", {std::to_string(f_.partNumber + 1)}) : "";
    std::string size = f_.Label11.caption().empty() ? "0KB" : f_.Label11.caption();
    std::string counts = "[" + std::to_string(i + 1) + "/" + std::to_string(f_.Listmp3.count()) + "] ";
    std::string tail = " " + FrametoS(pos) + "/" + FrametoS(total) + "  " + size + "  " + f_.Label24.caption();
    if (c_.terminal) {
      constexpr int kWidth = 24;
      int filled = total > 0 ? std::min(kWidth, pos * kWidth / total) : 0;
      std::string bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "]";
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

int Convert(MainForm& f, CliDialogs& dialogs, const Options& o, Console c) {
  std::error_code ec;
  if (!o.outDir.empty()) {
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir, ec)) {
      c.err << "plumtree-cli: " << Tr("cannot use output folder %1", {o.outDir}) << "\n";
      return 1;
    }
    dialogs.folder = fs::absolute(o.outDir).string();
    f.Command1.click();
  }
  if (o.limitMb) f.HScroll1.setValue(*o.limitMb);
  f.chkoff.setValue(o.shutdown ? 1 : 0);
  applyPanel(f, o, c.err);

  int refused = 0;
  std::vector<std::string> sources = ExpandSources(o.sources, c.err, &refused);
  // A full list refuses every further file with the same box; name them once.
  std::vector<std::string> leftOut;
  for (const std::string& path : sources) {
    if (f.Listmp3.count() >= kMaxSources) {
      leftOut.push_back(path);
      continue;
    }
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
  if (!leftOut.empty()) {
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t k = 0; k < leftOut.size() && k < kNamed; ++k) names += (k ? ", " : "") + fileNamePart(leftOut[k]);
    if (leftOut.size() > kNamed) names += ", " + Tr("%1 more", {std::to_string(leftOut.size() - kNamed)});
    c.err << "plumtree-cli: "
          << Tr("%1 file(s) left out: the source list holds at most 1000 files: %2",
                {std::to_string(leftOut.size()), names})
          << "\n";
    refused += static_cast<int>(leftOut.size());
  }
  if (f.Listmp3.count() == 0) {
    c.err << "plumtree-cli: " << Tr("nothing to convert") << "\n";
    return 1;
  }

  struct Written {
    std::string movie, source;
  };
  std::vector<Written> written;
  Progress progress(f, c);
  if (!o.quiet) f.onProgress = [&] { progress.show(); };
  f.onPartDone = [&](const std::string& movie) {
    progress.endLine();
    int i = f.Listmp3.listIndex();
    written.push_back({movie, i >= 0 ? f.Listmp3dir.item(i) : std::string()});
  };
  f.onWaitForTurn = [&] {
    c.err << "plumtree-cli: " << Tr("waiting for another conversion to take its output names...") << "\n"
          << std::flush;
  };
  c.out << Tr("Converting %1 source(s) into %2", {std::to_string(f.Listmp3.count()), f.saveDir}) << "\n"
        << std::flush;
  dialogs.missingSound = 0;
  f.cmdRun.click();
  progress.endLine();
  f.onProgress = nullptr;
  f.onPartDone = nullptr;
  f.onWaitForTurn = nullptr;

  std::vector<std::string> silent;
  int movies = 0;
  for (const Written& w : written) {
    std::string sound = fs::path(w.movie).replace_extension(".qaf").string();
    bool hasMovie = fs::is_regular_file(w.movie, ec), hasSound = fs::is_regular_file(sound, ec);
    c.out << "  " << (hasMovie ? w.movie : w.movie + Tr(" (not written)"));
    if (hasSound) c.out << "  " << fileNamePart(sound);
    c.out << "\n";
    movies += hasMovie ? 1 : 0;
    if (hasMovie && !hasSound && (silent.empty() || silent.back() != w.source)) silent.push_back(w.source);
  }
  // A movie without sound is a valid result: said once, not a failure.
  for (const std::string& s : silent)
    c.err << "plumtree-cli: " << Tr("%1: no sound track; its movie has no sound file", {s}) << "\n";
  for (const MainForm::ShortSource& s : f.shortSources)
    c.err << "plumtree-cli: "
          << Tr("%1: the source ends early (damaged or cut off?): converted %2 of %3",
                {s.path, FrametoS(s.reached), FrametoS(s.duration)})
          << "\n";
  bool cancelled = f.cancelRequest;
  if (cancelled) c.err << "plumtree-cli: " << Tr("cancelled") << "\n";
  if (f.batchBroken && !f.batchError.empty())
    c.err << "plumtree-cli: " << Tr("batch ended: %1", {ReasonText(f.batchError)}) << "\n";
  for (const std::string& s : f.failedSources) c.err << "plumtree-cli: " << Tr("failed: %1", {s}) << "\n";
  bool ok = !cancelled && !f.batchBroken && f.failedSources.empty() && refused == 0 && f.shortSources.empty();
  c.out << Tr(ok ? "Done: %1 movie file(s) in %2" : "Finished with errors: %1 movie file(s) in %2",
              {std::to_string(movies), f.saveDir})
        << "\n";
  return ok ? 0 : 1;
}

}  // namespace plumtree::app::cli
