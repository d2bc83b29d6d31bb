/*
 * Implements the filters that the media tests load and registers them from one module. There are
 * RGB24 and RGB32 sources that generate numbered frames, and a pass-through RGB24 transform that
 * can offer its own clock and fail or drop frames when configured. There are also RGB32-to-RGB24
 * converters at three merits and an RGB24 renderer. Tests steer a filter through ITestFilter.
 * Configure stores a TestConfig in the filter's Recorder, and Stats returns the TestStats that
 * streaming threads update under the recorder's lock. Every media type is kFrameWidth by
 * kFrameHeight video built by VideoType.
 */
#include "tests/media/filters/test_filters.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "media/base/reference_clock.h"
#include "media/base/renderer.h"
#include "media/base/source.h"
#include "media/base/transform.h"
#include "media/registry/factory.h"

namespace {

// Both subtypes share the frame size, and only the bit count differs: 32 for RGB32, 24 otherwise.
// biSizeImage comes from DIBSIZE and becomes the sample size, so a buffer of FrameBytes holds a
// whole frame.
CMediaType VideoType(const GUID& subtype) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = kFrameWidth;
    vih->bmiHeader.biHeight = kFrameHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = DIBSIZE(vih->bmiHeader);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// Builds a whole media type only to read its sample size. It is called on each FillBuffer and
// DecideBufferSize.
LONG FrameBytes(const GUID& subtype) {
    CMediaType mt = VideoType(subtype);
    return static_cast<LONG>(mt.GetSampleSize());
}

// All four fields must match. A format longer than a VIDEOINFOHEADER passes, a shorter one does
// not.
bool IsVideo(const CMediaType* mt, const GUID& subtype) {
    return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == subtype && *mt->FormatType() == FORMAT_VideoInfo &&
           mt->FormatLength() >= sizeof(VIDEOINFOHEADER);
}

// Shared by every filter: configuration and what happened.
class Recorder {
public:
    // Every accessor takes m_lock, so the test thread and streaming threads never see a
    // half-written struct. Config and Stats return copies. Update runs its callback while holding
    // the non-recursive mutex, so a callback must not call back into the recorder.
    void Configure(const TestConfig& c) {
        std::lock_guard<std::mutex> g(m_lock);
        m_config = c;
    }
    TestConfig Config() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_config;
    }
    TestStats Stats() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_stats;
    }
    template <class F>
    void Update(F f) {
        std::lock_guard<std::mutex> g(m_lock);
        f(m_stats);
    }

private:
    std::mutex m_lock;
    TestConfig m_config;
    TestStats m_stats;
};

// Supplies ITestFilter and the m_recorder member for the transform and the sink. The source writes
// its own Configure because it must also reset the stream duration.
#define TEST_FILTER_INTERFACE                                                                 \
    void Configure(const TestConfig& c) override { m_recorder.Configure(c); }                 \
    TestStats Stats() override { return m_recorder.Stats(); }                                 \
    Recorder m_recorder;

// ---- source ----

class CTestStream : public CSourceStream {
public:
    CTestStream(HRESULT* phr, CSource* parent, const GUID& subtype, Recorder* rec)
        : CSourceStream("test stream", phr, parent, "Out"), m_subtype(subtype),
          m_rec(rec) {}

    HRESULT GetMediaType(CMediaType* pmt) override {
        *pmt = VideoType(m_subtype);
        return S_OK;
    }
    // Asks for two buffers of one frame each. Only the granted buffer size is checked, not the
    // count.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* req) override {
        ALLOCATOR_PROPERTIES want = *req, got{};
        want.cBuffers = 2;
        want.cbBuffer = FrameBytes(m_subtype);
        HRESULT hr = pAlloc->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        return got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }
    // Reads the segment start under m_cSharedState and rounds up to a whole frame index: spacing
    // 10 and start 25 give (25 + 9) / 10 = 3. Config is read once here, so changes apply from the
    // next start. Spacing must not be zero.
    HRESULT OnThreadStartPlay() override {
        TestConfig c = m_rec->Config();
        REFERENCE_TIME start = 0;
        {
            CAutoLock lock(&m_cSharedState);
            start = m_rtStart;
        }
        m_spacing = c.spacing;
        m_frames = c.frames;
        m_next = static_cast<int>((start + c.spacing - 1) / c.spacing);
        m_first = m_next;
        return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // S_FALSE ends the stream once frame m_frames is reached.
        if (m_next >= m_frames) return S_FALSE;
        BYTE* data = nullptr;
        s->GetPointer(&data);
        // The whole buffer holds the low byte of the frame index, so frame 258 writes 2. The
        // actual length is one frame even if the buffer is larger.
        std::memset(data, m_next & 0xFF, static_cast<size_t>(s->GetSize()));
        s->SetActualDataLength(FrameBytes(m_subtype));
        // Times count from the segment start.
        REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(m_next - m_first) * m_spacing;
        REFERENCE_TIME t1 = t0 + m_spacing;
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(TRUE);
        ++m_next;
        return S_OK;
    }
    // Sets only the duration. FillBuffer takes its count and spacing from the config at the next
    // start.
    void SetFrames(int frames, REFERENCE_TIME spacing) { SetDuration(frames * spacing); }

