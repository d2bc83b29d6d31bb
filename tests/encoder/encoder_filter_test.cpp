// The encoder filter driven directly: type negotiation, the frame gate, the
// per-frame step and its counters, the frame clock, and the streaming hooks
// with the settings file and every way their start can fail.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec/chunk_decoder.h"
#include "codec/reconstruction.h"
#include "codec/frame_types.h"
#include "encoder/filter/movie_encoder_filter.h"
#include "media/base/allocator.h"
#include "media/base/source.h"
#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/system/last_error.h"
#include "media/system/tick_count.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/support/files.h"
#include "tests/support/private_settings.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
using testsupport::ReadFile;
using enctest::WriteSaveMovie;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateSettings);

constexpr CLSID CLSID_PictureSource{0x5E0C0001, 0x7A1B, 0x4C2D, {0x8E, 0x3F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95}};

// An RGB24 source whose only job is to connect to the encoder's input.
class PictureSource : public CSource {
public:
    PictureSource(int width, int height) : CSource("picture source", nullptr, CLSID_PictureSource) {
        HRESULT hr = S_OK;
        new Stream(this, &hr, width, height);
    }

private:
    class Stream : public CSourceStream {
    public:
        Stream(PictureSource* f, HRESULT* phr, int w, int h) : CSourceStream("pictures", phr, f, "Out"), w_(w), h_(h) {}
        HRESULT GetMediaType(CMediaType* pmt) override {
            *pmt = enctest::Rgb24(w_, h_);
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
            req->cBuffers = 1;
            req->cbBuffer = static_cast<LONG>(enctest::Rgb24(w_, h_).GetSampleSize());
            ALLOCATOR_PROPERTIES actual{};
            return alloc->SetProperties(req, &actual);
        }
        HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }

    private:
        int w_, h_;
    };
};

// Holds a filter made by its creation function, as the class factory does.
struct Encoder {
    Encoder() {
        HRESULT hr = S_OK;
        f = static_cast<CMovieEncoderFilter*>(CMovieEncoderFilter::CreateInstance(nullptr, &hr));
        EXPECT_EQ(hr, S_OK);
        f->NonDelegatingAddRef();
    }
    ~Encoder() { f->NonDelegatingRelease(); }
    CMovieEncoderFilter* operator->() const { return f; }
    CMovieEncoderFilter* f;
};

// Samples from a committed allocator of `count` buffers of `bytes`.
class SamplePool {
public:
    SamplePool(LONG count, LONG bytes) {
        EXPECT_EQ(CreateMemoryAllocator(alloc_.Put()), S_OK);
        ALLOCATOR_PROPERTIES req{count, bytes, 1, 0}, actual{};
        EXPECT_EQ(alloc_->SetProperties(&req, &actual), S_OK);
        EXPECT_EQ(alloc_->Commit(), S_OK);
    }
    ~SamplePool() { alloc_->Decommit(); }
    ComPtr<IMediaSample> Get() {
        ComPtr<IMediaSample> s;
        EXPECT_EQ(alloc_->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        return s;
    }

private:
    ComPtr<IMemAllocator> alloc_;
};

// A sample that answers one of its flag queries with a reply of our choice.
class OddSample : public IMediaSample {
public:
    enum Flag { kSync, kPreroll, kDiscontinuity };
    OddSample(IMediaSample* inner, Flag flag, HRESULT reply) : in_(inner), flag_(flag), reply_(reply) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return in_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetPointer(BYTE** pp) override { return in_->GetPointer(pp); }
    LONG GetSize() override { return in_->GetSize(); }
    HRESULT GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return in_->GetTime(a, b); }
    HRESULT SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return in_->SetTime(a, b); }
    HRESULT IsSyncPoint() override { return flag_ == kSync ? reply_ : in_->IsSyncPoint(); }
    HRESULT SetSyncPoint(BOOL b) override { return in_->SetSyncPoint(b); }
    HRESULT IsPreroll() override { return flag_ == kPreroll ? reply_ : in_->IsPreroll(); }
    HRESULT SetPreroll(BOOL b) override { return in_->SetPreroll(b); }
    LONG GetActualDataLength() override { return in_->GetActualDataLength(); }
    HRESULT SetActualDataLength(LONG n) override { return in_->SetActualDataLength(n); }
    HRESULT GetMediaType(AM_MEDIA_TYPE** pp) override { return in_->GetMediaType(pp); }
    HRESULT SetMediaType(AM_MEDIA_TYPE* p) override { return in_->SetMediaType(p); }
    HRESULT IsDiscontinuity() override { return flag_ == kDiscontinuity ? reply_ : in_->IsDiscontinuity(); }
    HRESULT SetDiscontinuity(BOOL b) override { return in_->SetDiscontinuity(b); }
    HRESULT GetMediaTime(LONGLONG* a, LONGLONG* b) override { return in_->GetMediaTime(a, b); }
    HRESULT SetMediaTime(LONGLONG* a, LONGLONG* b) override { return in_->SetMediaTime(a, b); }

private:
    IMediaSample* in_;
    Flag flag_;
    HRESULT reply_;
};

