#pragma once

// logind as python3-dbusmock plays it, on the sandbox's private system bus: its inhibitors, the
// sleep signal, and one login session whose lock hint the tests set.

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace norvane::e2e {

class MockLogind {
 public:
  explicit MockLogind(const std::filesystem::path& log)
      : process_({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind"}, {}, log) {}
  bool ready() const {
    int status = -1;
    inhibitors(&status);
    return status == 0;
  }
  std::string inhibitors(int* status = nullptr) const {
    return capture(
        "dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 "
        "org.freedesktop.login1.Manager.ListInhibitors 2>&1",
        status);
  }
  bool holdsSleepDelay() const {
    const auto list = inhibitors();
    return list.find("\"Norvane Host\"") != std::string::npos &&
           list.find("\"delay\"") != std::string::npos;
  }
  void prepareForSleep(bool sleeping) const {
    mock("/org/freedesktop/login1",
         std::string("o.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', "
                     "[dbus.Boolean(") +
             (sleeping ? "True" : "False") + ")], dbus_interface='org.freedesktop.DBus.Mock')");
  }
  // A session of user root on seat0, unlocked; the host finds it through $XDG_SESSION_ID.
  void addSession(const std::string& id) const {
    mock("/org/freedesktop/login1", "o.AddSession('" + id +
                                        "', 'seat0', dbus.UInt32(0), 'root', True, "
                                        "dbus_interface='org.freedesktop.DBus.Mock')");
  }
  void setLockedHint(const std::string& id, bool locked) const {
    mock("/org/freedesktop/login1/session/" + id,
         std::string("o.SetLockedHint(dbus.Boolean(") + (locked ? "True" : "False") +
             "), dbus_interface='org.freedesktop.login1.Session')");
  }

 private:
  // Runs one call on the object at `path` (bound to `o`) with python3-dbus; its output.
  static std::string mock(const std::string& path, const std::string& call) {
    return capture(
        "/usr/bin/python3 -c \"import dbus; o = dbus.SystemBus().get_object("
        "'org.freedesktop.login1', '" +
        path + "'); " + call + "\" 2>&1");
  }

  Process process_;
};

}  // namespace norvane::e2e