private:
    GUID m_subtype;
    Recorder* m_rec;
    REFERENCE_TIME m_spacing = 1;
    int m_frames = 0;
    int m_next = 0;
    int m_first = 0;
};

class CTestSource : public CSource, public IFileSourceFilter, public ITestFilter {
public:
    CTestSource(IUnknown* pUnk, const CLSID& clsid, const GUID& subtype)
        : CSource("test source", pUnk, clsid) {
        HRESULT hr = S_OK;
        // The stream shares this filter's recorder. The initial duration comes from a default
        // TestConfig.
        m_stream = new CTestStream(&hr, this, subtype, &m_recorder);
        m_stream->SetFrames(TestConfig{}.frames, TestConfig{}.spacing);
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        if (riid == ITestFilter::iid) return GetInterface(static_cast<ITestFilter*>(this), ppv);
        return CSource::NonDelegatingQueryInterface(riid, ppv);
    }
    // Only stores the name and opens nothing. The media type argument is ignored.
    HRESULT Load(const char* name, const AM_MEDIA_TYPE*) override {
        if (!name) return E_POINTER;
        // A name containing "missing" stands for a file that cannot be opened.
        if (std::strstr(name, "missing")) return HRESULT_FROM_WIN32(2);
        m_file = name;
        return S_OK;
    }
    HRESULT GetCurFile(std::string* name, AM_MEDIA_TYPE*) override {
        if (!name) return E_POINTER;
        *name = m_file;
        return S_OK;
    }
    HRESULT QueryVendorInfo(std::string* info) override {
        if (!info) return E_POINTER;
        *info = "Plumtree tests";
        return S_OK;
    }
    void Configure(const TestConfig& c) override {
        m_recorder.Configure(c);
        // Keeps the stream duration in step with the configured frame count.
        m_stream->SetFrames(c.frames, c.spacing);
    }
    TestStats Stats() override { return m_recorder.Stats(); }

private:
    Recorder m_recorder;
    CTestStream* m_stream;
    std::string m_file;
};

// ---- transform (optionally with its own clock) ----

class CTestClock : public CBaseReferenceClock {
public:
    explicit CTestClock(IUnknown* owner) : CBaseReferenceClock("test clock", owner, nullptr) {}
};

