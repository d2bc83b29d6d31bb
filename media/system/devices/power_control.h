#pragma once
// Switching the machine off after a batch. The application asks through
// ExitWindowsEx; the request goes to the current IPowerControl, which is the
// logind client unless a test or the user installed another one.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media::devices {

enum class PowerAction { PowerOff, Reboot };

class IPowerControl {
 public:
  virtual ~IPowerControl() = default;
  // True when the request was accepted; error says why not.
  virtual bool Request(PowerAction action, std::string* error) = 0;
};

// Test double: records every request and accepts it.
class RecordingPowerControl : public IPowerControl {
 public:
  bool Request(PowerAction action, std::string* error) override {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(action);
    return true;
  }
  std::vector<PowerAction> Requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<PowerAction> requests_;
};

// Replaces the process-wide control; null restores the default. The default
// is the logind client, or one that refuses when PLUMTREE_POWEROFF=off
// (set for test runs, so a forgotten double never powers a machine off).
void SetPowerControl(std::shared_ptr<IPowerControl> control);
std::shared_ptr<IPowerControl> CurrentPowerControl();

}  // namespace media::devices

// The application's shut-down call. EWX_SHUTDOWN (1) and EWX_POWEROFF (8)
// power off, EWX_REBOOT (2) reboots; EWX_FORCE (4) changes nothing here.
// Logging off alone is not offered. Returns nonzero when the request was
// accepted.
constexpr unsigned int EWX_LOGOFF = 0;
constexpr unsigned int EWX_SHUTDOWN = 1;
constexpr unsigned int EWX_REBOOT = 2;
constexpr unsigned int EWX_FORCE = 4;
constexpr unsigned int EWX_POWEROFF = 8;
extern "C" int ExitWindowsEx(unsigned int flags, unsigned int reason);
