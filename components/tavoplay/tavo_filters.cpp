/*
 * Three DirectShow filters form a playback chain for these movies. The source sends each indexed
 * chunk as one record, a 2-byte little-endian length plus the payload, timed at 0.1 s per chunk.
 * The splitter strips the length, and the decoder runs the chunks through one qvf::ChunkDecoder
 * into 240×160 RGB24 pictures. A seek restarts at the last refresh chunk and marks the chunks
 * before the target as preroll, which each stage passes on. Media times of chunk index plus one
 * tell the decoder which chunks decode against black.
 */
#include "components/tavoplay/tavo_filters.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "codec/frame_types.h"
#include "codec/reconstruction.h"
#include "media/system/last_error.h"

namespace {

// One sample must hold the largest record: the 2-byte length plus up to 65535 payload bytes.
constexpr LONG kRecordBytes = 2 + 65535;  // the largest length word allows
constexpr LONG kPictureBytes = qvf::kFrameBytes24;

const AMOVIESETUP_MEDIATYPE kMovieType[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_TavoMovie}};
const AMOVIESETUP_MEDIATYPE kChunkType[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_TavoChunks}};
const AMOVIESETUP_MEDIATYPE kPictureType[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};

// Registration tables: the source outputs the movie stream, the splitter turns it into chunks, and
// the decoder turns chunks into RGB24 pictures.
const AMOVIESETUP_PIN kSourcePins[] = {{"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kMovieType}};
const AMOVIESETUP_PIN kSplitterPins[] = {
    {"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kMovieType},
    {"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kChunkType}};
const AMOVIESETUP_PIN kDecoderPins[] = {
    {"XForm In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kChunkType},
    {"XForm Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPictureType}};

// 240×160 in a video format block; bottom-up RGB24 for the pictures.
bool SetVideoFormat(CMediaType* pmt, const GUID& subtype, WORD bits, DWORD compression, DWORD imageBytes) {
    // AllocFormatBuffer returns null when it cannot allocate, which callers report as
    // E_OUTOFMEMORY.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return false;
    vih->rcSource = RECT{0, 0, qvf::kFrameWidth, qvf::kFrameHeight};
    vih->AvgTimePerFrame = tavo::kFrameDuration;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = qvf::kFrameWidth;
    vih->bmiHeader.biHeight = qvf::kFrameHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = compression;
    vih->bmiHeader.biSizeImage = imageBytes;
    // The bit rate assumes 10 pictures per second, imageBytes × 8 bits × 10; the chunk type passes
    // 0 bytes and so states 0.
    vih->dwBitRate = static_cast<DWORD>(uint64_t{imageBytes} * 8 * 10);
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    return true;
}

// Raises the downstream request to at least the given count and size, keeping larger requests. It
// fails when the allocator grants buffers smaller than bytes, since a whole record or picture must
// fit one sample.
HRESULT SizeAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp, LONG buffers, LONG bytes) {
    if (!pAlloc || !pProp) return E_POINTER;
    pProp->cBuffers = std::max(pProp->cBuffers, buffers);
    pProp->cbBuffer = std::max(pProp->cbBuffer, bytes);
    if (pProp->cbAlign < 1) pProp->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pProp, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

}  // namespace

// Tavo Source ---------------------------------------------------------------

const AMOVIESETUP_FILTER CTavoSource::kSetup = {&CLSID_TavoSource, "Tavo Source", MERIT_NORMAL, 1, kSourcePins};

CTavoStream::CTavoStream(HRESULT* phr, CTavoSource* pFilter)
    : CSourceStream("Tavo Source output", phr, pFilter, "Output"), m_pTavo(pFilter) {}

HRESULT CTavoStream::GetMediaType(CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_TavoMovie);
    pmt->SetFormatType(&FORMAT_None);
    pmt->SetVariableSize();
    return S_OK;
}

HRESULT CTavoStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // Four buffers, each big enough for the largest record.
    return SizeAllocator(pAlloc, pRequest, 4, kRecordBytes);
}

HRESULT CTavoStream::OnSeek(REFERENCE_TIME rtStart) {
    // rtStart is in 100-ns units: 12.3 s is 123000000, so target is chunk 123.
    const size_t target = rtStart <= 0 ? 0 : static_cast<size_t>(rtStart / tavo::kFrameDuration);
    // A picture depends on every chunk since the last black refresh, so
    // decoding restarts there; the chunks up to the target are preroll.
    m_firstShown = target;
    // If kRefreshInterval were 600, target 1234 would restart at 1200, and chunks 1200 to 1233
    // would go out as preroll.
    m_nextChunk = target - target % qvf::kRefreshInterval;
    m_bDiscontinuity = true;
    return S_OK;
}

HRESULT CTavoStream::OnThreadStartPlay() {
    REFERENCE_TIME start;
    {
        CAutoLock lock(&m_cSharedState);
        start = m_rtStart;
    }
    return OnSeek(start);
}

HRESULT CTavoStream::FillBuffer(IMediaSample* pSample) {
    REFERENCE_TIME segStart, segStop;
    {
        CAutoLock lock(&m_cSharedState);
        segStart = m_rtStart;
        segStop = m_rtStop;
    }
    const size_t i = m_nextChunk;
    // S_FALSE tells the base class the stream has ended.
    if (i >= m_pTavo->ChunkCount()) return S_FALSE;
    const REFERENCE_TIME at = static_cast<REFERENCE_TIME>(i) * tavo::kFrameDuration;
    // A stop time ends the stream once chunks past it are reached, but preroll chunks are not cut
    // off by it, so the target picture can still be rebuilt.
    if (segStop > 0 && at >= segStop && i >= m_firstShown) return S_FALSE;
    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    size_t written = 0;
    // A chunk that cannot be read ends the movie there; what came before played.
    if (!m_pTavo->ReadRecord(i, data, static_cast<size_t>(pSample->GetSize()), &written)) return S_FALSE;
    pSample->SetActualDataLength(static_cast<LONG>(written));
    // Times are relative to the segment start: with segStart 0, chunk 5 spans 5000000 to 6000000.
    REFERENCE_TIME tStart = at - segStart, tStop = at + tavo::kFrameDuration - segStart;
    pSample->SetTime(&tStart, &tStop);
    // Media times count chunks from 1, so the decoder can tell a numbered sample from one whose
    // media time is 0 or unset.
    LONGLONG number = static_cast<LONGLONG>(i) + 1, next = number + 1;
    pSample->SetMediaTime(&number, &next);
    // Refresh chunks are marked as the points where decoding can begin.
    pSample->SetSyncPoint(i % qvf::kRefreshInterval == 0 ? TRUE : FALSE);
    pSample->SetPreroll(i < m_firstShown ? TRUE : FALSE);
    // Only the first sample after a seek or start is marked as a discontinuity.
    pSample->SetDiscontinuity(m_bDiscontinuity ? TRUE : FALSE);
    m_bDiscontinuity = false;
    m_nextChunk = i + 1;
    return S_OK;
}

CUnknown* CTavoSource::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    // An allocation failure is reported through phr rather than thrown.
    auto* p = new (std::nothrow) CTavoSource(pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CTavoSource::CTavoSource(IUnknown* pUnk, HRESULT* phr) : CSource("Tavo Source", pUnk, CLSID_TavoSource, phr) {}

CTavoSource::~CTavoSource() = default;

HRESULT CTavoSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IFileSourceFilter lets a graph hand this filter a file name through Load.
    if (IsEqualGUID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTavoSource::Load(const char* pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    // The filter loads one file only; a Load after its stream exists is refused.
    if (!m_paStreams.empty()) return E_UNEXPECTED;
    std::string error;
    // errno is cleared so an open failure can be mapped to a Win32 code; with no errno set, the
    // file is reported as not found.
    errno = 0;
    auto src = qaf::FileSource::Open(pszFileName, &error);
    if (!src) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno ? errno : ENOENT));
    {
        // m_csMovie guards m_movie, which ReadRecord uses from the streaming thread.
        CAutoLock m(&m_csMovie);
        if (!m_movie.Open(std::move(src), &error)) return VFW_E_INVALID_FILE_FORMAT;
    }
    m_fileName = pszFileName;
    HRESULT hr = S_OK;
    auto* stream = new (std::nothrow) CTavoStream(&hr, this);  // adds itself; the filter deletes it
    if (!stream) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    // The duration comes from the index, e.g. 3000 chunks give 300 s.
    stream->SetDuration(m_movie.Duration());
    return S_OK;
}

HRESULT CTavoSource::GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    // Before a successful Load there is no file name, so E_FAIL is returned.
    if (m_fileName.empty()) return E_FAIL;
    *ppszFileName = m_fileName;
    if (pmt) {
        *pmt = AM_MEDIA_TYPE{};
        pmt->majortype = MEDIATYPE_Stream;
        pmt->subtype = MEDIASUBTYPE_TavoMovie;
    }
    return S_OK;
}

bool CTavoSource::ReadRecord(size_t i, BYTE* out, size_t room, size_t* written) {
    CAutoLock m(&m_csMovie);
    // The payload is read into m_payload, which is reused across calls under m_csMovie.
    if (i >= m_movie.ChunkCount() || !m_movie.ReadPayload(i, m_payload)) return false;
    // A record bigger than the sample is refused rather than cut, and this ends playback at that
    // chunk.
    if (m_payload.size() + 2 > room) return false;
    // The length is written little-endian, as in the file, for the splitter to read back.
    out[0] = static_cast<BYTE>(m_payload.size() & 0xFF);
    out[1] = static_cast<BYTE>(m_payload.size() >> 8);
    std::memcpy(out + 2, m_payload.data(), m_payload.size());
    *written = m_payload.size() + 2;
    return true;
}

// Tavo Splitter --------------------------------------------------------------

const AMOVIESETUP_FILTER CTavoSplitter::kSetup = {&CLSID_TavoSplitter, "Tavo Splitter", MERIT_NORMAL, 2, kSplitterPins};

CUnknown* CTavoSplitter::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CTavoSplitter(pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CTavoSplitter::CTavoSplitter(IUnknown* pUnk, HRESULT*) : CTransformFilter("Tavo Splitter", pUnk, CLSID_TavoSplitter) {}

HRESULT CTavoSplitter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    return IsEqualGUID(mtIn->majortype, MEDIATYPE_Stream) && IsEqualGUID(mtIn->subtype, MEDIASUBTYPE_TavoMovie)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTavoSplitter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    if (CheckInputType(mtIn) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return IsEqualGUID(mtOut->majortype, MEDIATYPE_Video) && IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_TavoChunks)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTavoSplitter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return SizeAllocator(pAlloc, pProp, 4, kRecordBytes);
}

HRESULT CTavoSplitter::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    // Built from the characters T, A, V, O with the low byte first, and used as the compression
    // code of the chunk format.
    constexpr DWORD kTavoFourCC = 'T' | ('A' << 8) | ('V' << 16) | (DWORD{'O'} << 24);
    if (!SetVideoFormat(pmt, MEDIASUBTYPE_TavoChunks, 0, kTavoFourCC, 0)) return E_OUTOFMEMORY;
    pmt->SetVariableSize();
    // Chunks depend on earlier ones, so the type is marked as temporally compressed.
    pmt->SetTemporalCompression(TRUE);
    return S_OK;
}

HRESULT CTavoSplitter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst))) return E_UNEXPECTED;
    const LONG have = pIn->GetActualDataLength();
    // A record without its 2-byte length produces no output sample.
    if (have < 2) return S_FALSE;
    // The record says how long its payload is; a short record passes what
    // it holds, so the decoder counts the chunk and keeps its picture.
    const LONG stated = src[0] | (src[1] << 8);
    // If 500 bytes are stated but 300 follow the length, 300 are passed; if 100 are stated with
    // 300 following, only 100 are passed.
    const LONG n = std::min({stated, have - 2, static_cast<LONG>(pOut->GetSize())});
    std::memcpy(dst, src + 2, static_cast<size_t>(n));
    // The base does not carry this flag; the decoder needs it to rebuild
    // pictures after a seek without showing them.
    pOut->SetPreroll(pIn->IsPreroll() == S_OK ? TRUE : FALSE);
    return pOut->SetActualDataLength(n);
}

