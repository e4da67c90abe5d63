/*
 * Keeps the display awake by one of two routes, and hands back an object whose destruction undoes
 * the request. Each request first calls the session bus screen saver service; on success the
 * returned assertion owns both the bus connection and the cookie the service gave. If that route
 * fails, the request falls back to a hold on the X server, shared by the fallback assertions alive
 * at the time. The inhibitor keeps just a weak reference to that hold, so the last assertion to go
 * restores the server's settings.
 */
#include "host_app/linux/display_sleep_inhibitor.h"

#include <systemd/sd-bus.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "host_app/linux/sd_bus_wait.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

// Services drop an inhibition when its caller leaves the bus, so the connection lives as long as
// the inhibition.
class ScreenSaverAssertion final : public PowerAssertion {
 public:
  // Takes over the caller's reference to the bus; the destructor releases it.
  ScreenSaverAssertion(sd_bus* bus, std::uint32_t cookie, const Logger& logger)
      : bus_(bus), cookie_(cookie), logger_(logger) {}
  ~ScreenSaverAssertion() override {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    // The cookie tells the service which inhibition to end. A failure is only logged, since a
    // destructor has no caller to report to and closing the connection follows anyway.
    const int r = sd_bus_call_method(bus_, kScreenSaverService, kScreenSaverPath, kInterface,
                                     "UnInhibit", &error, nullptr, "u", cookie_);
    if (r < 0) {
      logger_.info("The screen saver service did not take back its inhibition: %s",
                   error.message ? error.message : std::strerror(-r));
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus_);
  }
  ScreenSaverAssertion(const ScreenSaverAssertion&) = delete;
  ScreenSaverAssertion& operator=(const ScreenSaverAssertion&) = delete;

 private:
  sd_bus* bus_;
  std::uint32_t cookie_;
  Logger logger_;
};

// Returns null on any failure, which sends the caller to the X server fallback.
std::unique_ptr<PowerAssertion> inhibitThroughService(const std::string& reason,
                                                      const Logger& logger) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    logger.info("No session bus (%s) for the screen saver service", std::strerror(-r));
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, kScreenSaverService, kScreenSaverPath, kInterface, "Inhibit", &error,
                         &reply, "ss", DisplaySleepInhibitor::kApplicationName, reason.c_str());
  std::uint32_t cookie = 0;
  // The reply is read only if the call succeeded, so r carries the first failure of either step.
  // When just the read fails, error.message is null and the log takes its text from r.
  if (r >= 0) r = sd_bus_message_read(reply, "u", &cookie);
  if (r < 0) {
    logger.info("No screen saver service answered (%s)",
                error.message ? error.message : std::strerror(-r));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  // Until here this function owns the bus and must close it on failure; past this point the
  // assertion does.
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::make_unique<ScreenSaverAssertion>(bus, cookie, logger);
}

}  // namespace

// The X server's screen saver suspended (the server ends the suspension by itself should this
// connection close unexpectedly) and DPMS switched off when it was on; put back on destruction.
class DisplaySleepInhibitor::XServerHold {
 public:
  static std::shared_ptr<XServerHold> take(const std::string& displayName, const Logger& logger) {
    auto connection = x11::Connection::open(displayName);
    if (!connection) {
      logger.info("No screen saver service and no X display to keep the screen on");
      return nullptr;
    }
    // The hold exists before any setting changes, so its destructor undoes whatever was recorded
    // in its flags. The constructor is private, which rules out std::make_shared.
    std::shared_ptr<XServerHold> hold(new XServerHold(std::move(*connection)));
    xcb_connection_t* c = hold->connection_.get();

    if (x11::hasExtension(c, &xcb_screensaver_id)) {
      // Suspend arrived with version 1.1 of the extension.
      const auto version = x11::reply(
          xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1), nullptr));
      if (version &&
          x11::Version{version->server_major_version, version->server_minor_version}.atLeast(1,
                                                                                             1)) {
        // The checked request waits for the server's verdict; a null error means it was accepted.
        const x11::Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_screensaver_suspend_checked(c, 1)));
        hold->suspended_ = !error;
      }
    }
    // Differs from dpmsWasEnabled_: with DPMS found off, dpmsHeld is true but dpmsWasEnabled_
    // stays false, so the hold counts as a success and release does not switch DPMS on.
    bool dpmsHeld = false;
    if (x11::hasExtension(c, &xcb_dpms_id)) {
      const auto info = x11::reply(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
      if (info && info->state) {
        const x11::Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_dpms_disable_checked(c)));
        hold->dpmsWasEnabled_ = !error;
        dpmsHeld = !error;
      } else {
        dpmsHeld = info != nullptr;  // already off: nothing to hold back
      }
    }
    // One of the two is enough to go on; with neither, the connection is dropped and the caller
    // gets null.
    if (!hold->suspended_ && !dpmsHeld) {
      logger.info("The X server can neither suspend its screen saver nor switch DPMS off");
      return nullptr;
    }
    logger.info("Keeping the screen on through the X server (screen saver %s, DPMS %s)",
                hold->suspended_ ? "suspended" : "unchanged",
                hold->dpmsWasEnabled_ ? "off until released" : "unchanged");
    return hold;
  }

  ~XServerHold() {
    // Requests on a broken connection would never reach the server.
    if (connection_.hasError()) return;
    xcb_connection_t* c = connection_.get();
    if (dpmsWasEnabled_) xcb_dpms_enable(c);
    if (suspended_) xcb_screensaver_suspend(c, 0);
    // A round trip: the server has applied both before the connection closes.
    x11::reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  XServerHold(const XServerHold&) = delete;
  XServerHold& operator=(const XServerHold&) = delete;

 private:
  explicit XServerHold(x11::Connection connection) : connection_(std::move(connection)) {}

  x11::Connection connection_;
  bool suspended_ = false;
  bool dpmsWasEnabled_ = false;
};

namespace {

class XServerAssertion final : public PowerAssertion {
 public:
  // Holds the state as shared_ptr<void> because XServerHold is private to the inhibitor; the
  // shared count still runs the right destructor.
  explicit XServerAssertion(std::shared_ptr<void> hold) : hold_(std::move(hold)) {}

 private:
  std::shared_ptr<void> hold_;
};

}  // namespace

DisplaySleepInhibitor::DisplaySleepInhibitor(std::string xDisplayName)
    : xDisplayName_(std::move(xDisplayName)) {}

DisplaySleepInhibitor::~DisplaySleepInhibitor() = default;

std::unique_ptr<PowerAssertion> DisplaySleepInhibitor::preventIdleDisplaySleep(
    const std::string& reason) {
  if (auto assertion = inhibitThroughService(reason, logger_)) return assertion;
  // The lock covers both the lookup and the take, so two simultaneous callers end up with one
  // hold. A second hold taken alongside the first would find DPMS already off and misjudge what to
  // restore.
  std::lock_guard lock(mutex_);
  auto hold = xHold_.lock();
  if (!hold) {
    hold = XServerHold::take(xDisplayName_, logger_);
    if (!hold) return nullptr;
    // Stored only on success, so after a failed take the next request tries the X server again.
    xHold_ = hold;
  }
  return std::make_unique<XServerAssertion>(std::move(hold));
}

}  // namespace norvane
