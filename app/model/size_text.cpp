/*
 * Formats a byte count as rounded KB up to 1048576 bytes, and above that as decimal MB derived
 * from the already rounded KB.
 */
#include "app/model/size_text.h"

#include <cstdio>

#include "app/model/rounding.h"

namespace plumtree::app {

std::string SizeText(std::int64_t bytes) {
  std::int64_t kb = roundToInt(static_cast<double>(bytes) / 1024.0);
  if (bytes <= 1048576) return std::to_string(kb) + "KB";
  // Thousandths of a decimal megabyte, shown without trailing zeros.
  std::int64_t milli = roundToInt(static_cast<double>(kb) / 1.024);
  std::string text = std::to_string(milli / 1000);
  int frac = static_cast<int>(milli % 1000);
  if (frac != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", frac);
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + "MB";
}

}  // namespace plumtree::app
