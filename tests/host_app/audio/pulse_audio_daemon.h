#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../support/tied_child.h"

namespace norvane::test {

// A child process started from an argv (no shell); killed and reaped when dropped, and gone with
// the test program however it ends.
class ChildProcess {
 public:
  ChildProcess() = default;
  // `quiet`: standard output goes to /dev/null.
  ChildProcess(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment = {},
               bool quiet = false) {
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);  // earlier entries win
    ChildFiles files;
    if (quiet) files.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    pid_ = spawnTiedChild(args, files, &environment);
  }
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~ChildProcess() { stop(); }

  // Waits for the exit; the exit code, or -1 for a signal or a process already gone.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait();
  }

 private:
  pid_t pid_ = -1;
};

// A private PulseAudio daemon with one null sink (the default sink, so its monitor is the default
// monitor) and a native-protocol socket in a temporary folder. Runs as root in CI: the daemon only
// warns about it.
class PulseAudioDaemon {
 public:
  PulseAudioDaemon() {
    char pattern[] = "/tmp/norvane-pulse-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_,
                                                  "PULSE_STATE_PATH=" + dir_ + "/state",
                                                  "PULSE_RUNTIME_PATH=" + dir_ + "/runtime"};
    daemon_ =
        ChildProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--use-pid-file=no", "--system=no", "--realtime=no", "--high-priority=no",
                      "--disable-shm=yes", "--log-target=stderr", "--log-level=error", "-L",
                      "module-null-sink sink_name=norvane_test rate=48000 channels=2", "-L",
                      "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native"},
                     environment);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("pulseaudio did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseAudioDaemon() {
    daemon_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PulseAudioDaemon(const PulseAudioDaemon&) = delete;
  PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;

  // The address libpulse and the PulseAudio tools take.
  std::string server() const { return "unix:" + dir_ + "/native"; }
  const std::string& directory() const { return dir_; }

  // A stereo 48 kHz tone file made by sox.
  std::string makeTone(int frequency, double seconds) const {
    const std::string path = dir_ + "/tone-" + std::to_string(frequency) + ".wav";
    ChildProcess sox({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth",
                      std::to_string(seconds), "sine", std::to_string(frequency), "gain", "-6"});
    if (sox.wait() != 0) throw std::runtime_error("sox failed");
    return path;
  }
  // Plays a file into the default sink in the background (stopped when the result is dropped),
  // asking for low latency so that the sink renders in small blocks.
  ChildProcess play(const std::string& path) const {
    return ChildProcess({"paplay", "--latency-msec=20", "--server=" + server(), path});
  }

 private:
  bool ready() const {
    struct stat st;
    if (stat((dir_ + "/native").c_str(), &st) != 0) return false;
    ChildProcess probe({"pactl", "--server=" + server(), "info"}, {}, true);
    return probe.wait() == 0;
  }

  std::string dir_;
  ChildProcess daemon_;
};

}  // namespace norvane::test
