/*
 * Connects to D-Bus, either the system bus or the configured address, and calls logind's Manager
 * Reboot or PowerOff method. Failures are reported through the optional error string, and each
 * Request opens and closes its own connection.
 */
#include "media/system/devices/logind_power_control.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace media::devices {

bool LogindPowerControl::Request(PowerAction action, std::string* error) {
  sd_bus* bus = nullptr;
  int r;
  if (address_.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
    // Marks the connection as a message-bus client so that sd_bus_start performs the bus
    // handshake, as the system bus connection does.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    if (error) *error = std::string("cannot connect to D-Bus: ") + strerror(-r);
    // sd_bus_unref accepts null, so this also holds when sd_bus_new itself failed.
    sd_bus_unref(bus);
    return false;
  }
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* method = action == PowerAction::Reboot ? "Reboot" : "PowerOff";
  // Not interactive: nobody may be at the machine when a batch ends.
  r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", method, &err, &reply, "b", 0);
  bool ok = r >= 0;
  // Prefers the bus error message from the call. A transport failure leaves that message empty, so
  // the errno text of the negative return is used instead.
  if (!ok && error) *error = err.message ? err.message : strerror(-r);
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return ok;
}

}  // namespace media::devices