class CTestTransform : public CTransformFilter, public ITestFilter {
public:
    // m_clock gets this filter's owner, so the clock's IUnknown calls reach the filter's identity.
    explicit CTestTransform(IUnknown* pUnk) : CTransformFilter("test transform", pUnk, CLSID_TestTransform), m_clock(GetOwner()) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == ITestFilter::iid) return GetInterface(static_cast<ITestFilter*>(this), ppv);
        // The clock is offered only while offerClock is set. Config is read on each query, so the
        // answer follows the latest Configure.
        if (riid == IID_IReferenceClock && m_recorder.Config().offerClock)
            return m_clock.NonDelegatingQueryInterface(riid, ppv);
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckInputType(const CMediaType* mt) override {
        return IsVideo(mt, MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return IsVideo(in, MEDIASUBTYPE_RGB24) && IsVideo(out, MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // A single RGB24 type at position 0. Later positions end the list.
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0) return E_INVALIDARG;
        if (pos > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = VideoType(MEDIASUBTYPE_RGB24);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
        ALLOCATOR_PROPERTIES want = *req, got{};
        want.cBuffers = 1;
        want.cbBuffer = FrameBytes(MEDIASUBTYPE_RGB24);
        HRESULT hr = alloc->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        return got.cBuffers >= 1 && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }
    HRESULT StartStreaming() override {
        // The start is counted before the configured result is returned, so a failing start still
        // counts. The frame counter restarts on each start.
        m_recorder.Update([](TestStats& s) { ++s.startStreaming; });
        m_frame = 0;
        return m_recorder.Config().startStreamingResult;
    }
    HRESULT StopStreaming() override {
        m_recorder.Update([](TestStats& s) { ++s.stopStreaming; });
        return S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        TestConfig c = m_recorder.Config();
        // The index advances on every call, including failed and dropped ones. failAtFrame is
        // checked before dropOdd. Only frames that reach the copy count as transformed.
        int frame = m_frame++;
        if (frame == c.failAtFrame) return c.failure;
        if (c.dropOdd && (frame % 2) == 1) return S_FALSE;
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        LONG n = in->GetActualDataLength();
        // Copies the input's actual length. The output buffer was sized for a full RGB24 frame in
        // DecideBufferSize.
        std::memcpy(dst, src, static_cast<size_t>(n));
        out->SetActualDataLength(n);
        m_recorder.Update([](TestStats& s) { ++s.transformed; });
        return S_OK;
    }
    TEST_FILTER_INTERFACE

private:
    CTestClock m_clock;
    int m_frame = 0;
};

// ---- converter RGB32 → RGB24 ----

class CTestConverter : public CTransformFilter {
public:
    CTestConverter(IUnknown* pUnk, const CLSID& clsid) : CTransformFilter("test converter", pUnk, clsid) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return IsVideo(mt, MEDIASUBTYPE_RGB32) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return IsVideo(in, MEDIASUBTYPE_RGB32) && IsVideo(out, MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0) return E_INVALIDARG;
        if (pos > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = VideoType(MEDIASUBTYPE_RGB24);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
        ALLOCATOR_PROPERTIES want = *req, got{};
        want.cBuffers = 1;
        want.cbBuffer = FrameBytes(MEDIASUBTYPE_RGB24);
        // Returns the SetProperties result as is, without checking the granted sizes.
        return alloc->SetProperties(&want, &got);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Keeps the first three bytes of each four-byte pixel and drops the fourth.
        for (LONG i = 0; i < kFrameWidth * kFrameHeight; ++i) std::memcpy(dst + 3 * i, src + 4 * i, 3);
        out->SetActualDataLength(FrameBytes(MEDIASUBTYPE_RGB24));
        return S_OK;
    }
};

// ---- sink ----

class CTestSink : public CBaseRenderer, public ITestFilter {
public:
    explicit CTestSink(IUnknown* pUnk) : CBaseRenderer(CLSID_TestSink, "test sink", pUnk, nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == ITestFilter::iid) return GetInterface(static_cast<ITestFilter*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsVideo(mt, MEDIASUBTYPE_RGB24) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        REFERENCE_TIME t0 = 0, t1 = 0;
        s->GetTime(&t0, &t1);
        BYTE* data = nullptr;
        s->GetPointer(&data);
        // The first byte carries the frame number written by the source. The sink also records the
        // start time and the input pin's current segment start.
        BYTE first = data[0];
        REFERENCE_TIME segment = InputPin()->CurrentStartTime();
        m_recorder.Update([&](TestStats& st) {
            st.segmentStart = segment;
            ++st.rendered;
            st.renderedTimes.push_back(t0);
            st.firstBytes.push_back(first);
        });
        return S_OK;
    }
    HRESULT EndOfStream() override {
        m_recorder.Update([](TestStats& st) { ++st.endOfStream; });
        // Counts, then leaves end-of-stream handling to the base renderer.
        return CBaseRenderer::EndOfStream();
    }
    TEST_FILTER_INTERFACE
};

// For filters built from the outer IUnknown alone. On allocation failure it sets *phr and returns
// null; on success *phr is left as passed.
template <class T>
CUnknown* Create(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) T(pUnk);
    if (!p) *phr = E_OUTOFMEMORY;
    return p;
}

