/*
 * A DirectShow transform filter that codes RGB24 video into a movie file and delivers one RGB24
 * output sample for each coded frame. StartStreaming opens the file named in the settings,
 * reserves the header, allocates the frame and chunk buffers and starts the encoder. Transform
 * runs each sample through the frame gate, then writes repeat chunks and the coded chunk.
 * StopStreaming writes the header over the reserved bytes. The two buffer pointers are the
 * streaming flag that the other hooks test. A frame clock, handed out as the filter's
 * IReferenceClock, steps 1,000,000 units per accepted frame, and two globals publish the byte
 * count and chunks since the last drop.
 */
#include "encoder/filter/movie_encoder_filter.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codec/movie_header.h"
#include "media/system/last_error.h"
#include "media/system/private_profile.h"
#include "media/system/tick_count.h"

// Bytes in the movie file so far, header included, stored after every chunk so it can be read
// without the filter's locks.
std::atomic<int32_t> g_cbCurrent{0};
// Chunks written since the gate last changed it: PassFrame may rewrite it, each written chunk adds
// one, and while it is zero the frame clock stands still between frames.
std::atomic<uint32_t> g_cChunksSinceDrop{0};

namespace tavovenc {
namespace {

// Settings come from the SaveMovie section of this file; FileName falls back to the name below,
// which LocalPath then moves into the home folder.
constexpr const char* kSettingsFile = "Lumetta.ini";
constexpr const char* kSection = "SaveMovie";
constexpr const char* kDefaultFileName = "C:\\temp.qvf";
// The buffer the settings are read into: longer values are cut to 254 characters.
constexpr DWORD kSettingBufferBytes = 255;

// Falls back to the current folder when HOME is unset or empty.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : ".";
}

// Names on the "C:\" drive of the original platform live in the home folder.
std::string LocalPath(const std::string& name) {
    // Example: C:\temp.qvf with HOME set to /h becomes /h/temp.qvf; a lower-case c: matches too,
    // and any other name is returned unchanged.
    if (name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') && name[1] == ':' && name[2] == '\\') {
        std::string rest = name.substr(3);
        for (char& c : rest)
            if (c == '\\') c = '/';
        return HomeFolder() + "/" + rest;
    }
    return name;
}

bool IsRgb24Video(const AM_MEDIA_TYPE* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video) || !IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24)) return false;
    // The bit count lives in the format block; without one there is nothing to trust.
    if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    // Copied into a local instead of read through a cast, so the read does not depend on how
    // pbFormat is aligned.
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt->pbFormat, sizeof vih);
    return vih.bmiHeader.biBitCount == 24;
}

// S_OK and S_FALSE map to the flag; any other reply is not one.
bool ReadFlag(HRESULT hr, BOOL* flag) {
    if (hr == S_OK) *flag = TRUE;
    else if (hr == S_FALSE) *flag = FALSE;
    else return false;
    return true;
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_TavoEncoded}};
// Fields in order: name, rendered, output, zero, many, connects-to filter and pin, type count,
// types; only the second pin is an output.
const AMOVIESETUP_PIN kPins[] = {
    {"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};

}  // namespace

std::string DefaultMovieFileName() { return LocalPath(kDefaultFileName); }

}  // namespace tavovenc

// Never chosen by automatic connection: the application adds it by name.
const AMOVIESETUP_FILTER CMovieEncoderFilter::kSetup = {&CLSID_TavoVideoEncoder, "Tavo Video Encoder",
                                                        MERIT_DO_NOT_USE, 2, tavovenc::kPins};

// ---- frame clock ----

CFrameClock::CFrameClock(IUnknown* pOwner, HRESULT* phr)
    : CBaseReferenceClock("Tavo frame clock", pOwner, phr), m_rtClock(static_cast<REFERENCE_TIME>(GetTickCount())) {}