// An allocator that grants less than it is asked for, or fails.
class StingyAllocator : public IMemAllocator {
public:
    StingyAllocator(LONG buffers, LONG bytes, HRESULT hr) : buffers_(buffers), bytes_(bytes), hr_(hr) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override {
        asked = *req;
        *actual = *req;
        actual->cBuffers = std::min(req->cBuffers, buffers_);
        actual->cbBuffer = std::min(req->cbBuffer, bytes_);
        return hr_;
    }
    HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT Commit() override { return E_NOTIMPL; }
    HRESULT Decommit() override { return E_NOTIMPL; }
    HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
    ALLOCATOR_PROPERTIES asked{};

private:
    LONG buffers_, bytes_;
    HRESULT hr_;
};

// Connects a picture source to the encoder's input in a graph of their own.
struct ConnectedEncoder {
    explicit ConnectedEncoder(int width = 64, int height = 48) {
        EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
        source = new PictureSource(width, height);
        ComPtr<IBaseFilter> src(source);
        EXPECT_EQ(graph->AddFilter(src.Get(), "source"), S_OK);
        EXPECT_EQ(graph->AddFilter(enc.f, "encoder"), S_OK);
        ComPtr<IPin> out, in;
        src->FindPin("Out", out.Put());
        enc->FindPin("XForm In", in.Put());
        EXPECT_EQ(graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
    }
    Encoder enc;
    ComPtr<IGraphBuilder> graph;
    PictureSource* source;
};

// A bottom-up 24-bit picture with padded rows, filled by f(x, y, channel)
// where y counts from the top.
template <class F>
std::vector<uint8_t> Picture(int width, int height, F f) {
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> p(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) p[stride * (height - 1 - y) + 3 * x + c] = uint8_t(f(x, y, c));
    return p;
}

// Runs StartStreaming with the given settings and a picture size, and
// feeds samples by hand.
class Streaming {
public:
    explicit Streaming(Keys keys, int width = 240, int height = 160)
        : width_(width), height_(height), in_(2, LONG(((width * 3 + 3) & ~3) * height)), out_(2, tavovenc::kOutputBufferBytes) {
        path = testsupport::PrivateSettings::HomeDir() + "/run.qvf";
        keys.insert(keys.begin(), {"FileName", path});
        WriteSaveMovie(keys);
        CMediaType mt = enctest::Rgb24(width, height);
        EXPECT_EQ(enc->CheckInputType(&mt), S_OK);
        EXPECT_EQ(enc->StartStreaming(), S_OK);
    }

    // One sample: times as given (start only when stop < 0, none when
    // start < 0). Returns Transform's result; the output stays in `output`.
    // `outputFill` marks the output buffer first; `actual` gives the input
    // a shorter data length than the picture copied in.
    HRESULT Feed(const std::vector<uint8_t>& picture, REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1,
                 int outputFill = -1, LONG actual = -1) {
        ComPtr<IMediaSample> in = in_.Get();
        output = out_.Get();
        BYTE* p = nullptr;
        if (outputFill >= 0) {
            output->GetPointer(&p);
            std::fill_n(p, output->GetSize(), BYTE(outputFill));
        }
        in->GetPointer(&p);
        std::copy(picture.begin(), picture.end(), p);
        in->SetActualDataLength(actual >= 0 ? actual : LONG(picture.size()));
        if (start >= 0) in->SetTime(&start, stop >= 0 ? &stop : nullptr);
        return enc->Transform(in.Get(), output.Get());
    }
    HRESULT FeedBlack(REFERENCE_TIME start = -1, REFERENCE_TIME stop = -1) {
        return Feed(std::vector<uint8_t>(((width_ * 3 + 3) & ~3) * height_, 0), start, stop);
    }
    std::vector<uint8_t> OutputBytes() {
        BYTE* p = nullptr;
        output->GetPointer(&p);
        return std::vector<uint8_t>(p, p + tavovenc::kOutputBytes);
    }

    Encoder enc;
    std::string path;
    ComPtr<IMediaSample> output;

private:
    int width_, height_;
    SamplePool in_, out_;
};

// ---------------------------------------------------------------- types

TEST(EncoderTypes, InputTakesOnlyRgb24VideoOfAnySize) {
    Encoder enc;
    struct Case {
        const char* what;
        CMediaType mt;
        HRESULT expected;
    };
    const Case cases[] = {
        {"RGB24 640x480", enctest::Rgb24(640, 480), S_OK},
        {"RGB24 1x1", enctest::Rgb24(1, 1), S_OK},
        {"no VideoInfo format", enctest::VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, 64, 48, 24), E_INVALIDARG},
        {"RGB32", enctest::VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 64, 48, 32), E_FAIL},
        {"RGB24 claiming 32 bits", enctest::VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 64, 48, 32), E_FAIL},
        {"audio", enctest::VideoType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 64, 48, 24), E_FAIL},
    };
    for (const Case& c : cases) EXPECT_EQ(enc->CheckInputType(&c.mt), c.expected) << c.what;
    EXPECT_EQ(enc->CheckInputType(nullptr), E_POINTER);

    // A VideoInfo type whose format block is cut short is refused, not read.
    CMediaType cut = enctest::Rgb24(64, 48);
    cut.ReallocFormatBuffer(40);
    EXPECT_EQ(enc->CheckInputType(&cut), E_INVALIDARG);
}

