// The output size shown while converting ("Label11"): KB up to 1 MiB, then MB
// with at most three decimals.
#pragma once
#include <cstdint>
#include <string>

namespace plumtree::app {

std::string SizeText(std::int64_t bytes);

}  // namespace plumtree::app
