#include "media/filters/av/av_util.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace media::av {

std::string ErrorText(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, buf, sizeof buf);
  return buf;
}

void InitLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* v = std::getenv("PLUMTREE_AV_LOG");
    if (v && std::strcmp(v, "verbose") == 0) return;
    // Damaged input makes decoders chatty; callers report failures themselves.
    av_log_set_level(AV_LOG_FATAL);
  });
}

int64_t ToUnits(int64_t ts, AVRational base) {
  return av_rescale_q_rnd(ts, base, kUnitBase,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int64_t FromUnits(int64_t units, AVRational base) {
  return av_rescale_q_rnd(units, kUnitBase, base,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace media::av