TEST(EncoderTypes, TransformNeedsRgb24InAndRgb24VideoOut) {
    Encoder enc;
    const CMediaType in = enctest::Rgb24(320, 240);
    const CMediaType anyRgb24 = enctest::Rgb24(17, 3);  // no size check
    const CMediaType rgb32 = enctest::VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 240, 160, 32);
    // The input's format type is not looked at here, only its bit count.
    const CMediaType inOtherFormat = enctest::VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, 8, 8, 24);
    EXPECT_EQ(enc->CheckTransform(&in, &anyRgb24), S_OK);
    EXPECT_EQ(enc->CheckTransform(&inOtherFormat, &anyRgb24), S_OK);
    EXPECT_EQ(enc->CheckTransform(&in, &rgb32), E_FAIL);
    EXPECT_EQ(enc->CheckTransform(&rgb32, &anyRgb24), E_FAIL);
    EXPECT_EQ(enc->CheckTransform(nullptr, &in), E_POINTER);
    EXPECT_EQ(enc->CheckTransform(&in, nullptr), E_POINTER);
}

TEST(EncoderTypes, OutputOffersOne240x160Rgb24TypeOnceTheInputIsConnected) {
    Encoder unconnected;
    CMediaType mt;
    EXPECT_EQ(unconnected->GetMediaType(0, &mt), E_UNEXPECTED);

    ConnectedEncoder c(320, 240);
    EXPECT_EQ(c.enc->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(c.enc->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(c.enc->GetMediaType(0, nullptr), E_POINTER);
    ASSERT_EQ(c.enc->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 115200u);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER v;
    std::memcpy(&v, mt.pbFormat, sizeof v);
    EXPECT_EQ(std::vector<LONG>({v.rcSource.left, v.rcSource.top, v.rcSource.right, v.rcSource.bottom}),
              std::vector<LONG>({0, 0, 240, 160}));
    EXPECT_EQ(std::vector<LONG>({v.rcTarget.left, v.rcTarget.top, v.rcTarget.right, v.rcTarget.bottom}),
              std::vector<LONG>({0, 0, 0, 0}));
    EXPECT_EQ(v.dwBitRate, 9216000u);
    EXPECT_EQ(v.dwBitErrorRate, 0u);
    EXPECT_EQ(v.AvgTimePerFrame, 1000000);
    const BITMAPINFOHEADER& b = v.bmiHeader;
    EXPECT_EQ(b.biSize, 40u);
    EXPECT_EQ(b.biWidth, 240);
    EXPECT_EQ(b.biHeight, 160);
    EXPECT_EQ(b.biPlanes, 1);
    EXPECT_EQ(b.biBitCount, 24);
    EXPECT_EQ(b.biCompression, BI_RGB);
    EXPECT_EQ(b.biSizeImage, 115200u);
    EXPECT_EQ(b.biXPelsPerMeter, 0);
    EXPECT_EQ(b.biYPelsPerMeter, 0);
    EXPECT_EQ(b.biClrUsed, 0u);
    EXPECT_EQ(b.biClrImportant, 0u);
}

TEST(EncoderTypes, BufferSizeIsOneBufferOf153600Bytes) {
    Encoder unconnected;
    ALLOCATOR_PROPERTIES req{};
    StingyAllocator generous(10, 1 << 20, S_OK);
    EXPECT_EQ(unconnected->DecideBufferSize(&generous, &req), E_UNEXPECTED);

    ConnectedEncoder c;
    EXPECT_EQ(c.enc->DecideBufferSize(nullptr, &req), E_POINTER);
    EXPECT_EQ(c.enc->DecideBufferSize(&generous, nullptr), E_POINTER);
    EXPECT_EQ(c.enc->DecideBufferSize(&generous, &req), S_OK);
    EXPECT_EQ(generous.asked.cBuffers, 1);
    EXPECT_EQ(generous.asked.cbBuffer, 153600);

    StingyAllocator small(1, 153599, S_OK), none(0, 153600, S_OK), failing(1, 153600, VFW_E_ALREADY_COMMITTED);
    EXPECT_EQ(c.enc->DecideBufferSize(&small, &req), E_FAIL);
    EXPECT_EQ(c.enc->DecideBufferSize(&none, &req), E_FAIL);
    EXPECT_EQ(c.enc->DecideBufferSize(&failing, &req), VFW_E_ALREADY_COMMITTED);
}

TEST(EncoderTypes, ReferenceClockIsOfferedByTheFilter) {
    Encoder enc;
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(enc->NonDelegatingQueryInterface(IID_IReferenceClock, clock.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<IReferenceClock*>(&enc->Clock()), clock.Get());
    // The clock answers as the filter.
    ComPtr<IBaseFilter> back;
    EXPECT_EQ(clock->QueryInterface(IID_IBaseFilter, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), static_cast<IBaseFilter*>(enc.f));
    EXPECT_EQ(enc->NonDelegatingQueryInterface(IID_IReferenceClock, nullptr), E_POINTER);
}

TEST(EncoderTypes, PinsAreNamedXFormInAndXFormOut) {
    Encoder enc;
    ComPtr<IPin> in, out;
    ASSERT_EQ(enc->FindPin("XForm In", in.Put()), S_OK);
    ASSERT_EQ(enc->FindPin("XForm Out", out.Put()), S_OK);
    PIN_DIRECTION dir;
    in->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_INPUT);
    out->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_OUTPUT);
}

// ---------------------------------------------------------------- frame gate

struct GateCase {
    const char* what;
    std::vector<REFERENCE_TIME> starts;
    std::vector<int> accepted;  // indexes of the samples that are coded
    size_t chunks;              // with the repeats for grid points without a picture
};

std::vector<GateCase> GateCases() {
    auto fps = [](int n, int count, REFERENCE_TIME from = 0) {
        std::vector<REFERENCE_TIME> v;
        for (int i = 0; i < count; ++i) v.push_back(from + REFERENCE_TIME(std::llround(i * 1e7 / n)));
        return v;
    };
    return {
        // A stored grid point of 0 reads as "nothing yet": the second sample
        // is taken too and the grid restarts at 333,333.
        {"30 fps from 0", fps(30, 14), {0, 1, 4, 7, 10, 13}, 6},
        // A first picture at 5 s also stands for the 50 grid points before it.
        {"30 fps from 5 s", fps(30, 8, 50000000), {0, 3, 6}, 53},
        {"10 fps", fps(10, 5), {0, 1, 2, 3, 4}, 5},
        // Slower input is never thinned; each picture is shown again at the
        // grid point it has no successor for.
        {"5 fps", fps(5, 5), {0, 1, 2, 3, 4}, 9},
        // A gap is filled with the picture before it, so the grid is caught up
        // at once and the samples right after the gap are thinned as usual.
        {"gap", {10000000, 40000000, 40100000, 40200000, 42000000, 42100000}, {0, 1, 4}, 11 + 30 + 2},
    };
}

TEST(EncoderGate, AcceptsOneSampleInEachTenthOfASecond) {
    for (const GateCase& c : GateCases()) {
        Streaming s(Keys{});
        std::vector<int> accepted;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const HRESULT hr = s.FeedBlack(c.starts[i], c.starts[i] + 333333);
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << c.what;
            if (hr == S_OK) accepted.push_back(int(i));
        }
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(s.enc->ChunksWritten(), c.chunks) << c.what;
    }
}

