// The three streams of a block-coded payload and their packing into bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvf {

// Largest streams one attempt can produce: every macroblock split down to
// 2-pixel blocks with 3-bit codes, two colours or a motion byte each.
inline constexpr int kMaxCodeBits = 600 * 189;
inline constexpr int kMaxCodeWords = (kMaxCodeBits + 31) / 32;
inline constexpr int kMaxColours = 600 * 64;
inline constexpr int kMaxMotionBytes = 600 * 32;
// Largest complete payload of an attempt (far above any chunk's cap).
inline constexpr int kMaxAttemptPayload = 4 + 4 * kMaxCodeWords + 2 * kMaxColours + kMaxMotionBytes;

// Code bits, colours and motion bytes appended in coding order, each in its
// own buffer so none can overrun another.
class PayloadStreams {
 public:
  PayloadStreams();

  void Clear() {
    nbits_ = 0;
    acc_ = 0;
    ncolours_ = 0;
    nbytes_ = 0;
  }
  // Appends the low `n` (1 to 32) bits of `bits`, most significant first.
  void PutBits(uint32_t bits, int n) {
    const int used = nbits_ & 31, room = 32 - used;
    nbits_ += n;
    if (n < room) {
      acc_ = acc_ << n | bits;
      return;
    }
    // The word fills up: its last bits are the top of `bits`.
    const int rest = n - room;
    words_[(nbits_ >> 5) - 1] = (used ? acc_ << room : 0) | bits >> rest;
    acc_ = bits & ((1u << rest) - 1);
  }
  void PutColour(uint16_t c) { colours_[ncolours_++] = c; }
  // Append `count` code bits, or colours, of `src` from the `from`th on.
  void AppendBits(const PayloadStreams& src, int from, int count);
  void AppendColours(const PayloadStreams& src, int from, int count);
  void PutMotion(uint8_t v) { motion_[nbytes_++] = v; }

  int nbits() const { return nbits_; }
  int ncolours() const { return ncolours_; }
  int nbytes() const { return nbytes_; }
  const uint16_t* colours() const { return colours_.get(); }

  // Size the packed payload will have.
  int PackedSize() const { return 4 + 4 * ((nbits_ + 31) / 32) + 2 * ncolours_ + nbytes_; }
  // Writes B, C, the words, the colours and the motion bytes; returns the size.
  // The section lengths are 16-bit, so a payload beyond a chunk's cap is only
  // good for measuring.
  int Pack(uint8_t* out) const;

 private:
  // The 32 code bits from bit `pos` on, zero past the end.
  uint32_t BitsAt(int pos) const;
  std::unique_ptr<uint32_t[]> words_;
  std::unique_ptr<uint16_t[]> colours_;
  std::unique_ptr<uint8_t[]> motion_;
  int nbits_ = 0;
  uint32_t acc_ = 0;
  int ncolours_ = 0;
  int nbytes_ = 0;
};

inline void StoreLE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t LoadLE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace qvf
