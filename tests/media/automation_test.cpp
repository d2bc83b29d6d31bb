/*
 * Drives the filter graph manager through its automation interfaces the way a scripting
 * application would. The first test lists registered filters and adds a file source and a
 * transform. It then reads filter and pin properties, renders, disconnects and reconnects a pin,
 * and runs the graph to completion. Items turns any IAMCollection into a vector of typed pointers,
 * and PinNamed and PinText build on it to find pins and to produce the exact text shown for a pin.
 * The second test covers a source that fails to load, RenderFile through a default source and
 * converter, and a manager created after the library at TEST_FILTERS_PATH is unregistered.
 */
#include <algorithm>

#include "media/interfaces/automation.h"
#include "tests/media/graph_fixture.h"

namespace {

using plumtree::test::GraphFixture;

// Walks indices 0 to Count-1, queries each item for T and expects every cast to succeed. It then
// asks for index Count to confirm the collection rejects an out-of-range index with E_INVALIDARG.
// An empty collection yields an empty vector but still checks index 0.
template <class T>
std::vector<ComPtr<T>> Items(IAMCollection* c) {
    std::vector<ComPtr<T>> items;
    LONG n = 0;
    EXPECT_EQ(c->get_Count(&n), S_OK);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IUnknown> unk;
        EXPECT_EQ(c->Item(i, unk.Put()), S_OK);
        items.push_back(unk.As<T>());
        EXPECT_TRUE(items.back());
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(c->Item(n, none.Put()), E_INVALIDARG);
    return items;
}

std::string NameOf(IPinInfo* p) {
    std::string s;
    // The result of get_Name is ignored, so a pin that fails to answer gives an empty string.
    p->get_Name(&s);
    return s;
}

// Linear search in collection order, and the first pin with a matching name wins. With no match it
// records a non-fatal failure and returns an empty pointer, so the test keeps running.
ComPtr<IPinInfo> PinNamed(IFilterInfo* f, const std::string& name) {
    ComPtr<IAMCollection> pins;
    EXPECT_EQ(f->get_Pins(pins.Put()), S_OK);
    for (auto& p : Items<IPinInfo>(pins.Get()))
        if (NameOf(p.Get()) == name) return p;
    ADD_FAILURE() << "no pin " << name;
    return {};
}

// The text the application shows for a pin.
std::string PinText(IPinInfo* pin) {
    LONG dir = 0;
    pin->get_Direction(&dir);
    std::string direction = dir == PINDIR_INPUT ? "Direction: Input" : "Direction: Output";
    ComPtr<IPinInfo> peer;
    // A failed get_ConnectedTo is the only sign of an unconnected pin. The text is then a space,
    // CRLF and the direction, for example " \r\nDirection: Input".
    if (FAILED(pin->get_ConnectedTo(peer.Put()))) return " \r\n" + direction;
    ComPtr<IFilterInfo> peerFilter;
    peer->get_FilterInfo(peerFilter.Put());
    std::string filterName, type, subtype;
    peerFilter->get_Name(&filterName);
    ComPtr<IMediaTypeInfo> mt;
    // The media type comes from this pin's own connection, not from the peer.
    pin->get_ConnectionMediaType(mt.Put());
    mt->get_Type(&type);
    mt->get_Subtype(&subtype);
    // The two spaces before "on filter:" and the space before each CRLF are part of the expected
    // strings in the tests, which compare them byte for byte.
    return "Connected to pin: " + NameOf(peer.Get()) + "  on filter: " + filterName + " \r\nMedia Type: " + type +
           "\r\nSub Type: " + subtype + " \r\n" + direction;
}

using AutomationTest = GraphFixture;

TEST_F(AutomationTest, BuildsAndDescribesAGraphAsTheApplicationDoes) {
    ComPtr<IMediaControl> mc;
    ASSERT_EQ(plumtree::CreateFilgraphManager(mc.Put()), S_OK);

    // Registered filters by name; adding one through its info object.
    ComPtr<IAMCollection> regs;
    ASSERT_EQ(mc->get_RegFilterCollection(regs.Put()), S_OK);
    std::vector<std::string> regNames;
    ComPtr<IRegFilterInfo> transformReg;
    for (auto& r : Items<IRegFilterInfo>(regs.Get())) {
        std::string name;
        r->get_Name(&name);
        regNames.push_back(name);
        if (name == "Test Transform") transformReg = r;
    }
    // Seven matches the seven templates in the test filter module's g_Templates.
    EXPECT_EQ(regNames.size(), 7u);
    ASSERT_TRUE(transformReg);

    ComPtr<IFilterInfo> source;
    ASSERT_EQ(mc->AddSourceFilter("/media/clip.tst", source.Put()), S_OK);
    ComPtr<IFilterInfo> transform;
    // Filter() creates an instance from the registration. Later pin text shows this same instance
    // connected by Render, so it is placed in the graph.
    ASSERT_EQ(transformReg->Filter(transform.Put()), S_OK);

    std::string text;
    source->get_Name(&text);
    EXPECT_EQ(text, "/media/clip.tst");
    source->get_Filename(&text);
    EXPECT_EQ(text, "/media/clip.tst");
    source->get_VendorInfo(&text);
    EXPECT_EQ(text, "Plumtree tests");
    transform->get_VendorInfo(&text);
    EXPECT_EQ(text, "");
    LONG isSource = 0;
    source->get_IsFileSource(&isSource);
    // Automation-style booleans: -1 means true and 0 means false.
    EXPECT_EQ(isSource, -1);
    transform->get_IsFileSource(&isSource);
    EXPECT_EQ(isSource, 0);

    ComPtr<IAMCollection> pins;
    ASSERT_EQ(transform->get_Pins(pins.Put()), S_OK);
    std::vector<std::string> pinNames;
    for (auto& p : Items<IPinInfo>(pins.Get())) pinNames.push_back(NameOf(p.Get()));
    // Pins are listed input first, then output.
    EXPECT_EQ(pinNames, (std::vector<std::string>{"XForm In", "XForm Out"}));

    ComPtr<IPinInfo> in = PinNamed(transform.Get(), "XForm In");
    EXPECT_EQ(PinText(in.Get()), " \r\nDirection: Input");
    // Rendering from the source's output reuses the transform already in the graph and adds a
    // renderer after it, as the next checks show.
    ASSERT_EQ(PinNamed(source.Get(), "Out")->Render(), S_OK);

    EXPECT_EQ(PinText(in.Get()),
              "Connected to pin: Out  on filter: /media/clip.tst \r\n"
              "Media Type: {73646976-0000-0010-8000-00AA00389B71}\r\n"
              "Sub Type: {E436EB7D-524F-11CE-9F53-0020AF0BA770} \r\n"
              "Direction: Input");
    // The first 52 characters are exactly "Connected to pin: In  on filter: Test Video Renderer"
    // (18 + 2 + 13 + 19). The media type lines that follow are not compared.
    EXPECT_EQ(PinText(PinNamed(transform.Get(), "XForm Out").Get()).substr(0, 52),
              "Connected to pin: In  on filter: Test Video Renderer");

    ComPtr<IAMCollection> filters;
    ASSERT_EQ(mc->get_FilterCollection(filters.Put()), S_OK);
    std::vector<std::string> names;
    for (auto& f : Items<IFilterInfo>(filters.Get())) {
        f->get_Name(&text);
        names.push_back(text);
    }
    // Sorted first, so the comparison does not depend on collection order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/media/clip.tst", "Test Transform", "Test Video Renderer"}));

    // Disconnecting a pin frees both ends; Connect puts them together again.
    ComPtr<IPinInfo> out = PinNamed(source.Get(), "Out");
    // Only the input side is disconnected; the next check on out shows the output end is freed
    // too.
    ASSERT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(PinText(in.Get()), " \r\nDirection: Input");
    EXPECT_EQ(PinText(out.Get()), " \r\nDirection: Output");
    ASSERT_EQ(in->Connect(out.Get()), S_OK);
    // The 44 characters are 18 + 8 ("XForm In") + 13 + 5. They stop at the prefix of the filter
    // name.
    EXPECT_EQ(PinText(out.Get()).substr(0, 44), "Connected to pin: XForm In  on filter: Test ");

    OAFilterState state = -1;
    ASSERT_EQ(mc->Run(), S_OK);
    // Waits up to 100 ms for the transition. Only the reported state is checked, not the return
    // value.
    mc->GetState(100, &state);
    EXPECT_EQ(state, State_Running);
    LONG code = 0;
    // Uses the IMediaEvent side of the same manager and waits up to 10000 ms. EC_COMPLETE is
    // expected once the stream has ended.
    ASSERT_EQ(mc.As<IMediaEvent>()->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(mc->Stop(), S_OK);
}

TEST_F(AutomationTest, RenderFileAndFailingSources) {
    ComPtr<IMediaControl> mc;
    ASSERT_EQ(plumtree::CreateFilgraphManager(mc.Put()), S_OK);
    ComPtr<IFilterInfo> none;
    // A name containing "missing" makes the test source's Load return this code. The manager
    // passes it through and leaves the out pointer null.
    EXPECT_EQ(mc->AddSourceFilter("/media/missing.tst", none.Put()), HRESULT_FROM_WIN32(2));
    EXPECT_FALSE(none);
    ComPtr<IAMCollection> filters;
    mc->get_FilterCollection(filters.Put());
    LONG n = -1;
    filters->get_Count(&n);
    // The -1 start value shows whether get_Count actually wrote the count.
    EXPECT_EQ(n, 0) << "a source that cannot load leaves nothing behind";

    // ".wmv" does not match the ".tst" source entry, so the "*" entry picks the RGB32 source. Its
    // output needs a converter to reach the RGB24 renderer, giving three filters.
    ASSERT_EQ(mc->RenderFile("/media/movie.wmv"), S_OK);  // default source, through a converter
    mc->get_FilterCollection(filters.Put());
    filters->get_Count(&n);
    EXPECT_EQ(n, 3);

    // After unregistering, a fresh manager finds no source for the file and an empty
    // registered-filter collection.
    ASSERT_EQ(plumtree::UnregisterLibrary(TEST_FILTERS_PATH), S_OK);
    ComPtr<IMediaControl> empty;
    ASSERT_EQ(plumtree::CreateFilgraphManager(empty.Put()), S_OK);
    EXPECT_EQ(empty->RenderFile("/media/movie.wmv"), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
    ComPtr<IAMCollection> regs;
    ASSERT_EQ(empty->get_RegFilterCollection(regs.Put()), S_OK);
    regs->get_Count(&n);
    EXPECT_EQ(n, 0);
}

}  // namespace