// Upstream may ask before making a picture: the samples the gate lets it
// leave out are exactly those Transform would drop, and the grid and the
// drop counter end where feeding every sample leaves them.
TEST(EncoderGate, AskingFirstLeavesOutExactlyTheDroppedSamples) {
    for (const GateCase& c : GateCases()) {
        Streaming fed(Keys{});
        std::vector<uint32_t> fedCounts;
        for (REFERENCE_TIME t : c.starts) {
            fed.FeedBlack(t, t + 333333);
            fedCounts.push_back(g_cChunksSinceDrop.load());
        }
        Streaming asked(Keys{});
        std::vector<int> accepted;
        std::vector<uint32_t> askedCounts;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const REFERENCE_TIME t = c.starts[i];
            const HRESULT skip = asked.enc->SkipSample(t, t + 333333);
            ASSERT_TRUE(skip == S_OK || skip == S_FALSE) << c.what;
            if (skip == S_FALSE) {
                EXPECT_EQ(asked.FeedBlack(t, t + 333333), S_OK) << c.what << ", sample " << i;
                accepted.push_back(int(i));
            }
            askedCounts.push_back(g_cChunksSinceDrop.load());
        }
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(askedCounts, fedCounts) << c.what;
        EXPECT_EQ(asked.enc->ChunksWritten(), fed.enc->ChunksWritten()) << c.what;
    }
    Encoder idle;  // outside a run the question is always answered "deliver"
    EXPECT_EQ(idle->SkipSample(0, 1), S_FALSE);
}

