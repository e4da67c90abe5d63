// Every server the test support starts (and every busy loop a benchmark starts) goes with the
// program that started it, however the program ends: killed as the runner kills one at its time
// limit (or as a crash ends it), it leaves none running and none holding its output open, which
// would keep the runner waiting.

#include "tied_child.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../bench/support/busy_loops.h"
#include "../../bench/support/run_guard.h"
#include "../capture_engine/xorg_dummy_display.h"
#include "../host_app/audio/pulse_audio_daemon.h"
#include "../host_app/linux/private_bus.h"
#include "eventually.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

// Whether the process is gone: no longer listed, or ended and waiting to be reaped.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto state = text.rfind(')');
  return text.empty() || state == std::string::npos || text.compare(state, 3, ") Z") == 0;
}

// The children of a process, read from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Reads the program's output until `done` holds of it or the output ends; what was read, and
// whether it ended. The limit guards against a hang only.
struct Read {
  std::string text;
  bool ended = false;
};
Read readUntil(int fd, const std::function<bool(const std::string&)>& done,
               std::chrono::seconds limit = 120s) {
  Read read;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd p{fd, POLLIN, 0};
  while (!done(read.text) && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      read.ended = true;
      break;
    }
    read.text.append(buf, static_cast<std::size_t>(n));
  }
  return read;
}

bool hasLine(const std::string& text) {
  return text.find('\n') != std::string::npos;
}

// What the forked program says, after this mark, on a line of its own.
constexpr const char* kSaid = "said: ";
bool saidIt(const std::string& text) {
  const auto at = text.find(kSaid);
  return at != std::string::npos && text.find('\n', at) != std::string::npos;
}

// A test program, forked, that starts servers with `start` and writes on a line of its output
// the process ids of its children and the folder its servers use (or "skip: why"), then waits to
// be killed. Its output is a pipe that this test reads, as the runner reads a test program's.
class ProgramWithServers {
 public:
  explicit ProgramWithServers(const std::function<std::string()>& start) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      std::string said;
      try {
        said = start();
        if (said.rfind("skip: ", 0) != 0) {
          for (const pid_t child : childrenOf(getpid())) said += " " + std::to_string(child);
        }
      } catch (const std::exception& e) {
        said = std::string("error: ") + e.what();
      }
      // On a line of its own: the servers write to the same output.
      said = "\n" + std::string(kSaid) + said + "\n";
      (void)!write(STDOUT_FILENO, said.data(), said.size());
      for (;;) pause();
    }
    close(output[1]);
    output_ = output[0];
    const std::string text = readUntil(output_, saidIt).text;
    const auto at = text.find(kSaid);
    if (at != std::string::npos) {
      said_ = text.substr(at + std::strlen(kSaid));
      said_ = said_.substr(0, said_.find('\n'));
    }
    std::istringstream words(said_);
    words >> folder_;
    for (pid_t child; words >> child;) servers_.push_back(child);
  }
  ~ProgramWithServers() {
    kill();
    if (output_ >= 0) close(output_);
    std::error_code ignored;
    if (folder_.rfind("/tmp/norvane-", 0) == 0) std::filesystem::remove_all(folder_, ignored);
  }

  // What the program said: "FOLDER PID…", "skip: …" or "error: …".
  const std::string& said() const { return said_; }
  const std::vector<pid_t>& servers() const { return servers_; }

  // Ends the program as SIGKILL ends one: no destructor runs.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Whether the program's output ends now that it is dead (nothing else holds it).
  bool outputEnds() {
    return readUntil(output_, [](const std::string&) { return false; }).ended;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string said_;
  std::string folder_;
  std::vector<pid_t> servers_;
};

// The folder a server was started with (its argument after `option`), read from /proc.
std::string argumentOf(pid_t pid, const std::string& option) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return args[i + 1];
  return {};
}

// Each kind of server, started in the program as the tests start it and never stopped by it; the
// folder it uses, for this test to remove afterwards.
struct ServerCase {
  const char* name;
  std::function<std::string()> start;
};

