/*
 * Serves a .qaf file as a push source of 16-bit PCM. Load opens the reader under m_csReader, then
 * creates the single output stream and sets its duration; a second Load is refused. The stream's
 * thread pulls frames through Read, which takes the same lock, and keeps its position in
 * m_nextFrame. OnSeek and OnThreadStartPlay set that position from the segment start. FillBuffer
 * stamps each sample with times relative to that start and ends the stream at the end of the file
 * or at the segment stop.
 */
#include "components/musicdecoder/music_decoder.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "media/system/last_error.h"

namespace {
// One output pin offering audio PCM, used for registration.
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {{"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes}};

// About 50 ms per sample keeps seeks and stops prompt at every rate.
uint32_t FramesPerBuffer(uint32_t rate) { return std::max<uint32_t>(256, rate / 20); }
}  // namespace

const AMOVIESETUP_FILTER CMusicDecoder::kSetup = {&CLSID_MusicDecoder, "Music Decoder", MERIT_NORMAL, 1, kPins};

CMusicStream::CMusicStream(HRESULT* phr, CMusicDecoder* pFilter)
    : CSourceStream("Music Decoder output", phr, pFilter, "Output"), m_pMusic(pFilter) {}

HRESULT CMusicStream::GetMediaType(CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    const qaf::QafInfo& info = m_pMusic->Info();
    // Zero channels means no file has been loaded yet, so there is no type to offer.
    if (info.channels == 0) return E_UNEXPECTED;
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wf) return E_OUTOFMEMORY;
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = static_cast<WORD>(info.channels);
    wf->nSamplesPerSec = info.sampleRate;
    wf->wBitsPerSample = 16;
    // Interleaved 16-bit, 2 bytes per channel: 22,050 Hz stereo has 4-byte frames and 88,200 bytes
    // per second.
    wf->nBlockAlign = static_cast<WORD>(2 * info.channels);
    wf->nAvgBytesPerSec = info.sampleRate * wf->nBlockAlign;
    wf->cbSize = 0;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetSampleSize(wf->nBlockAlign);
    pmt->SetTemporalCompression(FALSE);
    return S_OK;
}

HRESULT CMusicStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (!pAlloc || !pRequest) return E_POINTER;
    const qaf::QafInfo& info = m_pMusic->Info();
    // Asks for at least four buffers, each holding one FillBuffer chunk: 22,050 Hz mono needs
    // 1,102 frames × 2 bytes = 2,204 bytes.
    pRequest->cBuffers = std::max<LONG>(pRequest->cBuffers, 4);
    pRequest->cbBuffer = std::max<LONG>(pRequest->cbBuffer,
                                        static_cast<LONG>(FramesPerBuffer(info.sampleRate) * 2 * info.channels));
    if (pRequest->cbAlign < 1) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than requested; one frame is enough, because FillBuffer sizes
    // each chunk to the buffer it gets.
    return actual.cbBuffer < 2 * info.channels ? E_FAIL : S_OK;
}

HRESULT CMusicStream::OnSeek(REFERENCE_TIME rtStart) {
    const qaf::QafInfo& info = m_pMusic->Info();
    // Converts 100-ns units to a frame, so 1 s (10,000,000) at 22,050 Hz gives frame 22,050; a
    // negative start clamps to 0. The flag marks the next sample as a discontinuity.
    m_nextFrame = rtStart <= 0 ? 0 : static_cast<uint64_t>(rtStart) * info.sampleRate / UNITS;
    m_bDiscontinuity = true;
    return S_OK;
}

HRESULT CMusicStream::OnThreadStartPlay() {
    REFERENCE_TIME start;
    {
        // The segment times are read under m_cSharedState, the lock that guards them.
        CAutoLock lock(&m_cSharedState);
        start = m_rtStart;
    }
    return OnSeek(start);
}

