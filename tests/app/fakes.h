// Stand-ins for the window's services: dialogs that record, an in-memory
// settings file that logs its writes, and a small simulated graph world whose
// "filters" write the files named in the settings as a real graph would.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/model/dialogs.h"
#include "app/model/dir_form.h"
#include "app/model/environment.h"
#include "app/model/graph.h"
#include "app/model/main_form.h"
#include "app/model/select_pin_form.h"
#include "app/model/settings_file.h"
#include "tests/support/scratch_dir.h"

namespace plumtree::app::testing {

struct Message {
  std::string text, title;
};

class RecordingDialogs : public Dialogs {
 public:
  std::vector<Message> messages;
  std::vector<OpenFileRequest> openRequests;
  std::optional<OpenFileResult> nextOpen;
  // Answers of the input box, first to last ("" when none is left).
  std::vector<std::string> inputAnswers;
  std::vector<Message> inputRequests;  // prompt and title
  void messageBox(const std::string& text, const std::string& title, MessageIcon) override {
    messages.push_back({text, title});
  }
  std::optional<OpenFileResult> openFile(const OpenFileRequest& r) override {
    openRequests.push_back(r);
    return nextOpen;
  }
  std::string inputBox(const std::string& prompt, const std::string& title) override {
    inputRequests.push_back({prompt, title});
    if (inputAnswers.empty()) return "";
    std::string answer = inputAnswers.front();
    inputAnswers.erase(inputAnswers.begin());
    return answer;
  }
  // Acts on the output folder dialog as a user would; without it, キャンセル.
  std::function<void(DirForm&)> onFolder;
  int folderShown = 0;
  void chooseFolder(DirForm& form) override {
    ++folderShown;
    if (onFolder) onFolder(form);
  }
  // Acts on the pin-choice dialog as a user would; without it, Cancel.
  std::function<void(SelectPinForm&)> onSelectPin;
  int selectPinShown = 0;
  void showSelectPin(SelectPinForm& form) override {
    ++selectPinShown;
    if (onSelectPin) onSelectPin(form);
    if (!form.closed) form.Cancel.click();
  }
};

class MemorySettings : public SettingsFile {
 public:
  std::map<std::string, std::string> values;  // "Section/Key"
  std::vector<std::string> writes;            // "Section/Key=value" in order
  std::string read(const std::string& section, const std::string& key, const std::string& def) override {
    auto it = values.find(section + "/" + key);
    return it == values.end() ? def : it->second.substr(0, 255);
  }
  void write(const std::string& section, const std::string& key, const std::string& value) override {
    tryWrite(section, key, value);
  }
  // A read-only or full settings folder: nothing written, and said so.
  bool refuseWrites = false;
  bool tryWrite(const std::string& section, const std::string& key, const std::string& value) override {
    if (refuseWrites) return false;
    values[section + "/" + key] = value;
    writes.push_back(section + "/" + key + "=" + value);
    return true;
  }
  std::string get(const std::string& k) const {
    auto it = values.find(k);
    return it == values.end() ? "<absent>" : it->second;
  }
};

class FakeSound : public SoundDevices {
 public:
  int devices = 1;
  int count() override { return devices; }
};

class FakeClock : public TickClock {
 public:
  std::uint32_t ms = 5000;
  std::uint32_t milliseconds() override { return ms; }
};

class FakePower : public PowerSwitch {
 public:
  std::vector<PowerOffKind> requests;
  std::string refusal;  // refuses with this reason when set
  std::function<void()> onRequest;
  PowerResult request(PowerOffKind kind) override {
    requests.push_back(kind);
    if (onRequest) onRequest();
    return {refusal.empty(), refusal};
  }
};

// Folders in memory: readable unless listed as unreadable; creation can be
// refused. Records every folder it was asked to create.
class MemoryFolders : public FolderSystem {
 public:
  std::set<std::string> folders = {"/", "/home", "/home/user"};
  std::set<std::string> unreadable;
  std::vector<std::string> created;
  bool refuseCreate = false;
  std::string mounts, home = "/home/user";
  bool readable(const std::string& path) override { return folders.count(path) && !unreadable.count(path); }
  std::vector<std::string> subfolders(const std::string& path) override;
  bool createFolder(const std::string& path) override;
  std::string mountTable() override { return mounts; }
  std::string homeFolder() override { return home; }
};

// A file the world can play.
struct FakeMedia {
  double duration = 30;
  bool video = true;
  bool audio = true;
  bool encodable = true;          // its video can reach the encoder
  double failAt = -1;             // position at which streaming aborts
  bool failStart = false;         // the filters cannot open their files
  double movieBytesPerSecond = 100000;
  double soundBytesPerSecond = 10000;
};

class FakeWorld;

// Byte counts of the files the world's filters are writing.
class FakeSizes : public SizeCounters {
 public:
  explicit FakeSizes(FakeWorld& w) : world_(w) {}
  std::int32_t movieBytes() override;
  std::int32_t soundBytes() override;

 private:
  FakeWorld& world_;
};

class FakeWorld : public GraphFactory {
 public:
  explicit FakeWorld(MemorySettings& settings) : settings(settings) {}
  MemorySettings& settings;
  std::vector<std::string> registered = {"ACM Wrapper",  "Brisca",        "Music Decoder",      "PCM",
                                         "Tavo Source",  "Tavo Splitter", "Tavo Video Decoder", "Tavo Video Encoder",
                                         "Video Renderer"};
  std::map<std::string, FakeMedia> media;
  // Seconds of source converted per look at the graph's events.
  double step = 0.5;
  // Called after each step of a conversion with its source and position.
  std::function<void(const std::string& source, double position)> onAdvance;
  bool failCreate = false;
  int graphsCreated = 0;
  // Positions set on any graph (seeks), in order.
  std::vector<double> seeks;
  // Runs that streamed into files: source path and its start, stop times.
  struct Run {
    std::string source;
    double start, stop;
    std::string movie, sound;
  };
  std::vector<Run> runs;
  std::string writingMovie, writingSound;
  std::int64_t movieBytes = 0, soundBytes = 0;

  std::shared_ptr<FilterGraph> create() override;
  // A real, empty file that the world knows as playable.
  std::string addFile(const std::filesystem::path& dir, const std::string& name, FakeMedia m = {});
};

// A form wired to the fakes, with a real settings folder for its files.
struct FormFixture {
  RecordingDialogs dialogs;
  MemorySettings settings;
  FakeWorld world{settings};
  FakeSound sound;
  FakeClock clock;
  FakeSizes sizes{world};
  FakePower power;
  testsupport::ScratchDir scratch{"plumtree-app"};
  std::filesystem::path dir = scratch.Path();
  std::unique_ptr<MainForm> form;
  // Called each time the form lets the window handle its events.
  std::function<void(bool wait)> onEvents;

  FormFixture();
  ~FormFixture();
  // A new form whose dialogs are `d` instead of the recording ones.
  void useDialogs(Dialogs& d);
  // Initialize and Load, as the window's creation does.
  bool start();
  void addSource(const std::string& path);
};

// A started form writing into an empty output folder, with a clock that
// moves two seconds a look: what batch tests start from.
struct BatchTest : ::testing::Test {
  FormFixture fx;
  MainForm& f = *fx.form;
  std::filesystem::path out;
  void SetUp() override;
  // A fake source file of that name, added to the source list.
  std::string add(const std::string& name, FakeMedia m = {});
  std::string outFile(const std::string& name) const { return (out / name).string(); }
};

}  // namespace plumtree::app::testing
