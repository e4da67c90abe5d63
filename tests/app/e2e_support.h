#pragma once

// Processes, logs and a moving picture for the whole-host tests and the end-to-end benchmark.
// Everything a test starts is stopped by the object that started it, by its own process id.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_x_connection.h"
#include "../support/tied_child.h"

namespace norvane::e2e {

using namespace std::chrono_literals;

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its output (stdout and stderr) in a file; gone with the test program
// however it ends.
class Process {
 public:
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
          std::filesystem::path log)
      : log_(std::move(log)) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto name = entry.substr(0, entry.find('='));
      if (!env.count(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    test::ChildFiles files;
    files.open(1, log_.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
        .duplicate(1, 2)
        // A child must not keep this process's sockets (a host's listener among them) open.
        .closeFrom(3);
    pid_ = test::spawnTiedChild(argv, files, &environment);
  }
  ~Process() { kill(SIGKILL); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return readFile(log_); }
  bool printed(const std::string& text) const { return output().find(text) != std::string::npos; }
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!printed(text)) {
      if (std::chrono::steady_clock::now() > deadline || exited()) return printed(text);
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // The exit status, or none when it did not end within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  void kill(int signal) {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    record(status);
  }

 private:
  bool exited() const {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) const_cast<Process*>(this)->record(status);
    return status_.has_value();
  }
  void record(int status) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Moves this process into a network namespace of its own with loopback up, so a host can bind its
// fixed ports without touching the machine's (benchmarks; needs root).
inline bool enterPrivateNetwork(const char* program) {
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "%s: a private network namespace is needed (run as root)\n", program);
    return false;
  }
  return std::system("ip link set lo up") == 0;
}

// This process's CPU time (user and system) so far, in seconds; for the benchmarks.
inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a command to its end and returns its output; for short tools (xdotool, ffprobe, ss).
inline std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A moving picture on the display: coloured bars sliding across the screen and a box carrying
// the frame number in binary, repainted at `fps`, so that every captured frame differs.
class MovingPicture {
 public:
  MovingPicture(const std::string& display, int fps) {
    thread_ = std::thread([this, display, fps] { paint(display, fps); });
  }
  ~MovingPicture() {
    stop_ = true;
    thread_.join();
  }

 private:
  void paint(const std::string& display, int fps) {
    int screenIndex = 0;
    xcb_connection_t* c = test::connectToTestDisplay(display, &screenIndex);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t frame = 0; !stop_; ++frame) {
      constexpr int kBars = 16;
      for (int b = 0; b < kBars; ++b) {
        const std::uint32_t colour =
            ((frame * 5 + b * 40) & 0xff) << 16 | ((b * 15) & 0xff) << 8 | ((frame + b * 9) & 0xff);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const int x = (b * width / kBars + static_cast<int>(frame * 6)) % width;
        xcb_rectangle_t r{static_cast<std::int16_t>(x), 0,
                          static_cast<std::uint16_t>(width / kBars),
                          static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
      }
      for (int bit = 0; bit < 16; ++bit) {  // the frame counter
        const std::uint32_t colour = (frame >> bit) & 1 ? 0xffffff : 0x000000;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t r{static_cast<std::int16_t>(40 + bit * 40), 40, 36, 36};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
      }
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      next += period;
      std::this_thread::sleep_until(next);
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace norvane::e2e
