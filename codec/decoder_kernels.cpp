/*
 * On first use, builds a per-level table of the decoder's block traversal. It starts from the
 * portable BlockDecoder, overrides the AVX-512 slot from that level's own file, and gives the best
 * running level to any slot the processor lacks.
 */
#include "codec/decoder_kernels.h"

#include "codec/block_decoder.h"

namespace qvf {
namespace {

struct PlainMoves {
  static constexpr bool kOwn = false;
  static void Copy(uint16_t*, const uint16_t*, int, int) {}
  static void Fill(uint16_t*, int, int, uint16_t) {}
};

struct DecoderTables {
  DecoderKernels at[kCpuLevelCount];
  DecoderTables() {
    DecoderKernels k{DecodeBlocksPortable};
    void (*const add[kCpuLevelCount])(DecoderKernels&) = {nullptr, nullptr, nullptr, nullptr, AddDecoderKernelsAvx512};
    FillKernelLevels(at, k, add);
  }
};

}  // namespace

DecodeStatus DecodeBlocksPortable(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                                  DecodedPicture& out, uint8_t* changed) {
  return BlockDecoder<PlainMoves>(payload, length, reference, out, changed).Run();
}

const DecoderKernels& DecoderKernelsAt(CpuLevel level) {
  static const DecoderTables tables;
  // The function-static table is built once, on the first call.
  return tables.at[int(UsableCpuLevel(level))];
}

}  // namespace qvf
