#pragma once
// Asks systemd-logind (org.freedesktop.login1.Manager) to power off or
// reboot, non-interactively, over the system bus or a given bus address.
#include <string>

#include "media/system/devices/power_control.h"

namespace media::devices {

class LogindPowerControl : public IPowerControl {
 public:
  // Empty address: the system bus.
  explicit LogindPowerControl(std::string busAddress = {}) : address_(std::move(busAddress)) {}
  bool Request(PowerAction action, std::string* error) override;

 private:
  std::string address_;
};

}  // namespace media::devices
