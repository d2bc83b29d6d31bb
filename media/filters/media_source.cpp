#include "media/filters/media_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/filters/av/picture_layout.h"
#include "media/filters/av_media_types.h"
#include "media/filters/filter_guids.h"

namespace media::filters {

namespace {

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const AMOVIESETUP_PIN kPins[] = {
    {"Audio", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 2, kAudioTypes},
    {"Video", FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, kVideoTypes},
};

// Sound is handed on in pieces of at most this long.
constexpr int kAudioChunkMs = 100;

}  // namespace

const AMOVIESETUP_FILTER kMediaFileSourceSetup = {&CLSID_MediaFileSource, "Media File Source",
                                                   MERIT_UNLIKELY, 2, kPins};

// ---- stream ----

CMediaStream::CMediaStream(CMediaFileSource* filter, HRESULT* phr, const char* name,
                           std::unique_ptr<av::MediaReader> reader)
    : CSourceStream("Media stream", phr, filter, name), reader_(std::move(reader)) {
  // Files that do not say how long they are still play to their end.
  REFERENCE_TIME d = reader_->Duration();
  SetDuration(d > 0 ? d : INT64_MAX / 4);
}

HRESULT CMediaStream::GetMediaType(CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  bool ok = reader_->Kind() == av::StreamKind::Video ? VideoMediaType(reader_->Video(), pmt)
                                                     : AudioMediaType(reader_->Audio(), pmt);
  return ok ? S_OK : E_UNEXPECTED;
}

HRESULT CMediaStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (!alloc || !request) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *request;
  if (reader_->Kind() == av::StreamKind::Video) {
    const auto& v = reader_->Video();
    want.cBuffers = std::max<LONG>(want.cBuffers, 4);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, static_cast<LONG>(av::PictureBufferSize(v.pixelFormat, v.width, v.height)));
  } else {
    const auto& a = reader_->Audio();
    want.cBuffers = std::max<LONG>(want.cBuffers, 8);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, a.sampleRate * kAudioChunkMs / 1000 * a.BytesPerFrame());
  }
  want.cbAlign = std::max<LONG>(want.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cbBuffer < want.cbBuffer || actual.cBuffers < 1) return E_FAIL;
  return S_OK;
}

HRESULT CMediaStream::OnSeek(REFERENCE_TIME start) {
  havePending_ = false;
  positioned_ = reader_->Seek(start);
  return positioned_ ? S_OK : E_FAIL;
}

HRESULT CMediaStream::OnThreadCreate() {
  REFERENCE_TIME start, stop;
  {
    CAutoLock lock(&m_cSharedState);
    start = m_rtStart;
    stop = m_rtStop;
  }
  segmentStart_ = start;
  // A run after a stop starts at the segment start again.
  if (!positioned_) {
    havePending_ = false;
    reader_->Seek(start);
  }
  positioned_ = false;
  reader_->SetStop(stop);
  return S_OK;
}

HRESULT CMediaStream::FillBuffer(IMediaSample* sample) {
  return reader_->Kind() == av::StreamKind::Video ? FillVideo(sample) : FillAudio(sample);
}

HRESULT CMediaStream::FillVideo(IMediaSample* sample) {
  av::DecodedFrame f;
  if (!reader_->Next(f)) return S_FALSE;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
  if (!av::PackPicture(f.frame.get(), data, static_cast<size_t>(sample->GetSize()))) return E_UNEXPECTED;
  const auto& v = reader_->Video();
  sample->SetActualDataLength(static_cast<LONG>(av::PictureBufferSize(v.pixelFormat, v.width, v.height)));
  REFERENCE_TIME start = f.start - segmentStart_, stop = f.stop - segmentStart_;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(f.discontinuity);
  return S_OK;
}

HRESULT CMediaStream::FillAudio(IMediaSample* sample) {
  bool discontinuity = false;
  if (!havePending_) {
    if (!reader_->Next(pending_)) return S_FALSE;
    havePending_ = true;
    pendingOffset_ = 0;
    discontinuity = pending_.discontinuity;
  }
  const auto& a = reader_->Audio();
  int bpf = a.BytesPerFrame();
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || bpf <= 0) return E_UNEXPECTED;
  int room = sample->GetSize() / bpf;
  int left = pending_.frame->nb_samples - pendingOffset_;
  int n = std::min(room, left);
  if (n <= 0) return E_UNEXPECTED;
  std::memcpy(data, pending_.frame->data[0] + static_cast<size_t>(pendingOffset_) * bpf, static_cast<size_t>(n) * bpf);
  sample->SetActualDataLength(n * bpf);
  // Times of a piece: its place within the decoded run.
  auto at = [&](int frames) {
    if (frames == pending_.frame->nb_samples) return pending_.stop;
    return pending_.start + av_rescale(frames, av::kUnitsPerSecond, a.sampleRate);
  };
  REFERENCE_TIME start = at(pendingOffset_) - segmentStart_;
  REFERENCE_TIME stop = at(pendingOffset_ + n) - segmentStart_;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(discontinuity);
  pendingOffset_ += n;
  if (pendingOffset_ >= pending_.frame->nb_samples) havePending_ = false;
  return S_OK;
}

// ---- filter ----

CUnknown* CMediaFileSource::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
  auto* f = new (std::nothrow) CMediaFileSource(pUnk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CMediaFileSource::CMediaFileSource(IUnknown* pUnk, HRESULT* phr)
    : CSource("Media File Source", pUnk, CLSID_MediaFileSource, phr) {}

HRESULT CMediaFileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMediaFileSource::QueryVendorInfo(std::string* pVendorInfo) {
  if (!pVendorInfo) return E_POINTER;
  *pVendorInfo = "Plumtree (FFmpeg)";
  return S_OK;
}

const AMOVIESETUP_FILTER* CMediaFileSource::GetSetupData() { return &kMediaFileSourceSetup; }

HRESULT CMediaFileSource::Load(const char* pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  if (!path_.empty() || !m_paStreams.empty()) return E_UNEXPECTED;
  std::string error;
  av::FileDescription d;
  if (!av::MediaReader::Describe(pszFileName, &d, &error)) return VFW_E_INVALID_FILE_FORMAT;
  HRESULT hr = S_OK;
  // Pins in name order: "Audio", then "Video".
  if (d.HasDecodable(AVMEDIA_TYPE_AUDIO))
    if (auto r = av::MediaReader::Open(pszFileName, av::StreamKind::Audio, &error))
      new (std::nothrow) CMediaStream(this, &hr, "Audio", std::move(r));
  if (d.HasDecodable(AVMEDIA_TYPE_VIDEO))
    if (auto r = av::MediaReader::Open(pszFileName, av::StreamKind::Video, &error))
      new (std::nothrow) CMediaStream(this, &hr, "Video", std::move(r));
  if (m_paStreams.empty()) return VFW_E_UNSUPPORTED_STREAM;
  path_ = pszFileName;
  return S_OK;
}

HRESULT CMediaFileSource::GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  if (path_.empty()) return E_FAIL;
  *ppszFileName = path_;
  if (pmt) {
    std::memset(pmt, 0, sizeof *pmt);
    pmt->majortype = MEDIATYPE_Stream;
  }
  return S_OK;
}

}  // namespace media::filters
