#include "tests/app/fakes.h"

#include <QCoreApplication>
#include <algorithm>
#include <unistd.h>

#include "app/model/strings.h"

namespace plumtree::app::testing {

namespace fs = std::filesystem;

// The set is sorted, so names come back in that order. Example: for "/home/user/out" the prefix is
// "/home/user/out/"; "/home/user/out/a" gives "a", while "/home/user/outx" does not match the
// prefix and deeper paths contain a further slash. The root uses "/" alone so that children are
// not looked for under "//".
std::vector<std::string> MemoryFolders::subfolders(const std::string& path) {
  std::vector<std::string> names;
  std::string prefix = path == "/" ? "/" : path + "/";
  for (const std::string& f : folders)
    if (f.size() > prefix.size() && f.compare(0, prefix.size(), prefix) == 0 &&
        f.find('/', prefix.size()) == std::string::npos)
      names.push_back(f.substr(prefix.size()));
  return names;
}

bool MemoryFolders::createFolder(const std::string& path) {
  // Recorded before any check, so refused requests show up in created too.
  created.push_back(path);
  std::string parent = fs::path(path).parent_path().string();
  // Fails when refusal is switched on, when the folder already exists, or when its parent is not
  // in the tree; the parent of "/new" is "/".
  if (refuseCreate || folders.count(path) || !folders.count(parent)) return false;
  folders.insert(path);
  return true;
}

namespace {

// Major type string reported for every connection, whatever the pin's kind.
constexpr const char* kVideoType = "{73646976-0000-0010-8000-00AA00389B71}";

class FakeGraph;

// shared_from_this lets connect and render hand this pin to peers, so pins must always be owned by
// shared_ptr, as add makes them.
class FakePin : public PinInfo, public std::enable_shared_from_this<FakePin> {
 public:
  FakePin(FakeGraph& g, std::string filter, std::string name, int dir, std::string kind)
      : graph_(g), filter_(std::move(filter)), name_(std::move(name)), dir_(dir), kind_(std::move(kind)) {}
  std::string name() override { return name_; }
  int direction() override { return dir_; }
  // Empty when the pin is unlinked or its peer is gone.
  std::optional<PinConnection> connection() override {
    auto p = peer.lock();
    if (!p) return std::nullopt;
    return PinConnection{p->name_, p->filter_, kVideoType, "{e436eb7d-524f-11ce-9f53-0020af0ba770}"};
  }
  void render() override;
  // Both ends, as the automation object does.
  void disconnect() override {
    if (auto p = peer.lock()) p->peer.reset();
    peer.reset();
  }
  // Direct connections only, as between two free pins of other directions.
  void connect(PinInfo& other) override {
    auto* o = dynamic_cast<FakePin*>(&other);
    if (!o || o->dir_ == dir_) throw GraphFailure("cannot connect", static_cast<std::int32_t>(0x80040217));
    if (!peer.expired() || !o->peer.expired())
      throw GraphFailure("already connected", static_cast<std::int32_t>(0x80040204));
    // Both sides are set so that connection() works from either end.
    peer = o->shared_from_this();
    o->peer = shared_from_this();
  }
  // Weak, so two linked pins do not own each other; the filters' pin vectors own them.
  std::weak_ptr<FakePin> peer;
  const std::string& kind() const { return kind_; }
  const std::string& filterName() const { return filter_; }

 private:
  FakeGraph& graph_;
  std::string filter_, name_;
  int dir_;
  std::string kind_;
};

class FakeFilter : public FilterInfo {
 public:
  FakeFilter(std::string name) : name_(std::move(name)) {}
  std::string name() override { return name_; }
  std::string vendorInfo() override { return ""; }
  std::vector<std::shared_ptr<PinInfo>> pins() override { return {pins_.begin(), pins_.end()}; }
  bool isFileSource() override { return false; }
  void setFilename(const std::string&) override {}
  std::vector<std::shared_ptr<FakePin>> pins_;

