/*
 * Translates between decoded stream descriptions (av::VideoFormat, av::AudioFormat) and the media
 * types pins exchange, in both directions. VideoMediaType builds a VIDEOINFOHEADER block with a
 * PictureFormatTail appended. VideoFormatOf reads such a block back, using the tail first and
 * falling back to the kKnown table for types from other filters. AudioMediaType and AudioFormatOf
 * do the same for WAVEFORMATEX blocks holding PCM or float sound.
 */
#include "media/filters/av_media_types.h"

#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/filters/av/picture_layout.h"
#include "media/filters/filter_guids.h"

namespace media::filters {

namespace {

// The IEEE float wave format tag, written and matched in wFormatTag beside WAVE_FORMAT_PCM.
constexpr WORD kWaveFormatIeeeFloat = 3;

// One pixel format with a standard subtype. Writing uses its subtype and biBitCount, and reading a
// type without a tail matches the subtype and bit count pair.
struct KnownPicture {
  AVPixelFormat format;
  const GUID* subtype;
  WORD bits;
};

// Searched in order in both directions. BGRA and BGR0 share RGB32, so reading an untailed RGB32
// type finds BGRA first, which VideoFormatOf then turns into BGR0.
const KnownPicture kKnown[] = {
    {AV_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24, 24}, {AV_PIX_FMT_BGRA, &MEDIASUBTYPE_RGB32, 32},
    {AV_PIX_FMT_BGR0, &MEDIASUBTYPE_RGB32, 32},  {AV_PIX_FMT_YUV420P, &MEDIASUBTYPE_I420, 12},
    {AV_PIX_FMT_NV12, &MEDIASUBTYPE_NV12, 12},   {AV_PIX_FMT_YUYV422, &MEDIASUBTYPE_YUY2, 16},
    {AV_PIX_FMT_UYVY422, &MEDIASUBTYPE_UYVY, 16},
};

}  // namespace

bool VideoMediaType(const av::VideoFormat& f, CMediaType* mt) {
  // Zero means the format and size have no layout. The upper bound keeps the size within a
  // positive LONG, which is what sample sizes, biSizeImage and allocator buffer sizes are cast to.
  size_t size = av::PictureBufferSize(f.pixelFormat, f.width, f.height);
  if (size == 0 || size > 0x7FFFFFFF) return false;
  // For a format not in kKnown, the defaults are a private subtype built from the pixel format
  // number and the bit depth libavutil reports. A kKnown entry overrides both.
  GUID subtype = DecodedPictureSubtype(static_cast<DWORD>(f.pixelFormat));
  WORD bits = static_cast<WORD>(av_get_bits_per_pixel(av_pix_fmt_desc_get(f.pixelFormat)));
  for (const auto& k : kKnown)
    if (k.format == f.pixelFormat) {
      subtype = *k.subtype;
      bits = k.bits;
    }
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&subtype);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetSampleSize(static_cast<ULONG>(size));
  mt->SetTemporalCompression(FALSE);
  // Leaves room for the tail right after the header. The tail is what lets VideoFormatOf recover
  // the exact pixel format, colour space and range.
  BYTE* block = mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + sizeof(PictureFormatTail));
  if (!block) return false;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  vih->rcSource = {0, 0, f.width, f.height};
  vih->rcTarget = {0, 0, f.width, f.height};
  vih->AvgTimePerFrame = f.frameTime;
  // Bits per second are picture bytes × 8 × pictures per second. For example, a 1,000-byte picture
  // with frameTime a tenth of kUnitsPerSecond gives 80,000. Results past 32 bits are clamped, and
  // without a frame time dwBitRate is not set here.
  if (f.frameTime > 0)
    vih->dwBitRate = static_cast<DWORD>(std::min<int64_t>(0xFFFFFFFF, static_cast<int64_t>(size) * 8 * av::kUnitsPerSecond / f.frameTime));
  auto& bi = vih->bmiHeader;
  bi.biSize = sizeof(BITMAPINFOHEADER);
  bi.biWidth = f.width;
  bi.biHeight = f.height;
  bi.biPlanes = 1;
  bi.biBitCount = bits;
  // DIB formats use BI_RGB. Every other format puts the subtype's Data1 in biCompression.
  bi.biCompression = av::IsDibFormat(f.pixelFormat) ? BI_RGB : subtype.Data1;
  bi.biSizeImage = static_cast<DWORD>(size);
  PictureFormatTail tail{{'P', 'T', 'A', 'V'}, f.pixelFormat, f.colorSpace, f.colorRange};
  std::memcpy(block + sizeof(VIDEOINFOHEADER), &tail, sizeof tail);
  return true;
}

void Rgb24MediaType(int width, int height, REFERENCE_TIME frameTime, CMediaType* mt) {
  av::VideoFormat f;
  f.width = width;
  f.height = height;
  f.pixelFormat = AV_PIX_FMT_BGR24;
  f.frameTime = frameTime;
  VideoMediaType(f, mt);
  // Plain VIDEOINFOHEADER: what every RGB consumer expects.
  mt->ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));
}

