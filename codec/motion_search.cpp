#include "codec/motion_search.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvf {

MotionSearch::MotionSearch(CpuLevel level)
    : kernels_(&MotionKernelsAt(level)),
      entries_(new MotionEntry[kMacroblocks * kBlocksPerMacroblock]),
      entriesReady_(new bool[kMacroblocks]),
      work_(new MotionWork) {
  ClearCaches();
}

MotionSearch::~MotionSearch() = default;

void MotionSearch::ClearCaches() {
  planesReady_ = false;
  statsMacroblock_ = -1;
  std::fill_n(entriesReady_.get(), kMacroblocks, false);
}

namespace {
// A macroblock's entries, in 16-byte stores (a call to memset costs
// more than the stores).
template <int bytes>
void ClearBytes(void* to) {
  uint8_t* const p = static_cast<uint8_t*>(to);
#if defined(__SSE2__)
  __m128i zero = _mm_setzero_si128();
  asm("" : "+x"(zero));  // kept from being turned back into a memset call
  for (int i = 0; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
  if (bytes % 16) std::memset(p + bytes / 16 * 16, 0, bytes % 16);
#else
  std::memset(p, 0, bytes);
#endif
}
}  // namespace

void MotionSearch::ClearEntries(int m) {
  ClearBytes<sizeof(MotionEntry) * kBlocksPerMacroblock>(entries_.get() + m * kBlocksPerMacroblock);
  entriesReady_[m] = true;
}

// The reference is prepared once per frame, when first needed; a
// macroblock's statistics whenever the searches move to it.
MotionEntry MotionSearch::Search(const uint8_t* cur, const uint8_t* ref, int m, int shape, int index) {
  MotionWork& w = *work_;
  w.cur = cur;
  w.ref = ref;
  w.macroblock = m;
  if (statsMacroblock_ != m) {
    if (!planesReady_) {
      kernels_->preparePlanes(w);
      planesReady_ = true;
    }
    w.mbPixel = 8 * (m % kMacroblockColumns) + 8 * kFrameWidth * (m / kMacroblockColumns);
    kernels_->prepareMacroblock(w);
    statsMacroblock_ = m;
    w.quadrantsReady = 0;
  }
  return kernels_->searchBlock(w, shape, index);
}

}  // namespace qvf