CUnknown* CreateSource24(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CTestSource(pUnk, CLSID_TestSourceRgb24, MEDIASUBTYPE_RGB24);
    if (!p) *phr = E_OUTOFMEMORY;
    return p;
}
CUnknown* CreateSource32(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CTestSource(pUnk, CLSID_TestSourceRgb32, MEDIASUBTYPE_RGB32);
    if (!p) *phr = E_OUTOFMEMORY;
    return p;
}
// The CLSID template argument gives three distinct creation functions for one class.
template <const CLSID& Id>
CUnknown* CreateConverter(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CTestConverter(pUnk, Id);
    if (!p) *phr = E_OUTOFMEMORY;
    return p;
}

const AMOVIESETUP_MEDIATYPE kRgb24[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_MEDIATYPE kRgb32[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};

// The third field marks output pins. Of all these pins, only the sink's input is marked as
// rendered.
const AMOVIESETUP_PIN kSource24Pins[] = {{"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb24}};
const AMOVIESETUP_PIN kSource32Pins[] = {{"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb32}};
const AMOVIESETUP_PIN kTransformPins[] = {{"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb24},
                                          {"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb24}};
const AMOVIESETUP_PIN kConverterPins[] = {{"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb32},
                                          {"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb24}};
const AMOVIESETUP_PIN kSinkPins[] = {{"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kRgb24}};

// Sources and the transform use MERIT_DO_NOT_USE, and the sink uses MERIT_NORMAL. The three
// converters differ only in CLSID, name and merit.
const AMOVIESETUP_FILTER kSource24 = {&CLSID_TestSourceRgb24, "Test Source RGB24", MERIT_DO_NOT_USE, 1, kSource24Pins};
const AMOVIESETUP_FILTER kSource32 = {&CLSID_TestSourceRgb32, "Test Source RGB32", MERIT_DO_NOT_USE, 1, kSource32Pins};
const AMOVIESETUP_FILTER kTransform = {&CLSID_TestTransform, "Test Transform", MERIT_DO_NOT_USE, 2, kTransformPins};
const AMOVIESETUP_FILTER kSink = {&CLSID_TestSink, "Test Video Renderer", MERIT_NORMAL, 1, kSinkPins};
const AMOVIESETUP_FILTER kConvHigh = {&CLSID_TestConverterHigh, "Test Converter High", kMeritConverterHigh, 2, kConverterPins};
const AMOVIESETUP_FILTER kConvMid = {&CLSID_TestConverterMid, "Test Converter Mid", kMeritConverterMid, 2, kConverterPins};
const AMOVIESETUP_FILTER kConvLow = {&CLSID_TestConverterLow, "Test Converter Low", kMeritConverterLow, 2, kConverterPins};

// Seven templates: the registered-filter count the automation test expects.
const CFactoryTemplate g_Templates[] = {
    {"Test Source RGB24", &CLSID_TestSourceRgb24, CreateSource24, nullptr, &kSource24},
    {"Test Source RGB32", &CLSID_TestSourceRgb32, CreateSource32, nullptr, &kSource32},
    {"Test Transform", &CLSID_TestTransform, Create<CTestTransform>, nullptr, &kTransform},
    {"Test Video Renderer", &CLSID_TestSink, Create<CTestSink>, nullptr, &kSink},
    {"Test Converter High", &CLSID_TestConverterHigh, CreateConverter<CLSID_TestConverterHigh>, nullptr, &kConvHigh},
    {"Test Converter Mid", &CLSID_TestConverterMid, CreateConverter<CLSID_TestConverterMid>, nullptr, &kConvMid},
    {"Test Converter Low", &CLSID_TestConverterLow, CreateConverter<CLSID_TestConverterLow>, nullptr, &kConvLow},
};

// ".tst" files open with the RGB24 source, and any other file, such as ".wmv" in the tests, with
// the RGB32 source.
const AMOVIESETUP_SOURCE g_Sources[] = {
    {&CLSID_TestSourceRgb24, ".tst"},
    {&CLSID_TestSourceRgb32, "*"},
};

// TestFilters_ModuleMarker returns the address of this variable.
int g_moduleMarker = 0;

}  // namespace

PLUMTREE_FILTER_MODULE_WITH_SOURCES(g_Templates, g_Sources)

// Lets a test check that an export bound by name reaches the module that
// the registry loaded.
extern "C" __attribute__((visibility("default"))) int* TestFilters_ModuleMarker() { return &g_moduleMarker; }