// Tavo Video Decoder ----------------------------------------------------------

const AMOVIESETUP_FILTER CTavoVideoDecoder::kSetup = {&CLSID_TavoVideoDecoder, "Tavo Video Decoder", MERIT_NORMAL, 2,
                                                      kDecoderPins};

CUnknown* CTavoVideoDecoder::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CTavoVideoDecoder(pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CTavoVideoDecoder::CTavoVideoDecoder(IUnknown* pUnk, HRESULT*)
    : CTransformFilter("Tavo Video Decoder", pUnk, CLSID_TavoVideoDecoder) {}

HRESULT CTavoVideoDecoder::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    return IsEqualGUID(mtIn->majortype, MEDIATYPE_Video) && IsEqualGUID(mtIn->subtype, MEDIASUBTYPE_TavoChunks)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTavoVideoDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    if (CheckInputType(mtIn) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Only VIDEOINFOHEADER formats large enough to read are examined further.
    if (!IsEqualGUID(mtOut->majortype, MEDIATYPE_Video) || !IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_RGB24) ||
        !IsEqualGUID(mtOut->formattype, FORMAT_VideoInfo) || mtOut->cbFormat < sizeof(VIDEOINFOHEADER))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mtOut->pbFormat);
    const BITMAPINFOHEADER& bi = vih->bmiHeader;
    // Only the picture we write: bottom-up, unpadded 240×160.
    return bi.biWidth == qvf::kFrameWidth && bi.biHeight == qvf::kFrameHeight && bi.biBitCount == 24 &&
                   bi.biCompression == BI_RGB
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTavoVideoDecoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return SizeAllocator(pAlloc, pProp, 2, kPictureBytes);
}

