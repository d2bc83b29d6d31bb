// "Tavo Video Encoder": takes 24-bit RGB frames, keeps one per 0.1 s of
// stream time, codes it into the movie file named in the settings file and
// passes the decoded picture on, so a renderer shows what the handheld will.
#pragma once

#include <cstdint>

#include "codec/frame_encoder.h"
#include "codec/frame_gate.h"
#include "codec/movie_settings.h"
#include "encoder/filter/movie_file_output.h"
#include "media/base/reference_clock.h"
#include "media/base/transform.h"
#include "media/registry/setup.h"

// {F28300A0-F0CC-11CF-93D5-EC80C795857F}
inline constexpr CLSID CLSID_TavoVideoEncoder{0xF28300A0, 0xF0CC, 0x11CF, {0x93, 0xD5, 0xEC, 0x80, 0xC7, 0x95, 0x85, 0x7F}};
// Only in the registration: what the output pin is said to carry.
// {F28300A0-F0CC-11CF-93D5-FD80C795857F}
inline constexpr GUID MEDIASUBTYPE_TavoEncoded{0xF28300A0, 0xF0CC, 0x11CF, {0x93, 0xD5, 0xFD, 0x80, 0xC7, 0x95, 0x85, 0x7F}};

// Process-wide: bytes in the current movie file (what CurentSize returns)
// and chunks written since the frame gate last dropped a sample. Written by
// the streaming thread, read without a lock.
extern std::atomic<int32_t> g_cbCurrent;
extern std::atomic<uint32_t> g_cChunksSinceDrop;

namespace tavovenc {

// The size of the picture the output pin delivers (240x160, 24-bit).
inline constexpr LONG kOutputBytes = 115200;
// One output buffer is asked for; its size leaves room for a 32-bit picture.
inline constexpr LONG kOutputBufferBytes = 153600;
inline constexpr size_t kFrameBlockBytes = 600000;
inline constexpr size_t kChunkBlockBytes = 500000;

// The file name used when the settings name none.
std::string DefaultMovieFileName();

}  // namespace tavovenc

// A clock driven by the encoded frames: 0.1 s per frame, and 10 ms per
// reading while frames are being written, so renderers downstream never
// wait longer than the coding takes.
class CFrameClock : public CBaseReferenceClock {
public:
    CFrameClock(IUnknown* pOwner, HRESULT* phr);

    REFERENCE_TIME GetPrivateTime() override;
    // After each accepted frame.
    void FrameAccepted();

    REFERENCE_TIME ClockTime();  // m_rtClock, without a reading's step
    REFERENCE_TIME Ahead();

private:
    REFERENCE_TIME m_rtClock;
    REFERENCE_TIME m_rtAhead = 0;
};

class CMovieEncoderFilter : public CTransformFilter {
public:
    static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
    static const AMOVIESETUP_FILTER kSetup;

    explicit CMovieEncoderFilter(IUnknown* pUnk);
    ~CMovieEncoderFilter() override;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    // Lets the filter upstream leave out the pictures the frame gate would
    // drop: the gate and the counters move exactly as Transform moves them.
    HRESULT SkipSample(REFERENCE_TIME tStart, REFERENCE_TIME tStop) override;
    // The gate keeps the first sample of each 0.1-second cell: told while
    // it has taken none this run, so that a filter upstream can follow it.
    HRESULT SampleGrid(REFERENCE_TIME* step) override;
    // The last picture is shown until its own end: the grid points it still
    // covers get their chunks before the end is passed on.
    HRESULT EndOfStream() override;
    // The scaler reads a few rows and columns of a large picture; the
    // filter upstream need not fill the rest.
    HRESULT PictureUse(int width, int height, std::vector<int>* rows, std::vector<int>* columns) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    // State a caller of the streaming hooks may look at.
    const qvf::MovieSettings& Settings() const { return m_settings; }
    uint32_t ChunksWritten() const { return m_cChunks; }
    uint32_t BytesWritten() const { return m_cbWritten; }
    bool HasBuffers() const { return m_pFrameBuf && m_pChunkBuf; }
    bool IsFileOpen() const { return m_file.IsOpen(); }
    CFrameClock& Clock() { return m_clock; }

private:
    void FreeBuffers();
    // One more chunk showing the last picture, written and counted.
    HRESULT WriteRepeat();

    CFrameClock m_clock;
    qvf::FrameEncoder m_encoder;  // coder caches, references, scaler
    VIDEOINFOHEADER m_vihInput{};
    BYTE* m_pFrameBuf = nullptr;  // working frame, per streaming run
    BYTE* m_pChunkBuf = nullptr;  // length word and payload, per streaming run
    tavovenc::MovieFileOutput m_file;
    uint32_t m_cbWritten = 0;
    qvf::MovieSettings m_settings;
    qvf::FrameGate m_gate;  // m_rtNextFrame
    REFERENCE_TIME m_rtLastStop = 0;  // latest stop time of a sample this run
    uint32_t m_cChunks = 0;
};
