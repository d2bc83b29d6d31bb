#include "media/filters/media_source.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "media/filters/av/picture_layout.h"
#include "media/filters/av_media_types.h"
#include "media/filters/converters.h"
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

// Decoded ahead: enough pictures to cover the time one takes downstream,
// bounded in bytes for large pictures (a 1080p picture is 3 MB); small
// pictures go further ahead, as the encoder takes one in three of a 30
// frames/s source and may take a while over it. Sound frames are small
// and many.
constexpr size_t kAheadPictures = 4;
constexpr size_t kAheadPictureBytes = 32u << 20;
constexpr size_t kAheadSmallPictures = 12;
constexpr size_t kAheadSmallBytes = 8u << 20;
constexpr size_t kAheadSoundFrames = 32;
constexpr size_t kAheadSoundBytes = 2u << 20;

// Readers of the last source that went away with none of them read from,
// for the next load of the same unchanged file: adding, showing and
// converting a file each load it, and opening a reader probes the file and
// decodes its first picture, which is costly for large pictures. An
// untouched reader is in the state of a newly opened one. One file at most,
// and any load takes or drops it, so idle decoders do not pile up.
class IdleReaders {
 public:
  static IdleReaders& Instance() {
    static IdleReaders idle;
    return idle;
  }
  void Keep(const std::string& path, const FileStamp& stamp, std::vector<std::unique_ptr<av::MediaReader>> readers) {
    std::vector<std::unique_ptr<av::MediaReader>> dropped;
    std::lock_guard<std::mutex> g(lock_);
    dropped.swap(readers_);
    path_ = path;
    stamp_ = stamp;
    readers_ = std::move(readers);
  }
  // The readers kept for the file, if it has not changed since; empty
  // otherwise. Nothing is kept afterwards either way.
  std::vector<std::unique_ptr<av::MediaReader>> Take(const std::string& path, const FileStamp& now) {
    std::vector<std::unique_ptr<av::MediaReader>> readers;
    {
      std::lock_guard<std::mutex> g(lock_);
      readers.swap(readers_);
      if (path_ == path && stamp_ == now) return readers;
    }
    return {};
  }
  size_t Held() {
    std::lock_guard<std::mutex> g(lock_);
    return readers_.size();
  }

 private:
  std::mutex lock_;
  std::string path_;
  FileStamp stamp_;
  std::vector<std::unique_ptr<av::MediaReader>> readers_;
};

}  // namespace

FileStamp FileStamp::Of(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.valid = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.seconds = st.st_mtim.tv_sec;
  s.nanoseconds = st.st_mtim.tv_nsec;
  return s;
}

bool FileStamp::operator==(const FileStamp& o) const {
  return valid && o.valid && device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
         nanoseconds == o.nanoseconds;
}

size_t IdleReadersHeld() { return IdleReaders::Instance().Held(); }

const AMOVIESETUP_FILTER kMediaFileSourceSetup = {&CLSID_MediaFileSource, "Media File Source",
                                                   MERIT_UNLIKELY, 2, kPins};

// ---- pacer ----

int StreamPacer::Add() {
  std::lock_guard<std::mutex> g(lock_);
  slots_.emplace_back();
  return static_cast<int>(slots_.size()) - 1;
}

void StreamPacer::Start(int id, REFERENCE_TIME position) {
  std::lock_guard<std::mutex> g(lock_);
  slots_[id] = {true, true, position};
  moved_.notify_all();
}

void StreamPacer::End(int id) {
  std::lock_guard<std::mutex> g(lock_);
  slots_[id].running = false;
  moved_.notify_all();
}

REFERENCE_TIME StreamPacer::SlowestOther(int id) const {
  REFERENCE_TIME slowest = INT64_MAX;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (static_cast<int>(i) != id && slots_[i].running) slowest = std::min(slowest, slots_[i].position);
  return slowest;
}

void StreamPacer::Advance(int id, REFERENCE_TIME time, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> g(lock_);
  Slot& self = slots_[id];
  self.position = time;
  moved_.notify_all();
  if (self.first) {
    self.first = false;
    return;
  }
  auto tooFarAhead = [&] {
    REFERENCE_TIME slowest = SlowestOther(id);
    return slowest != INT64_MAX && time - slowest > kMaxLead;
  };
  // The timeout also catches a stop request made without Interrupt.
  while (tooFarAhead() && !cancelled()) moved_.wait_for(g, std::chrono::milliseconds(50));
}

// ---- stream ----

CMediaStream::CMediaStream(CMediaFileSource* filter, HRESULT* phr, const char* name,
                           std::unique_ptr<av::MediaReader> reader)
    : CSourceStream("Media stream", phr, filter, name),
      pacer_(filter->pacer_),
      pacerId_(filter->pacer_.Add()),
      reader_(std::move(reader)),
      ahead_(reader_->Kind() == av::StreamKind::Video
                 ? std::make_unique<DecodeAhead>(*reader_, kAheadPictures, kAheadPictureBytes, kAheadSmallPictures,
                                                 kAheadSmallBytes)
                 : std::make_unique<DecodeAhead>(*reader_, kAheadSoundFrames, kAheadSoundBytes)) {
  // Files that do not say how long they are still play to their end.
  REFERENCE_TIME d = reader_->Duration();
  SetDuration(d > 0 ? d : INT64_MAX / 4);
}