HRESULT CTavoVideoDecoder::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    // Output is offered only once the input is connected.
    if (!InputPin()->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    if (!SetVideoFormat(pmt, MEDIASUBTYPE_RGB24, 24, BI_RGB, kPictureBytes)) return E_OUTOFMEMORY;
    pmt->SetSampleSize(kPictureBytes);
    pmt->SetTemporalCompression(FALSE);
    return S_OK;
}

HRESULT CTavoVideoDecoder::StartStreaming() {
    // The decoder object is kept across stops; each start only asks for a reset before the next
    // chunk.
    if (!m_decoder) {
        m_decoder.reset(new (std::nothrow) qvf::ChunkDecoder);
        if (!m_decoder) return E_OUTOFMEMORY;
    }
    m_bRestart = true;
    return S_OK;
}

HRESULT CTavoVideoDecoder::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    {
        CAutoLock lock(&m_csReceive);
        // Taken under m_csReceive, the lock the base class holds around Transform, so the flag
        // does not change while a chunk is being decoded.
        m_bRestart = true;
    }
    return CTransformFilter::NewSegment(tStart, tStop, dRate);
}

HRESULT CTavoVideoDecoder::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!m_decoder) return E_UNEXPECTED;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst))) return E_UNEXPECTED;
    // The output must hold a whole picture before anything is decoded.
    if (pOut->GetSize() < kPictureBytes) return E_UNEXPECTED;
    LONGLONG number = 0, next = 0;
    const bool numbered = pIn->GetMediaTime(&number, &next) == S_OK && number > 0;
    // Chunk 1 and every 600th after it decode against black.
    if (numbered ? (number - 1) % qvf::kRefreshInterval == 0 : m_bRestart) m_decoder->Reset();
    // Every chunk consumes the restart flag, so an unnumbered stream resets only at its first
    // chunk after a start or new segment; numbered chunk 1 always resets.
    m_bRestart = false;
    // A damaged payload leaves the picture as it was: the frame repeats.
    m_decoder->Decode(src, static_cast<size_t>(std::max<LONG>(0, pIn->GetActualDataLength())));
    // Preroll chunks update the picture but return S_FALSE, so the base class delivers no sample
    // for them.
    if (pIn->IsPreroll() == S_OK) return S_FALSE;
    // Writes the current picture into the output sample in the bottom-up layout the RGB24 type
    // declares.
    qvf::ExpandToBottomUp(m_decoder->picture(), dst);
    pOut->SetPreroll(FALSE);
    return pOut->SetActualDataLength(kPictureBytes);
}
