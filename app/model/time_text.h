// Texts of whole seconds: "mm:ss" (FrametoS) and "hh:mm:ss" (FrametoS1).
#pragma once
#include <cstdint>
#include <string>

namespace plumtree::app {

std::string FrametoS(std::int64_t seconds);
std::string FrametoS1(std::int64_t seconds);

}  // namespace plumtree::app
