// Command-line options of plumtree-cli.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace plumtree::app::cli {

struct Options {
  std::vector<std::string> sources;
  std::string outDir;
  std::optional<int> preset;  // 0 high, 1 standard, 2 long
  // Manual settings; any of them switches the panel to manual settings.
  std::optional<int> videoType, quality, sourceBright, compression;
  std::optional<int> contrast, brightness, sharpness, saturation;
  std::optional<int> width, height, frameSize;
  bool ratioChange = false, trim = false;
  std::optional<int> soundMode, volume, channel;
  std::optional<std::pair<int, int>> range;
  std::optional<int> limitMb;
  bool shutdown = false;
  bool help = false;
  bool quiet = false;

  bool manual() const {
    return videoType || quality || sourceBright || compression || contrast || brightness || sharpness ||
           saturation || width || height || frameSize || ratioChange || trim || soundMode || volume || channel;
  }
};

// Parses argv; on a usage error returns nullopt and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

std::string HelpText();

}  // namespace plumtree::app::cli