CMediaStream::~CMediaStream() {
  // The thread runs this object's code: it must end before the members go.
  if (ThreadExists()) Inactive();
}

std::unique_ptr<av::MediaReader> CMediaStream::GiveBackReader() {
  if (!reader_ || !reader_->Untouched() || ThreadExists()) return nullptr;
  // Nothing may reach the reader through the decoder thread's holder now.
  ahead_.reset();
  reader_->ClearAbort();
  return std::move(reader_);
}

void CMediaStream::ExpectRun() {
  REFERENCE_TIME start;
  {
    CAutoLock lock(&m_cSharedState);
    start = m_rtStart;
  }
  pacer_.Start(pacerId_, start);
}

void CMediaStream::NotRunning() { pacer_.End(pacerId_); }

void CMediaStream::Interrupt() {
  // A stream being stopped holds the others back no more, and its decoding
  // ahead gives up.
  interrupted_ = true;
  if (ahead_) ahead_->Cancel();
  pacer_.End(pacerId_);
}

HRESULT CMediaStream::Inactive() {
  Interrupt();
  return CSourceStream::Inactive();
}

HRESULT CMediaStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  // A new start position restarts the thread; a new stop alone does not.
  // A call refused for a missing position must leave the run alone.
  DWORD curMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if (curMode != AM_SEEKING_NoPositioning && pCurrent && (stopMode == AM_SEEKING_NoPositioning || pStop))
    Interrupt();
  seekWhileRunning_ = ThreadExists();
  return CSourceStream::SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

HRESULT CMediaStream::DeliverEndOfStream() {
  // A run cut short ends the thread, not the stream: downstream may not
  // be flushing or stopped yet, and must not take it for the end.
  if (cutShort_) return S_OK;
  return CSourceStream::DeliverEndOfStream();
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
  // The reader is ours again, and no frame decoded ahead is kept.
  ahead_->Stop();
  havePending_ = false;
  if (!seekWhileRunning_) {
    // Stopped, the reader seeks when a run starts: a graph seeks its
    // sources as it stops, and is often let go without running again.
    positioned_ = false;
    return S_OK;
  }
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
  cutShort_ = false;
  // A stop or seek of the last run may have left the reader aborted.
  ahead_->Stop();
  // A run after a stop starts at the segment start again.
  if (!positioned_) {
    havePending_ = false;
    reader_->Seek(start);
  }
  positioned_ = false;
  reader_->SetStop(stop);
  reader_->BeginRun(start);
  attachFrames_ = reader_->Kind() == av::StreamKind::Video && !WholePictures() && FeedsColourConverter();
  askGrid_ = attachFrames_;
  interrupted_ = false;
  pacer_.Start(pacerId_, start);
  ahead_->Start();
  return S_OK;
}

bool CMediaStream::FeedsColourConverter() {
  IPin* next = GetConnected();
  PIN_INFO info{};
  if (!next || FAILED(next->QueryPinInfo(&info)) || !info.pFilter) return false;
  CLSID clsid{};
  bool ours = SUCCEEDED(info.pFilter->GetClassID(&clsid)) && IsEqualGUID(clsid, CLSID_ColourSpaceConverter);
  info.pFilter->Release();
  return ours;
}

HRESULT CMediaStream::OnThreadDestroy() {
  ahead_->Stop();
  pacer_.End(pacerId_);
  // For diagnosis (shown with PLUMTREE_AV_LOG=verbose).
  if (attachFrames_)
    av_log(nullptr, AV_LOG_INFO, "video run: %d pictures left undecoded, %d of them kept downstream\n",
           reader_->LeftOut(), reader_->LeftOutMisses());
  return S_OK;
}

HRESULT CMediaStream::FillBuffer(IMediaSample* sample) {
  HRESULT hr = reader_->Kind() == av::StreamKind::Video ? FillVideo(sample) : FillAudio(sample);
  if (hr == S_OK) Pace(sample);
  return hr;
}

void CMediaStream::Pace(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return;
  {
    // A sample past the stop position ends the stream instead of going on.
    CAutoLock lock(&m_cSharedState);
    if (start >= m_rtStop - m_rtStart) return;
  }
  // Woken by a stop or a seek, the sample goes on: downstream, being
  // stopped or flushed, refuses it.
  pacer_.Advance(pacerId_, segmentStart_ + start, [this] { return interrupted_.load() || StopRequested(); });
}