// Each reading while the chunk counter is non-zero moves the clock 100,000 units on and adds the
// same to m_rtAhead, so time keeps moving between frames; with the counter at zero every reading
// returns the same time.
REFERENCE_TIME CFrameClock::GetPrivateTime() {
    CAutoLock lock(this);
    if (g_cChunksSinceDrop.load(std::memory_order_relaxed) != 0) {
        m_rtClock += 100000;
        m_rtAhead += 100000;
    }
    return m_rtClock;
}

// Completes one 1,000,000-unit step per frame. Example: three readings left m_rtAhead at 300,000,
// so the clock gains 700,000 more; past a full step it gains only 1,000. TriggerThread runs after
// the lock is released and wakes the base clock's advise thread for the new time.
void CFrameClock::FrameAccepted() {
    {
        CAutoLock lock(this);
        // Readings since the last frame already moved the clock part of the way.
        if (m_rtAhead == 0) m_rtClock += 1000000;
        else if (m_rtAhead >= 1000000) m_rtClock += 1000;
        else m_rtClock += 1000000 - m_rtAhead;
        m_rtAhead = 0;
    }
    TriggerThread();
}

REFERENCE_TIME CFrameClock::ClockTime() {
    CAutoLock lock(this);
    return m_rtClock;
}

REFERENCE_TIME CFrameClock::Ahead() {
    CAutoLock lock(this);
    return m_rtAhead;
}

// ---- filter ----

CUnknown* CMovieEncoderFilter::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    // A failed allocation gives a null result and E_OUTOFMEMORY; on success *phr is left as the
    // caller set it.
    CMovieEncoderFilter* p = nullptr;
    try {
        p = new CMovieEncoderFilter(pUnk);
    } catch (const std::bad_alloc&) {
        p = nullptr;
    }
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMovieEncoderFilter::CMovieEncoderFilter(IUnknown* pUnk)
    : CTransformFilter("Tavo Video Encoder", pUnk, CLSID_TavoVideoEncoder), m_clock(GetOwner(), nullptr) {
    // The counter is global, so creating any instance resets it for every one.
    g_cChunksSinceDrop = 0;
}

CMovieEncoderFilter::~CMovieEncoderFilter() {
    // A filter released while streaming still leaves a closed file behind.
    FreeBuffers();
    m_file.Close();
}

HRESULT CMovieEncoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The clock was built with the filter's owner as its outer object, so the interface shares the
    // filter's reference count.
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(&m_clock), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Returns E_INVALIDARG for a missing or short format block and E_FAIL for anything but 24-bit RGB
// video. An accepted header is kept because ScaleInput and PictureUse take the input width and
// height from it.
HRESULT CMovieEncoderFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    if (!IsEqualGUID(mtIn->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
    if (!mtIn->pbFormat || mtIn->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    if (!tavovenc::IsRgb24Video(mtIn)) return E_FAIL;
    std::memcpy(&m_vihInput, mtIn->pbFormat, sizeof m_vihInput);
    return S_OK;
}

HRESULT CMovieEncoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    if (!tavovenc::IsRgb24Video(mtIn)) return E_FAIL;
    // Only the output's major type and subtype are checked here.
    if (!IsEqualGUID(mtOut->majortype, MEDIATYPE_Video) || !IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_RGB24))
        return E_FAIL;
    return S_OK;
}

