/*
 * Finds once per process which instruction-set levels run here and applies the PLUMTREE_CPU cap.
 * The mask and the best level are cached in function statics, so later calls only read them.
 */
#include "codec/cpu_level.h"

#include <cstdio>
#include <cstdlib>

namespace qvf {
namespace {

constexpr const char* kNames[kCpuLevelCount] = {"portable", "sse2", "ssse3", "avx2", "avx512"};

uint32_t Detect() {
  uint32_t mask = 1u << int(CpuLevel::kPortable);
#if defined(QVF_X86)
  __builtin_cpu_init();
  // Each level needs the one below it, so an early return leaves the mask's set bits contiguous
  // from bit 0.
  if (!__builtin_cpu_supports("sse2")) return mask;
  mask |= 1u << int(CpuLevel::kSse2);
  if (!__builtin_cpu_supports("ssse3")) return mask;
  mask |= 1u << int(CpuLevel::kSsse3);
  if (!__builtin_cpu_supports("avx2")) return mask;
  mask |= 1u << int(CpuLevel::kAvx2);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    mask |= 1u << int(CpuLevel::kAvx512);
#endif
  return mask;
}

uint32_t Capped() {
  uint32_t mask = DetectedCpuLevelMask();
  const char* text = std::getenv("PLUMTREE_CPU");
  if (!text || !*text) return mask;
  CpuLevel cap;
  if (!ParseCpuLevel(text, &cap)) {
    std::fprintf(stderr, "PLUMTREE_CPU: unknown level '%s' (portable, sse2, ssse3, avx2, avx512); ignored\n", text);
    return mask;
  }
  // Keeps bits 0 through the cap: for avx2, (2 << 3) - 1 = 15 keeps portable through avx2.
  return mask & ((2u << int(cap)) - 1);
}

}  // namespace

uint32_t DetectedCpuLevelMask() {
  static const uint32_t mask = Detect();
  return mask;
}

uint32_t CpuLevelMask() {
  static const uint32_t mask = Capped();
  return mask;
}

CpuLevel BestCpuLevel() {
  static const CpuLevel best = [] {
    const uint32_t mask = CpuLevelMask();
    // Climbs while the next bit is set; bit 0 is always set, so the result is at least portable.
    int level = 0;
    while (level + 1 < kCpuLevelCount && (mask >> (level + 1) & 1)) ++level;
    return CpuLevel(level);
  }();
  return best;
}

const char* CpuLevelName(CpuLevel level) {
  const int n = int(level);
  return n >= 0 && n < kCpuLevelCount ? kNames[n] : "unknown";
}

// Exact, case-sensitive match; *level is left untouched on failure.
bool ParseCpuLevel(std::string_view name, CpuLevel* level) {
  for (int n = 0; n < kCpuLevelCount; ++n)
    if (name == kNames[n]) {
      *level = CpuLevel(n);
      return true;
    }
  return false;
}

}  // namespace qvf
