// The machine bindings: power-off through the framework's power control,
// byte counters of libraries that are not there.
#include <gtest/gtest.h>

#include "app/system/system_environment.h"
#include "media/system/devices/power_control.h"

namespace plumtree::app {
namespace {

// The installed recorder sees both kinds of request as a PowerOff action, and the control is
// removed before the check so it does not carry over to other tests.
TEST(SystemEnvironment, PowerOffGoesThroughThePowerControl) {
  auto recorder = std::make_shared<media::devices::RecordingPowerControl>();
  media::devices::SetPowerControl(recorder);
  SystemPowerSwitch power;
  EXPECT_TRUE(power.request(PowerOffKind::PowerOff).accepted);
  power.request(PowerOffKind::Shutdown);
  media::devices::SetPowerControl(nullptr);
  EXPECT_EQ(recorder->Requests(), (std::vector<media::devices::PowerAction>{media::devices::PowerAction::PowerOff,
                                                                            media::devices::PowerAction::PowerOff}));
}

TEST(SystemEnvironment, RefusedPowerOffSaysWhy) {
  // setenv overwrites any existing value; with the variable set to "off" and no control installed,
  // the request is refused and the reason names the variable.
  setenv("PLUMTREE_POWEROFF", "off", 1);
  media::devices::SetPowerControl(nullptr);
  PowerResult result = SystemPowerSwitch().request(PowerOffKind::PowerOff);
  EXPECT_FALSE(result.accepted);
  EXPECT_NE(result.reason.find("PLUMTREE_POWEROFF"), std::string::npos) << result.reason;
}

TEST(SystemEnvironment, MissingCounterLibrariesCountZero) {
  // Library names that cannot be loaded give 0 bytes for both counters.
  LibrarySizeCounters sizes("libplumtree-no-such-encoder.so", "libplumtree-no-such-sound.so");
  EXPECT_EQ(sizes.movieBytes(), 0);
  EXPECT_EQ(sizes.soundBytes(), 0);
}

TEST(SystemEnvironment, SoundDeviceWithTheDummyDriver) {
  // The dummy audio driver provides at least one device even on a machine without sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SystemSoundDevices sound;
  EXPECT_GE(sound.count(), 1);
}

}  // namespace
}  // namespace plumtree::app
