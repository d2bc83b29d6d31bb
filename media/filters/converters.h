#pragma once
// Converters between decoded streams and what consumers take:
// CColourConverter turns any decoded picture into a 24-bit RGB bottom-up
// DIB ("Color Space Converter"); CSoundConverter converts interleaved PCM
// between sample formats, channel counts and rates ("PCM" and
// "ACM Wrapper", the same filter under two names).
#include <vector>

#include "media/base/transform.h"
#include "media/filters/av/audio_converter.h"
#include "media/filters/av/video_converter.h"

namespace media::filters {

// PLUMTREE_WHOLE_PICTURES=1 turns off every shortcut that leaves part of a
// picture's work undone because the consumer cannot tell (pictures it drops
// not decoded or converted, pixels it does not read not converted), so
// that the output can be compared with that of the shortcuts.
bool WholePictures();

class CColourConverter : public CTransformFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* prop) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StartStreaming() override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  // A picture the filter downstream would drop is not converted.
  HRESULT Receive(IMediaSample* in) override;
  // Times pass through unchanged and every sample reaches the filter
  // downstream or its gate, so its grid holds here too.
  HRESULT SampleGrid(REFERENCE_TIME* step) override;
  const AMOVIESETUP_FILTER* GetSetupData() override;

 private:
  explicit CColourConverter(IUnknown* pUnk);
  av::VideoConverter converter_;
  bool useKnown_ = false;  // the filter downstream said which pixels it reads
  bool whole_ = false;     // every picture converted whole (for comparisons)
};

class CSoundConverter : public CTransformFilter {
 public:
  static CUnknown* CreatePcm(IUnknown* pUnk, HRESULT* phr);
  static CUnknown* CreateAcmWrapper(IUnknown* pUnk, HRESULT* phr);

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* prop) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StartStreaming() override;
  // Output of any length: converted sound goes out in as many samples as
  // it needs, stamped from the input's times.
  HRESULT Receive(IMediaSample* in) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  const AMOVIESETUP_FILTER* GetSetupData() override;

 private:
  CSoundConverter(IUnknown* pUnk, REFCLSID clsid, const AMOVIESETUP_FILTER* setup);
  HRESULT DeliverConverted(REFERENCE_TIME start, bool discontinuity);

  const AMOVIESETUP_FILTER* setup_;
  av::AudioConverter converter_;
  std::vector<uint8_t> out_;
  REFERENCE_TIME next_ = 0;  // time of the next converted sample frame
  bool timed_ = false;
};

extern const AMOVIESETUP_FILTER kColourConverterSetup;
extern const AMOVIESETUP_FILTER kPcmSetup;
extern const AMOVIESETUP_FILTER kAcmWrapperSetup;

}  // namespace media::filters
