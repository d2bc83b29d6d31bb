/*
 * Wraps the framework's automation graph manager behind the app's FilterGraph, FilterInfo,
 * RegFilterInfo and PinInfo interfaces. AutomationGraphFactory::create makes the manager and hands
 * it to Graph, which takes the position and event interfaces from it once. Graph lists registered
 * and present filters as Filter objects, whose pins come back as Pin objects. Every automation
 * call goes through check, so callers see a GraphFailure exception instead of a result code. The
 * wrappers hold only their interface pointer and read every value fresh on each call.
 */
#include "app/graph/automation_graph.h"

#include <cstdio>

#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"

namespace plumtree::app {

namespace {

// Success codes pass through untouched. A failed HRESULT becomes a GraphFailure carrying the code,
// with text such as "Render failed (0x80004005)".
void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char buf[160];
    // snprintf cuts an overlong label to fit the 160 bytes instead of overrunning buf.
    std::snprintf(buf, sizeof buf, "%s failed (0x%08X)", what, static_cast<unsigned>(hr));
    throw GraphFailure(buf, hr);
  }
}

// Reads a collection into typed pointers: it takes the count, fetches each item as IUnknown, then
// asks for T. One item of another interface aborts the whole read, so callers get every item or an
// exception. A count of 0 gives an empty vector.
template <class T>
std::vector<ComPtr<T>> items(IAMCollection* coll) {
  std::vector<ComPtr<T>> out;
  LONG n = 0;
  check(coll->get_Count(&n), "Count");
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IUnknown> unk;
    check(coll->Item(i, unk.Put()), "Item");
    auto t = unk.template As<T>();
    if (!t) throw GraphFailure("collection item of another kind", E_NOINTERFACE);
    out.push_back(std::move(t));
  }
  return out;
}

class Pin : public PinInfo {
 public:
  explicit Pin(ComPtr<IPinInfo> p) : p_(std::move(p)) {}
  std::string name() override {
    std::string s;
    check(p_->get_Name(&s), "Pin name");
    return s;
  }
  int direction() override {
    LONG d = 0;
    check(p_->get_Direction(&d), "Pin direction");
    return static_cast<int>(d);
  }
  // A failed or empty ConnectedTo means an unconnected pin and gives nullopt. Once a peer is
  // found, any later failure throws instead.
  std::optional<PinConnection> connection() override {
    ComPtr<IPinInfo> peer;
    if (FAILED(p_->get_ConnectedTo(peer.Put())) || !peer) return std::nullopt;
    PinConnection c;
    check(peer->get_Name(&c.peerPin), "Peer pin name");
    ComPtr<IFilterInfo> peerFilter;
    check(peer->get_FilterInfo(peerFilter.Put()), "Peer filter");
    check(peerFilter->get_Name(&c.peerFilter), "Peer filter name");
    ComPtr<IMediaTypeInfo> type;
    // The media type is read from this pin's side of the connection, not from the peer.
    check(p_->get_ConnectionMediaType(type.Put()), "Connection media type");
    check(type->get_Type(&c.majorType), "Media type");
    check(type->get_Subtype(&c.subType), "Media subtype");
    return c;
  }
  void render() override { check(p_->Render(), "Render"); }
  void disconnect() override { check(p_->Disconnect(), "Disconnect"); }
  // Connect needs the raw IPinInfo, so only pins made here are accepted. Any other PinInfo is
  // rejected with E_INVALIDARG before the graph is touched.
  void connect(PinInfo& other) override {
    auto* o = dynamic_cast<Pin*>(&other);
    if (!o) throw GraphFailure("pin of another graph", E_INVALIDARG);
    check(p_->Connect(o->p_.Get()), "Connect");
  }

 private:
  ComPtr<IPinInfo> p_;
};

class Filter : public FilterInfo {
 public:
  explicit Filter(ComPtr<IFilterInfo> f) : f_(std::move(f)) {}
  std::string name() override {
    std::string s;
    check(f_->get_Name(&s), "Filter name");
    return s;
  }
  std::string vendorInfo() override {
    std::string s;
    check(f_->get_VendorInfo(&s), "Vendor info");
    return s;
  }
  // Each call builds new Pin wrappers, so wrappers from two calls are different objects.
  std::vector<std::shared_ptr<PinInfo>> pins() override {
    ComPtr<IAMCollection> coll;
    check(f_->get_Pins(coll.Put()), "Pins");
    std::vector<std::shared_ptr<PinInfo>> out;
    for (auto& p : items<IPinInfo>(coll.Get())) out.push_back(std::make_shared<Pin>(p));
    return out;
  }
  bool isFileSource() override {
    LONG v = 0;
    check(f_->get_IsFileSource(&v), "IsFileSource");
    return v != 0;
  }
  void setFilename(const std::string& path) override { check(f_->put_Filename(path), "Filename"); }

