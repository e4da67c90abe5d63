#pragma once

// A dbus-daemon of the tests' own, its address put where sd-bus and the command-line tools look
// for the system or the session bus, and helpers to start and stop python3-dbusmock services.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/eventually.h"
#include "../../support/run_command.h"
#include "../../support/tied_child.h"

namespace norvane::test {

// Started from an argv, gone with the test program however it ends; -1 when it cannot start.
inline pid_t spawnProcess(const std::vector<std::string>& args) {
  try {
    return spawnTiedChild(args);
  } catch (const std::exception&) {
    return -1;
  }
}

inline void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// Runs a fixed command line of the tests; its exit status.
inline int runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

class PrivateBus {
 public:
  enum class Kind { system, session };

  explicit PrivateBus(Kind kind)
      : kind_(kind),
        dir_(std::filesystem::temp_directory_path() /
             ("norvane-power-bus-" + std::to_string(getpid()) +
              (kind == Kind::system ? "-system" : "-session"))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const auto socket = dir_ / "bus_socket";
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)"
        << (kind == Kind::system ? "system" : "session") << R"(</type>
  <listen>unix:path=)"
        << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_type="method_call"/>
    <allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    const std::string address = "unix:path=" + socket.string();
    setenv(variable(), address.c_str(), 1);
    daemon_ = spawnProcess({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                            "--nofork", "--nopidfile", "--nosyslog"});
    ready_ = daemon_ > 0 && eventually([&] {
               return runQuietly(std::string("dbus-send ") + option() +
                                 " --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId") == 0;
             });
  }
  ~PrivateBus() {
    stopProcess(daemon_);
    unsetenv(variable());
    std::filesystem::remove_all(dir_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ready() const { return ready_; }
  // "--system" or "--session", for dbus-send, gdbus and dbusmock.
  const char* option() const { return kind_ == Kind::system ? "--system" : "--session"; }
  // What `gdbus call` prints for a method call on this bus (arguments: fixed test strings).
  std::string call(const std::string& destination, const std::string& path,
                   const std::string& method, const std::string& arguments = {}) const {
    return testing::runCommand(std::string("gdbus call ") + option() + " --dest " + destination +
                               " --object-path " + path + " --method " + method + " " + arguments +
                               " 2>&1");
  }

 private:
  const char* variable() const {
    return kind_ == Kind::system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
  }

  Kind kind_;
  std::filesystem::path dir_;
  pid_t daemon_ = -1;
  bool ready_ = false;
};

}  // namespace norvane::test