TEST(EncoderGate, SamplesWithoutBothTimesPassAndLeaveTheGridAlone) {
    Streaming s(Keys{});
    ASSERT_EQ(s.FeedBlack(50000000, 50333333), S_OK);  // grid at 5 s
    // Start time only: coded, no times on the output, grid unchanged.
    ASSERT_EQ(s.FeedBlack(50100000), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s.output->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    ASSERT_EQ(s.FeedBlack(), S_OK);  // no times at all
    EXPECT_EQ(s.FeedBlack(50500000, 50833333), S_FALSE);
    ASSERT_EQ(s.FeedBlack(60000000, 60333333), S_OK);
    EXPECT_EQ(s.output->GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, 60000000);
    EXPECT_EQ(b, 60333333);
    // Four pictures: the first, at 5 s, also stands for the 50 grid points
    // before it, and nine grid points without a picture come before 6 s.
    EXPECT_EQ(s.enc->ChunksWritten(), 4u + 50 + 9);
}

TEST(EncoderGate, ChunksSinceDropCountsWrittenChunksAndResetsOnADrop) {
    g_cChunksSinceDrop = 7;  // whatever an earlier run left
    Streaming fresh(Keys{});
    EXPECT_EQ(g_cChunksSinceDrop.load(), 0u);
    const REFERENCE_TIME t[] = {10000000, 11000000, 12000000, 12500000, 13000000};
    // The first picture, at 1 s, is written 11 times (for the grid points before it).
    const uint32_t expected[] = {11, 12, 13, 0, 1};
    for (int i = 0; i < 5; ++i) {
        fresh.FeedBlack(t[i], t[i] + 1);
        EXPECT_EQ(g_cChunksSinceDrop.load(), expected[i]) << "sample " << i;
    }
}

// Slow pictures and the end of the stream: the movie keeps one chunk per
// 0.1 s up to the last picture's stop; repeats are all-skip chunks, and the
// clock moves a tenth of a second for every chunk, repeats included.
TEST(EncoderGate, RepeatsFillTheGridUpToTheLastPicturesEnd) {
    struct Case {
        const char* what;
        std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> samples;
        size_t pictures, chunks;
    };
    const Case cases[] = {
        {"1 fps for 3 s", {{0, 10000000}, {10000000, 20000000}, {20000000, 30000000}}, 3, 30},
        {"one picture for 2 s", {{0, 20000000}}, 1, 20},
        {"10 fps: nothing added", {{0, 1000000}, {1000000, 2000000}, {2000000, 3000000}}, 3, 3},
        {"30 fps: nothing added", {{0, 333333}, {333333, 666667}, {666667, 1000000}, {1000000, 1333333}}, 2, 2},
    };
    for (const Case& c : cases) {
        Streaming s(Keys{});
        const REFERENCE_TIME clock0 = s.enc->Clock().ClockTime();
        size_t pictures = 0;
        for (auto [start, stop] : c.samples) {
            auto pic = Picture(240, 160, [&](int x, int y, int ch) { return (x * (ch + 1) + y + start / 100000) & 0xFF; });
            if (s.Feed(pic, start, stop) == S_OK) ++pictures;
        }
        s.enc->OutputPin();  // made on first request; unconnected, it refuses the end
        EXPECT_EQ(s.enc->EndOfStream(), VFW_E_NOT_CONNECTED) << c.what;
        EXPECT_EQ(pictures, c.pictures) << c.what;
        EXPECT_EQ(s.enc->ChunksWritten(), c.chunks) << c.what;
        EXPECT_EQ(s.enc->Clock().ClockTime() - clock0, REFERENCE_TIME(c.chunks) * 1000000) << c.what;
        ASSERT_EQ(s.enc->StopStreaming(), S_OK);
        const auto file = ReadFile(s.path);
        const auto sizes = enctest::ChunkSizes(file);
        ASSERT_EQ(sizes.size(), c.chunks) << c.what;
        enctest::ExpectHeader(file, uint32_t(file.size()), 0);
        size_t skips = 0;
        for (size_t n : sizes) skips += n == 158;
        EXPECT_EQ(skips, c.chunks - c.pictures) << c.what;
    }
}

// ---------------------------------------------------------------- frame clock

TEST(EncoderClock, EachFrameMovesTheClockATenthOfASecondInAll) {
    Streaming s(Keys{});
    CFrameClock& clock = s.enc->Clock();
    s.FeedBlack(0, 1);  // g_cChunksSinceDrop is now 1, so readings step
    REFERENCE_TIME t0 = clock.ClockTime(), t = 0;

    // No readings in between: a whole 1,000,000.
    s.FeedBlack(1000000, 1000001);
    EXPECT_EQ(clock.ClockTime() - t0, 1000000);

    // Three readings of 100,000 each, then the frame makes up the rest.
    t0 = clock.ClockTime();
    for (int i = 0; i < 3; ++i) {
        clock.GetTime(&t);
        EXPECT_EQ(t, t0 + 100000 * (i + 1));
    }
    EXPECT_EQ(clock.Ahead(), 300000);
    s.FeedBlack(2000000, 2000001);
    EXPECT_EQ(clock.ClockTime() - t0, 1000000);
    EXPECT_EQ(clock.Ahead(), 0);

    // Readings that ran a whole frame ahead: the frame adds only 1,000.
    t0 = clock.ClockTime();
    for (int i = 0; i < 12; ++i) clock.GetTime(&t);
    s.FeedBlack(3000000, 3000001);
    EXPECT_EQ(clock.ClockTime() - t0, 1200000 + 1000);

    // After a drop the clock stands still until the next chunk.
    EXPECT_EQ(s.FeedBlack(3500000, 3500001), S_FALSE);
    t0 = clock.ClockTime();
    clock.GetTime(&t);
    clock.GetTime(&t);
    EXPECT_EQ(clock.ClockTime(), t0);
    s.FeedBlack(4000000, 4000001);
    EXPECT_EQ(clock.ClockTime() - t0, 1000000);
}

TEST(EncoderClock, StartsAtTheMillisecondTickCountAndIsNotResetByStreaming) {
    const REFERENCE_TIME before = GetTickCount();
    Encoder enc;
    const REFERENCE_TIME start = enc->Clock().ClockTime();
    EXPECT_GE(start, before);
    EXPECT_LE(start, REFERENCE_TIME(GetTickCount()));
    WriteSaveMovie({{"FileName", testsupport::PrivateSettings::HomeDir() + "/clock.qvf"}});
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    EXPECT_EQ(enc->StopStreaming(), S_OK);
    EXPECT_EQ(enc->Clock().ClockTime(), start);
}

// ---------------------------------------------------------------- per-frame step

TEST(EncoderFrames, CountersFileAndOutputFollowEachChunk) {
    Streaming s(Keys{{"Mode", "3"}});
    EXPECT_EQ(g_cbCurrent.load(), 512);
    EXPECT_EQ(s.enc->BytesWritten(), 512u);
    uint32_t expected = 512;
    std::vector<uint32_t> counts;
    for (int i = 0; i < 6; ++i) {
        auto pic = Picture(200, 120, [&](int x, int y, int c) { return (x * (c + 1) + y * 3 + i * 40) & 0xFF; });
        ASSERT_EQ(s.Feed(pic, i * 1000000 + 1, i * 1000000 + 2), S_OK);
        EXPECT_EQ(s.output->GetActualDataLength(), 115200);
        counts.push_back(uint32_t(g_cbCurrent.load()));
    }
    EXPECT_EQ(s.enc->StopStreaming(), S_OK);
    const auto file = ReadFile(s.path);
    const auto sizes = enctest::ChunkSizes(file);
    ASSERT_EQ(sizes.size(), 6u);
    for (size_t i = 0; i < sizes.size(); ++i) {
        expected += uint32_t(sizes[i]);
        EXPECT_EQ(counts[i], expected) << "after chunk " << i + 1;
    }
    EXPECT_EQ(file.size(), expected);
    enctest::ExpectHeader(file, expected, 3);
    // The counter keeps the final size after the stop.
    EXPECT_EQ(g_cbCurrent.load(), int32_t(expected));
}

TEST(EncoderFrames, OutputIsWhatAPlayerDecodesFromTheFileBottomUp) {
    Streaming s(Keys{});
    qvf::ChunkDecoder player;
    std::vector<std::vector<uint8_t>> outputs;
    for (int i = 0; i < 3; ++i) {
        auto pic = Picture(176, 144, [&](int x, int y, int c) { return (x * 3 + y * (c + 2) + 50 * i) & 0xFF; });
        ASSERT_EQ(s.Feed(pic), S_OK);
        outputs.push_back(s.OutputBytes());
    }
    ASSERT_EQ(s.enc->StopStreaming(), S_OK);
    const auto file = ReadFile(s.path);
    size_t at = 512;
    for (const auto& out : outputs) {
        const size_t n = file[at] | file[at + 1] << 8;
        ASSERT_EQ(player.Decode(file.data() + at + 2, n), qvf::DecodeStatus::kOk);
        std::vector<uint8_t> expected(115200);
        qvf::ExpandToBottomUp(player.picture(), expected.data());
        EXPECT_EQ(out, expected);
        at += n + 2;
    }
}

TEST(EncoderFrames, SampleFlagsAndMediaTimeAreCopied) {
    Streaming s(Keys{});
    SamplePool in(1, 240 * 3 * 160), out(1, tavovenc::kOutputBufferBytes);
    struct Case {
        BOOL sync, preroll, discontinuity;
        bool mediaTime;
    };
    for (const Case& c : {Case{TRUE, FALSE, TRUE, true}, Case{FALSE, TRUE, FALSE, false}}) {
        ComPtr<IMediaSample> i = in.Get(), o = out.Get();
        i->SetActualDataLength(240 * 3 * 160);
        i->SetSyncPoint(c.sync);
        i->SetPreroll(c.preroll);
        i->SetDiscontinuity(c.discontinuity);
        LONGLONG m0 = 77, m1 = 78;
        if (c.mediaTime) i->SetMediaTime(&m0, &m1);
        // Flags the output had before are overwritten.
        o->SetSyncPoint(!c.sync);
        o->SetPreroll(!c.preroll);
        o->SetDiscontinuity(!c.discontinuity);
        ASSERT_EQ(s.enc->Transform(i.Get(), o.Get()), S_OK);
        EXPECT_EQ(o->IsSyncPoint(), c.sync ? S_OK : S_FALSE);
        EXPECT_EQ(o->IsPreroll(), c.preroll ? S_OK : S_FALSE);
        EXPECT_EQ(o->IsDiscontinuity(), c.discontinuity ? S_OK : S_FALSE);
        LONGLONG a = 0, b = 0;
        EXPECT_EQ(o->GetMediaTime(&a, &b), c.mediaTime ? S_OK : VFW_E_MEDIA_TIME_NOT_SET);
        if (c.mediaTime) {
            EXPECT_EQ(a, 77);
        }
    }
}

TEST(EncoderFrames, AnUnexpectedFlagReplyFailsAfterTheChunkIsWritten) {
    for (auto flag : {OddSample::kSync, OddSample::kPreroll, OddSample::kDiscontinuity}) {
        Streaming s(Keys{});
        SamplePool in(1, 240 * 3 * 160), out(1, tavovenc::kOutputBufferBytes);
        ComPtr<IMediaSample> i = in.Get(), o = out.Get();
        i->SetActualDataLength(240 * 3 * 160);
        OddSample odd(i.Get(), flag, E_FAIL);
        EXPECT_EQ(s.enc->Transform(&odd, o.Get()), E_UNEXPECTED) << "flag " << flag;
        EXPECT_EQ(s.enc->ChunksWritten(), 1u);
        EXPECT_GT(g_cbCurrent.load(), 512);
    }
}

TEST(EncoderFrames, NullSamplesAndSamplesOutsideARunAreRefused) {
    Encoder enc;
    SamplePool pool(2, tavovenc::kOutputBufferBytes);
    ComPtr<IMediaSample> a = pool.Get(), b = pool.Get();
    EXPECT_EQ(enc->Transform(nullptr, b.Get()), E_POINTER);
    EXPECT_EQ(enc->Transform(a.Get(), nullptr), E_POINTER);
    // Before StartStreaming there is no file and nothing to code in.
    EXPECT_EQ(enc->Transform(a.Get(), b.Get()), E_UNEXPECTED);
}

TEST(EncoderFrames, ShortSampleIsNotReadBeyondItsData) {
    Streaming s(Keys{}, 320, 240);
    // The buffer holds a whole grey picture, but only its bottom 10 rows
    // are data: everything above reads as black.
    auto full = Picture(320, 240, [](int, int, int) { return 200; });
    ASSERT_EQ(s.Feed(full, -1, -1, -1, 960 * 10), S_OK);
    const auto out = s.OutputBytes();
    const size_t middle = 3 * 120;
    EXPECT_NE(out[middle], 0) << "bottom row";
    EXPECT_EQ(out[115200 - 720 + middle], 0) << "top row";
}

// The 600th chunk makes both sides start again from black.
TEST(EncoderFrames, Chunk601IsCodedAgainstBlackAndThe600thOutputIsLeftAlone) {
    Streaming s(Keys{});
    auto pic = Picture(240, 160, [](int x, int y, int c) { return ((x / 8 + y / 8) % 2) * 160 + c * 30; });
    std::vector<uint8_t> output1;
    for (int n = 1; n <= 601; ++n) {
        ASSERT_EQ(s.Feed(pic, -1, -1, 0x5A), S_OK) << n;
        if (n == 1) output1 = s.OutputBytes();
        if (n == 600) {
            const auto out = s.OutputBytes();
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
            EXPECT_EQ(s.output->GetActualDataLength(), 115200);
        }
    }
    // Decoded from black again, chunk 601 shows what chunk 1 showed.
    EXPECT_EQ(s.OutputBytes(), output1);
    ASSERT_EQ(s.enc->StopStreaming(), S_OK);
    const auto file = ReadFile(s.path);
    const auto sizes = enctest::ChunkSizes(file);
    ASSERT_EQ(sizes.size(), 601u);
    // Chunk 601 is the same as chunk 1: both were coded against black.
    size_t first = 512, last = file.size() - sizes[600];
    EXPECT_EQ(sizes[600], sizes[0]);
    EXPECT_TRUE(std::equal(file.begin() + first, file.begin() + first + sizes[0], file.begin() + last));
    // Chunk 600 was coded against the picture itself: far shorter.
    EXPECT_LT(sizes[599], sizes[0]);
}

TEST(EncoderFrames, A1200BytePayloadIsWrittenAs1201) {
    // 492 flat macroblocks of grey 200 and 108 black ones code to exactly
    // 1200 bytes; neutral tone keeps 200 as it is.
    Streaming s(Keys{{"Contrast", "50"}, {"Brightness", "50"}});
    auto pic = Picture(240, 160, [](int x, int y, int) {
        const int m = (y / 8) * 30 + x / 8;
        return m < 492 ? 200 : 0;
    });
    ASSERT_EQ(s.Feed(pic), S_OK);
    EXPECT_EQ(g_cbCurrent.load(), 512 + 1203);
    ASSERT_EQ(s.enc->StopStreaming(), S_OK);
    const auto file = ReadFile(s.path);
    ASSERT_EQ(file.size(), 512u + 1203u);
    EXPECT_EQ(file[512] | file[513] << 8, 1201);
    EXPECT_EQ(file.back(), 0);  // the pad byte
}

// ---------------------------------------------------------------- streaming start and stop

TEST(EncoderStreaming, WithoutASettingsFileTheDefaultsApplyAndTheFileIsInTheHomeFolder) {
    std::remove(enctest::SettingsFile().c_str());
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/temp.qvf";
    std::remove(movie.c_str());
    Encoder enc;
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    EXPECT_TRUE(testsupport::FileExists(movie));
    const qvf::MovieSettings& st = enc->Settings();
    EXPECT_EQ(st.contrast, 75);
    EXPECT_EQ(st.brightness, 75);
    EXPECT_EQ(st.enhance, 10);
    EXPECT_EQ(st.saturationShift, 2);
    EXPECT_EQ(st.mode, 0);
    EXPECT_EQ(st.frameSize, 8192);
    EXPECT_EQ(st.imageWidth, 240);
    EXPECT_EQ(st.imageHeight, 160);
    EXPECT_EQ(st.changeScale, 0);
    EXPECT_EQ(st.fullOut, 0);
    EXPECT_TRUE(enc->HasBuffers());
    // A run that codes nothing leaves a bare header that counts itself.
    ASSERT_EQ(enc->StopStreaming(), S_OK);
    EXPECT_FALSE(enc->HasBuffers());
    EXPECT_FALSE(enc->IsFileOpen());
    const auto file = ReadFile(movie);
    EXPECT_EQ(file.size(), 512u);
    enctest::ExpectHeader(file, 512, 0);
    EXPECT_EQ(g_cbCurrent.load(), 512);
}

TEST(EncoderStreaming, NamesOnTheCDriveLiveInTheHomeFolder) {
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/named.qvf";
    WriteSaveMovie({{"FileName", "C:\\named.qvf"}});
    Encoder enc;
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    ASSERT_EQ(enc->StopStreaming(), S_OK);
    enctest::ExpectHeader(ReadFile(movie), 512, 0);
}

TEST(EncoderStreaming, SettingsTextsAreReadByTheirRules) {
    struct Case {
        const char* key;
        const char* text;  // null: key absent
        int qvf::MovieSettings::*field;
        int expected;
    };
    using S = qvf::MovieSettings;
    const Case cases[] = {
        {"FrameSize", "40000", &S::frameSize, 32768},
        {"FrameSize", "00512", &S::frameSize, 1024},
        {"FrameSize", "32767", &S::frameSize, 32767},
        {"FrameSize", "08192", &S::frameSize, 8192},
        {"FrameSize", "8192", &S::frameSize, 8192},
        {"ImageH", "24", &S::imageWidth, 192},
        {"ImageH", "31", &S::imageWidth, 240},
        {"ImageH", "00", &S::imageWidth, 8},
        {"ImageV", "15", &S::imageHeight, 120},
        {"S", "9", &S::saturationShift, 1},
        {"S", "0", &S::saturationShift, 1},
        {"S", nullptr, &S::saturationShift, 2},
        {"S", "5", &S::saturationShift, 5},
        {"Mode", "6", &S::mode, 0},
        {"Mode", "5", &S::mode, 5},
        {"Contrast", "100", &S::contrast, 10},
        {"Enhance", "0", &S::enhance, 0},
        {"ChangeScale", "1", &S::changeScale, 1},
        {"FullOut", "1", &S::fullOut, 1},
    };
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/settings.qvf";
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> keys{{"FileName", movie}};
        if (c.text) keys.emplace_back(c.key, c.text);
        WriteSaveMovie(keys);
        Encoder enc;
        ASSERT_EQ(enc->StartStreaming(), S_OK) << c.key;
        EXPECT_EQ(enc->Settings().*c.field, c.expected) << c.key << "=" << (c.text ? c.text : "(absent)");
        ASSERT_EQ(enc->StopStreaming(), S_OK);
    }
}

