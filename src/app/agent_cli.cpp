#include "app/agent_cli.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "host_widget_shared/host_widget_constants.h"
#include "host_widget_shared/host_widget_store.h"
#include "json/json.h"
#include "logging/log_text.h"

namespace norvane::agent_cli {

namespace {

using namespace std::chrono_literals;

// A slow start (a sanitizer build, a busy machine, the desktop application's first frame)
// stays well inside it.
constexpr auto kReadyLimit = 90s;
constexpr auto kPollInterval = 100ms;

void printError(const std::string& text) {
  std::fprintf(stderr, "norvane-host: %s\n", escapedLogText(text).c_str());
}

// The instance socket, or why there is none to use (printed).
std::optional<std::filesystem::path> usableSocketPath() {
  const auto socket = HostInstanceChannel::socketPath();
  if (!socket) {
    printError("no runtime folder to find a running host in (set XDG_RUNTIME_DIR)");
    return std::nullopt;
  }
  if (auto problem = HostInstanceChannel::folderProblem(*socket)) {
    printError(*problem);
    return std::nullopt;
  }
  return socket;
}

// The host in a session of its own, so it outlives this launch and the terminal that ran it;
// its output goes nowhere, so a caller capturing ours is not held open by it.
pid_t startInBackground(const std::string& executable, bool headless) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  close_range(STDERR_FILENO + 1, ~0U, 0);
  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  if (headless) argv.push_back(const_cast<char*>("--headless"));
  argv.push_back(nullptr);
  execv(executable.c_str(), argv.data());
  _exit(127);
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

int ensure(const std::string& executable, bool headless) {
  const auto socket = usableSocketPath();
  if (!socket) return 1;
  pid_t started = -1;  // the host this launch started, while it may still be starting
  std::string lastWords;
  const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = HostInstanceChannel::handOff(*socket, kEnsureMessage);
    switch (answer.result) {
      case HostInstanceChannel::HandOffResult::delivered:
        if (started > 0)
          std::printf("norvane-host: %s (started in the background, pid %d)\n",
                      escapedLogText(answer.text).c_str(), static_cast<int>(started));
        else
          std::printf("norvane-host: %s\n", escapedLogText(answer.text).c_str());
        return 0;
      case HostInstanceChannel::HandOffResult::refused:
        if (answer.text != kStartingAnswer) {
          printError(answer.text.empty() ? "the running host refused" : answer.text);
          return 1;
        }
        break;
      case HostInstanceChannel::HandOffResult::foreign:
        printError(answer.text);
        return 1;
      case HostInstanceChannel::HandOffResult::noHost:
        if (started < 0) {
          started = startInBackground(executable, headless);
          if (started < 0) {
            std::perror("norvane-host: cannot start the host");
            return 1;
          }
        }
        break;
      case HostInstanceChannel::HandOffResult::failed:
        // A host that is still binding its socket, or too busy starting to answer in time.
        lastWords = "the running host does not answer";
        break;
    }
    if (started > 0) {
      int status = 0;
      if (waitpid(started, &status, WNOHANG) == started) {
        // Zero: another launch became the host first and this one handed over to it.
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
          std::fprintf(stderr,
                       "norvane-host: the host stopped while starting (%s); run norvane-host in "
                       "a terminal to see why\n",
                       exitText(status).c_str());
          return 1;
        }
        started = 0;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  std::fprintf(stderr, "norvane-host: no host became ready within %lld s%s%s\n",
               static_cast<long long>(kReadyLimit.count()), lastWords.empty() ? "" : ": ",
               lastWords.c_str());
  return 1;
}

int printPending() {
  const HostWidgetStore store;
  const auto snapshot = store.loadSnapshot();
  if (!snapshot) {
    const auto file = store.folder()
                          ? (*store.folder() / HostWidgetConstants::snapshotFileName).string()
                          : std::string("the status file");
    std::fprintf(stderr, "norvane-host: cannot read %s: has the host run yet?\n", file.c_str());
    return 1;
  }
  // What the status file holds under `pendingPairingRequest`; null when nothing waits.
  const auto& pending = snapshot->pendingPairingRequest;
  std::printf("%s\n", pending ? json::encodeCompact(*pending).c_str() : "null");
  return 0;
}

}  // namespace norvane::agent_cli
