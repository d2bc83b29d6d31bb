#include "app/system/system_environment.h"

#include <dlfcn.h>

#include "media/system/devices/power_control.h"
#include "media/system/devices/sound_devices.h"
#include "media/system/tick_count.h"

namespace plumtree::app {

int SystemSoundDevices::count() { return static_cast<int>(waveOutGetNumDevs()); }

std::uint32_t SystemClock::milliseconds() { return GetTickCount(); }

LibrarySizeCounters::LibrarySizeCounters(std::string movieLibrary, std::string soundLibrary)
    : movieLibrary_(std::move(movieLibrary)), soundLibrary_(std::move(soundLibrary)) {}

std::int32_t LibrarySizeCounters::call(Counter& fn, const std::string& library, const char* symbol) {
  if (!fn) {
    // The graph loaded the library when it added the filter; look it up
    // among the loaded ones first, then by the loader's search path.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) handle = dlopen(library.c_str(), RTLD_NOW);
    if (!handle) return 0;
    fn = reinterpret_cast<Counter>(dlsym(handle, symbol));
    if (!fn) return 0;
  }
  return fn();
}

std::int32_t LibrarySizeCounters::movieBytes() { return call(movie_, movieLibrary_, "CurentSize"); }

std::int32_t LibrarySizeCounters::soundBytes() { return call(sound_, soundLibrary_, "CurrentSize"); }

PowerResult SystemPowerSwitch::request(PowerOffKind) {
  // Both kinds power off here; the control says why it refused.
  PowerResult result;
  result.accepted = media::devices::CurrentPowerControl()->Request(media::devices::PowerAction::PowerOff, &result.reason);
  return result;
}

}  // namespace plumtree::app