const ServerCase kServers[] = {
    {"Xvfb",
     [] {
       new XvfbDisplay;
       return std::string("-");
     }},
    {"Xorg with the dummy driver",
     [] {
       std::string whyNot;
       if (!XorgDummyDisplay::start(whyNot).release()) return "skip: " + whyNot;
       const auto children = childrenOf(getpid());
       return children.empty() ? std::string("-")
                               : std::filesystem::path(argumentOf(children[0], "-config"))
                                     .parent_path()
                                     .string();
     }},
    {"PulseAudio", [] { return (new PulseAudioDaemon)->directory(); }},
    {"a benchmark's busy loops in its session",
     [] {
       new bench::BusyLoops(2, bench::BusyLoops::Form::benchSession);
       return std::string("-");
     }},
    {"a benchmark's busy loops each in a session of its own",
     [] {
       new bench::BusyLoops(2, bench::BusyLoops::Form::ownSessions);
       return std::string("-");
     }},
    {"dbus-daemon and python3-dbusmock",
     [] {
       auto* bus = new PrivateBus(PrivateBus::Kind::system);
       if (!bus->ready()) throw std::runtime_error("the bus did not start");
       if (spawnProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind"}) <= 0)
         throw std::runtime_error("dbusmock did not start");
       const auto children = childrenOf(getpid());
       return children.empty() ? std::string("-")
                               : std::filesystem::path(argumentOf(children[0], "--config-file"))
                                     .parent_path()
                                     .string();
     }},
};

TEST(TestServers, EachGoesWithTheProgramThatStartedIt) {
  for (const auto& server : kServers) {
    SCOPED_TRACE(server.name);
    ProgramWithServers program(server.start);
    if (program.said().rfind("skip: ", 0) == 0) {
      std::printf("%s: %s\n", server.name, program.said().c_str());
      continue;
    }
    ASSERT_FALSE(program.servers().empty()) << program.said();
    for (const pid_t pid : program.servers()) ASSERT_FALSE(gone(pid)) << program.said();
    program.kill();
    for (const pid_t pid : program.servers()) {
      // Only a guard against the fault itself: a server tied to its program is sent its signal
      // at once.
      EXPECT_TRUE(eventually([&] { return gone(pid); }, 60s)) << pid << " of " << program.said();
      if (!gone(pid)) ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(program.outputEnds()) << "something the program started still holds its output";
  }
}

// The sandbox script's own daemons (its system bus and avahi-daemon) and the command it runs go
// when the script is stopped (SIGTERM, at once, not once the command ends) or killed before it can
// clean up (SIGKILL).
TEST(TestServers, TheSandboxsDaemonsGoWithTheScript) {
  if (geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ChildFiles files;
    files.duplicate(output[1], STDOUT_FILENO).duplicate(output[1], STDERR_FILENO);
    const std::string script = std::string(NORVANE_FIXTURES_DIR) + "/../support/avahi_sandbox.sh";
    // The command says when the daemons are up (it runs once they are), then waits.
    const pid_t sandbox =
        spawnTiedChild({script, "--", "sh", "-c", "echo running; exec sleep 600"}, files);
    close(output[1]);
    const Read ready = readUntil(output[0], hasLine);
    ASSERT_NE(ready.text.find("running"), std::string::npos) << ready.text;
    // The script (the same process after it entered its namespaces) has three children: the
    // bus, avahi-daemon and the command.
    const auto children = childrenOf(sandbox);
    EXPECT_EQ(children.size(), 3u);

    ::kill(sandbox, signal);
    // Only a guard against the fault itself.
    const bool ended =
        eventually([&] { return waitpid(sandbox, nullptr, WNOHANG) == sandbox; }, 60s);
    EXPECT_TRUE(ended);
    for (const pid_t child : children) {
      SCOPED_TRACE(child);
      EXPECT_TRUE(eventually([&] { return gone(child); }, 60s));
      if (!gone(child)) ::kill(child, SIGKILL);
    }
    if (!ended) {
      ::kill(sandbox, SIGKILL);
      waitpid(sandbox, nullptr, 0);
    }
    EXPECT_TRUE(readUntil(output[0], [](const std::string&) { return false; }).ended);
    close(output[0]);
  }
}

// A benchmark that hangs ends once its run time and guard have passed, saying what it was doing,
// and its busy loops end with it.
TEST(TestServers, ABenchmarkThatHangsEndsAtItsGuardAndItsLoopsWithIt) {
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const pid_t program = fork();
  if (program == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    bench::BusyLoops loops(2, bench::BusyLoops::Form::ownSessions);
    std::string said = kSaid;
    for (const pid_t child : childrenOf(getpid())) said += " " + std::to_string(child);
    said += "\n";
    (void)!write(STDOUT_FILENO, said.data(), said.size());
    bench::RunGuard guard("bench_hangs", 1s);
    guard.stage("waiting for what never comes");
    for (;;) pause();
  }
  close(output[1]);
  const Read read = readUntil(output[0], [](const std::string& text) {
    return text.find("giving up\n") != std::string::npos;
  });
  EXPECT_NE(read.text.find("bench_hangs: still running 1 s after its start (waiting for what never "
                           "comes): giving up\n"),
            std::string::npos)
      << read.text;
  // Only a guard against the fault itself.
  int status = 0;
  const bool ended = eventually([&] { return waitpid(program, &status, WNOHANG) == program; }, 60s);
  if (!ended) {
    ::kill(program, SIGKILL);
    waitpid(program, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  std::istringstream words(read.text.substr(read.text.find(kSaid) + std::strlen(kSaid)));
  std::vector<pid_t> loops;
  for (pid_t loop; words >> loop;) loops.push_back(loop);
  EXPECT_EQ(loops.size(), 2u) << read.text;
  for (const pid_t loop : loops) {
    EXPECT_TRUE(eventually([&] { return gone(loop); }, 60s)) << loop;
    if (!gone(loop)) ::kill(loop, SIGKILL);
  }
  close(output[0]);
}

// A start that fails is reported as such, not as a child that runs nothing.
TEST(TestServers, AProgramThatCannotStartIsReported) {
  EXPECT_THROW(spawnTiedChild({"/nonexistent/norvane-server"}), std::runtime_error);
}

}  // namespace
}  // namespace norvane::test
