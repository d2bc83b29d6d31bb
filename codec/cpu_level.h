// The instruction-set levels the codec's kernels come in, and the one place
// that asks the processor which of them it runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qvf {

// Each level includes the ones below it. kAvx512 means AVX-512 F, BW and VL
// together: the kernels use all three, and every processor with BW has VL.
enum class CpuLevel : uint8_t { kPortable, kSse2, kSsse3, kAvx2, kAvx512 };
inline constexpr int kCpuLevelCount = 5;
inline constexpr CpuLevel kAllCpuLevels[kCpuLevelCount] = {CpuLevel::kPortable, CpuLevel::kSse2, CpuLevel::kSsse3,
                                                          CpuLevel::kAvx2, CpuLevel::kAvx512};

// Bit n set: level n runs here. Detected once per process; the environment
// variable PLUMTREE_CPU (portable, sse2, ssse3, avx2, avx512) caps it, for
// tests, benchmarks and reproducing a report from another machine.
uint32_t CpuLevelMask();
// The mask the processor offers, without the cap.
uint32_t DetectedCpuLevelMask();
// The highest level in CpuLevelMask().
CpuLevel BestCpuLevel();
inline bool CpuRuns(CpuLevel level) { return (CpuLevelMask() >> int(level)) & 1; }
// A level above BestCpuLevel() falls back to it.
inline CpuLevel UsableCpuLevel(CpuLevel wanted) { return std::min(wanted, BestCpuLevel()); }

// Fills a kernel family's table per level: the portable kernels, overridden
// by each level's `add` (null where a level adds nothing) up to that level.
// Levels this processor does not run get the best one it does.
template <class Kernels>
void FillKernelLevels(Kernels (&at)[kCpuLevelCount], Kernels portable,
                      void (*const (&add)[kCpuLevelCount])(Kernels&)) {
  Kernels k = portable;
  for (const CpuLevel level : kAllCpuLevels) {
    if (!CpuRuns(level)) break;
    if (add[int(level)]) add[int(level)](k);
    at[int(level)] = k;
  }
  for (const CpuLevel level : kAllCpuLevels)
    if (!CpuRuns(level)) at[int(level)] = at[int(BestCpuLevel())];
}

// "portable", "sse2", "ssse3", "avx2", "avx512".
const char* CpuLevelName(CpuLevel level);
// False for a name that is none of those.
bool ParseCpuLevel(std::string_view name, CpuLevel* level);

// Where 512-bit vectors are used: they make processors of this kind lower
// their clock for a while, so a kernel pays for them only where it does a
// frame's worth of work at once. The scaler's tone step, a burst per row,
// slowed the whole encoder far more than it saved; it stays at AVX2 unless a
// caller asks for more.
inline constexpr CpuLevel kToneRowLevel = CpuLevel::kAvx2;

}  // namespace qvf

// Where the vector levels' files have kernels (codec/vector_target.h gives
// them their instruction sets).
#if defined(__x86_64__) || defined(__i386__)
#define QVF_X86 1
#endif