HRESULT CMediaStream::NextFrame(av::DecodedFrame& f) {
  switch (ahead_->Take(f, [this] { return interrupted_.load() || StopRequested(); })) {
    case DecodeAhead::Result::Frame:
      return S_OK;
    case DecodeAhead::Result::End:
      return S_FALSE;
    case DecodeAhead::Result::Cancelled:
      break;
  }
  cutShort_ = true;
  return S_FALSE;
}

HRESULT CMediaStream::FillVideo(IMediaSample* sample) {
  if (askGrid_) {
    askGrid_ = false;
    REFERENCE_TIME step = 0;
    if (GridDownstream(&step) == S_OK && step > 0) reader_->FollowGrid(step);
  }
  av::DecodedFrame f;
  if (NextFrame(f) != S_OK) return S_FALSE;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
  ISampleAttachment* attach = nullptr;
  if (!f.frame) {
    // A picture left undecoded: downstream drops it by its times alone.
    sample->SetActualDataLength(0);
  } else {
    if (attachFrames_ &&
        SUCCEEDED(sample->QueryInterface(IID_ISampleAttachment, reinterpret_cast<void**>(&attach))) && attach) {
      std::shared_ptr<void> frame(f.frame.release(), [](void* p) {
        AVFrame* a = static_cast<AVFrame*>(p);
        av_frame_free(&a);
      });
      attach->SetAttachment(std::move(frame));
      attach->Release();
    } else if (!av::PackPicture(f.frame.get(), data, static_cast<size_t>(sample->GetSize()))) {
      return E_UNEXPECTED;
    }
    const auto& v = reader_->Video();
    sample->SetActualDataLength(static_cast<LONG>(av::PictureBufferSize(v.pixelFormat, v.width, v.height)));
  }
  REFERENCE_TIME start = f.start - segmentStart_, stop = f.stop - segmentStart_;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(f.discontinuity);
  return S_OK;
}

HRESULT CMediaStream::FillAudio(IMediaSample* sample) {
  bool discontinuity = false;
  if (!havePending_) {
    if (NextFrame(pending_) != S_OK) return S_FALSE;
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

CMediaFileSource::~CMediaFileSource() {
  KeepIdleReaders();
  // The streams use the pacer: they go before it does.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

void CMediaFileSource::KeepIdleReaders() {
  if (path_.empty() || !stamp_.valid || m_paStreams.empty()) return;
  for (CSourceStream* s : m_paStreams) {
    auto* stream = static_cast<CMediaStream*>(s);
    if (!stream->reader_ || !stream->reader_->Untouched() || stream->ThreadExists()) return;
  }
  // All or none: a load hands on exactly the pins a fresh one would make.
  std::vector<std::unique_ptr<av::MediaReader>> readers;
  for (CSourceStream* s : m_paStreams) readers.push_back(static_cast<CMediaStream*>(s)->GiveBackReader());
  IdleReaders::Instance().Keep(path_, stamp_, std::move(readers));
}

HRESULT CMediaFileSource::Pause() {
  CAutoLock lock(&m_cStateLock);
  if (m_State != State_Stopped) return CSource::Pause();
  // Every stream that will run counts from the start, so that the first
  // thread started cannot run ahead of a stream not started yet.
  std::vector<CMediaStream*> streams;
  for (CSourceStream* s : m_paStreams) streams.push_back(static_cast<CMediaStream*>(s));
  for (CMediaStream* s : streams)
    if (s->IsConnected()) s->ExpectRun();
  HRESULT hr = CSource::Pause();
  for (CMediaStream* s : streams)
    if (!s->ThreadExists()) s->NotRunning();
  return hr;
}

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
  FileStamp stamp = FileStamp::Of(pszFileName);
  HRESULT hr = S_OK;
  auto idle = IdleReaders::Instance().Take(pszFileName, stamp);
  if (!idle.empty()) {
    for (auto& r : idle) {
      const char* name = r->Kind() == av::StreamKind::Video ? "Video" : "Audio";
      new (std::nothrow) CMediaStream(this, &hr, name, std::move(r));
    }
    path_ = pszFileName;
    stamp_ = stamp;
    return S_OK;
  }
  std::string error;
  auto probed = av::MediaReader::Probe(pszFileName, &error);
  if (!probed) return VFW_E_INVALID_FILE_FORMAT;
  const av::FileDescription& d = probed->Description();
  // Pins in name order: "Audio", then "Video". The first reader reuses the
  // probe above; probing decodes pictures, which is costly at large sizes.
  if (d.HasDecodable(AVMEDIA_TYPE_AUDIO))
    if (auto r = av::MediaReader::Open(*probed, av::StreamKind::Audio, &error))
      new (std::nothrow) CMediaStream(this, &hr, "Audio", std::move(r));
  if (d.HasDecodable(AVMEDIA_TYPE_VIDEO))
    if (auto r = av::MediaReader::Open(*probed, av::StreamKind::Video, &error))
      new (std::nothrow) CMediaStream(this, &hr, "Video", std::move(r));
  if (m_paStreams.empty()) return VFW_E_UNSUPPORTED_STREAM;
  path_ = pszFileName;
  stamp_ = stamp;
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
