// The block tests' byte counts with SSE2: a block row in one or two vectors.
#include <cstring>

#include "codec/block_test_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace qvf {
namespace {

// 1 for each byte of v outside [lo, hi], else 0.
inline __m128i OutsideFlags(__m128i v, __m128i lo, __m128i hi) {
  return _mm_min_epu8(_mm_or_si128(_mm_subs_epu8(lo, v), _mm_subs_epu8(v, hi)), _mm_set1_epi8(1));
}

// Sum of the bytes; counts by byte sums rather than a bit count, which
// without a popcnt instruction in the baseline is a library call.
inline int SumBytes(__m128i x) {
  const __m128i s = _mm_sad_epu8(x, _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
}

// The first n (0..16) bytes set: loaded from kFirstBytes + 16 - n.
alignas(16) constexpr uint8_t kFirstBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int CountOutsideSse2(const uint8_t* p, int w3, const uint8_t* lo, const uint8_t* hi) {
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  uint64_t head = 0;
  switch (w3) {
    case 24: {
      // The tail's upper bytes are zero in value and bounds, so never outside.
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      return SumBytes(_mm_add_epi8(
          OutsideFlags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), l, h),
          OutsideFlags(tail, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + 16)),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + 16)))));
    }
    case 12: {
      uint32_t last;
      std::memcpy(&last, p + 8, 4);
      const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(last)));
      return SumBytes(_mm_and_si128(OutsideFlags(v, l, h),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + 4))));
    }
    default:
      std::memcpy(&head, p, size_t(w3));
      return SumBytes(_mm_and_si128(OutsideFlags(_mm_cvtsi64_si128(int64_t(head)), l, h),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + 16 - w3))));
  }
}

}  // namespace

void AddBlockTestKernelsSse2(BlockTestKernels& k) { k.countOutside = CountOutsideSse2; }

}  // namespace qvf
#else
namespace qvf {
void AddBlockTestKernelsSse2(BlockTestKernels&) {}
}  // namespace qvf
#endif
