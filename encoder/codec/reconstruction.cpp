#include "encoder/codec/reconstruction.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvf {
namespace {

inline void ExpandRowPortable(const uint16_t* in, uint8_t* out) {
  for (int x = 0; x < kFrameWidth; ++x, out += 3) {
    const uint16_t v = in[x];
    out[0] = uint8_t(((v >> 10) & 31) << 3);
    out[1] = uint8_t(((v >> 5) & 31) << 3);
    out[2] = uint8_t((v & 31) << 3);
  }
}

#if defined(__SSE2__)
// Eight pixels to 24 bytes; writes no byte outside them.
inline void Expand8(const uint16_t* in, uint8_t* o) {
  const __m128i mask = _mm_set1_epi16(0xF8);
  {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_and_si128(_mm_srli_epi16(v, 7), mask);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 2), mask);
    const __m128i r = _mm_and_si128(_mm_slli_epi16(v, 3), mask);
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    // One pixel per 32-bit lane: blue, green, red, zero.
    __m128i lo = _mm_unpacklo_epi16(bg, r), hi = _mm_unpackhi_epi16(bg, r);
    // Four bytes per store, each overwriting the spare byte of the one
    // before; the row's last pixel is stored with three.
    for (int k = 0; k < 4; ++k, lo = _mm_srli_si128(lo, 4)) {
      const uint32_t w = uint32_t(_mm_cvtsi128_si32(lo));
      std::memcpy(o + 3 * k, &w, 4);
    }
    for (int k = 4; k < 7; ++k, hi = _mm_srli_si128(hi, 4)) {
      const uint32_t w = uint32_t(_mm_cvtsi128_si32(hi));
      std::memcpy(o + 3 * k, &w, 4);
    }
    const uint32_t w = uint32_t(_mm_cvtsi128_si32(hi));
    std::memcpy(o + 21, &w, 3);
  }
}
#endif

inline void ExpandRow(const uint16_t* in, uint8_t* out) {
#if defined(__SSE2__)
  for (int x = 0; x < kFrameWidth; x += 8) Expand8(in + x, out + 3 * x);
#else
  ExpandRowPortable(in, out);
#endif
}

// Only the macroblocks marked in `changed`.
void ExpandChanged(const DecodedPicture& picture, const uint8_t* changed, ReferenceFrame& out) {
  for (int m = 0; m < kMacroblocks; ++m) {
    if (!changed[m]) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    for (int r = y; r < y + 8; ++r) {
      const uint16_t* in = picture.data() + r * kFrameWidth + x;
      uint8_t* o = out.data() + r * kRowBytes24 + 3 * x;
#if defined(__SSE2__)
      Expand8(in, o);
#else
      for (int k = 0; k < 8; ++k) {
        const uint16_t v = in[k];
        o[3 * k] = uint8_t(((v >> 10) & 31) << 3);
        o[3 * k + 1] = uint8_t(((v >> 5) & 31) << 3);
        o[3 * k + 2] = uint8_t((v & 31) << 3);
      }
#endif
    }
  }
}

}  // namespace

void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out) {
  for (int r = 0; r < kFrameHeight; ++r)
    ExpandRow(picture.data() + r * kFrameWidth, out.data() + r * kRowBytes24);
}

void ExpandToReferencePortable(const DecodedPicture& picture, ReferenceFrame& out) {
  for (int r = 0; r < kFrameHeight; ++r)
    ExpandRowPortable(picture.data() + r * kFrameWidth, out.data() + r * kRowBytes24);
}

void ExpandToBottomUp(const DecodedPicture& picture, uint8_t* out) {
  for (int r = 0; r < kFrameHeight; ++r)
    ExpandRow(picture.data() + r * kFrameWidth, out + (kFrameHeight - 1 - r) * kRowBytes24);
}

void Reconstruction::Start() {
  decoded_->fill(0);
  reference_.fill(0);
}

DecodeStatus Reconstruction::AfterWrite(const uint8_t* payload, size_t length, uint32_t chunkCount,
                                        uint8_t* output) {
  if (chunkCount % kRefreshInterval == 0) {
    Start();
    return DecodeStatus::kOk;
  }
  const DecodeStatus status = DecodePayload(payload, length, *decoded_, *scratch_, changed_);
  if (status != DecodeStatus::kOk) return status;
  std::swap(decoded_, scratch_);
  if (output) ExpandToBottomUp(*decoded_, output);
  ExpandChanged(*decoded_, changed_, reference_);
  return status;
}

}  // namespace qvf
