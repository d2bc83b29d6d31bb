#pragma once
// The default file source: any file FFmpeg can demux. One output pin per
// decodable stream, "Video" (decoded pictures) and "Audio" (interleaved
// PCM), each reading the file with its own reader. Each decodes a few
// frames ahead on a thread of its own, so that decoding overlaps what its
// streaming thread does downstream (conversion, encoding).
// Samples are stamped from 0 at the segment start (the seek position);
// a run starts again at the segment start.
//
// The streams are kept interleaved as a demultiplexer delivers them: a
// stream waits before handing on a sample more than kMaxLead past another
// stream that is still running, so that a consumer that never waits (the
// sound writer) cannot run to the end of the file while the pictures are
// paced. A stopped graph then has about as much sound as pictures.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/base/source.h"
#include "media/filters/av/media_reader.h"
#include "media/filters/decode_ahead.h"

namespace media::filters {

class CMediaFileSource;

// Tells a file apart from itself rewritten: same place, size and time.
struct FileStamp {
  bool valid = false;
  unsigned long long device = 0, inode = 0;
  long long size = 0, seconds = 0, nanoseconds = 0;
  static FileStamp Of(const std::string& path);
  bool operator==(const FileStamp& o) const;
};

// How far one stream may run ahead of the slowest other running stream.
inline constexpr REFERENCE_TIME kMaxLead = 10'000'000;

// Positions (file times) of the streams of one source, and the wait that
// keeps each within kMaxLead of the others. The stream furthest behind
// never waits, so the streams cannot hold each other up for good.
class StreamPacer {
 public:
  int Add();
  // The stream runs from `position` on; its first sample is never held,
  // so that each renderer of a paused graph gets one.
  void Start(int id, REFERENCE_TIME position);
  // The stream has ended or stopped: it holds nobody back any more.
  void End(int id);
  // Makes `time` the stream's position and waits while it is more than
  // kMaxLead past a running stream, or until `cancelled` says so.
  void Advance(int id, REFERENCE_TIME time, const std::function<bool()>& cancelled);

 private:
  struct Slot {
    bool running = false;
    bool first = false;
    REFERENCE_TIME position = 0;
  };
  REFERENCE_TIME SlowestOther(int id) const;  // INT64_MAX: none running

  std::mutex lock_;
  std::condition_variable moved_;
  std::vector<Slot> slots_;
};

class CMediaStream : public CSourceStream {
 public:
  CMediaStream(CMediaFileSource* filter, HRESULT* phr, const char* name,
               std::unique_ptr<av::MediaReader> reader);
  ~CMediaStream() override;

  HRESULT GetMediaType(CMediaType* pmt) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnSeek(REFERENCE_TIME start) override;
  // Stopping, or seeking to a new start, ends the thread: the stream and
  // any stream waiting for it are let go first.
  HRESULT Inactive() override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT DeliverEndOfStream() override;

 private:
  friend class CMediaFileSource;
  // The filter is about to start its streams: count this one as running
  // from its start position before any thread runs.
  void ExpectRun();
  void NotRunning();

  // S_OK with the next frame, S_FALSE at the end or when cut short.
  HRESULT NextFrame(av::DecodedFrame& f);
  HRESULT FillVideo(IMediaSample* sample);
  bool FeedsColourConverter();
  HRESULT FillAudio(IMediaSample* sample);

  // Holds the sample back while it is too far ahead of the other streams.
  void Pace(IMediaSample* sample);
  // The thread is about to be stopped: it and the others wait no more.
  void Interrupt();

  StreamPacer& pacer_;
  int pacerId_;
  std::atomic<bool> interrupted_{false};  // the thread is being stopped
  // A reader nothing has read from yet, handed back for the next load of
  // the file; the stream has none afterwards and must only be deleted.
  std::unique_ptr<av::MediaReader> GiveBackReader();

  std::unique_ptr<av::MediaReader> reader_;
  std::unique_ptr<DecodeAhead> ahead_;  // uses reader_
  bool cutShort_ = false;   // the run ended for a stop or seek, not at the end
  bool positioned_ = true;  // reader already at the segment start
  bool seekWhileRunning_ = false;  // the seek being made restarts a run
  REFERENCE_TIME segmentStart_ = 0;
  // Pictures go downstream as the decoded frames themselves, attached to
  // the samples, when the colour converter takes them: no full-size copy.
  bool attachFrames_ = false;
  // The filter downstream is asked for its grid before the run's first
  // picture reaches it.
  bool askGrid_ = false;
  av::DecodedFrame pending_;  // sound not yet delivered
  int pendingOffset_ = 0;     // sample frames of pending_ already sent
  bool havePending_ = false;
};

class CMediaFileSource : public CSource, public IFileSourceFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);
  ~CMediaFileSource() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryVendorInfo(std::string* pVendorInfo) override;

  // IFileSourceFilter. Load refuses a file without a decodable video or
  // audio stream (VFW_E_UNSUPPORTED_STREAM) or one FFmpeg cannot read
  // (VFW_E_INVALID_FILE_FORMAT); a second Load is E_UNEXPECTED.
  HRESULT Load(const char* pszFileName, const AM_MEDIA_TYPE* pmt) override;
  HRESULT GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  const AMOVIESETUP_FILTER* GetSetupData() override;
  HRESULT Pause() override;

 private:
  friend class CMediaStream;
  CMediaFileSource(IUnknown* pUnk, HRESULT* phr);
  // Hands the readers back for the next load of the same file, when
  // nothing has read from any of them.
  void KeepIdleReaders();
  std::string path_;
  FileStamp stamp_;  // the file as Load found it
  StreamPacer pacer_;
};

extern const AMOVIESETUP_FILTER kMediaFileSourceSetup;

// How many readers wait for the next load of their file (for tests).
size_t IdleReadersHeld();

}  // namespace media::filters
