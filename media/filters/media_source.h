#pragma once
// The default file source: any file FFmpeg can demux. One output pin per
// decodable stream, "Video" (decoded pictures) and "Audio" (interleaved
// PCM), each reading the file with its own reader on its own thread.
// Samples are stamped from 0 at the segment start (the seek position);
// a run starts again at the segment start.
#include <memory>
#include <string>

#include "media/base/source.h"
#include "media/filters/av/media_reader.h"

namespace media::filters {

class CMediaFileSource;

class CMediaStream : public CSourceStream {
 public:
  CMediaStream(CMediaFileSource* filter, HRESULT* phr, const char* name,
               std::unique_ptr<av::MediaReader> reader);

  HRESULT GetMediaType(CMediaType* pmt) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnSeek(REFERENCE_TIME start) override;

 private:
  HRESULT FillVideo(IMediaSample* sample);
  HRESULT FillAudio(IMediaSample* sample);

  std::unique_ptr<av::MediaReader> reader_;
  bool positioned_ = true;  // reader already at the segment start
  REFERENCE_TIME segmentStart_ = 0;
  av::DecodedFrame pending_;  // sound not yet delivered
  int pendingOffset_ = 0;     // sample frames of pending_ already sent
  bool havePending_ = false;
};

class CMediaFileSource : public CSource, public IFileSourceFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryVendorInfo(std::string* pVendorInfo) override;

  // IFileSourceFilter. Load refuses a file without a decodable video or
  // audio stream (VFW_E_UNSUPPORTED_STREAM) or one FFmpeg cannot read
  // (VFW_E_INVALID_FILE_FORMAT); a second Load is E_UNEXPECTED.
  HRESULT Load(const char* pszFileName, const AM_MEDIA_TYPE* pmt) override;
  HRESULT GetCurFile(std::string* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  const AMOVIESETUP_FILTER* GetSetupData() override;

 private:
  CMediaFileSource(IUnknown* pUnk, HRESULT* phr);
  std::string path_;
};

extern const AMOVIESETUP_FILTER kMediaFileSourceSetup;

}  // namespace media::filters