HRESULT CMusicStream::FillBuffer(IMediaSample* pSample) {
    const qaf::QafInfo& info = m_pMusic->Info();
    REFERENCE_TIME segStart, segStop;
    {
        CAutoLock lock(&m_cSharedState);
        segStart = m_rtStart;
        segStop = m_rtStop;
    }
    const auto frameTime = [&](uint64_t f) {
        return static_cast<REFERENCE_TIME>(f * UNITS / info.sampleRate);
    };
    uint64_t end = info.frames;
    // A stop of zero or less, or one past the end of the file, plays to the end of the file.
    if (segStop > 0 && segStop < frameTime(info.frames)) {
        // Rounds up in 128-bit arithmetic, so a stop between frames still includes the frame it
        // cuts into: stop 1,000 at 22,050 Hz is 2.205 frames and gives 3.
        const auto stopFrame = (static_cast<unsigned __int128>(segStop) * info.sampleRate + UNITS - 1) / UNITS;
        end = std::min<uint64_t>(end, static_cast<uint64_t>(stopFrame));
    }
    // S_FALSE makes the streaming loop deliver end of stream.
    if (m_nextFrame >= end) return S_FALSE;
    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const size_t room = static_cast<size_t>(pSample->GetSize()) / (2 * info.channels);
    // Each chunk is the smallest of the buffer's room, about 50 ms of frames, and the frames left
    // before end.
    const size_t want = static_cast<size_t>(std::min<uint64_t>({room, FramesPerBuffer(info.sampleRate), end - m_nextFrame}));
    const size_t got = m_pMusic->Read(m_nextFrame, reinterpret_cast<int16_t*>(data), want);
    // A read that yields nothing also ends the stream instead of sending an empty sample.
    if (got == 0) return S_FALSE;
    // Times count from the segment start, so after a seek to 2 s the first sample starts at 0.
    REFERENCE_TIME tStart = frameTime(m_nextFrame) - segStart;
    REFERENCE_TIME tStop = frameTime(m_nextFrame + got) - segStart;
    pSample->SetTime(&tStart, &tStop);
    LONGLONG mStart = static_cast<LONGLONG>(m_nextFrame), mStop = static_cast<LONGLONG>(m_nextFrame + got);
    pSample->SetMediaTime(&mStart, &mStop);
    pSample->SetActualDataLength(static_cast<LONG>(got * 2 * info.channels));
    pSample->SetSyncPoint(TRUE);
    pSample->SetDiscontinuity(m_bDiscontinuity ? TRUE : FALSE);
    m_bDiscontinuity = false;
    m_nextFrame += got;
    return S_OK;
}

CUnknown* CMusicDecoder::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    // With nothrow, an allocation failure is reported as E_OUTOFMEMORY through phr.
    auto* p = new (std::nothrow) CMusicDecoder(pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMusicDecoder::CMusicDecoder(IUnknown* pUnk, HRESULT* phr) : CSource("Music Decoder", pUnk, CLSID_MusicDecoder, phr) {}

CMusicDecoder::~CMusicDecoder() = default;

HRESULT CMusicDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Hands out IFileSourceFilter so the graph can pass a file name; every other interface goes to
    // CSource.
    if (IsEqualGUID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMusicDecoder::Load(const char* pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    // An existing stream means a file is already loaded.
    if (!m_paStreams.empty()) return E_UNEXPECTED;  // one file per filter
    std::string error;
    // Cleared so that a failure which sets no errno is reported as file not found.
    errno = 0;
    auto src = qaf::FileSource::Open(pszFileName, &error);
    if (!src) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno ? errno : ENOENT));
    {
        CAutoLock r(&m_csReader);
        // A file that opens but does not parse as .qaf gives the invalid-format error.
        if (!m_reader.Open(std::move(src), &error)) return VFW_E_INVALID_FILE_FORMAT;
    }
    m_fileName = pszFileName;
    HRESULT hr = S_OK;
    auto* stream = new (std::nothrow) CMusicStream(&hr, this);  // adds itself; the filter deletes it
    if (!stream) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    const qaf::QafInfo& info = m_reader.Info();
    // Example: 44,100 frames at 22,050 Hz is 2 s, which is 20,000,000 units.
    stream->SetDuration(static_cast<REFERENCE_TIME>(info.frames * UNITS / info.sampleRate));
    return S_OK;
}

HRESULT CMusicDecoder::GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    if (m_fileName.empty()) return E_FAIL;
    *ppszFileName = m_fileName;
    if (pmt) {
        *pmt = AM_MEDIA_TYPE{};
        // Only the major type is filled in; the rest stays zeroed.
        pmt->majortype = MEDIATYPE_Stream;
    }
    return S_OK;
}

size_t CMusicDecoder::Read(uint64_t first, int16_t* out, size_t count) {
    // Keeps decoding from overlapping with Load opening the reader.
    CAutoLock r(&m_csReader);
    return m_reader.Read(first, out, count);
}
