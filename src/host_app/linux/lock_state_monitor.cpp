/*
 * Turns D-Bus traffic into one lock state on a thread of its own. run() opens the buses,
 * subscribes, reads the starting value and then dispatches messages until stop() wakes it. The
 * static handlers get their Bus back through the userdata pointer, and those that learn something
 * about the lock finish in apply(), which stores the state and posts it to the main executor.
 * Signals count only when their sender matches an owner name held in Bus, so those names have to
 * be refreshed whenever a service comes or goes. Matches are added before the state they report on
 * is read, so a change in between still arrives as a message.
 */
#include "host_app/linux/lock_state_monitor.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <asio/post.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host_app/linux/sd_bus_wait.h"

namespace norvane {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// logind's name for "the caller's own session"; signals carry the real path, so it is resolved.
constexpr const char* kAutoSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kLockedHint = "LockedHint";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
// Desktops publish the interface at either path.
constexpr std::array<const char*, 2> kScreenSaverPaths{"/org/freedesktop/ScreenSaver",
                                                       "/ScreenSaver"};
constexpr const char* kBusDriver = "org.freedesktop.DBus";

const char* label(HostLockState state) {
  return state == HostLockState::lockedOrLoginWindow ? "Locked" : "Unlocked";
}

// False also stands for a hint that could not be read, so a failed read comes out as the unlocked
// state.
HostLockState stateFor(bool locked) {
  return locked ? HostLockState::lockedOrLoginWindow : HostLockState::unlockedActiveSession;
}

// The unique name owning `name`, or "" when nobody does.
std::string nameOwner(sd_bus* bus, const char* name) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* reply = nullptr;
  std::string owner;
  if (sd_bus_call_method(bus, kBusDriver, "/org/freedesktop/DBus", kBusDriver, "GetNameOwner",
                         &error, &reply, "s", name) >= 0) {
    const char* unique = nullptr;
    // The string points into the reply, so it is copied before the reply is released below.
    if (sd_bus_message_read(reply, "s", &unique) >= 0 && unique) owner = unique;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return owner;
}

// Messages carry the sender's unique name, not the well-known one, hence the comparison with an
// owner looked up earlier. With owner ":1.7" a message from ":1.9" is refused, and while the owner
// is empty nothing is accepted.
bool sentBy(sd_bus_message* message, const std::string& owner) {
  const char* sender = sd_bus_message_get_sender(message);
  return sender && !owner.empty() && owner == sender;
}

// NameOwnerChanged of `name`, from the bus itself: the new owner ("" when it left).
std::optional<std::string> ownerChange(sd_bus_message* message, const char* name) {
  const char* sender = sd_bus_message_get_sender(message);
  const char* changed = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  // The bus driver sends under its well-known name, so this needs no owner lookup as sentBy()
  // does. The result nullopt means "not this signal", which callers must keep apart from "", a
  // service that left.
  if (!sender || std::strcmp(sender, kBusDriver) != 0) return std::nullopt;
  if (sd_bus_message_read(message, "sss", &changed, &oldOwner, &newOwner) < 0) return std::nullopt;
  if (!changed || std::strcmp(changed, name) != 0) return std::nullopt;
  return std::string(newOwner ? newOwner : "");
}

// The arg0 condition lets the bus filter by name, so changes of unrelated names do not wake the
// thread.
std::string ownerMatch(const char* name) {
  return std::string("type='signal',sender='") + kBusDriver + "',interface='" + kBusDriver +
         "',member='NameOwnerChanged',arg0='" + name + "'";
}

}  // namespace

// Touched only by the bus thread.
struct LockStateMonitor::Bus {
  LockStateMonitor& monitor;
  sd_bus* system = nullptr;
  sd_bus* session = nullptr;
  std::string logindOwner;       // unique name; "" while logind is not on the bus
  std::string screenSaverOwner;  // unique name; "" while no screen saver is on the session bus
  std::string sessionPath;       // "" while unresolved
  // PropertiesChanged, Lock and Unlock of the current session, in that order. Their slots are kept
  // because they must be replaced when logind restarts; the other matches pass a null slot and
  // last as long as their connection.
  std::array<sd_bus_slot*, 3> sessionMatches{};