HRESULT CMovieEncoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!InputPin() || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    // Exactly one output type is offered, at position 0.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType) return E_POINTER;

    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, qvf::kFrameWidth, qvf::kFrameHeight};
    // An empty target rectangle stands for the whole output buffer.
    vih.rcTarget = {0, 0, 0, 0};
    vih.dwBitRate = 9216000;  // 115,200 bytes ten times a second
    vih.dwBitErrorRate = 0;
    vih.AvgTimePerFrame = qvf::kFrameInterval;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = qvf::kFrameWidth;
    vih.bmiHeader.biHeight = qvf::kFrameHeight;  // bottom-up
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = tavovenc::kOutputBytes;

    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetSubtype(&MEDIASUBTYPE_RGB24);
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    // Each output sample holds a whole picture, so no sample depends on an earlier one.
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSampleSize(tavovenc::kOutputBytes);
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CMovieEncoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) {
    if (!InputPin() || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (!pAllocator || !pProp) return E_POINTER;
    // One buffer of kOutputBufferBytes; an allocator that grants fewer or smaller buffers fails
    // the connection with E_FAIL.
    pProp->cBuffers = 1;
    pProp->cbBuffer = tavovenc::kOutputBufferBytes;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAllocator->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CMovieEncoderFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!pIn || !pOut) return E_POINTER;
    // Only between the streaming hooks is there a file and room to code in.
    if (!m_pFrameBuf || !m_pChunkBuf) return E_UNEXPECTED;

    // Frame gate: only samples with both times take part in it.
    REFERENCE_TIME tStart = 0, tStop = 0;
    // Untimed samples still go through the gate with timed false. Only timed ones set the output
    // time and raise m_rtLastStop, which EndOfStream uses for trailing repeats.
    const bool timed = pIn->GetTime(&tStart, &tStop) == S_OK;
    if (timed) pOut->SetTime(&tStart, &tStop);
    if (timed && tStop > m_rtLastStop) m_rtLastStop = tStop;
    // PassFrame updates the gate and the counter in place, and the counter is stored back so its
    // change is kept.
    uint32_t sinceDrop = g_cChunksSinceDrop.load(std::memory_order_relaxed);
    const qvf::GateDecision pass = qvf::PassFrame(m_gate, timed, tStart, sinceDrop);
    g_cChunksSinceDrop.store(sinceDrop, std::memory_order_relaxed);
    // S_FALSE makes the base class drop the output sample without delivering it.
    if (!pass.accept) return S_FALSE;
    // Grid points the source has no picture for keep the last one, so the
    // movie stays in step with the sound.
    for (int64_t i = 0; i < pass.repeatsBefore; ++i) {
        const HRESULT hr = WriteRepeat();
        if (FAILED(hr)) return hr;
    }
    // The frame's own clock step comes after the repeats, each of which already took one.
    m_clock.FrameAccepted();

    BYTE* pSrc = nullptr;
    BYTE* pDst = nullptr;
    HRESULT hr = pIn->GetPointer(&pSrc);
    if (FAILED(hr)) return hr;
    hr = pOut->GetPointer(&pDst);
    if (FAILED(hr)) return hr;
    if (pOut->GetSize() < tavovenc::kOutputBytes) return VFW_E_BUFFER_OVERFLOW;

    // The picture is never read beyond the sample's data.
    const LONG actual = pIn->GetActualDataLength();
    const LONG size = pIn->GetSize();
    // Clamps the length to [0, size]: a negative actual length gives 0, and a length beyond the
    // buffer gives its size.
    const LONG available = actual < 0 ? 0 : (actual < size ? actual : size);
    m_encoder.ScaleInput({pSrc, static_cast<size_t>(available), static_cast<int>(m_vihInput.bmiHeader.biWidth),
                          static_cast<int>(m_vihInput.bmiHeader.biHeight)});

    const size_t chunkBytes = m_encoder.EncodeChunk(m_pChunkBuf);
    g_cChunksSinceDrop.fetch_add(1, std::memory_order_relaxed);
    if (!m_file.Append(m_pChunkBuf, chunkBytes)) return HRESULT_FROM_WIN32(GetLastError());
    m_cbWritten += static_cast<uint32_t>(chunkBytes);
    g_cbCurrent.store(static_cast<int32_t>(m_cbWritten), std::memory_order_relaxed);
    ++m_cChunks;
    // The encoder gets the written chunk and the output buffer; WriteRepeat passes null here, so
    // only this path fills pDst.
    m_encoder.ChunkWritten(m_pChunkBuf, pDst);
    for (int64_t i = 0; i < pass.copiesAfter; ++i) {
        hr = WriteRepeat();
        if (FAILED(hr)) return hr;
    }

    LONGLONG mStart = 0, mStop = 0;
    // Sample properties follow the picture. Media times are copied only when present, and any flag
    // reply other than S_OK or S_FALSE fails the sample with E_UNEXPECTED.
    if (pIn->GetMediaTime(&mStart, &mStop) == S_OK) pOut->SetMediaTime(&mStart, &mStop);
    BOOL flag = FALSE;
    if (!tavovenc::ReadFlag(pIn->IsSyncPoint(), &flag)) return E_UNEXPECTED;
    pOut->SetSyncPoint(flag);
    AM_MEDIA_TYPE* pmt = nullptr;
    // pmt stays null when the type did not change, hence the guarded free.
    pIn->GetMediaType(&pmt);
    pOut->SetMediaType(pmt);
    if (pmt) DeleteMediaType(pmt);
    if (!tavovenc::ReadFlag(pIn->IsPreroll(), &flag)) return E_UNEXPECTED;
    pOut->SetPreroll(flag);
    if (!tavovenc::ReadFlag(pIn->IsDiscontinuity(), &flag)) return E_UNEXPECTED;
    pOut->SetDiscontinuity(flag);

    // The output always reports a full picture, whatever the chunk's size.
    pOut->SetActualDataLength(tavovenc::kOutputBytes);
    return S_OK;
}