TEST(EncoderStreaming, GeometryKeysThatAreNotNumbersKeepThePreviousRunsValues) {
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/keep.qvf";
    Encoder enc;
    WriteSaveMovie({{"FileName", movie}, {"Contrast", "40"}, {"ChangeScale", "1"}, {"FullOut", "1"}});
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    ASSERT_EQ(enc->StopStreaming(), S_OK);
    WriteSaveMovie({{"FileName", movie}, {"ChangeScale", "y"}, {"FullOut", " "}, {"Contrast", "z"}});
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    EXPECT_EQ(enc->Settings().changeScale, 1);
    EXPECT_EQ(enc->Settings().fullOut, 1);
    EXPECT_EQ(enc->Settings().contrast, 75);  // this one has a preset
    ASSERT_EQ(enc->StopStreaming(), S_OK);
}

TEST(EncoderStreaming, ALongFileNameIsCutToTheReadBuffer) {
    // 254 characters are kept; the file is made under the shortened name.
    const std::string dir = testsupport::PrivateSettings::HomeDir() + "/";
    const std::string name = dir + std::string(300 - dir.size(), 'n');
    WriteSaveMovie({{"FileName", name}});
    Encoder enc;
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    ASSERT_EQ(enc->StopStreaming(), S_OK);
    EXPECT_TRUE(testsupport::FileExists(name.substr(0, 254)));
    EXPECT_FALSE(testsupport::FileExists(name));
}