  explicit Bus(LockStateMonitor& m) : monitor(m) {}
  ~Bus() {
    // A held slot keeps a reference to its bus, so the slots go before the connections are closed.
    dropSessionMatches();
    if (system) sd_bus_flush_close_unref(system);
    if (session) sd_bus_flush_close_unref(session);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  void dropSessionMatches() {
    // sd_bus_slot_unref() accepts null and returns null, so this empties the array and may be
    // called again at no cost.
    for (auto& slot : sessionMatches) slot = sd_bus_slot_unref(slot);
  }

  // A fresh read of LockedHint; a failed read or a value that is not a boolean is "not locked".
  bool readLockedHint() {
    if (sessionPath.empty()) return false;
    sd_bus_error error{};
    // sd-bus stores a D-Bus boolean as an int; a bool here would be too small for what it writes.
    int locked = 0;
    const int r = sd_bus_get_property_trivial(system, kLogind, sessionPath.c_str(),
                                              kSessionInterface, kLockedHint, &error, 'b', &locked);
    // A failure may leave error.message null, in which case the negative errno in r supplies the
    // text.
    if (r < 0) {
      monitor.logger_.debug("Reading LockedHint of %s failed: %s", sessionPath.c_str(),
                            error.message ? error.message : std::strerror(-r));
    }
    sd_bus_error_free(&error);
    return r >= 0 && locked != 0;
  }

  std::string sessionID() {
    // A configured ID wins outright, and the environment is not consulted. An empty result makes
    // followLogind() give up on following a session.
    if (monitor.options_.sessionID) return *monitor.options_.sessionID;
    const char* fromEnvironment = std::getenv("XDG_SESSION_ID");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    sd_bus_error error{};
    char* id = nullptr;
    std::string result;
    const int r = sd_bus_get_property_string(system, kLogind, kAutoSessionPath, kSessionInterface,
                                             "Id", &error, &id);
    if (r >= 0 && id) {
      result = id;
    } else {
      monitor.logger_.info(
          "logind has no session for this process (%s): the screen counts as unlocked",
          error.message ? error.message : std::strerror(-r));
    }
    // The string was allocated for the caller by sd-bus; after a failure it is still null, which
    // free() accepts.
    free(id);
    sd_bus_error_free(&error);
    return result;
  }

  std::string resolveSessionPath(const std::string& id) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    std::string path;
    int r = sd_bus_call_method(system, kLogind, kLogindPath, kLogindManager, "GetSession", &error,
                               &reply, "s", id.c_str());
    const char* object = nullptr;
    // Reusing r sends a failed call and an unreadable reply into the same branch below. The path
    // belongs to the reply, so it is copied before the unref.
    if (r >= 0) r = sd_bus_message_read(reply, "o", &object);
    if (r >= 0 && object) {
      path = object;
    } else {
      monitor.logger_.info("logind does not know session %s (%s): the screen counts as unlocked",
                           id.c_str(), error.message ? error.message : std::strerror(-r));
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return path;
  }

  // On start and whenever logind's owner changes: find the session and follow its signals.
  void followLogind() {
    // Everything known about the previous logind is dropped first: a restarted one has a new
    // unique name, and leftover matches would deliver the same signal twice. The early returns
    // below then leave sessionPath empty, which readLockedHint() reports as not locked.
    dropSessionMatches();
    sessionPath.clear();
    logindOwner = nameOwner(system, kLogind);
    if (logindOwner.empty()) {
      monitor.logger_.info("logind is not on the system bus: the screen counts as unlocked");
      return;
    }
    const std::string id = sessionID();
    if (id.empty()) return;
    sessionPath = resolveSessionPath(id);
    if (sessionPath.empty()) return;
    // Matched before the caller's fresh read, so no change falls between the two.
    const std::string properties =
        std::string("type='signal',sender='") + kLogind + "',path='" + sessionPath +
        "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" +
        kSessionInterface + "'";
    int r =
        sd_bus_add_match(system, &sessionMatches[0], properties.c_str(), onPropertiesChanged, this);
    if (r >= 0)
      r = sd_bus_match_signal(system, &sessionMatches[1], kLogind, sessionPath.c_str(),
                              kSessionInterface, "Lock", onLockRequest, this);
    if (r >= 0)
      r = sd_bus_match_signal(system, &sessionMatches[2], kLogind, sessionPath.c_str(),
                              kSessionInterface, "Unlock", onLockRequest, this);
    // The first failure skips the matches after it, but those already added and the session path
    // stay, so readLockedHint() can still be used.
    if (r < 0) {
      monitor.logger_.warning("Cannot follow logind session %s: %s", id.c_str(), std::strerror(-r));
    } else {
      monitor.logger_.info("Following logind session %s (%s)", id.c_str(), sessionPath.c_str());
    }
  }

  void followScreenSaver() {
    const std::string owner = ownerMatch(kScreenSaver);
    // Subscribed before nameOwner() asks below: a screen saver that starts in between is then
    // reported by the signal instead of being missed.
    int r = sd_bus_add_match(session, nullptr, owner.c_str(), onScreenSaverOwner, this);
    for (const char* path : kScreenSaverPaths) {
      if (r >= 0)
        r = sd_bus_match_signal(session, nullptr, kScreenSaver, path, kScreenSaver, "ActiveChanged",
                                onActiveChanged, this);
    }
    if (r < 0) {
      monitor.logger_.warning("Cannot follow the screen saver: %s", std::strerror(-r));
      return;
    }
    screenSaverOwner = nameOwner(session, kScreenSaver);
    if (screenSaverOwner.empty())
      monitor.logger_.info("No screen saver service on the session bus: following logind only");
  }

  static int onLogindOwner(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<Bus*>(userdata);
    // The new owner is only tested for presence, since followLogind() asks for it again. If logind
    // has left, the read that follows finds no session path and the state becomes unlocked.
    // Returning 0 from a handler lets sd-bus offer the message to other matches.
    if (!ownerChange(message, kLogind)) return 0;
    self.followLogind();
    self.monitor.apply(stateFor(self.readLockedHint()));
    return 0;
  }

  static int onScreenSaverOwner(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<Bus*>(userdata);
    // Only the accepted sender changes here, not the lock state. After the service leaves, the
    // name is empty and sentBy() turns its signals away.
    if (auto owner = ownerChange(message, kScreenSaver)) self.screenSaverOwner = std::move(*owner);
    return 0;
  }

  static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<Bus*>(userdata);
    if (!sentBy(message, self.logindOwner)) return 0;
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kSessionInterface) != 0)
      return 0;
    // Stays unset while LockedHint has not appeared among the changed values, which is different
    // from false. For the entries IdleHint=true, LockedHint=true the first is skipped and the
    // second sets this to true, so the session is applied as locked.
    std::optional<bool> changed;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    // Entering returns 0 at the end of the array, which ends the loop. An entry has to be read or
    // skipped in full and then exited before the next can be entered.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(message, "s", &name) < 0) return 0;
      char type = 0;
      const char* contents = nullptr;
      // Peeking shows the type inside the variant without consuming it, so a value of another type
      // can still be skipped cleanly instead of failing the read.
      if (name && std::strcmp(name, kLockedHint) == 0 &&
          sd_bus_message_peek_type(message, &type, &contents) > 0 && contents &&
          std::strcmp(contents, "b") == 0) {
        int value = 0;
        if (sd_bus_message_read(message, "v", "b", &value) < 0) return 0;
        changed = value != 0;
      } else {
        if (name && std::strcmp(name, kLockedHint) == 0) changed = false;  // not a boolean
        if (sd_bus_message_skip(message, "v") < 0) return 0;
      }
      if (sd_bus_message_exit_container(message) < 0) return 0;
    }
    // Leaving the array moves the read position to the message's last argument, the list of
    // invalidated names.
    if (sd_bus_message_exit_container(message) < 0) return 0;
    if (!changed) {
      // A service may announce that a property changed without sending its value; the value then
      // has to be fetched.
      bool invalidated = false;
      char** names = nullptr;
      if (sd_bus_message_read_strv(message, &names) >= 0 && names) {
        // The array and its strings belong to the caller, so the loop runs to the end even after a
        // match in order to free them.
        for (char** n = names; *n; ++n) {
          invalidated = invalidated || std::strcmp(*n, kLockedHint) == 0;
          free(*n);
        }
        free(names);
      }
      if (!invalidated) return 0;
      changed = self.readLockedHint();
    }
    self.monitor.logger_.debug("LockedHint of %s changed: %s", self.sessionPath.c_str(),
                               label(stateFor(*changed)));
    self.monitor.apply(stateFor(*changed));
    return 0;
  }

  // logind's Lock and Unlock ask the session's screen locker to act; the state is LockedHint.
  static int onLockRequest(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<Bus*>(userdata);
    if (!sentBy(message, self.logindOwner)) return 0;
    // If the hint has not changed yet when the request arrives, this read returns the old state,
    // and onPropertiesChanged() takes up the later change.
    const bool locked = self.readLockedHint();
    self.monitor.logger_.debug("logind sent %s for %s; LockedHint reads %s",
                               sd_bus_message_get_member(message), self.sessionPath.c_str(),
                               label(stateFor(locked)));
    self.monitor.apply(stateFor(locked));
    return 0;
  }

  static int onActiveChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<Bus*>(userdata);
    if (!sentBy(message, self.screenSaverOwner)) return 0;
    int active = 0;
    if (sd_bus_message_read(message, "b", &active) < 0) return 0;
    // For example, active with LockedHint at 0 gives the unlocked state and is logged as
    // confirmed=false.
    if (active) {
      // A screen saver may run without locking: only LockedHint confirms a lock.
      const bool confirmed = self.readLockedHint();
      self.monitor.apply(stateFor(confirmed));
      self.monitor.logger_.info("Screen locked notification — confirmed=%s",
                                confirmed ? "true" : "false");
    } else {
      self.monitor.apply(HostLockState::unlockedActiveSession);
      self.monitor.logger_.info("Screen unlocked notification");
    }
    return 0;
  }
};

