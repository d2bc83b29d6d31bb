// The batch: every source of the list converted into named parts below the
// size limit, watched by Timer1 and by the part's wait loop.
#include <QTimer>
#include <cerrno>
#include <filesystem>

#include "app/model/main_form.h"
#include "app/model/messages.h"
#include "app/model/output_naming.h"
#include "app/model/rounding.h"
#include "app/model/size_text.h"
#include "app/model/strings.h"
#include "app/model/time_text.h"

namespace plumtree::app {

namespace fs = std::filesystem;

namespace {

// Why a part stopped, kept in lastStopReason_. runBatch ends a source's part loop on
// kStopSourceEnd, and on kStopStreamError through streamFailure_.
constexpr int kStopSourceEnd = 1;
constexpr int kStopRangeEnd = 2;
constexpr int kStopSizeLimit = 3;
constexpr int kStopStreamError = 4;
// How often the wait loop wakes to look at the size and the graph's events.
constexpr int kWaitPassMs = 10;

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

struct BatchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Whole seconds on the clock, used only for the elapsed-time captions.
std::int64_t MainForm::nowSecond() { return s_.clock.milliseconds() / 1000; }

// A file that does not exist yet counts as 0 bytes, so the size is the sum of whichever outputs
// exist.
std::int64_t MainForm::currentSize() {
  std::int64_t size = 0;
  if (fileExists(moviePath)) size = s_.sizes.movieBytes();
  if (fileExists(soundPath)) size += s_.sizes.soundBytes();
  return size;
}

// The position is read before stopClick and saved rounded, because runBatch starts the next part
// from stopPosition. When the read throws, the old stopPosition stays.
void MainForm::stopPart(int reason) {
  try {
    if (graph) stopPosition = static_cast<std::int32_t>(roundTwoThenWhole(graph->currentPosition()));
  } catch (const std::exception&) {
  }
  stopClick();
  running = false;
  Timer1.setEnabled(false);
  lastStopReason_ = reason;
}

bool MainForm::checkSizeLimit() {
  if (!running) return false;
  // A part stops once it comes within 102400 bytes of the limit: with limitSize 1,048,576 it stops
  // above 946,176 bytes.
  if (currentSize() <= limitSize - 102400) return false;
  stopPart(kStopSizeLimit);
  return true;
}

// Runs about once a second while a part converts. It updates the elapsed and size captions, picks
// a stop reason, and otherwise moves the slider to the graph's position.
void MainForm::Timer1_Timer() {
  long event = 0;
  try {
    // A look, not a wait: blocking here would freeze the window each second.
    if (graph) event = graph->waitForCompletion(0);
  } catch (const std::exception&) {
  }
  int reason = 0;
  std::int64_t size = 0;
  if (running) {
    std::int64_t now = nowSecond();
    Label22.setCaption(FrametoS1(now - batchStartSecond));
    Label24.setCaption(FrametoS1(now - sourceStartSecond));
    size = currentSize();
    if (size > limitSize - 102400) reason = kStopSizeLimit;
    Label11.setCaption(SizeText(size));
    // The range end counts only while the end marker is before the source's end; otherwise the
    // graph's completion event decides.
    if (hasRow() && !rangeToEnd_ && table.at(Listmp3.listIndex(), kColEnd) < Sder.value()) reason = kStopRangeEnd;
  }
  // The graph's events are checked last, so they override a size or range reason found in the same
  // tick.
  if (event == kEcComplete) reason = kStopSourceEnd;
  if (event == kEcErrorAbort || event == kEcUserAbort) {
    reason = kStopStreamError;
    streamFailure_ = currentFile;
  }
  if (reason != 0) {
    stopPart(reason);
  } else if (!userDragging) {
    try {
      sliderSetByTimer = true;
      Sder.setValue(static_cast<int>(roundTwoThenWhole(graph ? graph->currentPosition() : 0)));
      Pbar.setValue(Sder.value());
      Labelcur.setCaption(FrametoS(Sder.value()));
    } catch (const std::exception&) {
    }
  }
  if (onProgress) onProgress();
}

// Writes the current part's output names and encoder settings to the settings file. Only the first
// write failure is kept, as errno or EIO when errno is 0, and checkNames receives it.
void MainForm::writePartSettings() {
  int writeError = 0;
  auto put = [&](const char* section, const char* key, const std::string& v) {
    if (!s_.settings.tryWrite(section, key, v) && writeError == 0) writeError = errno ? errno : EIO;
  };
  auto num = [](long long v) { return std::to_string(v); };
  put("SaveMovie", "FileName", moviePath);
  put("SaveMovie", "Mode", num(EncodeModeNumber()));
  put("SaveMovie", "Contrast", num(HScContrast.value()));
  put("SaveMovie", "Brightness", num(HScBright.value()));
  // The stored value is the slider's reverse: HScSharp 3 is written as 7, and HScSs below is
  // written as 9 minus its value.
  put("SaveMovie", "Enhance", num(10 - HScSharp.value()));
  put("SaveMovie", "S", num(9 - HScSs.value()));
  put("SaveMovie", "Scale", num(AspectNumber()));
  put("SaveMovie", "FrameSize", num(HScroll2.value()));
  put("SaveMovie", "ImageH", num(HScroll3.value()));
  put("SaveMovie", "ImageV", num(HScroll4.value()));
  put("SaveMovie", "ChangeScale", num(chkscale.value()));
  put("SaveMovie", "FullOut", num(chkfull.value()));
  put("SaveMusic", "FileName", soundPath);
  put("SaveMusic", "MusicMode", num(Combo1.listIndex()));
  put("SaveMusic", "Channel", Option1.value() ? "0" : "1");
  put("SaveMusic", "Volume", num(Combo2.listIndex()));
  checkNames(writeError);
}

// Returns 1 when the user cancelled and 0 otherwise, including after a stream failure, which
// callers read from streamFailure_.
std::int16_t MainForm::EncodePart(const std::string& sourcePath) {
  writePartSettings();
  streamFailure_.clear();
  // When the window ended before the graph was built, the empty reserved movie file is removed.
  if (!breathe()) {
    DropEmptyFile(moviePath);
    return 0;
  }
  BuildEncodeGraph(sourcePath);
  std::int16_t result = 0;
  // Wait for events instead of spinning; the short wake-up keeps the size
  // and the graph's end exact at any conversion speed.
  QTimer wake;
  // The timer makes processEvents(true) return at least every 10 ms, so the loop below sees the
  // size and the events even without other activity.
  wake.start(kWaitPassMs);
  for (;;) {
    s_.processEvents(true);
    // running goes false when Timer1_Timer calls stopPart, so a stop found there also ends this
    // loop.
    if (!running) break;
    if (cancelRequest) {
      stopClick();
      running = false;
      Timer1.setEnabled(false);
      result = 1;
      break;
    }
    if (checkSizeLimit()) break;
    long event = 0;
    try {
      if (graph) event = graph->waitForCompletion(0);
    } catch (const std::exception&) {
    }
    if (event == kEcComplete) {
      stopPart(kStopSourceEnd);
      break;
    }
    if (event == kEcErrorAbort || event == kEcUserAbort) {
      streamFailure_ = sourcePath;
      stopPart(kStopStreamError);
      break;
    }
  }
  wake.stop();
  // After the window ended, no list or callback is touched.
  if (ended_) return result;
  // A movie that is already listed (compared ignoring case) or was never written is not added
  // again.
  bool listed = graphFailed_;  // no movie was written
  for (const std::string& p : Listqvfdir.items()) listed = listed || equalsNoCase(p, moviePath);
  if (!listed) {
    selectionText = moviePath;
    selectionTitle = fileNamePart(moviePath);
    AddMovieFiles();
  }
  if (onPartDone) onPartDone(moviePath);
  breathe();
  return result;
}

// Everything except Pause and Cancel is locked for the conversion. The progress bar takes the
// slider's range so it can mirror it.
void MainForm::disableForConversion() {
  for (Control* c : std::initializer_list<Control*>{
           &Listmp3, &Listqvf, &cmdOpen, &Command2, &Command3, &Command4, &Command5, &Command6, &cmdRun, &cmdplay,
           &cmdStop, &cmdleft, &cmdright, &Command1, &Combo1, &Combo2, &HScroll1, &HScroll2, &HScroll3, &HScroll4,
           &HScContrast, &HScBright, &HScSharp, &HScSs, &Option1, &Option2, &Option3, &Option4, &Option5, &Option6,
           &Option7, &Option8, &Option9, &Option10, &Option11, &Option13, &Option14, &Option15, &Option16, &Option17,
           &Option18, &Option19, &Option20, &chkscale, &chkfull, &Sder})
    c->setEnabled(false);
  cmdPause.setEnabled(true);
  cmdCancel.setVisible(true);
  Pbar.setVisible(true);
  Pbar.setMax(Sder.max());
}

// Runs pending events without waiting. It returns false once the window has ended, and every
// caller must then return at once.
bool MainForm::breathe() {
  s_.processEvents(false);
  return !ended_;
}

// Unlocks the controls after a batch. Stop and Pause go back to off; the channel options follow
// the sound mode (index 0 leaves them disabled), and chkfull follows chkscale.
void MainForm::giveWindowBack() {
  TabStrip1.setEnabled(true);
  for (Control* c : std::initializer_list<Control*>{
           &Listmp3, &Listqvf, &cmdOpen, &Command2, &Command3, &Command4, &Command5, &Command6, &cmdRun, &cmdplay,
           &cmdleft, &cmdright, &Command1, &Combo1, &Combo2, &HScroll1, &HScroll2, &HScroll3, &HScroll4,
           &HScContrast, &HScBright, &HScSharp, &HScSs, &Option3, &Option4, &Option5, &Option6, &Option7, &Option8,
           &Option9, &Option10, &Option11, &Option13, &Option14, &Option15, &Option16, &Option17, &Option18, &Option19,
           &Option20, &chkscale, &Sder})
    c->setEnabled(true);
  cmdStop.setEnabled(false);
  cmdPause.setEnabled(false);
  Option1.setEnabled(Combo1.listIndex() != 0);
  Option2.setEnabled(Combo1.listIndex() != 0);
  chkfull.setEnabled(chkscale.value() == 0);
  cmdCancel.setVisible(false);
  Pbar.setVisible(false);
}

void MainForm::selectSource(int i) {
  Listmp3dir.setListIndex(i);
  Listmp3.select(i);
}

void MainForm::runBatch() {
  // Nothing to convert, or an add still reading its selection.
  if (Listmp3.count() == 0 || batchActive_ || addInProgress) return;
  running = false;
  cancelRequest = false;
  batchActive_ = true;
  batchBroken = false;
  batchError.clear();
  failedSources.clear();
  silentSources.clear();
  report_.clear();
  batchStartSecond = nowSecond();
  shortSources.clear();
  try {
    checkOutputsBeforeBatch();
    int n = Listmp3.count();
    // Cancelling or a broken batch stops the loop before the next source.
    for (int i = 0; i < n && !cancelRequest && !batchBroken; ++i) {
      sourceStartSecond = nowSecond();
      partNumber = 0;
      selectSource(i);
      if (!breathe()) {
        batchActive_ = false;
        return;
      }
      // Each source's range comes from its table row. The first part starts at the row's start.
      stopPosition = table.at(i, kColStart);
      endPosition = table.at(i, kColEnd);
      // The end marker at the slider's end is the source's end, which the
      // whole seconds round (5.4 s shows as 5).
      rangeToEnd_ = endPosition >= Sder.max();
      // From taking the name until both filters have opened their files no
      // other batch may write names into the settings file.
      if (!takeTurn()) {
        if (ended_) {
          batchActive_ = false;
          return;
        }
        break;
      }
      // One base name per source; its parts differ only by partNumber.
      NameCounter name = takeSourceName();
      for (;;) {
        disableForConversion();
        if (!breathe()) {
          turn_.release();
          batchActive_ = false;
          return;
        }
        // The turn taken before the name covers part 0. Each later part must take it again, since
        // it is released after every part.
        if (partNumber > 0 && !takeTurn()) {
          if (ended_) {
            batchActive_ = false;
            return;
          }
          break;
        }
        moviePath = PartPath(saveDir, name.base, partNumber, ".qvf");
        soundPath = PartPath(saveDir, name.base, partNumber, ".qaf");
        reservePart();
        lastStopReason_ = 0;
        soundMissed_ = false;
        // The part's start is kept so noteEarlyEnd can judge how much of the range the source
        // really had.
        std::int32_t partStart = stopPosition;
        std::int16_t result = EncodePart(Listmp3dir.item(i));
        turn_.release();
        if (ended_) {
          batchActive_ = false;
          return;
        }
        // Only a repeat of the same source at the end of the list is skipped, so each source
        // appears once even over several parts.
        if (soundMissed_ && (silentSources.empty() || silentSources.back() != Listmp3dir.item(i)))
          silentSources.push_back(Listmp3dir.item(i));
        if (result == 1) break;
        if (!streamFailure_.empty()) {
          batchBroken = true;
          batchError = "the conversion of " + streamFailure_ + " broke off while streaming";
          report_.push_back(std::string(msg::kStreamFailedPre) + streamFailure_ + msg::kStreamFailedPost);
          break;
        }
        // A graph that cannot be built would fail the same way again.
        if (graphFailed_) {
          failedSources.push_back(Listmp3dir.item(i));
          break;
        }
        if (lastStopReason_ == kStopSourceEnd) noteEarlyEnd(i, partStart);
        // A part ended by the size limit starts another part where it stopped. With a range of
        // 0–600 and a size stop at 250, part 1 starts at 250; reaching 600 or the source's end
        // finishes the source.
        if (lastStopReason_ == kStopSourceEnd || (!rangeToEnd_ && stopPosition >= endPosition)) break;
        ++partNumber;
        selectSource(i);
        if (!breathe()) {
          batchActive_ = false;
          return;
        }
      }
    }
  } catch (const std::exception& e) {
    batchBroken = true;
    batchError = e.what();
    report_.push_back(std::string(msg::kBatchFailedPre) + batchError);
    // The empty reservation is dropped only when no conversion is running, so a file a filter may
    // be writing stays.
    if (reserved_ && !running) DropEmptyFile(moviePath);
  }
  // Releasing again is harmless: release closes only what is still held.
  turn_.release();
  running = false;
  Timer1.setEnabled(false);
  giveWindowBack();
  try {
    if (Listqvf.count() == 0) {
      if (Listmp3.listIndex() >= 0) Listmp3.select(Listmp3.listIndex());
    } else if (Listqvf.listIndex() >= 0) {
      Listqvf.select(Listqvf.listIndex());
    }
  } catch (const std::exception&) {
  }
  batchActive_ = false;
  for (const std::string& s : silentSources) report_.push_back(std::string(msg::kMissingSound) + " " + s);
  // No power-off after a failed batch: someone has to look at it.
  bool poweringOff = false;
  // Power-off is asked for only after a complete, clean batch with the box ticked.
  if (!cancelRequest && !batchBroken && failedSources.empty() && chkoff.value()) {
    PowerResult power = Shutdown();
    poweringOff = power.accepted;
    if (!power.accepted) report_.push_back(std::string(msg::kPowerOffFailedPre) + power.reason);
  }
  showBatchReport();
  // Pending drops are added only when the machine is not about to power off.
  if (!poweringOff) addPendingDrops();
}

void MainForm::showBatchReport() {
  std::string text;
  // Report lines are joined with \n, and report_ is emptied so the next batch starts fresh.
  for (const std::string& line : report_) text += (text.empty() ? "" : "\n") + line;
  report_.clear();
  if (!text.empty()) showMessage(text);
}

}  // namespace plumtree::app