HRESULT CMovieEncoderFilter::SkipSample(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    // Outside a run Transform has the answer to give.
    if (!m_pFrameBuf || !m_pChunkBuf) return S_FALSE;
    // The gate runs on a copy. An accepted sample leaves every piece of state untouched and
    // returns S_FALSE for Transform to handle. A rejected one commits the gate, the counter and
    // m_rtLastStop and returns S_OK.
    qvf::FrameGate gate = m_gate;
    uint32_t sinceDrop = g_cChunksSinceDrop.load(std::memory_order_relaxed);
    if (qvf::PassFrame(gate, true, tStart, sinceDrop).accept) return S_FALSE;
    if (tStop > m_rtLastStop) m_rtLastStop = tStop;
    m_gate = gate;
    g_cChunksSinceDrop.store(sinceDrop, std::memory_order_relaxed);
    m_bSampleSkipped = true;
    return S_OK;
}

// Offers the frame interval as the sample step only while streaming and before the gate has taken
// a frame or any chunk was written.
HRESULT CMovieEncoderFilter::SampleGrid(REFERENCE_TIME* step) {
    if (!m_pFrameBuf || !m_pChunkBuf || m_gate.taken || m_gate.next != 0 || m_cChunks != 0) return S_FALSE;
    *step = qvf::kFrameInterval;
    return S_OK;
}

HRESULT CMovieEncoderFilter::WriteRepeat() {
    // Each repeat counts as an accepted frame for the clock; RepeatChunk takes no input picture.
    m_clock.FrameAccepted();
    const size_t chunkBytes = m_encoder.RepeatChunk(m_pChunkBuf);
    g_cChunksSinceDrop.fetch_add(1, std::memory_order_relaxed);
    if (!m_file.Append(m_pChunkBuf, chunkBytes)) return HRESULT_FROM_WIN32(GetLastError());
    m_cbWritten += static_cast<uint32_t>(chunkBytes);
    g_cbCurrent.store(static_cast<int32_t>(m_cbWritten), std::memory_order_relaxed);
    ++m_cChunks;
    m_encoder.ChunkWritten(m_pChunkBuf, nullptr);
    return S_OK;
}

