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
    try {
      const std::string window = run("DISPLAY=" + display.name() +
                                     " xdotool search --sync --onlyvisible --name 'Event Tester'");
      if (window.empty()) throw std::runtime_error("xev window did not appear");
      listenForKeymapChanges(display, window.substr(0, window.find('\n')));
    } catch (...) {
      stop();
      throw;
    }
  }
  ~XevCapture() { stop(); }
  XevCapture(const XevCapture&) = delete;
  XevCapture& operator=(const XevCapture&) = delete;

  std::vector<Event> events() const {
    const std::string text = contents();
    // Sent events are left out: the keymap priming below is one.
    static const std::regex pattern(
        R"((Key|Button)(Press|Release) event,[^\n]*synthetic NO[^\n]*\n[^\n]*\n\s*state 0x([0-9a-f]+), (?:keycode \d+ \(keysym 0x[0-9a-f]+, ([^)]*)\)|button (\d+)))");
    std::vector<Event> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      out.push_back({m[1].str() + m[2].str(), m[4].matched ? m[4].str() : m[5].str(),
                     static_cast<unsigned>(std::stoul(m[3].str(), nullptr, 16))});
    }
    return out;
  }

  // Waits until an event of the type and detail was written (xev reads events on its own time,
  // slowly on a busy machine), then gives every event.
  std::vector<Event> waitFor(const std::string& type, const std::string& detail) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
         {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
          "Super_L", "Super_R"}) {  // Meta: Alt pressed while Shift is down
      if (keysym == m) return true;
    }
    return false;
  }

 private:
  void stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    unlink(path_.c_str());
  }
  // Xlib reads the keymap at the first key event it looks up and hears of changes only from then
  // on: a key remapped in between keeps no symbol for xev (NoSymbol). A sent key event makes xev
  // read it now; a MappingNotify for a change made afterwards shows it hears of the next ones.
  void listenForKeymapChanges(const XvfbDisplay& display, const std::string& window) const {
    const std::string env = "DISPLAY=" + display.name() + " ";
    run(env + "xdotool key --window " + window + " a 2>/dev/null");
    // Setting a keycode without symbols to none changes nothing but is announced.
    static const std::regex emptyKey(R"(keycode\s+(\d+) =\s*\n)");
    const std::string keymap = run(env + "xmodmap -pke");
    std::smatch empty;
    if (!std::regex_search(keymap, empty, emptyKey))
      throw std::runtime_error("no keycode without symbols");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (contents().find("MappingNotify") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("xev did not hear of keymap changes");
      run(env + "xmodmap -e 'keycode " + empty[1].str() + " ='");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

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
