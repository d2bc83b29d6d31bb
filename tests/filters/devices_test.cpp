// Sound device count, sound output, and the power-off request path.
// Nothing here can switch a machine off: requests go to a recording double
// or to a fake logind on a private bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/filters/av/audio_output.h"
#include "media/system/devices/logind_power_control.h"
#include "media/system/devices/power_control.h"
#include "media/system/devices/sound_devices.h"

using namespace media::devices;

namespace {

// Checks that the sound device count follows SDL's audio driver choice, that AudioOutput plays
// queued PCM no faster than real time, and that power-off requests go only to a recording double
// or to a fake logind. Power requests pass through SetPowerControl and ExitWindowsEx, or through
// LogindPowerControl talking to a dbus-daemon started for the test, where FakeLogind serves
// PowerOff and Reboot on its own thread and records each call's interactive flag. The tests change
// SDL_AUDIODRIVER and PLUMTREE_POWEROFF in the process environment, and the driver is put back to
// dummy for the tests after.
TEST(SoundDevices, CountFollowsTheDriver) {
  // With the dummy driver at least one output device is counted, and waveOutGetNumDevs must report
  // the same lower bound as an unsigned count.
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
  EXPECT_GE(SoundOutputDeviceCount(), 1);
  EXPECT_GE(waveOutGetNumDevs(), 1u);
  // An unknown driver name gives a count of zero, not an error.
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
  EXPECT_EQ(SoundOutputDeviceCount(), 0);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  // Restored so later tests in the same process find the dummy driver.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(AudioOutput, DeviceConsumesQueuedSoundInRealTime) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  media::av::AudioOutput out;
  std::string error;
  ASSERT_TRUE(out.Open({48000, 2, AV_SAMPLE_FMT_S16}, &error)) << error;
  // One second of 48 kHz stereo 16-bit silence: 48000 frames × 2 channels × 2 bytes = 192,000
  // bytes.
  std::vector<uint8_t> second(48000 * 4);
  ASSERT_TRUE(out.Queue(second.data(), second.size()));
  EXPECT_EQ(out.Played(), 0);  // paused until Play
  out.Play();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Played() counts in 100 ns units, so 1,000,000 is 0.1 s.
  int64_t played = out.Played();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(played, 1'000'000);                       // more than 0.1 s
  // Wall time plus 0.1 s of slack, in 100 ns units: after 0.4 s of wall time at most 5,000,000
  // units may have played.
  EXPECT_LE(played, static_cast<int64_t>((wall + 0.1) * 1e7));  // not faster than real time
  // Clear must drop the queued bytes and reset the played count together.
  out.Clear();
  EXPECT_EQ(out.Played(), 0);
  EXPECT_EQ(out.QueuedBytes(), 0u);
  out.Close();
  // Once closed, the output refuses new sound.
  EXPECT_FALSE(out.Queue(second.data(), 4));
  // The planar S16P layout is expected to be refused.
  EXPECT_FALSE(out.Open({48000, 2, AV_SAMPLE_FMT_S16P}, &error));
}

TEST(PowerControl, ExitWindowsFlagsMapToRequests) {
  // Before the default control is first made: it must refuse.
  ASSERT_EQ(setenv("PLUMTREE_POWEROFF", "off", 1), 0);
  // Installed as the control ExitWindowsEx uses; each accepted request is appended to its list.
  auto rec = std::make_shared<RecordingPowerControl>();
  SetPowerControl(rec);
  struct Case {
    unsigned flags;
    int result;
  } cases[] = {{EWX_SHUTDOWN | EWX_FORCE, 1}, {EWX_POWEROFF | EWX_FORCE, 1}, {EWX_REBOOT, 1},
               {EWX_LOGOFF, 0}, {EWX_FORCE, 0}};
  // Shutdown and poweroff both map to PowerOff and reboot to Reboot, each returning 1; logoff and
  // a bare force flag return 0 and record nothing, as the expected list of three shows.
  for (const auto& c : cases) EXPECT_EQ(ExitWindowsEx(c.flags, 0xFFFFFFFFu), c.result) << c.flags;
  EXPECT_EQ(rec->Requests(),
            (std::vector<PowerAction>{PowerAction::PowerOff, PowerAction::PowerOff, PowerAction::Reboot}));
  // Dropping the double leaves later requests to the default control.
  SetPowerControl(nullptr);
  // PLUMTREE_POWEROFF=off: the default control refuses.
  EXPECT_EQ(ExitWindowsEx(EWX_POWEROFF | EWX_FORCE, 0), 0);
  // The refused request never reached the double.
  EXPECT_EQ(rec->Requests().size(), 3u);
}

// A private dbus-daemon with a fake logind that records its calls.
class FakeLogind {
 public:
  // Starts dbus-daemon with its stdout on a pipe and reads the address it prints, one byte at a
  // time up to the first newline or 511 bytes; if the pipe, fork or exec fails, the read sees end
  // of file or nothing and Address() stays empty.
  FakeLogind() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's stdout becomes the pipe's write end, where --print-address=1 writes the
      // address.
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
             static_cast<char*>(nullptr));
      // Reached only if exec fails; the parent then reads end of file and keeps an empty address.
      _exit(127);
    }
    // Closing the parent's copy of the write end lets read return end of file once the child
    // closes its side or exits.
    close(out[1]);
    char buf[512];
    ssize_t n = 0, r;
    while (n < static_cast<ssize_t>(sizeof buf) - 1 && (r = read(out[0], buf + n, 1)) == 1 && buf[n] != '\n')
      ++n;
    close(out[0]);
    address_.assign(buf, n);
  }
  // The serving thread is stopped and joined before the daemon is sent SIGTERM; waitpid reaps the
  // child.
  ~FakeLogind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Address() const { return address_; }

  // Connects to the private bus as a client, exposes PowerOff and Reboot, each taking one boolean,
  // at the logind path and interface, claims the logind name, then processes messages on a thread
  // until the destructor sets stop_. Returns false if any step fails, before the thread starts.
  bool Serve() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
      return false;
    // Static, shared by every instance; `this` is passed as userdata so OnCall knows which object
    // to record into.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("PowerOff", "b", "", &FakeLogind::OnCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Reboot", "b", "", &FakeLogind::OnCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", vtable, this) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0)
      return false;
    thread_ = std::thread([this, bus] {
      while (!stop_) {
        int r = sd_bus_process(bus, nullptr);
        // Nothing was pending: wait up to 50 ms, which also bounds how long the destructor's join
        // waits to see stop_.
        if (r == 0) sd_bus_wait(bus, 50'000);
      }
      sd_bus_flush_close_unref(bus);
    });
    return true;
  }

  // Copied under the lock because OnCall appends on the bus thread.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }

 private:
  // Records, for example, "PowerOff(false)" from the method name and its boolean; if reading the
  // boolean fails, the -1 start value prints as true.
  static int OnCall(sd_bus_message* m, void* self, sd_bus_error*) {
    int interactive = -1;
    sd_bus_message_read(m, "b", &interactive);
    auto* f = static_cast<FakeLogind*>(self);
    {
      std::lock_guard<std::mutex> g(f->lock_);
      f->calls_.push_back(std::string(sd_bus_message_get_member(m)) + "(" +
                          (interactive ? "true" : "false") + ")");
    }
    // An empty reply completes the caller's method call.
    return sd_bus_reply_method_return(m, "");
  }

  pid_t pid_ = -1;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> calls_;
};

TEST(LogindPowerControl, CallsLogindNonInteractively) {
  // Skips the test when dbus-daemon is not on the path.
  if (std::system("command -v dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "dbus-daemon is needed";
  FakeLogind fake;
  ASSERT_FALSE(fake.Address().empty()) << "dbus-daemon did not start";
  std::string error;
  LogindPowerControl control(fake.Address());
  // Nobody owns the name yet: a clean failure with the bus's reason.
  EXPECT_FALSE(control.Request(PowerAction::PowerOff, &error));
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(fake.Serve());
  EXPECT_TRUE(control.Request(PowerAction::PowerOff, &error)) << error;
  EXPECT_TRUE(control.Request(PowerAction::Reboot, &error)) << error;
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"PowerOff(false)", "Reboot(false)"}));

  // An address with no socket behind it: the request must fail with an error that names D-Bus.
  LogindPowerControl unreachable("unix:path=/nonexistent/bus");
  EXPECT_FALSE(unreachable.Request(PowerAction::PowerOff, &error));
  EXPECT_NE(error.find("D-Bus"), std::string::npos);
}

}  // namespace