 private:
  std::string name_;
};

class FakeGraph : public FilterGraph {
 public:
  explicit FakeGraph(FakeWorld& w) : world_(w) {}

  // Each tuple gives the pin's name, its direction (1 output, 0 input, as render checks) and a
  // kind that render dispatches on.
  std::shared_ptr<FakeFilter> add(const std::string& name,
                                  std::initializer_list<std::tuple<const char*, int, const char*>> pins) {
    auto f = std::make_shared<FakeFilter>(name);
    for (auto& [pin, dir, kind] : pins) f->pins_.push_back(std::make_shared<FakePin>(*this, name, pin, dir, kind));
    filters_.push_back(f);
    return f;
  }
  // Returns the earliest added filter whose name matches ignoring case, or nullptr when none does.
  std::shared_ptr<FakeFilter> find(const std::string& name) {
    for (auto& f : filters_)
      if (equalsNoCase(f->name(), name)) return f;
    return nullptr;
  }
  // Joins two pins without the direction and busy checks that connect makes; used for wiring the
  // graph builds itself.
  static void link(const std::shared_ptr<FakePin>& a, const std::shared_ptr<FakePin>& b) {
    a->peer = b;
    b->peer = a;
  }
  void addRenderer(const std::shared_ptr<FakePin>& from, const char* decoder, const char* renderer) {
    auto d = add(decoder, {{"In", 0, "any"}, {"Out", 1, "any"}});
    auto r = add(renderer, {{"Input", 0, "any"}});
    link(from, d->pins_[0]);
    link(d->pins_[1], r->pins_[0]);
  }

  class Reg : public RegFilterInfo {
   public:
    Reg(FakeGraph& g, std::string n) : g_(g), n_(std::move(n)) {}
    std::string name() override { return n_; }
    // Creating a registered filter adds it to the graph. Its pin kinds decide what render can link
    // it to: "Brisca" takes audio, the encoder takes video, and the splitter takes qvf.
    std::shared_ptr<FilterInfo> filter() override {
      if (equalsNoCase(n_, "Brisca")) return g_.add(n_, {{"In", 0, "audio"}});
      if (equalsNoCase(n_, "Tavo Video Encoder")) return g_.add(n_, {{"XForm In", 0, "video"}, {"XForm Out", 1, "video"}});
      if (equalsNoCase(n_, "Tavo Splitter")) return g_.add(n_, {{"Input", 0, "qvf"}, {"Output", 1, "qvf"}});
      return g_.add(n_, {{"XForm In", 0, "any"}, {"XForm Out", 1, "any"}});
    }

   private:
    FakeGraph& g_;
    std::string n_;
  };

  std::vector<std::shared_ptr<RegFilterInfo>> regFilters() override {
    std::vector<std::shared_ptr<RegFilterInfo>> out;
    for (auto& n : world_.registered) out.push_back(std::make_shared<Reg>(*this, n));
    return out;
  }
  std::vector<std::shared_ptr<FilterInfo>> filters() override { return {filters_.begin(), filters_.end()}; }

