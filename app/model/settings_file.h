// The shared settings file (bare name "Lumetta.ini", in the settings folder).
#pragma once
#include <string>

namespace plumtree::app {

class SettingsFile {
 public:
  virtual ~SettingsFile() = default;
  // Text up to the first NUL, at most 255 characters; `def` when absent.
  virtual std::string read(const std::string& section, const std::string& key, const std::string& def) = 0;
  virtual void write(const std::string& section, const std::string& key, const std::string& value) = 0;
  // As write, telling whether the value reached the file; the part's names
  // must, or the filters would write elsewhere.
  virtual bool tryWrite(const std::string& section, const std::string& key, const std::string& value) {
    write(section, key, value);
    return true;
  }
};

// Through the private-profile calls; `file` is a bare name or a path.
class ProfileSettingsFile : public SettingsFile {
 public:
  explicit ProfileSettingsFile(std::string file = "Lumetta.ini") : file_(std::move(file)) {}
  std::string read(const std::string& section, const std::string& key, const std::string& def) override;
  void write(const std::string& section, const std::string& key, const std::string& value) override;
  bool tryWrite(const std::string& section, const std::string& key, const std::string& value) override;

 private:
  std::string file_;
};

}  // namespace plumtree::app
