#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../capture_engine/xvfb_display.h"
#include "../permissions/test_support.h"

namespace norvane::test {

// An `xev` window at the top-left of the screen, recording keyboard and button events as an
// outside program sees them (keysyms resolved by Xlib, modifier state from the server).
class XevCapture {
 public:
  struct Event {
    std::string type;    // KeyPress, KeyRelease, ButtonPress, ButtonRelease
    std::string detail;  // keysym name or button number
    unsigned state = 0;  // modifier mask at the event
  };

  explicit XevCapture(const XvfbDisplay& display) {
    char path[] = "/tmp/norvane-xev-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    path_ = path;
    const std::string command =
        "exec stdbuf -oL xev -geometry 300x300+0+0 -event keyboard -event button > " + path_;
    std::vector<std::string> args{"/bin/sh", "-c", "DISPLAY=" + display.name() + " " + command};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("xev could not be started");
    }
    if (display.run("xdotool search --sync --onlyvisible --name 'Event Tester' >/dev/null") != 0) {
      throw std::runtime_error("xev window did not appear");
    }
  }
  ~XevCapture() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    unlink(path_.c_str());
  }
  XevCapture(const XevCapture&) = delete;
  XevCapture& operator=(const XevCapture&) = delete;

  std::vector<Event> events() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    static const std::regex pattern(
        R"((Key|Button)(Press|Release) event,[^\n]*\n[^\n]*\n\s*state 0x([0-9a-f]+), (?:keycode \d+ \(keysym 0x[0-9a-f]+, ([^)]*)\)|button (\d+)))");
    std::vector<Event> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      out.push_back({m[1].str() + m[2].str(), m[4].matched ? m[4].str() : m[5].str(),
                     static_cast<unsigned>(std::stoul(m[3].str(), nullptr, 16))});
    }
    return out;
  }

  // Waits until an event of the type and detail was written (xev reads events on its own time),
  // then gives every event.
  std::vector<Event> waitFor(const std::string& type, const std::string& detail) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto all = events();
      for (const auto& e : all) {
        if (e.type == type && e.detail == detail) return all;
      }
      if (std::chrono::steady_clock::now() > deadline) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The details of events of one type, leaving out modifier keys.
  static std::vector<std::string> details(const std::vector<Event>& events,
                                          const std::string& type) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.type != type || isModifier(e.detail)) continue;
      out.push_back(e.detail);
    }
    return out;
  }
  static bool isModifier(const std::string& keysym) {
    for (const char* m :
         {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Super_L", "Super_R"}) {
      if (keysym == m) return true;
    }
    return false;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// "x:1930 y:20" from xdotool, as numbers.
inline std::pair<int, int> mouseLocation(const XvfbDisplay& display) {
  int x = -1, y = -1;
  std::sscanf(run("DISPLAY=" + display.name() + " xdotool getmouselocation").c_str(), "x:%d y:%d",
              &x, &y);
  return {x, y};
}

}  // namespace norvane::test
