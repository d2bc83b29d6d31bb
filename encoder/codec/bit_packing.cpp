/*
 * Collects a payload's code bits, colours and motion bytes in three buffers, then packs them as
 * two 16-bit little-endian byte counts (code words, colours), 32-bit little-endian code words,
 * colours and motion bytes.
 */
#include "encoder/codec/bit_packing.h"

#include <cstring>

namespace qvf {

PayloadStreams::PayloadStreams()
    : words_(new uint32_t[kMaxCodeWords]),
      colours_(new uint16_t[kMaxColours]),
      motion_(new uint8_t[kMaxMotionBytes]) {}

int PayloadStreams::Pack(uint8_t* out) const {
  const int fullWords = nbits_ >> 5;
  const int rest = nbits_ & 31;
  // 70 bits give two full words and 6 bits over, so nwords is 3 and the first count is 12.
  const int nwords = fullWords + (rest ? 1 : 0);
  StoreLE16(out, uint32_t(4 * nwords));
  StoreLE16(out + 2, uint32_t(2 * ncolours_));
  uint8_t* p = out + 4;
  for (int i = 0; i < fullWords; ++i, p += 4) StoreLE32(p, words_[i]);
  // The unused low bits of a short last word are left zero.
  if (rest) {
    StoreLE32(p, acc_ << (32 - rest));
    p += 4;
  }
  for (int i = 0; i < ncolours_; ++i, p += 2) StoreLE16(p, colours_[i]);
  std::memcpy(p, motion_.get(), size_t(nbytes_));
  p += nbytes_;
  return int(p - out);
}

}  // namespace qvf