TEST(EncoderStreaming, FailuresToStartLeaveNoRunBehind) {
    const std::string dir = testsupport::PrivateSettings::HomeDir();
    struct Case {
        const char* what;
        std::string fileName;
        HRESULT expected;
    };
    const Case cases[] = {
        {"missing folder", dir + "/no/such/folder/m.qvf", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a folder", dir, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        // A device that cannot hold the 512-byte gap: created, then refused.
        {"/dev/full", "/dev/full", HRESULT_FROM_WIN32(ERROR_SEEK)},
    };
    for (const Case& c : cases) {
        WriteSaveMovie({{"FileName", c.fileName}});
        Encoder enc;
        g_cbCurrent = 99;
        EXPECT_EQ(enc->StartStreaming(), c.expected) << c.what;
        EXPECT_FALSE(enc->IsFileOpen()) << c.what;
        EXPECT_FALSE(enc->HasBuffers()) << c.what;
        // Stopping a run that never started writes nothing.
        EXPECT_EQ(enc->StopStreaming(), S_OK) << c.what;
    }
}

// Memory that runs out at the given allocation: the process's address
// space is capped just above what it uses now. Runs in a child process.
void StartWithMemoryCappedAt(size_t headroom) {
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/oom.qvf";
    { std::ofstream(movie) << "an earlier movie with content"; }
    WriteSaveMovie({{"FileName", movie}});
    Encoder enc;
    size_t pages = 0;
    { std::ifstream("/proc/self/statm") >> pages; }
    const rlim_t cap = pages * size_t(sysconf(_SC_PAGESIZE)) + headroom;
    rlimit lim{cap, cap};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
    const HRESULT hr = enc->StartStreaming();
    lim = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &lim);
    if (hr != E_OUTOFMEMORY) _exit(4);
    if (enc->HasBuffers() || enc->IsFileOpen()) _exit(5);
    // The earlier file was emptied all the same, and the counter was set.
    if (ReadFile(movie).size() != 0 || g_cbCurrent.load() != 512) _exit(6);
    _exit(0);
}

TEST(EncoderStreamingDeathTest, OutOfMemoryFailsTheStartAfterEmptyingTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Neither block, then the second block only.
    EXPECT_EXIT(StartWithMemoryCappedAt(256 * 1024), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(StartWithMemoryCappedAt(760 * 1024), ::testing::ExitedWithCode(0), "");
}

TEST(EncoderStreaming, AnExistingFileIsEmptiedAndRewrittenByTheNextRun) {
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/again.qvf";
    { std::ofstream(movie) << std::string(100000, 'x'); }
    WriteSaveMovie({{"FileName", movie}, {"Mode", "4"}});
    Encoder enc;
    ASSERT_EQ(enc->StartStreaming(), S_OK);
    EXPECT_EQ(ReadFile(movie).size(), 0u);  // header not yet written
    ASSERT_EQ(enc->StopStreaming(), S_OK);
    enctest::ExpectHeader(ReadFile(movie), 512, 4);
}

}  // namespace