std::shared_ptr<LockStateMonitor> LockStateMonitor::create(asio::any_io_executor main) {
  return create(std::move(main), Options{});
}

// The constructor is private, which rules out std::make_shared. The object must be owned by a
// shared_ptr, because startMonitoring() takes a weak reference to it.
std::shared_ptr<LockStateMonitor> LockStateMonitor::create(asio::any_io_executor main,
                                                           Options options) {
  return std::shared_ptr<LockStateMonitor>(
      new LockStateMonitor(std::move(main), std::move(options)));
}

LockStateMonitor::LockStateMonitor(asio::any_io_executor main, Options options)
    : main_(std::move(main)), options_(std::move(options)) {
  // Made before any thread exists, so stop() has a descriptor to write to however early it comes.
  // The counter stays set until read, so a stop sent before the thread begins waiting is not lost.
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LockStateMonitor::~LockStateMonitor() {
  // Joining comes before the close, so the bus thread cannot be left waiting on a closed or reused
  // descriptor.
  stop();
  if (stopFd_ >= 0) close(stopFd_);
}

void LockStateMonitor::startMonitoring() {
  std::lock_guard lock(lifecycleMutex_);
  if (started_) return;
  started_ = true;
  // Set before the thread starts, because apply() copies it on that thread without a lock.
  self_ = weak_from_this();
  // The thread holds a plain pointer and no ownership. A shared_ptr here would keep the monitor
  // alive for as long as the thread runs, and the destructor that ends it would not be reached.
  thread_ = std::thread([this] { run(); });
}

void LockStateMonitor::stop() {
  std::lock_guard lock(lifecycleMutex_);
  started_ = true;  // a stopped monitor does not start again
  if (!thread_.joinable()) return;
  // An eventfd takes writes of exactly eight bytes, hence the fixed-width type.
  const std::uint64_t one = 1;
  if (write(stopFd_, &one, sizeof one) < 0) {
    // Only a closed descriptor fails here, and then the thread has no wait to leave.
  }
  // The lifecycle mutex is held during the join, which works because the bus thread does not take
  // it. A bus call in progress has to finish or time out first, so this can take a while.
  thread_.join();
}

HostLockState LockStateMonitor::cachedState() const {
  std::lock_guard lock(stateMutex_);
  return cachedState_;
}

void LockStateMonitor::apply(HostLockState state) {
  {
    std::lock_guard lock(stateMutex_);
    cachedState_ = state;
  }
  // The post may run after the monitor is gone, so it carries a weak reference and then does
  // nothing. Comparing inside the post keeps lockState_ on the main executor: when two signals
  // both report a lock, the second post finds the value already set and publishes nothing.
  asio::post(main_, [weak = self_, state] {
    auto self = weak.lock();
    if (self && self->lockState_.get() != state) self->lockState_.set(state);
  });
}

void LockStateMonitor::run() {
  // Local to this function, so whichever return is taken, the connections are closed on the thread
  // that used them.
  Bus bus(*this);
  int r = sd_bus_open_system(&bus.system);
  if (r < 0) {
    bus.system = nullptr;
    logger_.info("System bus unavailable (%s): the screen counts as unlocked", std::strerror(-r));
    logger_.info("LockStateMonitor started — initial state: %s", label(cachedState()));
    return;
  }
  // Handlers make blocking calls on this thread; the limit keeps an unresponsive service from
  // holding up the loop, and stop() with it, indefinitely.
  sd_bus_set_method_call_timeout(bus.system, kCallTimeoutUsec);
  const std::string logindOwner = ownerMatch(kLogind);
  // Added before followLogind() looks for the service, so a logind that appears later still leads
  // to a session being followed. With no slot kept, this match survives dropSessionMatches().
  r = sd_bus_add_match(bus.system, nullptr, logindOwner.c_str(), Bus::onLogindOwner, &bus);
  if (r < 0) logger_.warning("Cannot follow logind appearing on the bus: %s", std::strerror(-r));
  bus.followLogind();
  apply(stateFor(bus.readLockedHint()));
  logger_.info("LockStateMonitor started — initial state: %s", label(cachedState()));

  if (options_.followScreenSaver) {
    r = sd_bus_open_user(&bus.session);
    if (r < 0) {
      bus.session = nullptr;
      logger_.info("No session bus (%s): following logind only", std::strerror(-r));
    } else {
      sd_bus_set_method_call_timeout(bus.session, kCallTimeoutUsec);
      bus.followScreenSaver();
    }
  }

  for (;;) {
    // A handler's call on one bus may queue messages of either bus: drain both before waiting.
    bool progressed;
    do {
      progressed = false;
      // One call handles at most one message and returns a positive number if it did anything. If
      // the system bus gives 1 and the session bus 0, another pass follows; the wait comes only
      // after a pass in which neither made progress.
      r = sd_bus_process(bus.system, nullptr);
      if (r < 0) {
        logger_.warning("System bus connection ended (%s): no more lock changes are followed",
                        std::strerror(-r));
        return;
      }
      progressed = r > 0;
      if (bus.session) {
        r = sd_bus_process(bus.session, nullptr);
        if (r < 0) {
          logger_.info("Session bus connection ended (%s): following logind only",
                       std::strerror(-r));
          // The call returns null, so later passes skip this bus and the destructor does not close
          // it again. Losing it is not fatal, unlike the system bus above.
          bus.session = sd_bus_flush_close_unref(bus.session);
        }
        progressed = progressed || r > 0;
      }
    } while (progressed);
    // A stop request is noticed here, once both queues are empty. A failed wait ends the thread in
    // the same way.
    if (waitForBuses(bus.system, bus.session, stopFd_) != BusWait::ready) return;
  }
}

}  // namespace norvane
