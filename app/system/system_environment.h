// The window's machine interfaces bound to this system: sound devices, tick
// counter, the filters' byte counters and the power switch.
#pragma once
#include <string>

#include "app/model/environment.h"

namespace plumtree::app {

class SystemSoundDevices : public SoundDevices {
 public:
  int count() override;
};

class SystemClock : public TickClock {
 public:
  std::uint32_t milliseconds() override;
};

// Binds CurentSize of the encoder library and CurrentSize of the sound
// filter's library by name, once they are loaded into the process.
class LibrarySizeCounters : public SizeCounters {
 public:
  LibrarySizeCounters(std::string movieLibrary = "libTavovenc.so", std::string soundLibrary = "libbrisca.so");
  std::int32_t movieBytes() override;
  std::int32_t soundBytes() override;

 private:
  using Counter = std::int32_t (*)();
  static std::int32_t call(Counter& fn, const std::string& library, const char* symbol);
  std::string movieLibrary_, soundLibrary_;
  Counter movie_ = nullptr, sound_ = nullptr;
};

class SystemPowerSwitch : public PowerSwitch {
 public:
  PowerResult request(PowerOffKind kind) override;
};

}  // namespace plumtree::app
