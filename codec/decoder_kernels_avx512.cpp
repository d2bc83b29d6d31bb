// The decoder's block moves with AVX-512 masks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bit_packing.h"
#include "codec/block_shape.h"
#include "codec/block_tree.h"
#include "codec/decoder_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// Built for the baseline like every file: the target, set after the headers,
// gives this file's functions their instruction set without compiling any
// other file's inline function with it (the linker could keep that copy
// for every caller). The block decoder comes after it on purpose.
QVF_VECTOR_BEGIN("avx512f,avx512bw,avx512vl")

#include "codec/block_decoder.h"

namespace qvf {
namespace {

// Block copies and fills by masks: the width and (up to four) the height
// need no branch; rows past the block neither load nor store.
void CopyMasked(uint16_t* o, const uint16_t* s, int w, int h) {
  const __mmask8 k = __mmask8((1u << w) - 1);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const __mmask8 row = r < h ? k : 0;
    _mm_mask_storeu_epi16(o + r * kFrameWidth, row, _mm_maskz_loadu_epi16(row, s + r * kFrameWidth));
  }
  if (h == 8) {
#pragma GCC unroll 4
    for (int r = 4; r < 8; ++r)
      _mm_mask_storeu_epi16(o + r * kFrameWidth, k, _mm_maskz_loadu_epi16(k, s + r * kFrameWidth));
  }
}

void FillMasked(uint16_t* o, int w, int h, uint16_t c) {
  const __mmask8 k = __mmask8((1u << w) - 1);
  const __m128i v = _mm_set1_epi16(short(c));
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) _mm_mask_storeu_epi16(o + r * kFrameWidth, r < h ? k : 0, v);
  if (h == 8) {
#pragma GCC unroll 4
    for (int r = 4; r < 8; ++r) _mm_mask_storeu_epi16(o + r * kFrameWidth, k, v);
  }
}

struct MaskedMoves {
  static constexpr bool kOwn = true;
  static void Copy(uint16_t* o, const uint16_t* s, int w, int h) { CopyMasked(o, s, w, h); }
  static void Fill(uint16_t* o, int w, int h, uint16_t c) { FillMasked(o, w, h, c); }
};

DecodeStatus DecodeBlocksAvx512(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                                DecodedPicture& out, uint8_t* changed) {
  return BlockDecoder<MaskedMoves>(payload, length, reference, out, changed).Run();
}

}  // namespace

void AddDecoderKernelsAvx512(DecoderKernels& k) { k.decodeBlocks = DecodeBlocksAvx512; }

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddDecoderKernelsAvx512(DecoderKernels&) {}
}  // namespace qvf
#endif
