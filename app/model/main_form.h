// frmMain without drawing: its controls, its state and every handler. The Qt
// window shows these controls and forwards the user's actions to them.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/batch_outputs.h"
#include "app/model/controls.h"
#include "app/model/dialogs.h"
#include "app/model/environment.h"
#include "app/model/folder_system.h"
#include "app/model/graph.h"
#include "app/model/output_naming.h"
#include "app/model/settings_file.h"
#include "app/model/settings_table.h"
#include "app/model/timer_control.h"

namespace plumtree::app {

struct MainFormServices {
  Dialogs& dialogs;
  SettingsFile& settings;
  GraphFactory& graphs;
  SoundDevices& sound;
  TickClock& clock;
  SizeCounters& sizes;
  PowerSwitch& power;
  // Lets pending events run; waits for one when `wait` is set.
  std::function<void(bool wait)> processEvents;
  // The output folder dialog's file system; the disk when null.
  FolderSystem* folders = nullptr;
};

// The tab strip: four tabs, 1-based selection.
class TabStrip : public Control {
 public:
  using Control::Control;
  int selected() const { return selected_; }
  // Captions of the tabs, first to last.
  const std::vector<std::string>& tabCaptions() const { return tabs_; }
  void setTabCaptions(std::vector<std::string> tabs) { update(tabs_, std::move(tabs)); }
  void select(int tab) {
    if (selected_ != tab) {
      selected_ = tab;
      changed();
    }
    if (onClick) onClick();
  }
  Handler onClick;

 private:
  int selected_ = 1;
  std::vector<std::string> tabs_;
};

class MainForm {
 public:
  explicit MainForm(MainFormServices services);
  ~MainForm();

  // --- Life of the window -------------------------------------------------
  void Form_Initialize();
  // false when the program ends at a failed environment check.
  bool Form_Load();
  void Form_QueryUnload();
  void Form_Terminate();
  bool ended() const { return ended_; }

