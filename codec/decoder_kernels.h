// The decoder's kernel: the block traversal with the block moves of one
// instruction-set level, one table entry per level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/chunk_decoder.h"
#include "codec/cpu_level.h"

namespace qvf {

struct DecoderKernels {
  // A payload whose section lengths were checked: its blocks over the
  // reference into `out`, and per macroblock whether it changed.
  DecodeStatus (*decodeBlocks)(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                               DecodedPicture& out, uint8_t* changed);
};

// The table of `level`, or of BestCpuLevel() when the processor does not
// run `level`.
const DecoderKernels& DecoderKernelsAt(CpuLevel level);

// The portable reference.
DecodeStatus DecodeBlocksPortable(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                                  DecodedPicture& out, uint8_t* changed);

// Each level's versions over the table below it (in its own file).
void AddDecoderKernelsAvx512(DecoderKernels& k);

}  // namespace qvf
