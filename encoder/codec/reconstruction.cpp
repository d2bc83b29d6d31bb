/*
 * Keeps a 15-bit picture and its 24-bit expansion in step as chunks arrive, and can write the
 * expansion out bottom-up. Each 15-bit pixel becomes three bytes: each of its 5-bit fields is
 * shifted left by three. The expansion runs through a portable loop, SSSE3 or AVX2 byte shuffles,
 * or AVX-512 masked stores, depending on CPU level. Reconstruction updates both pictures in one of
 * two ways. From coded leaves, it fills each block of a macroblock in place with one colour or two
 * raw pixels. From a decoded payload, it re-expands only the changed macroblocks. On each
 * kRefreshInterval-th chunk it instead zeroes both pictures through Start.
 */
#include "encoder/codec/reconstruction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "encoder/codec/block_tree.h"

#if defined(QVF_X86)
#include <immintrin.h>
#endif

namespace qvf {
namespace {

// Byte 0 takes bits 10–14, byte 1 bits 5–9 and byte 2 bits 0–4, each shifted left by three so 31
// becomes 248. For example, 0x7FFF gives 248, 248, 248. This loop works for any pixel count.
inline void ExpandRowPortable(const uint16_t* in, uint8_t* out, int pixels = kFrameWidth) {
  for (int x = 0; x < pixels; ++x, out += 3) {
    const uint16_t v = in[x];
    out[0] = uint8_t(((v >> 10) & 31) << 3);
    out[1] = uint8_t(((v >> 5) & 31) << 3);
    out[2] = uint8_t((v & 31) << 3);
  }
}

#if defined(QVF_X86)
// Eight pixels to 24 bytes with two byte shuffles per half.
QVF_TARGET_SSSE3 inline void Expand8Ssse3(const uint16_t* in, uint8_t* o) {
  // 0xF8 keeps only the five field bits once each shift has moved them to bits 3–7 of the 16-bit
  // lane.
  const __m128i mask = _mm_set1_epi16(0xF8);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Shifting right by 7 moves bits 10–14 to bits 3–7, the same value as ((v >> 10) & 31) << 3 in
  // the portable code. The next two lines do the same for bits 5–9 and 0–4.
  const __m128i b = _mm_and_si128(_mm_srli_epi16(v, 7), mask);
  const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 2), mask);
  const __m128i r = _mm_and_si128(_mm_slli_epi16(v, 3), mask);
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // b0 g0 b1 g1 ...
  const __m128i rr = _mm_packus_epi16(r, r);                  // r0 .. r7 twice
  // The first 16 output bytes are b g r for pixels 0–4, then b5. A -1 index zeroes its byte, so
  // the two shuffles can be ORed together.
  const __m128i lo = _mm_or_si128(
      _mm_shuffle_epi8(bg, _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10)),
      _mm_shuffle_epi8(rr, _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  // The remaining eight bytes are g5 r5 b6 g6 r6 b7 g7 r7. The upper half of hi is zero and is
  // never stored.
  const __m128i hi = _mm_or_si128(
      _mm_shuffle_epi8(bg, _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_shuffle_epi8(rr, _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
  // Only the low 8 bytes of hi are written, so exactly 24 bytes land at o.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), hi);
}

// Steps eight pixels at a time, so pixels must be a multiple of 8. Each call reads 16 input bytes.
QVF_TARGET_SSSE3 void ExpandRowsSsse3(const uint16_t* in, int inStride, uint8_t* out,
                                                     int outStride, int rows, int pixels) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < pixels; x += 8) Expand8Ssse3(in + y * inStride + x, out + y * outStride + 3 * x);
}

// Two groups of eight pixels (from anywhere) at once, the same steps as
// Expand8Ssse3 in each 128-bit lane.
QVF_TARGET_AVX2 inline void Expand16Avx2(const uint16_t* a, const uint16_t* b, uint8_t* oa,
                                                        uint8_t* ob) {
  const __m256i mask = _mm256_set1_epi16(0xF8);
  // a fills the low 128-bit lane and b the high one. Every step below works per lane, so the two
  // groups never mix.
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  const __m256i bl = _mm256_and_si256(_mm256_srli_epi16(v, 7), mask);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi16(v, 2), mask);
  const __m256i r = _mm256_and_si256(_mm256_slli_epi16(v, 3), mask);
  const __m256i bg = _mm256_or_si256(bl, _mm256_slli_epi16(g, 8));
  const __m256i rr = _mm256_packus_epi16(r, r);
  // _mm256_shuffle_epi8 indexes only within its own 128-bit lane, which is why each index table is
  // the SSSE3 table written twice.
  const __m256i lo = _mm256_or_si256(
      _mm256_shuffle_epi8(bg, _mm256_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 0, 1, -1, 2, 3,
                                               -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10)),
      _mm256_shuffle_epi8(rr, _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0,
                                               -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m256i hi = _mm256_or_si256(
      _mm256_shuffle_epi8(bg, _mm256_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, -1,
                                               12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm256_shuffle_epi8(rr, _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1,
                                               -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  // Lane 0 goes to oa and lane 1 to ob, 24 bytes each.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(oa), _mm256_castsi256_si128(lo));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(oa + 16), _mm256_castsi256_si128(hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ob), _mm256_extracti128_si256(lo, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ob + 16), _mm256_extracti128_si256(hi, 1));
}

// `rows` rows of `pixels` (a multiple of 16) pixels each.
QVF_TARGET_AVX2 void ExpandRowsAvx2(const uint16_t* in, int inStride, uint8_t* out, int outStride,
                                                   int rows, int pixels) {
  for (int y = 0; y < rows; ++y) {
    const uint16_t* i = in + y * inStride;
    uint8_t* o = out + y * outStride;
    // Two adjacent groups of eight pixels: in the output, pixel x + 8 starts 24 bytes after pixel
    // x.
    for (int x = 0; x < pixels; x += 16) Expand16Avx2(i + x, i + x + 8, o + 3 * x, o + 3 * x + 24);
  }
}

// The macroblocks marked in `changed`, two rows at a time.
QVF_TARGET_AVX2 void ExpandChangedAvx2(const uint16_t* picture, const uint8_t* changed,
                                                      uint8_t* out) {
  for (int m = 0; m < kMacroblocks; ++m) {
    if (!changed[m]) continue;
    // Macroblocks are 8x8 and numbered row by row. For example, m = kMacroblockColumns + 2 gives x
    // = 16, y = 8.
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    const uint16_t* i = picture + y * kFrameWidth + x;
    uint8_t* o = out + y * kRowBytes24 + 3 * x;
    // Rows r and r + 1 go in the two lanes of one call, so four calls cover all eight rows of the
    // block.
    for (int r = 0; r < 8; r += 2)
      Expand16Avx2(i + r * kFrameWidth, i + (r + 1) * kFrameWidth, o + r * kRowBytes24, o + (r + 1) * kRowBytes24);
  }
}

#endif

// `rows` rows of `pixels` (a multiple of 16) pixels each.
void ExpandRows(const uint16_t* in, int inStride, uint8_t* out, int outStride, int rows, int pixels,
                CpuLevel simd) {
#if defined(QVF_X86)
  // kAvx512 also takes this branch. It steps 16 pixels at a time, so an 8-pixel width must not
  // reach it.
  if (simd >= CpuLevel::kAvx2) return ExpandRowsAvx2(in, inStride, out, outStride, rows, pixels);
  if (simd == CpuLevel::kSsse3) return ExpandRowsSsse3(in, inStride, out, outStride, rows, pixels);
#endif
  // Below SSSE3, or off x86, this loop handles any width.
  for (int y = 0; y < rows; ++y) ExpandRowPortable(in + y * inStride, out + y * outStride, pixels);
}

}  // namespace

void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out, CpuLevel simd) {
  // The requested level passes through UsableCpuLevel before dispatch. The whole frame is one
  // call, with the picture and expansion strides as row widths.
  ExpandRows(picture.data(), kFrameWidth, out.data(), kRowBytes24, kFrameHeight, kFrameWidth,
             UsableCpuLevel(simd));
}

void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out) {
  ExpandToReference(picture, out, BestCpuLevel());
}

void ExpandToReferencePortable(const DecodedPicture& picture, ReferenceFrame& out) {
  for (int r = 0; r < kFrameHeight; ++r)
    ExpandRowPortable(picture.data() + r * kFrameWidth, out.data() + r * kRowBytes24);
}

void ExpandToBottomUp(const DecodedPicture& picture, uint8_t* out) {
  // Starts at the last output row with a negative stride. Picture row 0 therefore lands at the
  // bottom and row 1 just above it, flipping the image vertically. The level used here is always
  // BestCpuLevel.
  ExpandRows(picture.data(), kFrameWidth, out + (kFrameHeight - 1) * kRowBytes24, -kRowBytes24, kFrameHeight,
             kFrameWidth, BestCpuLevel());
}

void ExpandMacroblocks(const DecodedPicture& picture, const uint8_t* changed, ReferenceFrame& out,
                       CpuLevel simd) {
  simd = UsableCpuLevel(simd);
#if defined(QVF_X86)
  // This is checked before the loop below, because that loop asks ExpandRows for 8-pixel widths,
  // which the 16-pixel AVX2 row path cannot take.
  if (simd >= CpuLevel::kAvx2) return ExpandChangedAvx2(picture.data(), changed, out.data());
#endif
  for (int m = 0; m < kMacroblocks; ++m) {
    if (!changed[m]) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    // One 8x8 block, handled by the SSSE3 or portable code.
    ExpandRows(picture.data() + y * kFrameWidth + x, kFrameWidth, out.data() + y * kRowBytes24 + 3 * x,
               kRowBytes24, 8, 8, simd);
  }
}

void Reconstruction::Start() {
  // Both buffers are zeroed together so that reference_ stays the expansion of *decoded_. Later
  // calls rewrite only the blocks that change.
  decoded_->fill(0);
  reference_.fill(0);
}

namespace {

// One colour as picture pixels and as expanded bytes, ready to be stored a
// row at a time.
struct FillColour {
  uint64_t pixels[2];    // the 15-bit value four times in each
  uint64_t expanded[3];  // blue, green, red repeated over 24 bytes
  explicit FillColour(uint16_t c) {
    // Multiplying by 0x0001000100010001 copies c into each 16-bit quarter. The two words hold 8
    // pixels, enough for an 8-wide row.
    pixels[0] = pixels[1] = c * 0x0001000100010001ull;
    // t holds the three expanded bytes in its low three bytes, with the bits 10–14 byte lowest.
    const uint64_t t = uint64_t(((c >> 10) & 31) << 3) | uint64_t(((c >> 5) & 31) << 3) << 8 |
                       uint64_t((c & 31) << 3) << 16;
    // The three words are the 24-byte b g r cycle cut at bytes 8 and 16, as stored little-endian.
    // Word 0 is b g r b g r b g. Word 1 starts with r (t >> 16) and word 2 with g (t >> 8). Bits
    // shifted past 64 drop off.
    expanded[0] = t | t << 24 | t << 48;
    expanded[1] = t >> 16 | t << 8 | t << 32 | t << 56;
    expanded[2] = t >> 8 | t << 16 | t << 40;
  }
};

// A W x H block of the picture and of its expansion in one colour: sizes
// known here, so every row is a few plain stores and no loop is left.
template <int W, int H>
inline void FillBlock(uint16_t* o, uint8_t* e, const FillColour& c) {
  for (int r = 0; r < H; ++r) {
    // A W-wide row copies 2W picture bytes and 3W expanded bytes, at most the 16 and 24 bytes that
    // FillColour holds.
    std::memcpy(o + r * kFrameWidth, c.pixels, 2 * W);
    std::memcpy(e + r * kRowBytes24, c.expanded, 3 * W);
  }
}

inline void FillShape(int shape, uint16_t* o, uint8_t* e, uint16_t colour) {
  const FillColour c(colour);
  switch (shape) {
    // Shape names give width first, then height, as the template arguments show.
    case kShape8x8: return FillBlock<8, 8>(o, e, c);
    case kShape4x8: return FillBlock<4, 8>(o, e, c);
    case kShape8x4: return FillBlock<8, 4>(o, e, c);
    case kShape2x8: return FillBlock<2, 8>(o, e, c);
    case kShape8x2: return FillBlock<8, 2>(o, e, c);
    case kShape4x4: return FillBlock<4, 4>(o, e, c);
    case kShape1x8: return FillBlock<1, 8>(o, e, c);
    case kShape8x1: return FillBlock<8, 1>(o, e, c);
    case kShape2x4: return FillBlock<2, 4>(o, e, c);
    case kShape4x2: return FillBlock<4, 2>(o, e, c);
    case kShape1x4: return FillBlock<1, 4>(o, e, c);
    case kShape4x1: return FillBlock<4, 1>(o, e, c);
    case kShape2x2: return FillBlock<2, 2>(o, e, c);
    case kShape1x2: return FillBlock<1, 2>(o, e, c);
    // Any shape value not listed above is filled as a 2x1 block.
    default: return FillBlock<2, 1>(o, e, c);
  }
}

// One pixel: the picture value and its three expanded bytes.
inline void FillPixel(uint16_t* o, uint8_t* e, uint16_t c) {
  *o = c;
  e[0] = uint8_t(((c >> 10) & 31) << 3);
  e[1] = uint8_t(((c >> 5) & 31) << 3);
  e[2] = uint8_t((c & 31) << 3);
}

#if defined(QVF_X86)
// Per slot, the picture lanes and expanded bytes each of the block's first
// four rows covers (none past its height).
struct LeafMasks {
  // Rows at or past the block's height keep zero masks.
  uint8_t pixels[kBlocksPerMacroblock][4] = {};
  uint32_t bytes[kBlocksPerMacroblock][4] = {};
  constexpr LeafMasks() {
    for (int slot = 0; slot < kBlocksPerMacroblock; ++slot)
      for (int r = 0; r < 4 && r < kTree.node[slot].h; ++r) {
        // The low w lanes are set. For example, w = 2 and h = 1 give pixels {0x03, 0, 0, 0} and
        // bytes {0x3F, 0, 0, 0}.
        pixels[slot][r] = uint8_t((1u << kTree.node[slot].w) - 1);
        bytes[slot][r] = (1u << (3 * kTree.node[slot].w)) - 1;
      }
  }
};
constexpr LeafMasks kLeafMasks;

// Masked stores: the width and (up to four) the height need no branch, and
// rows past the block store nothing.
QVF_TARGET_AVX512 void FillLeavesAvx512(const BlockCoder::Leaves& leaves, uint16_t* picture, uint8_t* expanded) {
  // Picks bytes 0, 1, 2 of each 32-bit copy of t in turn. The high lane starts at 1 because byte
  // 16 is a middle byte (16 mod 3 = 1), so the b g r cycle runs on across the lanes.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,  //
                                          1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1);
  const uint16_t* colour = leaves.colours;
  int i = 0;
  for (int m = 0; m < kMacroblocks; ++m) {
    // leaves.end[m] is the exclusive end of m's entries, and i carries over from the previous
    // macroblock. When i equals end, m has no leaves and its pixels stay as they are.
    const int end = leaves.end[m];
    if (i == end) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    uint16_t* mb = picture + x + kFrameWidth * y;
    uint8_t* mbExpanded = expanded + 3 * x + kRowBytes24 * y;
    for (; i < end; ++i) {
      const uint16_t entry = leaves.slots[i];
      // The low byte of the entry indexes kTree.
      const int slot = entry & 0xFF;
      const TreeNode& n = kTree.node[slot];
      uint16_t* o = mb + n.pixelOffset;
      uint8_t* e = mbExpanded + n.byteOffset;
      // A raw leaf carries two colours. The second pixel sits to the right for a 2x1 shape and
      // directly below for any other shape.
      if (entry & BlockCoder::kRawLeaf) {
        FillPixel(o, e, colour[0]);
        if (n.shape == kShape2x1)
          FillPixel(o + 1, e + 3, colour[1]);
        else
          FillPixel(o + kFrameWidth, e + kRowBytes24, colour[1]);
        colour += 2;
        continue;
      }
      const uint16_t c = *colour++;
      const uint32_t t = uint32_t(((c >> 10) & 31) << 3) | uint32_t(((c >> 5) & 31) << 3) << 8 |
                         uint32_t((c & 31) << 3) << 16;
      // pv repeats the picture value in all eight lanes. ev holds the expanded cycle, of which at
      // most 24 bytes are stored.
      const __m128i pv = _mm_set1_epi16(short(c));
      const __m256i ev = _mm256_shuffle_epi8(_mm256_set1_epi32(int(t)), spread);
      const uint8_t* pm = kLeafMasks.pixels[slot];
      const uint32_t* bm = kLeafMasks.bytes[slot];
#pragma GCC unroll 4
      // There are always four row stores. Zero masks make the ones past the height store nothing,
      // since masked-off elements are not written.
      for (int r = 0; r < 4; ++r) {
        _mm_mask_storeu_epi16(o + r * kFrameWidth, pm[r], pv);
        _mm256_mask_storeu_epi8(e + r * kRowBytes24, bm[r], ev);
      }
      // Rows 4–7 reuse row 0's masks, because every row of a block has the same width.
      if (n.h == 8) {
#pragma GCC unroll 4
        for (int r = 4; r < 8; ++r) {
          _mm_mask_storeu_epi16(o + r * kFrameWidth, pm[0], pv);
          _mm256_mask_storeu_epi8(e + r * kRowBytes24, bm[0], ev);
        }
      }
    }
  }
}
#endif

}  // namespace

void Reconstruction::AfterWrite(const BlockCoder::Leaves& leaves, uint32_t chunkCount, uint8_t* output) {
  // When chunkCount is 0 or any multiple of kRefreshInterval, both pictures are reset to zero
  // instead of applying the leaves, and output is not written.
  if (chunkCount % kRefreshInterval == 0) {
    Start();
    return;
  }
#if defined(QVF_X86)
  // Only an exact kAvx512 level uses masked stores. Every other level takes the loop below.
  if (simd_ == CpuLevel::kAvx512) {
    FillLeavesAvx512(leaves, decoded_->data(), reference_.data());
    if (output) ExpandToBottomUp(*decoded_, output);
    return;
  }
#endif
  // Skipped blocks keep their pixels, and no block reads another: the
  // filled ones are written in place, in both pictures.
  uint16_t* picture = decoded_->data();
  uint8_t* expanded = reference_.data();
  // Colours are consumed in leaf order: two per raw leaf and one per filled block.
  const uint16_t* colour = leaves.colours;
  int i = 0;
  for (int m = 0; m < kMacroblocks; ++m) {
    const int end = leaves.end[m];
    if (i == end) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    uint16_t* mb = picture + x + kFrameWidth * y;
    uint8_t* mbExpanded = expanded + 3 * x + kRowBytes24 * y;
    for (; i < end; ++i) {
      const uint16_t entry = leaves.slots[i];
      const TreeNode& n = kTree.node[entry & 0xFF];
      uint16_t* o = mb + n.pixelOffset;
      uint8_t* e = mbExpanded + n.byteOffset;
      if (entry & BlockCoder::kRawLeaf) {
        FillPixel(o, e, colour[0]);
        if (n.shape == kShape2x1)
          FillPixel(o + 1, e + 3, colour[1]);
        else
          FillPixel(o + kFrameWidth, e + kRowBytes24, colour[1]);
        colour += 2;
        continue;
      }
      FillShape(n.shape, o, e, *colour++);
    }
  }
  // When output is given, it gets the whole picture flipped bottom-up. reference_ has already been
  // updated block by block.
  if (output) ExpandToBottomUp(*decoded_, output);
}

DecodeStatus Reconstruction::AfterWrite(const uint8_t* payload, size_t length, uint32_t chunkCount,
                                        uint8_t* output) {
  if (chunkCount % kRefreshInterval == 0) {
    Start();
    return DecodeStatus::kOk;
  }
  // The new picture lands in *scratch_, and changed_ marks the macroblocks that differ.
  const DecodeStatus status = DecodePayload(payload, length, *decoded_, *scratch_, changed_);
  // On failure there is no swap, so decoded_ still names the previous picture and reference_ is
  // not re-expanded.
  if (status != DecodeStatus::kOk) return status;
  // Swapping pointers makes the new picture current and leaves the old buffer for the next decode.
  std::swap(decoded_, scratch_);
  if (output) ExpandToBottomUp(*decoded_, output);
  // Only flagged macroblocks are re-expanded. This relies on reference_ already matching the
  // previous picture everywhere else, which Start and earlier calls keep true.
  ExpandMacroblocks(*decoded_, changed_, reference_, simd_);
  return status;
}

}  // namespace qvf
