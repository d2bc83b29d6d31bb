/*
 * Reads just enough of MPEG-2 and H.264 headers to tell three things: whether a packet holds a
 * field picture, whether a sequence parameter set allows field pictures, and whether a packet's
 * first slice is a reference picture. Mpeg2FieldPicture scans start codes directly. H264PictureUse
 * splits a packet into units by length prefixes or by start codes. It passes each sequence
 * parameter set to H264FieldsPossible, which parses it with UnitBits. H264Configuration reads an
 * avcC record, or scans start-coded units through H264PictureUse. The fields flag is only ever set
 * to true here, never cleared.
 */
#include "media/filters/av/picture_headers.h"

#include <vector>

namespace media::av {

// The condition p + 6 < size keeps every read, up to data[p + 6], inside the buffer.
bool Mpeg2FieldPicture(const uint8_t* data, int size) {
  if (!data) return false;
  for (int p = 0; p + 6 < size; ++p) {
    if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) continue;
    const uint8_t code = data[p + 3];
    if (code >= 0x01 && code <= 0xAF) return false;  // a slice
    // Extension id 8 sits in the high nibble after 0xB5. The low two bits of byte p + 6 are
    // picture_structure, where 3 means a frame, so 1 or 2 gives true.
    if (code == 0xB5 && (data[p + 4] >> 4) == 8) return (data[p + 6] & 3) != 3;
    // Together with ++p, the next search starts at the code byte.
    p += 2;
  }
  return false;
}