// Accepts only a video type with a block at least as large as a VIDEOINFOHEADER. The header is
// copied out rather than cast, so pbFormat needs no alignment.
std::optional<av::VideoFormat> VideoFormatOf(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
      mt.cbFormat < sizeof(VIDEOINFOHEADER))
    return std::nullopt;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt.pbFormat, sizeof vih);
  av::VideoFormat f;
  f.width = vih.bmiHeader.biWidth;
  f.height = vih.bmiHeader.biHeight;
  f.frameTime = vih.AvgTimePerFrame;
  PictureFormatTail tail{};
  // The tail is used only when the block is long enough to hold it and it starts with the PTAV
  // magic. Otherwise the pixel format comes from the subtype.
  if (mt.cbFormat >= sizeof(VIDEOINFOHEADER) + sizeof tail) {
    std::memcpy(&tail, mt.pbFormat + sizeof(VIDEOINFOHEADER), sizeof tail);
    if (std::memcmp(tail.magic, "PTAV", 4) != 0) tail.pixelFormat = AV_PIX_FMT_NONE;
  } else {
    tail.pixelFormat = AV_PIX_FMT_NONE;
  }
  if (tail.pixelFormat != AV_PIX_FMT_NONE) {
    f.pixelFormat = static_cast<AVPixelFormat>(tail.pixelFormat);
    f.colorSpace = static_cast<AVColorSpace>(tail.colorSpace);
    f.colorRange = static_cast<AVColorRange>(tail.colorRange);
  } else {
    // Both subtype and biBitCount must match. An RGB32 subtype with 24 bits finds nothing, and the
    // type is refused below.
    for (const auto& k : kKnown)
      if (mt.subtype == *k.subtype && vih.bmiHeader.biBitCount == k.bits) {
        f.pixelFormat = k.format;
        break;
      }
    // RGB32 from another filter: the fourth byte means nothing.
    if (f.pixelFormat == AV_PIX_FMT_BGRA) f.pixelFormat = AV_PIX_FMT_BGR0;
  }
  // Only DIBs may be bottom-up; a negative height is a top-down DIB, which
  // our sample layout does not describe.
  if (f.pixelFormat == AV_PIX_FMT_NONE || f.width <= 0 || f.height <= 0) return std::nullopt;
  // Refuses a size with no layout, as VideoMediaType would.
  if (av::PictureBufferSize(f.pixelFormat, f.width, f.height) == 0) return std::nullopt;
  return f;
}

bool AudioMediaType(const av::AudioFormat& f, CMediaType* mt) {
  // The size of one sample of one channel: 1, 2 or 4 bytes for the four accepted formats.
  int bytes = av_get_bytes_per_sample(f.sampleFormat);
  bool isFloat = f.sampleFormat == AV_SAMPLE_FMT_FLT;
  bool ok = f.sampleFormat == AV_SAMPLE_FMT_U8 || f.sampleFormat == AV_SAMPLE_FMT_S16 ||
            f.sampleFormat == AV_SAMPLE_FMT_S32 || isFloat;
  // Planar and other sample formats are refused, as are more than 8 channels and a rate that is
  // not positive.
  if (!ok || f.channels < 1 || f.channels > 8 || f.sampleRate <= 0) return false;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(isFloat ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(static_cast<ULONG>(bytes * f.channels));
  WAVEFORMATEX wf{};
  wf.wFormatTag = isFloat ? kWaveFormatIeeeFloat : WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(f.channels);
  wf.nSamplesPerSec = static_cast<DWORD>(f.sampleRate);
  wf.nBlockAlign = static_cast<WORD>(bytes * f.channels);
  // For example, stereo 16-bit at 44100 Hz gives nBlockAlign 4 and nAvgBytesPerSec 176400.
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  wf.wBitsPerSample = static_cast<WORD>(bytes * 8);
  return mt->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
}

std::optional<av::AudioFormat> AudioFormatOf(const AM_MEDIA_TYPE& mt) {
  // A block two bytes short of WAVEFORMATEX is accepted; that is the form without cbSize, and the
  // copy below leaves the missing field zero.
  if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
      mt.cbFormat < sizeof(WAVEFORMATEX) - 2)
    return std::nullopt;
  WAVEFORMATEX wf{};
  std::memcpy(&wf, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof wf));
  av::AudioFormat f;
  f.channels = wf.nChannels;
  f.sampleRate = static_cast<int>(wf.nSamplesPerSec);
  // Only these four tag and depth pairs map to a sample format; 24-bit PCM, for instance, is
  // refused.
  if (wf.wFormatTag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 8) f.sampleFormat = AV_SAMPLE_FMT_U8;
  else if (wf.wFormatTag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 16) f.sampleFormat = AV_SAMPLE_FMT_S16;
  else if (wf.wFormatTag == WAVE_FORMAT_PCM && wf.wBitsPerSample == 32) f.sampleFormat = AV_SAMPLE_FMT_S32;
  else if (wf.wFormatTag == kWaveFormatIeeeFloat && wf.wBitsPerSample == 32) f.sampleFormat = AV_SAMPLE_FMT_FLT;
  else return std::nullopt;
  // The rate must lie between 1000 and 384000 Hz. nBlockAlign must equal the frame size implied by
  // channels and depth, so padded layouts are refused.
  if (f.channels < 1 || f.channels > 8 || f.sampleRate < 1000 || f.sampleRate > 384000 ||
      wf.nBlockAlign != f.BytesPerFrame())
    return std::nullopt;
  return f;
}

}  // namespace media::filters