  // --- Controls -----------------------------------------------------------
  // The window itself: its title.
  Label Caption{"frmMain"};
  const std::string& caption() const { return Caption.caption(); }
  // Frames of the window and the labels that only carry text.
  Label frameFilter{"frameFilter"}, framePinInfo{"framePinInfo"}, Frame1{"Frame1"}, Frame9{"Frame9"},
      Frame10{"Frame10"}, Frame13{"Frame13"};
  Label Label3{"Label3"}, Label4{"Label4"}, Label5{"Label5"}, Label7{"Label7"}, Label10{"Label10"},
      Label12{"Label12"}, Label16{"Label16"}, Label17{"Label17"}, Label18{"Label18"}, Label19{"Label19"},
      Label20{"Label20"}, Label21{"Label21"}, Label23{"Label23"}, Label26{"Label26"};
  // Source and movie lists with their hidden path lists.
  ListBox Listmp3{"Listmp3"}, Listmp3dir{"Listmp3dir"}, Listqvf{"Listqvf"}, Listqvfdir{"Listqvfdir"};
  Label Label9{"Label9"}, Label2{"Label2"}, Label6{"Label6"};
  Button cmdOpen{"cmdOpen"}, Command4{"Command4"}, Command2{"Command2"}, Command3{"Command3"};
  // Player and range.
  Button cmdplay{"cmdplay"}, cmdPause{"cmdPause"}, cmdStop{"cmdStop"}, cmdleft{"cmdleft"}, cmdright{"cmdright"};
  ScrollBar Sder{"Sder", 0, 0, 0};
  ProgressBar Pbar{"Pbar"};
  Label Labelcur{"Labelcur"}, Label8{"Label8"}, Labelstart{"Labelstart"}, Labelend{"Labelend"};
  // Settings panel.
  Label Frame12{"Frame12"}, Frame2{"Frame2"}, Frame3{"Frame3"}, Frame4{"Frame4"}, Frame5{"Frame5"},
      Frame6{"Frame6"}, Frame7{"Frame7"}, Frame8{"Frame8"}, Frame11{"Frame11"};
  TabStrip TabStrip1{"TabStrip1"};
  OptionGroup presetGroup, typeGroup, qualityGroup, brightGroup, modeGroup, aspectGroup, channelGroup;
  OptionButton Option18{"Option18", presetGroup}, Option19{"Option19", presetGroup}, Option20{"Option20", presetGroup};
  OptionButton Option3{"Option3", typeGroup}, Option4{"Option4", typeGroup};
  OptionButton Option5{"Option5", qualityGroup}, Option6{"Option6", qualityGroup}, Option7{"Option7", qualityGroup};
  OptionButton Option15{"Option15", brightGroup}, Option16{"Option16", brightGroup}, Option17{"Option17", brightGroup};
  OptionButton Option13{"Option13", modeGroup}, Option14{"Option14", modeGroup};
  OptionButton Option8{"Option8", aspectGroup}, Option9{"Option9", aspectGroup}, Option10{"Option10", aspectGroup},
      Option11{"Option11", aspectGroup};
  OptionButton Option1{"Option1", channelGroup}, Option2{"Option2", channelGroup};
  ScrollBar HScContrast{"HScContrast", 1, 99, 90}, HScBright{"HScBright", 1, 99, 80}, HScSharp{"HScSharp", 0, 10, 1},
      HScSs{"HScSs", 1, 8, 4};
  Label LabContrast{"LabContrast"}, LabBright{"LabBright"}, LabSharp{"LabSharp"}, LabSs{"LabSs"};
  Button Command5{"Command5"}, Command6{"Command6"};
  ScrollBar HScroll2{"HScroll2", 1024, 32767, 1024}, HScroll3{"HScroll3", 15, 30, 30}, HScroll4{"HScroll4", 10, 20, 20};
  Label Label25{"Label25"}, Label27{"Label27"}, Label28{"Label28"}, Label29{"Label29"};
  CheckBox chkscale{"chkscale"}, chkfull{"chkfull"};
  ComboBox Combo1{"Combo1", {"8:1 ステレオ", "11:1 モノラル", "16:1 モノラル", "32:1 モノラル", "64:1 モノラル"}, "16:1 モノラル"};
  ComboBox Combo2{"Combo2", {"ノーマル", "2倍", "4倍", "8倍"}, "正常"};
  // Output file settings and the batch.
  CheckBox chkover{"chkover"}, chkoff{"chkoff"};
  ScrollBar HScroll1{"HScroll1", 4, 512, 256};
  Label Label13{"Label13"}, Label11{"Label11"}, Label22{"Label22"}, Label24{"Label24"}, Label1{"Label1"};
  Button cmdRun{"cmdRun"}, cmdCancel{"cmdCancel"}, Command1{"Command1"};
  TimerControl Timer1{"Timer1", 1000};
  // Graph inspection lists.
  ListBox listRegFilters{"listRegFilters", true}, listFilters{"listFilters", true}, listPins{"listPins", true};
  Label txtPinInfo{"txtPinInfo"}, lblFilterName{"lblFilterName"}, lblVendorInfo{"lblVendorInfo"};
  Label lblRegFilters{"lblRegFilters"}, lblFilters{"lblFilters"}, lblFilter{"lblFilter"}, lblVendor{"lblVendor"},
      lblPinListbox{"lblPinListbox"}, lblPinInfo{"lblPinInfo"};
  Button cmdAddRegFilter{"cmdAddRegFilter"}, cmdSource{"cmdSource"}, cmdRender{"cmdRender"}, cmdConnect{"cmdConnect"},
      cmdDisconnect{"cmdDisconnect"};

  // --- State --------------------------------------------------------------
  SettingsTable table;
  std::shared_ptr<FilterGraph> graph;
  std::vector<std::shared_ptr<RegFilterInfo>> regFilterCollection;
  std::shared_ptr<FilterInfo> selectedFilter;
  std::shared_ptr<PinInfo> selectedPin;
  // Positions in listRegFilters of the filters a conversion adds.
  std::int16_t posBrisca = 0, posEncoder = 0, posSplitter = 0, posPcm = 0, posAcm = 0;
  std::int32_t glngWhichWindows32 = 1;
  std::string openDir, qvfDir, saveDir, helpFile;
  std::int32_t limitSize = 268435456;
  bool sliderSetByTimer = false, userDragging = false, addInProgress = false;
  std::string currentFile;
  double currentDuration = 0;
  std::int32_t playState = 0;
  bool pauseFlag = false;
  // Batch.
  bool running = false, cancelRequest = false;
  std::int64_t batchStartSecond = 0, sourceStartSecond = 0;
  std::int32_t stopPosition = 0, endPosition = 0;
  std::string moviePath, soundPath;
  int partNumber = 0;
  // Last batch: sources that failed, and whether the batch broke off.
  std::vector<std::string> failedSources;
  bool batchBroken = false;
  std::string batchError;
  // Sources whose conversion wrote no sound file.
  std::vector<std::string> silentSources;
  // Sources whose picture ended well before their end: what was converted.
  struct ShortSource {
    std::string path;
    int reached, duration;  // whole seconds
  };
  std::vector<ShortSource> shortSources;
  // Called once when a batch has to wait for another batch's turn.
  std::function<void()> onWaitForTurn;
  // The selection text of the open-file dialog (cmddlg.FileName).
  std::string selectionText, selectionTitle;

