/*
 * Reads and writes the settings file through the private-profile calls, with file_ as the file
 * argument. write drops the result that tryWrite reports.
 */
#include "app/model/settings_file.h"

#include <cstring>

#include "media/system/private_profile.h"

namespace plumtree::app {

std::string ProfileSettingsFile::read(const std::string& section, const std::string& key, const std::string& def) {
  // The buffer holds at most 255 characters plus the NUL, so longer values come back cut.
  char buf[256] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf, 256, file_.c_str());
  // Forcing the last byte to NUL and measuring with strnlen bound the length even if the call
  // leaves the buffer unterminated.
  buf[255] = '\0';
  return std::string(buf, strnlen(buf, 255));
}

void ProfileSettingsFile::write(const std::string& section, const std::string& key, const std::string& value) {
  // A failed write is not checked: the next part or exit writes again.
  tryWrite(section, key, value);
}

bool ProfileSettingsFile::tryWrite(const std::string& section, const std::string& key, const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file_.c_str()) != FALSE;
}

}  // namespace plumtree::app