 private:
  ComPtr<IFilterInfo> f_;
};

class RegFilter : public RegFilterInfo {
 public:
  explicit RegFilter(ComPtr<IRegFilterInfo> r) : r_(std::move(r)) {}
  std::string name() override {
    std::string s;
    check(r_->get_Name(&s), "Registered filter name");
    return s;
  }
  // Judging by its label, the call adds an instance of the registered filter to the graph, so each
  // call adds another filter.
  std::shared_ptr<FilterInfo> filter() override {
    ComPtr<IFilterInfo> f;
    check(r_->Filter(f.Put()), "Add registered filter");
    return std::make_shared<Filter>(f);
  }

 private:
  ComPtr<IRegFilterInfo> r_;
};

class Graph : public FilterGraph {
 public:
  // The constructor throws when the manager lacks either interface, so pos_ and ev_ are non-null
  // for the object's whole life.
  explicit Graph(ComPtr<IMediaControl> mc)
      : mc_(std::move(mc)), pos_(mc_.As<IMediaPosition>()), ev_(mc_.As<IMediaEvent>()) {
    if (!pos_ || !ev_) throw GraphFailure("graph manager without position or events", E_NOINTERFACE);
  }
  ~Graph() override {
    // The result is ignored because a destructor must not throw.
    if (mc_) mc_->Stop();
  }
  std::vector<std::shared_ptr<RegFilterInfo>> regFilters() override {
    ComPtr<IAMCollection> coll;
    check(mc_->get_RegFilterCollection(coll.Put()), "RegFilterCollection");
    std::vector<std::shared_ptr<RegFilterInfo>> out;
    for (auto& r : items<IRegFilterInfo>(coll.Get())) out.push_back(std::make_shared<RegFilter>(r));
    return out;
  }
  std::vector<std::shared_ptr<FilterInfo>> filters() override {
    ComPtr<IAMCollection> coll;
    check(mc_->get_FilterCollection(coll.Put()), "FilterCollection");
    std::vector<std::shared_ptr<FilterInfo>> out;
    for (auto& f : items<IFilterInfo>(coll.Get())) out.push_back(std::make_shared<Filter>(f));
    return out;
  }
  // The added filter is dropped here; callers find it again through filters().
  void addSourceFilter(const std::string& path) override {
    ComPtr<IFilterInfo> f;
    check(mc_->AddSourceFilter(path, f.Put()), "AddSourceFilter");
  }
  void renderFile(const std::string& path) override { check(mc_->RenderFile(path), "RenderFile"); }
  void run() override { check(mc_->Run(), "Run"); }
  void pause() override { check(mc_->Pause(), "Pause"); }
  void stop() override { check(mc_->Stop(), "Stop"); }
  double duration() override {
    REFTIME t = 0;
    check(pos_->get_Duration(&t), "Duration");
    return t;
  }
  double currentPosition() override {
    REFTIME t = 0;
    check(pos_->get_CurrentPosition(&t), "CurrentPosition");
    return t;
  }
  void setCurrentPosition(double s) override { check(pos_->put_CurrentPosition(s), "CurrentPosition"); }
  double stopTime() override {
    REFTIME t = 0;
    check(pos_->get_StopTime(&t), "StopTime");
    return t;
  }
  void setStopTime(double s) override { check(pos_->put_StopTime(s), "StopTime"); }
  // E_ABORT is the timeout passing with no completion event. It is reported as 0, so a poll with
  // ms = 0 reads as "nothing yet". Other failures throw; success returns the event code.
  long waitForCompletion(int ms) override {
    LONG code = 0;
    HRESULT hr = ev_->WaitForCompletion(ms, &code);
    if (hr == E_ABORT) return 0;
    check(hr, "WaitForCompletion");
    return code;
  }

 private:
  ComPtr<IMediaControl> mc_;
  ComPtr<IMediaPosition> pos_;
  ComPtr<IMediaEvent> ev_;
};

}  // namespace

std::shared_ptr<FilterGraph> AutomationGraphFactory::create() {
  ComPtr<IMediaControl> mc;
  check(plumtree::CreateFilgraphManager(mc.Put()), "Create graph manager");
  return std::make_shared<Graph>(std::move(mc));
}

}  // namespace plumtree::app
