/*
 * Two transform filters on CTransformFilter, with their registration data. The colour converter
 * reads the input picture type with VideoFormatOf, offers one RGB24 output of the same size and
 * configures its av::VideoConverter when streaming starts. It then converts each sample from
 * packed bytes or from a decoded frame attached to the sample, and can skip pictures downstream
 * will drop and leave unread pixels unconverted. The sound converter, registered under two class
 * IDs, converts PCM in Receive into out_ and splits the result over as many output samples as
 * needed, stamping them from a running next_. WholePictures switches the colour shortcuts off.
 */
#include "media/filters/converters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/filters/av/picture_layout.h"
#include "media/filters/av_media_types.h"
#include "media/filters/filter_guids.h"

namespace media::filters {

// Any non-empty value other than exactly "0" counts as set, so "00" or "false" turn whole mode on
// too.
bool WholePictures() {
  const char* v = std::getenv("PLUMTREE_WHOLE_PICTURES");
  return v && *v && std::strcmp(v, "0") != 0;
}

namespace {

// The input pin registers any video subtype. The output pin registers only RGB24, matching
// GetMediaType.
const AMOVIESETUP_MEDIATYPE kAnyVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kRgb24[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kColourPins[] = {
    {"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kAnyVideo},
    {"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kRgb24},
};
// Both sound filters register the same PCM and float types on each pin.
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const AMOVIESETUP_PIN kSoundPins[] = {
    {"XForm In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kPcmTypes},
    {"XForm Out", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 2, kPcmTypes},
};

}  // namespace

const AMOVIESETUP_FILTER kColourConverterSetup = {&CLSID_ColourSpaceConverter, "Color Space Converter",
                                                   MERIT_UNLIKELY, 2, kColourPins};
const AMOVIESETUP_FILTER kPcmSetup = {&CLSID_PcmConverter, "PCM", MERIT_UNLIKELY, 2, kSoundPins};
const AMOVIESETUP_FILTER kAcmWrapperSetup = {&CLSID_AcmWrapper, "ACM Wrapper", MERIT_NORMAL, 2, kSoundPins};

// ---- colour ----

CUnknown* CColourConverter::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
  // Reports E_OUTOFMEMORY when allocation fails; phr may be null.
  auto* f = new (std::nothrow) CColourConverter(pUnk);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CColourConverter::CColourConverter(IUnknown* pUnk)
    : CTransformFilter("Color Space Converter", pUnk, CLSID_ColourSpaceConverter) {}

const AMOVIESETUP_FILTER* CColourConverter::GetSetupData() { return &kColourConverterSetup; }

// A throwaway converter tests whether this exact input can be converted. A type that VideoFormatOf
// parses but the converter cannot handle is therefore refused at connection.
HRESULT CColourConverter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  auto f = VideoFormatOf(*mtIn);
  if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
  av::VideoConverter probe;
  return probe.Configure(*f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CColourConverter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  auto in = VideoFormatOf(*mtIn);
  auto out = VideoFormatOf(*mtOut);
  if (!in || !out) return VFW_E_TYPE_NOT_ACCEPTED;
  // Only a same-sized BGR24 output is accepted, whatever type the downstream pin proposes.
  if (out->pixelFormat != AV_PIX_FMT_BGR24 || out->width != in->width || out->height != in->height)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Offers one output type, RGB24, sized and timed from the connected input; the input must be
// connected first.
HRESULT CColourConverter::GetMediaType(int position, CMediaType* mt) {
  if (!InputPin()->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  auto in = VideoFormatOf(InputPin()->CurrentMediaType());
  if (!in) return E_UNEXPECTED;
  Rgb24MediaType(in->width, in->height, in->frameTime, mt);
  return S_OK;
}

HRESULT CColourConverter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* prop) {
  if (!alloc || !prop) return E_POINTER;
  auto in = VideoFormatOf(InputPin()->CurrentMediaType());
  if (!in) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES want = *prop, actual{};
  // At least two buffers, each able to hold one full BGR24 picture.
  want.cBuffers = std::max<LONG>(want.cBuffers, 2);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, static_cast<LONG>(av::PictureBufferSize(AV_PIX_FMT_BGR24, in->width, in->height)));
  want.cbAlign = std::max<LONG>(want.cbAlign, 1);
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may settle for less than was asked. A buffer too small for one picture fails the
  // connection.
  return actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

HRESULT CColourConverter::StartStreaming() {
  auto in = VideoFormatOf(InputPin()->CurrentMediaType());
  // The converter is configured per run from the current input type. useKnown_ is cleared so that
  // downstream is asked about its pixel use again.
  if (!in || !converter_.Configure(*in)) return VFW_E_TYPE_NOT_ACCEPTED;
  useKnown_ = false;
  whole_ = WholePictures();
  return S_OK;
}

HRESULT CColourConverter::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  // Asked on each sample until downstream answers S_OK, then not again this run. In whole mode it
  // is never asked, so every pixel is converted.
  if (!useKnown_ && !whole_) {
    // Asked once the filter downstream streams, which it does before the
    // first sample reaches it.
    IPin* next = OutputPin()->GetConnected();
    IPictureUse* use = nullptr;
    if (next && SUCCEEDED(next->QueryInterface(IID_IPictureUse, reinterpret_cast<void**>(&use))) && use) {
      std::vector<int> rows, columns;
      // The rows and columns downstream reads in a picture of the source size. They go to the
      // converter so that pixels nobody reads need not be converted.
      if (use->GetPictureUse(converter_.Source().width, converter_.Source().height, &rows, &columns) == S_OK) {
        converter_.SetPictureUse(std::move(rows), std::move(columns));
        useKnown_ = true;
      }
      use->Release();
    }
  }
  BYTE *src = nullptr, *dst = nullptr;
  if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst))) return E_UNEXPECTED;
  // The length written into the output sample once conversion succeeds.
  size_t need = converter_.OutputSize();
  // The file source hands its decoded frames along instead of packed bytes.
  std::shared_ptr<void> frame;
  ISampleAttachment* attach = nullptr;
  // When present, the attachment holds an AVFrame owned by the shared_ptr, which frees the frame
  // with the last reference.
  if (SUCCEEDED(in->QueryInterface(IID_ISampleAttachment, reinterpret_cast<void**>(&attach))) && attach) {
    attach->GetAttachment(&frame);
    attach->Release();
  }
  if (frame) {
    // Both paths are given the output capacity. A failed conversion returns S_FALSE, which drops
    // this sample without ending the stream.
    if (!converter_.Convert(static_cast<const AVFrame*>(frame.get()), dst, static_cast<size_t>(out->GetSize())))
      return S_FALSE;
  } else if (!converter_.Convert(src, static_cast<size_t>(in->GetActualDataLength()), dst,
                                 static_cast<size_t>(out->GetSize()))) {
    // A short picture (a damaged upstream) is dropped, not read past its end.
    return S_FALSE;
  }
  out->SetActualDataLength(static_cast<LONG>(need));
  return S_OK;
}

// Before any work, a timed sample that downstream will skip (SkipDownstream returns S_OK) is
// swallowed with S_OK and never converted or delivered. Whole mode and a stream error take the
// normal path.
HRESULT CColourConverter::Receive(IMediaSample* in) {
  REFERENCE_TIME start = 0, stop = 0;
  if (in && !whole_ && !m_bStreamError && in->GetTime(&start, &stop) == S_OK &&
      OutputPin()->SkipDownstream(start, stop) == S_OK)
    return S_OK;
  return CTransformFilter::Receive(in);
}

// In whole mode S_FALSE reports no grid, so upstream does not thin its pictures to one.
HRESULT CColourConverter::SampleGrid(REFERENCE_TIME* step) {
  if (whole_) return S_FALSE;
  return OutputPin()->GridDownstream(step);
}

// ---- sound ----

CUnknown* CSoundConverter::CreatePcm(IUnknown* pUnk, HRESULT* phr) {
  // Same class as CreateAcmWrapper; only the class ID and setup data differ, and the filter name
  // comes from the setup.
  auto* f = new (std::nothrow) CSoundConverter(pUnk, CLSID_PcmConverter, &kPcmSetup);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CUnknown* CSoundConverter::CreateAcmWrapper(IUnknown* pUnk, HRESULT* phr) {
  auto* f = new (std::nothrow) CSoundConverter(pUnk, CLSID_AcmWrapper, &kAcmWrapperSetup);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CSoundConverter::CSoundConverter(IUnknown* pUnk, REFCLSID clsid, const AMOVIESETUP_FILTER* setup)
    : CTransformFilter(setup->strName, pUnk, clsid), setup_(setup) {}

const AMOVIESETUP_FILTER* CSoundConverter::GetSetupData() { return setup_; }

HRESULT CSoundConverter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  auto f = AudioFormatOf(*mtIn);
  // Both the parse and the converter's own support check must pass.
  return f && av::AudioConverter::IsSupported(*f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSoundConverter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  auto in = AudioFormatOf(*mtIn);
  auto out = AudioFormatOf(*mtOut);
  // Input and output are checked independently, so any supported pair is accepted; whether that
  // pair converts is left to Configure in StartStreaming.
  return in && out && av::AudioConverter::IsSupported(*in) && av::AudioConverter::IsSupported(*out)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSoundConverter::GetMediaType(int position, CMediaType* mt) {
  if (!InputPin()->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  if (!mt) return E_POINTER;
  auto in = AudioFormatOf(InputPin()->CurrentMediaType());
  if (!in) return E_UNEXPECTED;
  // 16-bit at the input's rate first (at most stereo), then common forms;
  // a downstream pin's own preferences are tried before these.
  const av::AudioFormat offers[] = {
      {in->sampleRate, std::min(in->channels, 2), AV_SAMPLE_FMT_S16},
      {44100, 2, AV_SAMPLE_FMT_S16},
      {44100, 1, AV_SAMPLE_FMT_S16},
      *in,
  };
  // Four offers at positions 0 to 3. The input's own form comes last, so it is always among them.
  if (position >= static_cast<int>(std::size(offers))) return VFW_S_NO_MORE_ITEMS;
  return AudioMediaType(offers[position], mt) ? S_OK : E_UNEXPECTED;
}

HRESULT CSoundConverter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* prop) {
  if (!alloc || !prop) return E_POINTER;
  // Sized from the output type, since out_ is split over output samples.
  auto out = AudioFormatOf(OutputPin()->CurrentMediaType());
  if (!out) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES want = *prop, actual{};
  want.cBuffers = std::max<LONG>(want.cBuffers, 8);
  // Asks for 100 ms of output and at least eight buffers. For example, 48000 Hz stereo 16-bit at 4
  // bytes a frame gives 4800 × 4 = 19200 bytes.
  want.cbBuffer = std::max<LONG>(want.cbBuffer, out->sampleRate / 10 * out->BytesPerFrame());  // 100 ms
  want.cbAlign = std::max<LONG>(want.cbAlign, 1);
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // Smaller buffers are accepted as long as one frame fits, because DeliverConverted uses as many
  // samples as it needs.
  return actual.cbBuffer >= out->BytesPerFrame() ? S_OK : E_FAIL;
}

HRESULT CSoundConverter::StartStreaming() {
  auto in = AudioFormatOf(InputPin()->CurrentMediaType());
  auto out = AudioFormatOf(OutputPin()->CurrentMediaType());
  if (!in || !out || !converter_.Configure(*in, *out)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Converted bytes and timing left from a previous run are dropped.
  out_.clear();
  timed_ = false;
  return S_OK;
}

HRESULT CSoundConverter::DeliverConverted(REFERENCE_TIME start, bool discontinuity) {
  const av::AudioFormat& f = converter_.Out();
  // Only whole frames go out, and bytes short of a frame are discarded by the clear at the end.
  size_t bpf = static_cast<size_t>(f.BytesPerFrame());
  size_t done = 0;
  HRESULT hr = S_OK;
  while (done + bpf <= out_.size()) {
    IMediaSample* sample = nullptr;
    hr = OutputPin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) break;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The frames still left, limited to what fits in this sample. For example, 10000 bytes at 4 a
    // frame and an 8192-byte sample give 2048 frames here, then 452 in the next sample.
    size_t n = std::min((out_.size() - done) / bpf, static_cast<size_t>(sample->GetSize()) / bpf);
    std::memcpy(data, out_.data() + done, n * bpf);
    sample->SetActualDataLength(static_cast<LONG>(n * bpf));
    if (timed_) {
      // A sample's stop is its start plus n frames at the output rate, and the next sample starts
      // there; 4410 frames at 44100 Hz span a tenth of a second. Without timed_, no times are set.
      REFERENCE_TIME s = start, e = start + av_rescale(static_cast<int64_t>(n), av::kUnitsPerSecond, f.sampleRate);
      sample->SetTime(&s, &e);
      start = e;
    }
    sample->SetSyncPoint(TRUE);
    // Only the first sample of a batch carries the input's discontinuity.
    sample->SetDiscontinuity(discontinuity && done == 0);
    hr = OutputPin()->Deliver(sample);
    sample->Release();
    done += n * bpf;
    // S_FALSE or an error from downstream ends the batch, and the rest of out_ is dropped.
    if (hr != S_OK) break;
  }
  out_.clear();
  // next_ is left just after the last sample delivered, so the following input continues the
  // timeline without a gap.
  next_ = start;
  return hr;
}

// Does the conversion itself rather than going through Transform, because one input sample may
// yield any number of output samples.
HRESULT CSoundConverter::Receive(IMediaSample* in) {
  if (m_bStreamError) return VFW_E_RUNTIME_ERROR;
  BYTE* data = nullptr;
  if (FAILED(in->GetPointer(&data))) return E_UNEXPECTED;
  int bpf = converter_.In().BytesPerFrame();
  // A trailing partial frame in the input is ignored.
  int frames = in->GetActualDataLength() / bpf;
  bool discontinuity = in->IsDiscontinuity() == S_OK;
  if (discontinuity) converter_.Reset();  // nothing held over a seek
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT t = in->GetTime(&start, &stop);
  // Output times follow the input's only at a discontinuity or at the first timed sample. After
  // that next_ runs on from the converted frame counts.
  if (SUCCEEDED(t) && (discontinuity || !timed_)) next_ = start;
  timed_ = timed_ || SUCCEEDED(t);
  // A negative result marks a stream error and reports the abort to the graph, and later Receive
  // calls fail at once.
  if (converter_.Convert(data, frames, out_) < 0) {
    m_bStreamError = true;
    InputPin()->SetRunTimeError();
    NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    return E_FAIL;
  }
  return DeliverConverted(next_, discontinuity);
}

HRESULT CSoundConverter::EndOfStream() {
  // The input pin holds the receive lock here.
  if (converter_.Flush(out_) > 0) DeliverConverted(next_, false);
  return CTransformFilter::EndOfStream();
}

HRESULT CSoundConverter::EndFlush() {
  // A flush drops buffered output and converter state, so nothing from before a seek is delivered
  // after it.
  out_.clear();
  converter_.Reset();
  return CTransformFilter::EndFlush();
}

}  // namespace media::filters