  const FakeMedia& mediaOf(const std::string& path) {
    auto it = world_.media.find(path);
    // Only paths registered in the world's media map can be opened.
    if (it == world_.media.end()) throw GraphFailure("cannot open " + path, static_cast<std::int32_t>(0x80040216));
    return it->second;
  }
  // A .qvf must exist on disk and gets one qvf output pin with a 10-second duration. Any other
  // path is looked up in the media map and remembered for run and waitForCompletion, with an audio
  // pin, then a video pin, as its flags allow.
  void addSourceFilter(const std::string& path) override {
    if (endsWithNoCase(path, ".qvf")) {
      if (!fs::exists(path)) throw GraphFailure("no file", -1);
      add(path, {{"Output", 1, "qvf"}});
      duration_ = 10;
      return;
    }
    media_ = mediaOf(path);
    source_ = path;
    duration_ = media_.duration;
    auto f = add(path, {});
    if (media_.audio) f->pins_.push_back(std::make_shared<FakePin>(*this, path, "Audio", 1, "audio"));
    if (media_.video) f->pins_.push_back(std::make_shared<FakePin>(*this, path, "Video", 1, "video"));
  }
  void renderFile(const std::string& path) override {
    if (endsWithNoCase(path, ".qaf")) {
      if (!fs::exists(path)) throw GraphFailure("no file", -1);
      auto s = add(path, {{"Output", 1, "any"}});
      addRenderer(s->pins_[0], "Music Decoder", "Audio Renderer");
      stopTime_ = 10;
      return;
    }
    addSourceFilter(path);
    // The source is the last filter added; it is taken before rendering adds more filters.
    auto src = filters_.back();
    for (auto& p : src->pins_) p->render();
  }
  void run() override {
    // Only a call made while not running, with the encoder in the graph and its input pin linked,
    // starts a new recorded conversion.
    if (!running_ && find("Tavo Video Encoder") && find("Tavo Video Encoder")->pins_[0]->peer.lock()) {
      // Streaming starts: the filters take their file names from the settings.
      if (media_.failStart) throw GraphFailure("Run failed (0x80070005)", static_cast<std::int32_t>(0x80070005));
      world_.writingMovie = world_.settings.get("SaveMovie/FileName");
      world_.writingSound = media_.audio ? world_.settings.get("SaveMusic/FileName") : "";
      // Each output file is created holding one NUL byte; sound is only written when the media has
      // audio, and writingSound is otherwise empty.
      std::ofstream(world_.writingMovie).put('\0');
      if (media_.audio) std::ofstream(world_.writingSound).put('\0');
      world_.movieBytes = world_.soundBytes = 0;
      world_.runs.push_back({source_, position_, position_, world_.writingMovie, world_.writingSound});
      encoding_ = true;
    }
    running_ = true;
  }
  void pause() override { running_ = false; }
  void stop() override {
    running_ = false;
    if (encoding_) {
      // Closes the latest run at the current position.
      world_.runs.back().stop = position_;
      encoding_ = false;
    }
  }
  double duration() override { return duration_; }
  double currentPosition() override { return position_; }
  void setCurrentPosition(double s) override {
    world_.seeks.push_back(s);
    position_ = s;
    completed_ = false;
  }
  // A stop time of zero means none has been set, so the duration applies.
  double stopTime() override { return stopTime_ > 0 ? stopTime_ : duration_; }
  void setStopTime(double s) override { stopTime_ = s; }
  // The wait time is ignored; each call moves the position one world step toward the end. Example:
  // duration 4, step 2, position 0 gives 2 and 0 on the first call, then 4 and kEcComplete on the
  // second; while encoding each step adds 2 × 100000 movie bytes at the default rate.
  long waitForCompletion(int) override {
    if (!running_ || completed_) return 0;
    double end = std::min(stopTime(), duration_);
    double before = position_;
    position_ = std::min(end, position_ + world_.step);
    if (encoding_) {
      world_.movieBytes += static_cast<std::int64_t>((position_ - before) * media_.movieBytesPerSecond);
      if (media_.audio) world_.soundBytes += static_cast<std::int64_t>((position_ - before) * media_.soundBytesPerSecond);
      if (world_.onAdvance) world_.onAdvance(source_, position_);
      // An abort is checked only while encoding, after the step's bytes and callback.
      if (media_.failAt >= 0 && position_ >= media_.failAt) {
        completed_ = true;
        return kEcErrorAbort;
      }
    }
    if (position_ >= end) {
      completed_ = true;
      return kEcComplete;
    }
    return 0;
  }
  FakeWorld& world() { return world_; }
  const FakeMedia& media() { return media_; }