namespace {

// An H.264 unit's payload bit by bit, emulation prevention bytes left out.
// Reading past the end gives zeros and marks it.
class UnitBits {
 public:
  // A 03 after two or more zeros is an emulation prevention byte and is dropped. The zero count
  // then restarts, so 00 00 03 00 00 03 drops both 03 bytes.
  UnitBits(const uint8_t* data, int size) {
    int zeros = 0;
    for (int i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(data[i]);
    }
  }
  // Reads most significant bit first. Past the end, zeros are shifted in and over_ is set, so
  // callers can keep reading and check Over() once.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      v <<= 1;
      if (pos_ >= bytes_.size() * 8) {
        over_ = true;
        continue;
      }
      v |= (bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
      ++pos_;
    }
    return v;
  }
  // Exp-Golomb: for bits 00101 there are 2 zeros, then Bits(2) is 1, giving 3 + 1 = 4. More than
  // 31 zeros cannot fit and counts as an overrun.
  uint32_t Golomb() {
    int zeros = 0;
    while (Bits(1) == 0) {
      if (over_ || ++zeros > 31) {
        over_ = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : (1u << zeros) - 1 + Bits(zeros);
  }
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
  int64_t SignedGolomb() {
    const int64_t k = Golomb();
    return (k & 1) != 0 ? (k + 1) / 2 : -(k / 2);
  }
  bool Over() const { return over_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool over_ = false;
};

}  // namespace

// Walks the SPS fields in order up to frame_mbs_only_flag. Each field's position depends on the
// ones before it, so none may be skipped.
bool H264FieldsPossible(const uint8_t* data, int size) {
  UnitBits b(data, size);
  const uint32_t profile = b.Bits(8);
  b.Bits(16);  // constraint flags and level
  b.Golomb();  // seq_parameter_set_id
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: {
      const uint32_t chroma = b.Golomb();
      // The separate_colour_plane_flag is present only when chroma is 3.
      if (chroma == 3) b.Bits(1);
      b.Golomb();  // bit depths
      b.Golomb();
      b.Bits(1);
      if (b.Bits(1) != 0) {  // scaling matrices
        // The first six lists have 16 entries and the rest 64.
        const int lists = chroma != 3 ? 8 : 12;
        for (int i = 0; i < lists && !b.Over(); ++i) {
          if (b.Bits(1) == 0) continue;
          int64_t last = 8, next = 8;
          for (int j = 0; j < (i < 6 ? 16 : 64) && !b.Over(); ++j) {
            // Once next reaches 0, no further deltas are read. For example, last 8 with a delta of
            // -8 gives 0.
            if (next != 0) next = ((last + b.SignedGolomb()) % 256 + 256) % 256;
            if (next != 0) last = next;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  b.Golomb();  // log2_max_frame_num_minus4
  const uint32_t poc = b.Golomb();
  if (poc == 0) {
    b.Golomb();
  } else if (poc == 1) {
    b.Bits(1);
    b.SignedGolomb();
    b.SignedGolomb();
    const uint32_t cycle = b.Golomb();
    // The cycle is capped at 256 reads.
    for (uint32_t i = 0; i < cycle && i < 256 && !b.Over(); ++i) b.SignedGolomb();
  }
  b.Golomb();  // max_num_ref_frames
  b.Bits(1);
  b.Golomb();  // size in macroblocks
  b.Golomb();
  const bool framesOnly = b.Bits(1) != 0;
  // An overrun means the SPS could not be read, which counts as allowing fields.
  return b.Over() || !framesOnly;
}

GridSkipper::Use H264PictureUse(const uint8_t* data, int size, int lengthBytes, bool* fields) {
  using Use = GridSkipper::Use;
  // One unit, `length` bytes from its header on: true at a slice.
  auto unit = [fields](const uint8_t* u, int length, Use* use) {
    // The low five bits are nal_unit_type, where 7 is a sequence parameter set and 1 to 5 are
    // slices. Bits 0x60 hold nal_ref_idc.
    const int type = u[0] & 0x1F;
    if (type == 7 && H264FieldsPossible(u + 1, length - 1)) *fields = true;
    if (type < 1 || type > 5) return false;
    *use = (u[0] & 0x60) != 0 ? Use::Reference : Use::NonReference;
    return true;
  };
  Use use = Use::Unknown;
  if (!data || size <= 0) return use;
  if (lengthBytes > 0) {
    int p = 0;
    // Each unit is a big-endian length followed by the unit; for example, 00 00 00 05 gives 5. A
    // zero or oversized length ends the walk.
    while (p + lengthBytes < size) {
      int64_t n = 0;
      for (int i = 0; i < lengthBytes; ++i) n = (n << 8) | data[p + i];
      p += lengthBytes;
      if (n <= 0 || n > size - p) break;
      if (unit(data + p, static_cast<int>(n), &use)) return use;
      p += static_cast<int>(n);
    }
    return Use::Unknown;
  }
  int start = -1;  // the current unit's header
  // Each start code closes the previous unit. The pass at p + 3 == size finds no code and closes
  // the last unit at size. Bytes before the first code are ignored.
  for (int p = 0; p + 3 <= size; ++p) {
    const bool code = p + 3 < size && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1;
    if (!code && p + 3 < size) continue;
    if (start >= 0) {
      int end = code ? p : size;
      while (end > start + 1 && data[end - 1] == 0) --end;  // zeros before a start code
      if (unit(data + start, end - start, &use)) return use;
    }
    if (!code) break;
    start = p + 3;
    p += 2;
  }
  return Use::Unknown;
}

void H264Configuration(const uint8_t* extra, int extraSize, int* lengthBytes, bool* fields) {
  *lengthBytes = 0;
  if (!extra || extraSize <= 0) return;
  // Byte 0 is version 1. The low two bits of byte 4 give the length size minus one, the low five
  // bits of byte 5 the SPS count, and each SPS follows with a 16-bit length.
  if (extraSize >= 7 && extra[0] == 1) {
    *lengthBytes = (extra[4] & 3) + 1;
    // The sequence parameter sets of the configuration record.
    int p = 6;
    for (int i = 0; i < (extra[5] & 0x1F) && p + 2 <= extraSize; ++i) {
      const int n = (extra[p] << 8) | extra[p + 1];
      p += 2;
      if (n < 1 || n > extraSize - p) break;
      // The first byte is the unit header, so it is skipped.
      if (H264FieldsPossible(extra + p + 1, n - 1)) *fields = true;
      p += n;
    }
  } else {
    // Called only for its effect on fields, so lengthBytes stays 0.
    H264PictureUse(extra, extraSize, 0, fields);
  }
}

}  // namespace media::av