  // Observers for progress displays (the CLI); called after each update.
  std::function<void()> onProgress;
  std::function<void(const std::string& moviePath)> onPartDone;

  // --- Operations ---------------------------------------------------------
  // Inspection lists.
  void NewGraph();
  void RefreshRegFilters();
  void RefreshFilters();
  void AddSelectedRegFilter();
  void listFilters_Click();
  void listPins_Click();
  void cmdRender_Click();
  void cmdDisconnect_Click();
  void cmdSource_Click();
  void cmdConnect_Click();
  // File lists.
  int16_t AddSourceFiles();
  int16_t AddMovieFiles();
  struct FileListKind;
  int16_t AddSelectedFiles(const FileListKind& kind);
  bool CheckMp3(const std::string& path);
  bool CheckQVF(const std::string& path);
  void AddMp3(const std::string& name, const std::string& path);
  void AddQVF(const std::string& name, const std::string& path);
  bool FindVideoRenderer();
  void DropFiles(const std::vector<std::string>& paths);
  // Panel.
  void FrameBudgetDefault();
  void ApplyPictureDefaults();
  void ApplyPreset(int preset);
  int EncodeModeNumber() const;
  int AspectNumber() const;
  std::string ShareText() const;
  // Player.
  void RunGraph();
  void closemusic();
  // Batch.
  void BuildEncodeGraph(const std::string& sourcePath);
  int16_t EncodePart(const std::string& sourcePath);
  void Timer1_Timer();
  // Writes the settings first: the machine may go down at once.
  PowerResult Shutdown();
  bool batchRunning() const { return batchActive_; }

 private:
  void wireHandlers();
  void wirePanel();
  void setTexts();
  bool loadSettings();
  void writeSettingsAtExit();
  void checkRequiredFilters(bool& ok);
  void writeBack(int column, std::int32_t value);
  bool hasRow() const;
  void widthToHeight();
  void heightToWidth();
  void showTab();
  void switchPresetManual();
  void sourceSelection();
  void movieSelection();
  void deleteSource();
  void deleteMovie();
  void removeSelectedEntry(ListBox& list, ListBox& paths, ListBox& otherList, void (MainForm::*selectOther)());
  void releaseGraph();
  // Runs a pin tool on the selected pin, then lists the filters again.
  void onSelectedPin(void (PinInfo::*tool)());
  void openDialog(bool movieList);
  void play();
  void pauseClick();
  void stopClick();
  void markStart();
  void markEnd();
  void runBatch();
  void disableForConversion();
  void giveWindowBack();
  void writePartSettings();
  void selectSource(int i);
  // Lets the window handle its events between the long steps of a batch;
  // false once it has been closed meanwhile.
  bool breathe();
  void stopPart(int reason);
  std::int64_t nowSecond();
  std::int64_t currentSize();
  bool checkSizeLimit();
  void showMessage(const std::string& text);

  // What a batch has to say, shown in one box when it ends.
  void showBatchReport();
  // Adds files dropped while a batch or an add ran.
  void addPendingDrops();
  // Output safety of the batch (batch_turns.cpp).
  void checkOutputsBeforeBatch();
  bool takeTurn();
  NameCounter takeSourceName();
  void reservePart();
  void checkNames(int writeError);
  void noteEarlyEnd(int source, int partStart);
  void takeSettingsTurn(FolderTurn& turn);
  FolderTurn turn_;
  bool reserved_ = false;

  MainFormServices s_;
  std::vector<std::string> report_;
  std::vector<std::vector<std::string>> pendingDrops_;
  bool inDrop_ = false, listFullShown_ = false, soundMissed_ = false;
  bool ended_ = false;
  bool batchActive_ = false;
  int lastStopReason_ = 0;
  bool graphFailed_ = false;
  // The source's range ends where the source does: it converts to the end
  // of its stream, not to the whole second shown as its end.
  bool rangeToEnd_ = false;
  std::string streamFailure_;
};

}  // namespace plumtree::app