 private:
  FakeWorld& world_;
  std::vector<std::shared_ptr<FakeFilter>> filters_;
  FakeMedia media_;
  std::string source_;
  double duration_ = 0, position_ = 0, stopTime_ = 0;
  bool running_ = false, completed_ = false, encoding_ = false;
};

void FakePin::render() {
  // Only output pins can be rendered.
  if (dir_ != 1) throw GraphFailure("input pin", -1);
  auto self = shared_from_this();
  if (kind_ == "video") {
    auto enc = graph_.find("Tavo Video Encoder");
    // If the encoder is present but the media is not encodable, the video pin is left unlinked, so
    // the encoder's input stays free and run never starts encoding.
    if (enc && graph_.media().encodable) {
      FakeGraph::link(self, enc->pins_[0]);
      auto r = graph_.add("Video Renderer", {{"Input", 0, "any"}});
      FakeGraph::link(enc->pins_[1], r->pins_[0]);
    } else if (!enc) {
      graph_.addRenderer(self, "AV Video Decoder", "Video Renderer");
    }
  } else if (kind_ == "audio") {
    if (auto b = graph_.find("Brisca"))
      FakeGraph::link(self, b->pins_[0]);
    else
      graph_.addRenderer(self, "AV Audio Decoder", "Audio Renderer");
  } else if (kind_ == "qvf") {
    auto split = graph_.find("Tavo Splitter");
    // A qvf pin cannot be rendered without a splitter already in the graph.
    if (!split) throw GraphFailure("no splitter", -1);
    FakeGraph::link(self, split->pins_[0]);
    graph_.addRenderer(split->pins_[1], "Tavo Video Decoder", "Video Renderer");
  }
}

}  // namespace

// The 64-bit counters are narrowed to the 32-bit interface.
std::int32_t FakeSizes::movieBytes() { return static_cast<std::int32_t>(world_.movieBytes); }
std::int32_t FakeSizes::soundBytes() { return static_cast<std::int32_t>(world_.soundBytes); }

std::shared_ptr<FilterGraph> FakeWorld::create() {
  if (failCreate) throw GraphFailure("no graph manager", -1);
  // Counts every graph made, so tests can see how many files were opened.
  ++graphsCreated;
  return std::make_shared<FakeGraph>(*this);
}

std::string FakeWorld::addFile(const fs::path& dir, const std::string& name, FakeMedia m) {
  fs::path p = dir / name;
  // Writes one byte so the file exists on disk, then registers it as playable under its full path.
  std::ofstream(p).put('x');
  media[p.string()] = m;
  return p.string();
}

FormFixture::FormFixture() { useDialogs(dialogs); }

void FormFixture::useDialogs(Dialogs& d) {
  // The old form is destroyed before the new one is built on the same services.
  form.reset();
  // The event callback runs the onEvents hook, then lets Qt handle events, blocking for more when
  // asked to wait.
  form = std::make_unique<MainForm>(MainFormServices{d, settings, world, sound, clock, sizes, power, [this](bool wait) {
                                                       if (onEvents) onEvents(wait);
                                                       QCoreApplication::processEvents(
                                                           wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
                                                     }});
}

// onEvents is declared after form, so the default order would destroy it first; resetting here
// ends the form while the hook and services still exist.
FormFixture::~FormFixture() { form.reset(); }

bool FormFixture::start() {
  form->Form_Initialize();
  return form->Form_Load();
}

// Fills in the selection as the open dialog would for one file: the full path, and its file name
// as the title.
void FormFixture::addSource(const std::string& path) {
  form->selectionText = path;
  form->selectionTitle = fileNamePart(path);
  form->AddSourceFiles();
}

void BatchTest::SetUp() {
  ASSERT_TRUE(fx.start());
  out = fx.dir / "out";
  std::filesystem::create_directories(out);
  f.saveDir = out.string();
  fx.world.step = 2;
}

std::string BatchTest::add(const std::string& name, FakeMedia m) {
  std::string p = fx.world.addFile(fx.dir, name, m);
  fx.addSource(p);
  return p;
}

}  // namespace plumtree::app::testing
