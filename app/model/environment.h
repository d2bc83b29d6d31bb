// What the window asks of the machine, behind small interfaces so that tests
// can stand in for the sound device, the clock, the byte counters and the
// power switch.
#pragma once
#include <cstdint>
#include <string>

namespace plumtree::app {

class SoundDevices {
 public:
  virtual ~SoundDevices() = default;
  // Number of sound output devices; negative when the query fails.
  virtual int count() = 0;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint32_t milliseconds() = 0;
};

// The encoder's and the sound filter's running byte counts of the current
// files; 0 when a library or export cannot be bound.
class SizeCounters {
 public:
  virtual ~SizeCounters() = default;
  virtual std::int32_t movieBytes() = 0;
  virtual std::int32_t soundBytes() = 0;
};

enum class PowerOffKind { Shutdown, PowerOff };

// Whether the machine accepted the request, and why not.
struct PowerResult {
  bool accepted = false;
  std::string reason;
};

class PowerSwitch {
 public:
  virtual ~PowerSwitch() = default;
  virtual PowerResult request(PowerOffKind kind) = 0;
};

}  // namespace plumtree::app
