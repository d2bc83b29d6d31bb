/*
 * Splits whole seconds with integer division. For example, 3725 gives "62:05" from FrametoS and
 * "01:02:05" from FrametoS1; FrametoS does not cap minutes at 59.
 */
#include "app/model/time_text.h"

#include <cstdio>

namespace plumtree::app {

std::string FrametoS(std::int64_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(n / 60), static_cast<long long>(n % 60));
  return buf;
}

std::string FrametoS1(std::int64_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                static_cast<long long>((n % 3600) / 60), static_cast<long long>(n % 60));
  return buf;
}

}  // namespace plumtree::app
