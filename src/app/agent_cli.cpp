#include "app/agent_cli.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_widget_shared/host_widget_models.h"
#include "logging/log_text.h"
#include "shared_protocol/display_name_line.h"
#include "shared_utilities/private_files.h"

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

// The background host's log, begun afresh: it holds this host's output only. A folder that exists
// keeps its mode (it is the user's, or a link's target); only the file is the host's own. -1 when
// it cannot be had (the reason printed).
int openBackgroundLog(const std::filesystem::path& path) {
  if (auto ec = private_files::createMissingFolders(path.parent_path())) {
    printError("cannot prepare " + path.parent_path().string() + ": " + ec.message());
    return -1;
  }
  const auto log = private_files::openFreshPrivateFile(path);
  if (log.fd < 0) printError("cannot open " + path.string() + ": " + log.description);
  return log.fd;
}

// The host in a session of its own, so it outlives this launch and the terminal that ran it;
// its output goes to `log`, so a caller capturing ours is not held open by it.
pid_t startInBackground(const std::string& executable, bool headless, int log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) dup2(null, STDIN_FILENO);
  dup2(log, STDOUT_FILENO);
  dup2(log, STDERR_FILENO);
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

std::optional<std::filesystem::path> backgroundLogPath() {
  const auto state = private_files::userStateDirectory();
  if (!state) return std::nullopt;
  return *state / private_files::kApplicationFolderName / "norvane-host.log";
}

int ensure(const std::string& executable, bool headless) {
  const auto socket = usableSocketPath();
  if (!socket) return 1;
  const auto logPath = backgroundLogPath();
  pid_t started = -1;  // the host this launch started, while it may still be starting
  std::string lastWords;
  const std::string logNote = logPath ? "; its log: " + logPath->string() : "";
  const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = HostInstanceChannel::handOff(*socket, kEnsureMessage);
    switch (answer.result) {
      case HostInstanceChannel::HandOffResult::delivered:
        if (started > 0)
          std::printf("norvane-host: %s (started in the background, pid %d%s)\n",
                      escapedLogText(answer.text).c_str(), static_cast<int>(started),
                      escapedLogText(logNote).c_str());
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
          const int log = logPath ? openBackgroundLog(*logPath) : ::open("/dev/null", O_WRONLY);
          if (log < 0) return 1;
          started = startInBackground(executable, headless, log);
          ::close(log);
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
          printError("the host stopped while starting (" + exitText(status) + ")" + logNote);
          return 1;
        }
        started = 0;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  printError("no host became ready within " + std::to_string(kReadyLimit.count()) + " s" +
             (lastWords.empty() ? "" : ": " + lastWords) + logNote);
  return 1;
}

int printPending() {
  const auto socket = usableSocketPath();
  if (!socket) return 1;
  const auto answer = HostInstanceChannel::handOff(*socket, kPendingMessage);
  switch (answer.result) {
    case HostInstanceChannel::HandOffResult::delivered:
      std::printf("%s\n", escapedLogText(answer.text).c_str());
      return 0;
    case HostInstanceChannel::HandOffResult::noHost:
      printError("no host is running, so no pairing request is waiting");
      return 1;
    case HostInstanceChannel::HandOffResult::refused:
    case HostInstanceChannel::HandOffResult::foreign:
      printError(answer.text.empty() ? "the running host refused" : answer.text);
      return 1;
    case HostInstanceChannel::HandOffResult::failed:
      printError("the running host did not answer");
      return 1;
  }
  return 1;
}

HostInstanceChannel::Answer pendingAnswer(TrustPromptController& prompts) {
  const auto prompt = prompts.pendingTrustPrompt().get();
  const auto deadline = prompts.pendingTrustPromptDeadline().get();
  const auto code = prompts.oneTimeCode();
  if (!prompt || !deadline || !code) return {true, "null"};
  nlohmann::ordered_json request;
  request["displayName"] = displayNameLineWithin(prompt->displayName);
  request["fingerprint"] = prompt->fingerprint;
  request["deadline"] = deadline->unixSeconds();
  request["code"] = *code;
  request["approve"] =
      "norvane-host '" + url(HostWidgetAction::approvePairing) + "?code=" + *code + "'";
  // Local output, not the wire: "/" stays as it is so the command reads as it is run.
  return {true, escapedJSONText(request.dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace))};
}

}  // namespace norvane::agent_cli
