// Whole files in and out, for tests that compare bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
// Replaces the file; false when it could not be written whole.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::string ReadText(const std::filesystem::path& path);
// Makes the parent folders first.
void WriteText(const std::filesystem::path& path, const std::string& text);
bool FileExists(const std::string& path);

}  // namespace testsupport
