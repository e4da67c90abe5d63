/*
 * Follows the active power profile over D-Bus on a thread of its own, which alone uses the bus
 * connection. Signals serve only as a hint: they set a dirty flag, and the loop then asks the
 * daemon for the property, so several signals handled in a row cost one read. The result is kept
 * as text under a mutex and as an atomic flag, so readers on other threads don't wait for the bus.
 * An eventfd wakes the loop for shutdown.
 */
#include "host_app/linux/power_profiles_low_power_source.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host_app/linux/sd_bus_wait.h"

namespace norvane {

namespace {

// The daemon's current name and its successor's; both publish the same "ActiveProfile".
struct DaemonName {
  const char* service;
  const char* path;
  const char* interface;
};
constexpr std::array<DaemonName, 2> kDaemonNames{{
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
}};

int markDirty(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

}  // namespace

struct PowerProfilesLowPowerSource::Bus {
  sd_bus* bus = nullptr;
  // Starts true so that the loop takes a first reading without waiting for a signal.
  bool dirty = true;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

PowerProfilesLowPowerSource::PowerProfilesLowPowerSource() {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] {
    Bus bus;
    const int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
      logger_.info("System bus unavailable (%s); Low Power Mode reads as off", std::strerror(-r));
      bus.bus = nullptr;
      initialRead_ = true;
      return;
    }
    run(bus);
  });
}

PowerProfilesLowPowerSource::~PowerProfilesLowPowerSource() {
  const std::uint64_t one = 1;
  if (stopFd_ >= 0 && write(stopFd_, &one, sizeof one) < 0) {
    // The thread also ends when the bus closes; nothing else to do.
  }
  // Joined before the close, so the thread never waits on a descriptor number that is already
  // closed or reused.
  thread_.join();
  if (stopFd_ >= 0) close(stopFd_);
}

std::optional<std::string> PowerProfilesLowPowerSource::activeProfile() const {
  std::lock_guard lock(mutex_);
  return activeProfile_;
}

void PowerProfilesLowPowerSource::run(Bus& bus) {
  // The matches are requested before the first read, so a change made during that read still sets
  // the flag afterwards. Both names are watched because either daemon may appear later.
  for (const auto& name : kDaemonNames) {
    const std::string properties =
        std::string("type='signal',interface='org.freedesktop.DBus.Properties',") +
        "member='PropertiesChanged',path='" + name.path + "',arg0='" + name.interface + "'";
    const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',") +
                              "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                              name.service + "'";
    sd_bus_add_match(bus.bus, nullptr, properties.c_str(), markDirty, &bus.dirty);
    sd_bus_add_match(bus.bus, nullptr, owner.c_str(), markDirty, &bus.dirty);
  }
  for (;;) {
    int r;
    while ((r = sd_bus_process(bus.bus, nullptr)) > 0) {
    }
    if (r < 0) {
      logger_.info("System bus connection ended (%s)", std::strerror(-r));
      return;
    }
    if (bus.dirty) {
      bus.dirty = false;
      refresh(bus);
    }
    if (waitForBus(bus.bus, stopFd_) != BusWait::ready) return;
  }
}

void PowerProfilesLowPowerSource::refresh(Bus& bus) {
  std::optional<std::string> profile;
  // The first name that answers decides; the second is asked only if the first fails. With no
  // answer the profile stays empty and the mode reads as off.
  for (const auto& name : kDaemonNames) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus.bus, name.service, name.path, name.interface,
                                             "ActiveProfile", &error, &value);
    sd_bus_error_free(&error);
    if (r >= 0 && value) {
      profile = value;
      free(value);
      break;
    }
    free(value);
  }
  const bool enabled = profile && *profile == kPowerSaverProfile;
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = activeProfile_ != profile;
    activeProfile_ = profile;
  }
  if (changed) logger_.info("Active power profile: %s", profile ? profile->c_str() : "(no daemon)");
  enabled_.update(enabled);
  // Set last, so whoever sees it true finds the first reading already stored.
  initialRead_ = true;
}

}  // namespace norvane
