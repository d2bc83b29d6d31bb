/*
 * Holds the process-wide IPowerControl behind a mutex, builds the default one lazily on first use,
 * and maps ExitWindowsEx flags onto a request to it.
 */
#include "media/system/devices/power_control.h"

#include <cstdlib>
#include <cstring>

#include "media/system/devices/logind_power_control.h"

namespace media::devices {

namespace {

class RefusingPowerControl : public IPowerControl {
 public:
  bool Request(PowerAction, std::string* error) override {
    if (error) *error = "power control disabled by PLUMTREE_POWEROFF=off";
    return false;
  }
};

std::mutex g_lock;
// Null until first use or after SetPowerControl(nullptr). CurrentPowerControl then builds the
// default again, so PLUMTREE_POWEROFF is read at that moment.
std::shared_ptr<IPowerControl> g_control;

std::shared_ptr<IPowerControl> DefaultControl() {
  const char* v = std::getenv("PLUMTREE_POWEROFF");
  if (v && std::strcmp(v, "off") == 0) return std::make_shared<RefusingPowerControl>();
  return std::make_shared<LogindPowerControl>();
}

}  // namespace

void SetPowerControl(std::shared_ptr<IPowerControl> control) {
  std::lock_guard<std::mutex> g(g_lock);
  g_control = std::move(control);
}

std::shared_ptr<IPowerControl> CurrentPowerControl() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_control) g_control = DefaultControl();
  // Returns a shared copy so the caller keeps its control alive even if another thread replaces it
  // in the meantime.
  return g_control;
}

}  // namespace media::devices

extern "C" int ExitWindowsEx(unsigned int flags, unsigned int /*reason*/) {
  using namespace media::devices;
  PowerAction action;
  // Power off wins when several bits are set: EWX_SHUTDOWN | EWX_REBOOT (3) powers off. Without
  // any of these bits, including EWX_LOGOFF (0), nothing is requested and the call returns 0.
  if (flags & EWX_POWEROFF || flags & EWX_SHUTDOWN)
    action = PowerAction::PowerOff;
  else if (flags & EWX_REBOOT)
    action = PowerAction::Reboot;
  else
    return 0;
  return CurrentPowerControl()->Request(action, nullptr) ? 1 : 0;
}