HRESULT CMovieEncoderFilter::EndOfStream() {
    // Called under the receive lock, like Transform.
    if (m_pFrameBuf && m_pChunkBuf && !m_bStreamError) {
        // The gate derives the number of trailing repeats from the latest stop time seen. A
        // failure aborts the graph and sets m_bStreamError so no later call writes again, and end
        // of stream is then not passed downstream.
        for (int64_t n = qvf::TrailingRepeats(m_gate, m_rtLastStop); n > 0; --n) {
            const HRESULT hr = WriteRepeat();
            if (FAILED(hr)) {
                m_bStreamError = true;
                NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CMovieEncoderFilter::PictureUse(int width, int height, std::vector<int>* rows, std::vector<int>* columns) {
    // Only the picture the scaler is told of: its size comes from the input type.
    if (!m_pFrameBuf || width != m_vihInput.bmiHeader.biWidth || height != m_vihInput.bmiHeader.biHeight)
        return S_FALSE;
    // Reports which source rows and columns the settings make the scaler read; width and height
    // must match the connected input.
    qvf::SourceUse use = qvf::SourceUseOf(width, height, m_settings);
    *rows = std::move(use.rows);
    *columns = std::move(use.columns);
    return S_OK;
}

HRESULT CMovieEncoderFilter::StartStreaming() {
    // Holds the FileName value, cut to 254 characters, or the default name when the key is
    // missing.
    char buffer[tavovenc::kSettingBufferBytes];
    GetPrivateProfileStringA(tavovenc::kSection, "FileName", tavovenc::kDefaultFileName, buffer, sizeof buffer,
                             tavovenc::kSettingsFile);
    const std::string path = tavovenc::LocalPath(buffer);

    // Whatever a failed start left open is let go first.
    m_file.Close();
    if (!m_file.Create(path)) return HRESULT_FROM_WIN32(GetLastError());
    // The header goes in last, over these 512 bytes.
    if (m_file.Seek(qvf::kHeaderBytes) != qvf::kHeaderBytes) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        m_file.Close();
        return hr;
    }
    // The count starts past the reserved header, so at stop it is the file's full length.
    m_cbWritten = qvf::kHeaderBytes;
    g_cbCurrent = qvf::kHeaderBytes;

    FreeBuffers();
    // If either allocation fails, both buffers are freed and the file is closed, leaving no
    // streaming state.
    m_pFrameBuf = new (std::nothrow) BYTE[tavovenc::kFrameBlockBytes];
    m_pChunkBuf = new (std::nothrow) BYTE[tavovenc::kChunkBlockBytes];
    if (!m_pFrameBuf || !m_pChunkBuf) {
        FreeBuffers();
        m_file.Close();
        return E_OUTOFMEMORY;
    }

    // The reader reuses the file name buffer: each call overwrites it and returns a copy, so
    // earlier values stay valid.
    const qvf::SettingReader read = [&buffer](const char* key, const char* fallback) {
        GetPrivateProfileStringA(tavovenc::kSection, key, fallback, buffer, sizeof buffer, tavovenc::kSettingsFile);
        return std::string(buffer);
    };
    qvf::ReadMovieSettings(read, m_settings);

    // Gate, counters and clock counter are reset before the encoder starts, so each run begins
    // from the same state.
    g_cChunksSinceDrop = 0;
    m_gate = qvf::FrameGate{};
    m_rtLastStop = 0;
    m_cChunks = 0;
    // Also clears the working frame, so the margins of every frame stay black.
    m_encoder.Start(m_settings, new (m_pFrameBuf) qvf::WorkingFrame);
    return S_OK;
}

HRESULT CMovieEncoderFilter::StopStreaming() {
    // The header is built from this run's byte count and mode before the buffers are freed.
    uint8_t header[qvf::kHeaderBytes];
    qvf::WriteMovieHeader({m_cbWritten, m_settings.mode}, header);
    FreeBuffers();
    // After a failed start no file is open and nothing is written.
    if (!m_file.IsOpen()) return S_OK;
    HRESULT hr = S_OK;
    // Written at offset 0 over the bytes reserved at start; the file is closed even when this
    // write fails.
    if (!m_file.WriteAt(0, header, sizeof header)) hr = HRESULT_FROM_WIN32(GetLastError());
    m_file.Close();
    return hr;
}

void CMovieEncoderFilter::FreeBuffers() {
    // Pointers are nulled after delete, so a second call is harmless and null marks that no run is
    // active.
    delete[] m_pFrameBuf;
    delete[] m_pChunkBuf;
    m_pFrameBuf = nullptr;
    m_pChunkBuf = nullptr;
}
