#pragma once

#include <cstdint>
#include <string>

namespace qvftool {

// Writes a top-down blue, green, red picture; returns an error text or "".
std::string WritePngBgr(const std::string& path, const uint8_t* bgr, int width, int height);

}  // namespace qvftool
