/*
 * PayloadStreams collects three streams: a bit stream of 32-bit words with the unfinished word
 * held in acc_, 16-bit colours, and motion bytes. BitsAt reads bits back from any position so that
 * AppendBits can copy part of one stream into another. Pack writes two 16-bit byte counts, then
 * the words, colours and motion bytes.
 */
#include "codec/bit_packing.h"

#include <cstring>

namespace qvf {

PayloadStreams::PayloadStreams()
    : words_(new uint32_t[kMaxCodeWords]),
      colours_(new uint16_t[kMaxColours]),
      motion_(new uint8_t[kMaxMotionBytes]) {}

// Returns 32 bits starting at pos, most significant first; bits past nbits_ read as zero. For
// example, with nbits_ = 40, word(1) is acc_ << 24.
uint32_t PayloadStreams::BitsAt(int pos) const {
  const int full = nbits_ >> 5, rest = nbits_ & 31;
  auto word = [&](int i) -> uint32_t {
    if (i < full) return words_[i];
    return i == full && rest != 0 ? acc_ << (32 - rest) : 0;
  };
  const int i = pos >> 5, o = pos & 31;
  // o == 0 is handled separately because a shift by 32 would be undefined.
  return o == 0 ? word(i) : word(i) << o | word(i + 1) >> (32 - o);
}

void PayloadStreams::AppendBits(const PayloadStreams& src, int from, int count) {
  for (; count >= 32; from += 32, count -= 32) PutBits(src.BitsAt(from), 32);
  // The remaining count bits are taken from the top of the 32 read.
  if (count > 0) PutBits(src.BitsAt(from) >> (32 - count), count);
}

void PayloadStreams::AppendColours(const PayloadStreams& src, int from, int count) {
  std::memcpy(colours_.get() + ncolours_, src.colours_.get() + from, sizeof(uint16_t) * size_t(count));
  ncolours_ += count;
}

int PayloadStreams::Pack(uint8_t* out) const {
  const int fullWords = nbits_ >> 5;
  const int rest = nbits_ & 31;
  const int nwords = fullWords + (rest ? 1 : 0);
  // The counts are in bytes: 4 per word and 2 per colour. The motion length is not stored.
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
