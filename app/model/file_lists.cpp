// Source and movie lists: adding through the dialog or by dropping (each file
// checked by building its graph), per-source rows, selection and deletion.
#include <filesystem>

#include "app/model/main_form.h"
#include "app/model/messages.h"
#include "app/model/rounding.h"
#include "app/model/strings.h"
#include "app/model/time_text.h"

namespace plumtree::app {

namespace fs = std::filesystem;

namespace {

// Gives true only for an existing regular file; a folder, or a path whose status cannot be read,
// gives false because the error-code overload reports the failure instead of throwing.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Clears the add-in-progress flag however the add ends, so that a failed add
// does not leave the list clicks without their preview.
struct AddGuard {
  // Reference to the flag to reset, so the guard must not outlive the object that owns the flag.
  bool& flag;
  ~AddGuard() { flag = false; }
};

// Controls kept out of reach while an add lets events run, given back as
// they were.
struct Freeze {
  // Each held control paired with the enabled state it had when held, so that release can restore
  // it.
  std::vector<std::pair<Control*, bool>> saved;
  void hold(std::initializer_list<Control*> controls) {
    for (Control* c : controls) {
      saved.emplace_back(c, c->enabled());
      c->setEnabled(false);
    }
  }
  // Selecting each new entry enables its buttons again: take them back.
  void reassert() {
    // Only disables; the saved states stay untouched, so release still restores the states from
    // before the add.
    for (auto& held : saved) held.first->setEnabled(false);
  }
  // Restores every saved state and empties the list, so the destructor's later call finds nothing
  // to do after an explicit release.
  void release() {
    for (auto& [c, on] : saved) c->setEnabled(on);
    saved.clear();
  }
  ~Freeze() { release(); }
};

}  // namespace

// Refused while an add or a batch runs. The movie list offers .qvf files from qvfDir and the
// source list offers video types from openDir. The choice is stored in selectionText and
// selectionTitle, which AddSelectedFiles reads, and any exception from the dialog or the add shows
// the unsupported-file message.
void MainForm::openDialog(bool movieList) {
  if (addInProgress || batchActive_) return;
  OpenFileRequest req;
  req.filter = movieList ? "Video(*.qvf)|*.qvf|All Files (*.*)|*.*"
                         : "Video(*.avi;*.mpg;*.mpeg;*.asf;*.wmv)|*.avi;*.mpg;*.mpeg;*.asf;*.wmv|All Files (*.*)|*.*";
  req.defaultExt = movieList ? "qvf" : "mp3";
  req.initialDir = movieList ? qvfDir : openDir;
  req.title = "Open File";
  req.multiSelect = true;
  try {
    auto chosen = s_.dialogs.openFile(req);
    if (!chosen) return;
    selectionText = chosen->selection;
    selectionTitle = chosen->fileTitle;
    // Playback starts only when the add returned 1, meaning the list grew.
    if ((movieList ? AddMovieFiles() : AddSourceFiles()) == 1) play();
  } catch (const std::exception&) {
    showMessage(msg::kUnsupported);
  }
}

// What differs between adding to the source list and to the movie list.
struct MainForm::FileListKind {
  // True for the movie list: it decides which names wrongList rejects, and movies skip the
  // 1000-entry cap.
  bool movies;
  // The visible list of file names; paths holds the full path of each entry at the same index.
  ListBox& list;
  ListBox& paths;
  // The remembered folder, overwritten with the folder of the latest add.
  std::string& dir;
  // Builds a graph for the path and says whether the file may be listed.
  bool (MainForm::*check)(const std::string&);
  void (MainForm::*add)(const std::string&, const std::string&);
  // Runs after the add so that the settings controls follow the new selection.
  void (MainForm::*select)();
  // Message pieces placed before and after the file name.
  const char* wrongListPre;
  const char* wrongListPost;
  const char* checkFailedPre;
  const char* checkFailedPost;
};

// Binds the source list's controls, folder, checker and messages; the result is 1 when the list
// grew, else 0.
std::int16_t MainForm::AddSourceFiles() {
  return AddSelectedFiles({false, Listmp3, Listmp3dir, openDir, &MainForm::CheckMp3, &MainForm::AddMp3,
                           &MainForm::sourceSelection, msg::kWrongListSourcePre, msg::kWrongListSourcePost,
                           msg::kCheckFailedSourcePre, msg::kCheckFailedSourcePost});
}

// Same as AddSourceFiles with the movie list's parts.
std::int16_t MainForm::AddMovieFiles() {
  return AddSelectedFiles({true, Listqvf, Listqvfdir, qvfDir, &MainForm::CheckQVF, &MainForm::AddQVF,
                           &MainForm::movieSelection, msg::kWrongListMoviePre, msg::kWrongListMoviePost,
                           msg::kCheckFailedMoviePre, msg::kCheckFailedMoviePost});
}

// A selection with a NUL and no title is a multiple selection: "/v\0a.avi\0b.avi" gives folder
// "/v", then "/v/a.avi" and "/v/b.avi". Anything else is one path. The result is 1 when the list
// has more entries than before, else 0.
std::int16_t MainForm::AddSelectedFiles(const FileListKind& k) {
  // Set first so that the selection handlers skip rebuilding the graph during the add, and so that
  // DropFiles queues drops meanwhile.
  addInProgress = true;
  // Inside a drop DropFiles has already reset the notice, so a full list is reported once for the
  // whole drop.
  if (!inDrop_) listFullShown_ = false;
  int before = k.list.count();
  // Read once: events that run meanwhile may set the selection text again.
  const std::string selection = selectionText;
  {
    AddGuard guard{addInProgress};
    Freeze freeze;
    closemusic();
    // A movie file belongs in the movie list and nothing else does.
    auto wrongList = [&](const std::string& name) { return endsWithNoCase(name, ".qvf") != k.movies; };
    // A single file chosen in the dialog or dropped comes with a file title, so it takes the
    // single-path branch.
    bool multiple = selection.find('\0') != std::string::npos && selectionTitle.empty();
    if (multiple) {
      // Events run between the files: no batch, add or delete meanwhile.
      freeze.hold({&cmdRun, &cmdOpen, &Command4, &Command2, &Command3});
      // The folder, then each name, separated by NULs.
      std::string folder = selection.substr(0, selection.find('\0'));
      // Starts just past the NUL that ends the folder.
      std::size_t at = folder.size() + 1;
      bool warned = false;
      // The bound is <= so that a last name without a trailing NUL is still read; empty names from
      // a trailing or doubled NUL are skipped below.
      while (at <= selection.size()) {
        std::size_t end = selection.find('\0', at);
        if (end == std::string::npos) end = selection.size();
        std::string name = selection.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        // Letting events run keeps the window live between files; it is why the buttons are frozen
        // and why drops are queued.
        s_.processEvents(false);
        // A '/' is added only when the folder lacks one: "/" and "a.avi" give "/a.avi", not
        // "//a.avi".
        std::string path = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
        // The wrong-list message is shown for the first such name only; later ones are skipped
        // silently.
        if (wrongList(name)) {
          if (!warned) showMessage(std::string(k.wrongListPre) + name + k.wrongListPost);
          warned = true;
        } else if (!k.movies && Listmp3.count() >= 1000) {
          // A full list is said once, and files that cannot go in are not opened.
          if (!listFullShown_) showMessage(msg::kListFull);
          listFullShown_ = true;
        } else if ((this->*k.check)(path)) {
          (this->*k.add)(name, path);
          freeze.reassert();
        }
      }
      k.dir = folder + "/";
      // Gives the buttons back now; the destructor then has nothing left to restore.
      freeze.release();
    } else {
      std::string path = selection;
      std::string name = fileNamePart(path);
      if (wrongList(name))
        showMessage(std::string(k.wrongListPre) + name + k.wrongListPost);
      else if ((this->*k.check)(path))
        (this->*k.add)(name, path);
      else
        showMessage(std::string(k.checkFailedPre) + name + k.checkFailedPost);
      // Cuts the name off the path and keeps the separator: "/v/a.avi" gives "/v/".
      k.dir = path.substr(0, path.size() - name.size());
    }
    // Runs while addInProgress is still set, so it only shows the selected file and leaves play as
    // the one transport button enabled.
    if (k.list.count() > 0 && k.list.listIndex() >= 0) {
      currentFile = k.paths.item(k.list.listIndex());
      Label6.setCaption(currentFile);
      cmdplay.setEnabled(true);
      cmdStop.setEnabled(false);
      cmdPause.setEnabled(false);
    }
  }
  (this->*k.select)();
  std::int16_t grew = k.list.count() > before ? 1 : 0;
  // Queued drops run only after an outermost add, never from inside a drop or during a batch.
  if (!inDrop_ && !batchActive_) addPendingDrops();
  return grew;
}

// Runs queued drops first in, first out; the flags are tested again before each one, because a
// drop may start work that must finish first.
void MainForm::addPendingDrops() {
  while (!pendingDrops_.empty() && !batchActive_ && !addInProgress && !inDrop_) {
    // Taken out of the queue before DropFiles runs, since DropFiles may push new entries onto the
    // same queue.
    std::vector<std::string> paths = std::move(pendingDrops_.front());
    pendingDrops_.erase(pendingDrops_.begin());
    DropFiles(paths);
  }
}

// Looks in the current filter list, case-insensitively, for a name holding both "video" and
// "render"; RefreshFilters must have filled the list first.
bool MainForm::FindVideoRenderer() {
  for (const std::string& name : listFilters.items()) {
    std::string l = lowerAscii(name);
    if (l.find("video") != std::string::npos && l.find("render") != std::string::npos) return true;
  }
  return false;
}

// Replaces any earlier graph with a new one that renders the file, and fails when no video
// renderer appears or anything throws. On success the duration is rounded to hundredths (83.4567 s
// gives 83.46) and sets the slider, the progress bar and the time labels.
bool MainForm::CheckMp3(const std::string& path) {
  releaseGraph();
  try {
    graph = s_.graphs.create();
    graph->renderFile(path);
    RefreshFilters();
    if (!FindVideoRenderer()) return false;
    double duration = graph->duration();
    currentDuration = roundHalfEven(duration * 100.0) / 100.0;
    Sder.setMax(static_cast<int>(roundToInt(currentDuration)));
    Pbar.setMax(currentDuration);
    Label8.setCaption(FrametoS(roundToInt(duration)));
    Labelcur.setCaption(Label8.caption());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Builds a graph for a movie file: its sound file, the same path with .qaf ("/m/a.qvf" gives
// "/m/a.qaf"), is rendered first when it exists. The movie is then added as a source, the
// registered filter at posSplitter is added, and the pin selected after picking the movie's filter
// entry is rendered. Fails when no video renderer results or anything throws.
bool MainForm::CheckQVF(const std::string& path) {
  releaseGraph();
  try {
    graph = s_.graphs.create();
    regFilterCollection = graph->regFilters();
    RefreshRegFilters();
    std::string sound = fs::path(path).replace_extension(".qaf").string();
    bool soundFound = false;
    if (fileExists(sound)) {
      graph->renderFile(sound);
      RefreshFilters();
      soundFound = true;
    } else if (batchActive_) {
      soundMissed_ = true;  // said once per source when the batch ends
    } else {
      showMessage(msg::kMissingSound);
    }
    graph->addSourceFilter(path);
    // posSplitter is an index in the registered filter list; AddSelectedRegFilter adds the filter
    // at that index.
    listRegFilters.setListIndex(posSplitter);
    AddSelectedRegFilter();
    for (int i = 0; i < listFilters.count(); ++i) {
      if (!equalsNoCase(listFilters.item(i), path)) continue;
      listFilters.select(i);
      if (selectedPin) selectedPin->render();
      break;
    }
    RefreshFilters();
    if (!FindVideoRenderer()) return false;
    // Without a sound file the duration displays keep their earlier values.
    if (soundFound) {
      currentDuration = roundHalfEven(graph->stopTime() * 100.0) / 100.0;
      // A stop time under one second leaves the slider and bar maximums as they were.
      if (currentDuration >= 1) {
        Sder.setMax(static_cast<int>(roundToInt(currentDuration)));
        Pbar.setMax(currentDuration);
      }
      Label8.setCaption(FrametoS(roundToInt(graph->duration())));
      Labelcur.setCaption(Label8.caption());
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Inserts just after the selected entry, or at 0 when nothing is selected (index -1), at the same
// index in both lists so paths stay parallel. It then moves the settings rows below down, so row p
// can hold the new entry's settings while later rows stay with their entries, and fills row p from
// the current controls.
void MainForm::AddMp3(const std::string& name, const std::string& path) {
  // Tested again here because the single-file branch reaches this without the cap check.
  if (Listmp3.count() >= 1000) {
    if (!listFullShown_) showMessage(msg::kListFull);
    listFullShown_ = true;
    return;
  }
  int p = Listmp3.listIndex() + 1;
  Listmp3dir.addItem(path, p);
  Listmp3.addItem(name, p);
  Listmp3dir.setListIndex(p);
  Listmp3.setListIndex(p);
  int count = Listmp3.count();
  table.moveDown(p, count - 2);
  auto& row = table.row(p);
  // Each radio group is stored as 0, 1 or 2 by the first set option; the last option is the
  // fallback.
  row[kColVideoType] = Option3.value() ? 0 : Option4.value() ? 1 : 2;
  row[kColQuality] = Option5.value() ? 0 : Option6.value() ? 1 : 2;
  row[kColAspect] = AspectNumber();
  row[kColContrast] = HScContrast.value();
  row[kColBright] = HScBright.value();
  row[kColSharp] = HScSharp.value();
  row[kColSaturation] = HScSs.value();
  row[kColEncodeMode] = Option13.value() ? 0 : 1;
  row[kColMusicMode] = Combo1.listIndex();
  row[kColVolume] = Combo2.listIndex();
  row[kColChannel] = Option1.value() ? 0 : 1;
  row[kColStart] = 0;
  // The end mark defaults to the whole length, read from the graph that CheckMp3 built just
  // before.
  row[kColEnd] = static_cast<std::int32_t>(roundToInt(graph->duration()));
  Labelstart.setCaption(FrametoS(row[kColStart]));
  Labelend.setCaption(FrametoS(row[kColEnd]));
  row[kColSourceBright] = Option15.value() ? 0 : Option16.value() ? 1 : 2;
  row[kColFrameSize] = HScroll2.value();
  row[kColWidth] = HScroll3.value();
  row[kColHeight] = HScroll4.value();
  row[kColChangeScale] = chkscale.value();
  row[kColFullOut] = chkfull.value();
  // With manual settings on, the preset column keeps whatever it held and no preset is applied.
  if (chkover.value()) return;
  int preset = Option18.value() ? 0 : Option19.value() ? 1 : 2;
  row[kColPreset] = preset;
  ApplyPreset(preset);
}

// Inserts after the selection in both lists like AddMp3, with no settings row and no cap.
void MainForm::AddQVF(const std::string& name, const std::string& path) {
  int p = Listqvf.listIndex() + 1;
  Listqvfdir.addItem(path, p);
  Listqvf.addItem(name, p);
  Listqvfdir.setListIndex(p);
  Listqvf.setListIndex(p);
}

// Each path is handed over alone by setting selectionText to it and selectionTitle to its name, so
// AddSelectedFiles takes its single-path branch. Missing files and .qaf sound files are skipped,
// the latter being found through their movie by CheckQVF. Playback starts once at the end when any
// list grew; an exception ends the drop without it.
void MainForm::DropFiles(const std::vector<std::string>& paths) {
  // A drop during a batch or an add would stop its graph or take its
  // selection text: it waits for them.
  if (batchActive_ || addInProgress || inDrop_) {
    pendingDrops_.push_back(paths);
    return;
  }
  inDrop_ = true;
  // Reset once per drop, so a full list is reported once however many files are dropped.
  listFullShown_ = false;
  AddGuard dropping{inDrop_};
  bool added = false;
  try {
    for (const std::string& path : paths) {
      selectionText = path;
      selectionTitle = fileNamePart(path);
      if (!fileExists(path)) continue;
      if (endsWithNoCase(path, ".qaf")) continue;
      if ((endsWithNoCase(path, ".qvf") ? AddMovieFiles() : AddSourceFiles()) == 1) added = true;
    }
  } catch (const std::exception&) {
    return;
  }
  if (added) play();
}

// Loads the selected entry's settings row back into the controls and enables them. Outside an add
// it also rebuilds the graph for the file; during an add only the enabling runs.
void MainForm::sourceSelection() {
  if (Listmp3.count() == 0 || Listmp3.listIndex() < 0) return;
  int i = Listmp3.listIndex();
  currentFile = Listmp3dir.item(i);
  if (!addInProgress) {
    try {
      CheckMp3(currentFile);
      closemusic();
      // Each column is read at its turn: handlers that ran before may have
      // rewritten it.
      auto col = [this, i](int c) { return table.at(i, c); };
      (col(kColVideoType) != 0 ? Option4 : Option3).setValue(true);
      (col(kColEncodeMode) != 0 ? Option14 : Option13).setValue(true);
      // Any value outside 0 and 1 selects the last option.
      switch (col(kColQuality)) {
        case 0: Option5.setValue(true); break;
        case 1: Option6.setValue(true); break;
        default: Option7.setValue(true);
      }
      switch (col(kColAspect)) {
        case 0: Option8.setValue(true); break;
        case 1: Option9.setValue(true); break;
        case 2: Option10.setValue(true); break;
        default: Option11.setValue(true);
      }
      HScContrast.setValue(col(kColContrast));
      HScBright.setValue(col(kColBright));
      HScSharp.setValue(col(kColSharp));
      HScSs.setValue(col(kColSaturation));
      Combo1.setListIndex(col(kColMusicMode));
      Combo2.setListIndex(col(kColVolume));
      (col(kColChannel) != 0 ? Option2 : Option1).setValue(true);
      Labelstart.setCaption(FrametoS(col(kColStart)));
      Labelend.setCaption(FrametoS(col(kColEnd)));
      switch (col(kColSourceBright)) {
        case 0: Option15.setValue(true); break;
        case 1: Option16.setValue(true); break;
        default: Option17.setValue(true);
      }
      HScroll2.setValue(col(kColFrameSize));
      HScroll3.setValue(col(kColWidth));
      HScroll4.setValue(col(kColHeight));
      chkscale.setValue(col(kColChangeScale));
      chkfull.setValue(col(kColFullOut));
      if (!chkover.value()) {
        switch (col(kColPreset)) {
          case 0: Option18.setValue(true); break;
          case 1: Option19.setValue(true); break;
          default: Option20.setValue(true);
        }
      }
    } catch (const InvalidPropertyValue&) {
    }
  }
  TabStrip1.setEnabled(true);
  Label6.setCaption(currentFile);
  cmdRun.setEnabled(true);
  cmdplay.setEnabled(true);
  cmdStop.setEnabled(false);
  cmdPause.setEnabled(false);
  for (Control* c : std::initializer_list<Control*>{&cmdleft, &cmdright, &Combo1, &Combo2, &HScroll1})
    c->setEnabled(true);
  // The channel choice is usable only while Combo1 is not at index 0.
  Option1.setEnabled(Combo1.listIndex() != 0);
  Option2.setEnabled(Combo1.listIndex() != 0);
  for (Control* c : std::initializer_list<Control*>{
           &Option3, &Option4, &Option5, &Option6, &Option7, &Option8, &Option9, &Option10, &Option11, &Option13,
           &Option14, &Option15, &Option16, &Option17, &Option18, &Option19, &Option20, &HScContrast, &HScBright,
           &HScSharp, &HScSs, &HScroll2, &HScroll3, &HScroll4, &chkscale})
    c->setEnabled(true);
  // Trimming is offered only while the scale change is off.
  chkfull.setEnabled(chkscale.value() == 0);
}

// Movie entries carry no settings: every setting control, conversion and stop and pause are
// disabled, and only play stays.
void MainForm::movieSelection() {
  if (Listqvf.count() == 0 || Listqvf.listIndex() < 0) return;
  currentFile = Listqvfdir.item(Listqvf.listIndex());
  if (!addInProgress) {
    CheckQVF(currentFile);
    closemusic();
  }
  Label6.setCaption(currentFile);
  cmdRun.setEnabled(false);
  cmdplay.setEnabled(true);
  for (Control* c : std::initializer_list<Control*>{
           &cmdStop, &cmdPause, &cmdleft, &cmdright, &Combo1, &Combo2, &Option1, &Option2, &Option3, &Option4,
           &Option5, &Option6, &Option7, &Option8, &Option9, &Option10, &Option11, &Option13, &Option14, &Option15,
           &Option16, &Option17, &Option18, &Option19, &Option20, &HScContrast, &HScBright, &HScSharp, &HScSs,
           &HScroll2, &HScroll3, &HScroll4, &chkscale, &chkfull})
    c->setEnabled(false);
}

void MainForm::deleteSource() {
  if (addInProgress) return;
  int p = Listmp3.listIndex();
  // The rows below the deleted source move up with their list entries.
  if (p >= 0 && Listmp3.count() > 1) table.moveUp(p + 1, Listmp3.count() - 1);
  removeSelectedEntry(Listmp3, Listmp3dir, Listqvf, &MainForm::movieSelection);
}

void MainForm::deleteMovie() {
  if (addInProgress) return;
  removeSelectedEntry(Listqvf, Listqvfdir, Listmp3, &MainForm::sourceSelection);
}

// Removes the selected entry from both lists and selects the one before it, or the first when the
// first was removed: p=3 gives 2, p=0 gives 0. When the list empties, the position display is
// reset, the transport buttons are disabled, the graph is released, and the other list's selection
// is loaded if it has entries.
void MainForm::removeSelectedEntry(ListBox& list, ListBox& paths, ListBox& otherList, void (MainForm::*selectOther)()) {
  int p = list.listIndex();
  if (p >= 0) {
    paths.removeItem(p);
    list.removeItem(p);
    if (list.count() > 0) {
      int q = p == 0 ? 0 : p - 1;
      paths.setListIndex(q);
      list.select(q);
    } else {
      closemusic();
      Sder.setValue(0);
      Pbar.setValue(0);
      Label6.setCaption("");
      Labelcur.setCaption("00:00");
    }
  }
  if (list.count() == 0) {
    for (Button* b : {&cmdRun, &cmdplay, &cmdStop, &cmdPause}) b->setEnabled(false);
    releaseGraph();
    if (otherList.count() > 0) (this->*selectOther)();
  }
}

}  // namespace plumtree::app
