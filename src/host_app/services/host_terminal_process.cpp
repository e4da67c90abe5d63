/*
 * Prepares, starts and reaps the shells of the remote terminal. TerminalShellPlan::fromEnvironment
 * gathers path, arguments and environment as plain strings, and spawnTerminalShell turns them into
 * pointer arrays before it forks, so that the child only has to use them. The caller then
 * registers the returned pid with TerminalChildren, which polls, signals and finally reaps it
 * under one mutex. A raw wait status from there becomes an exit code or a signal number through
 * TerminalExitStatus::decode.
 */
#include "host_app/services/host_terminal_process.h"

#include <fcntl.h>
#include <locale.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "platform_linux/scheduling/realtime_run_limit.h"

extern char** environ;

namespace norvane {

namespace {

struct PasswdEntry {
  std::string home;
  std::string shell;
};

PasswdEntry passwdEntry() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A failed lookup, a missing entry and a too small buffer all give two empty strings. The
  // entry's pointers lead into the local buffer, so the next line copies them into strings.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return {found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : ""};
}

std::optional<std::string> nonEmptyVariable(const std::map<std::string, std::string>& vars,
                                            const std::string& name) {
  auto it = vars.find(name);
  if (it == vars.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The UTF-8 locale the shell gets when the host has none set: en_US where it is installed.
std::string defaultLocaleName() {
  // Only a probe: newlocale gives null when the locale is not installed, and the process's own
  // locale is left alone.
  if (locale_t probe = newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t{})) {
    freelocale(probe);
    return "en_US.UTF-8";
  }
  return "C.UTF-8";
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execInChild(const char* path, char* const* argv, char* const* envp,
                              const char* home, int descriptorLimit) {
  // Leaves 0 to 2, which forkpty has connected to the terminal, and closes the rest, so the shell
  // holds none of the host's files or sockets. The loop is the fallback where close_range fails.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < descriptorLimit; ++fd) close(fd);
  }
  // The host blocks its stop signals in every thread and ignores SIGPIPE; both survive exec, and
  // a shell started that way would not see Ctrl-C nor end a pipeline's writer.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (home[0] != '\0') (void)chdir(home);
  // Returns only on failure. Standard error is the terminal by now, so the text below reaches the
  // client as ordinary output.
  execve(path, argv, envp);
  // strerrordesc_np only indexes a static table (no locale, no allocation).
  const char* text = strerrordesc_np(errno);
  if (!text) text = "Unknown error";
  static constexpr char prefix[] = "execve: ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!write(STDERR_FILENO, text, strlen(text));
  (void)!write(STDERR_FILENO, "\n", 1);
  // Unlike exit, this neither runs exit handlers nor flushes stdio buffers copied from the host,
  // which would otherwise be written a second time. The parent sees exit code 127.
  _exit(127);
}

}  // namespace

TerminalShellPlan TerminalShellPlan::fromEnvironment(const std::optional<std::string>& term) {
  std::map<std::string, std::string> vars;  // name → value; the first of duplicate names wins
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Splits at the first "=", so "A=b=c" gives A the value "b=c".
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }

  // Filled on first use and shared by the shell and home fallbacks, so there is at most one
  // lookup.
  std::optional<PasswdEntry> passwd;
  auto fromPasswd = [&passwd]() -> const PasswdEntry& {
    if (!passwd) passwd = passwdEntry();
    return *passwd;
  };

  TerminalShellPlan plan;
  if (auto shell = nonEmptyVariable(vars, "SHELL")) {
    plan.path = *shell;
  } else {
    plan.path = fromPasswd().shell.empty() ? "/bin/sh" : fromPasswd().shell;
  }
  plan.home = nonEmptyVariable(vars, "HOME").value_or(fromPasswd().home);

  vars["TERM"] = term.value_or("xterm-256color");
  vars["HOME"] = plan.home;
  // The probe runs only if one of the two is missing, and emplace leaves the one already set as it
  // is.
  if (!vars.contains("LANG") || !vars.contains("LC_ALL")) {
    const std::string locale = defaultLocaleName();
    vars.emplace("LANG", locale);
    vars.emplace("LC_ALL", locale);
  }

  for (const auto& [name, value] : vars) plan.environment.push_back(name + "=" + value);
  // Sorted as whole strings: "A1=x" comes before "A=y", unlike an order by names.
  std::sort(plan.environment.begin(), plan.environment.end());

  // "/bin/bash" gives "-bash"; a path without a slash works too, as npos + 1 is 0. The leading
  // dash is the convention that makes a shell start as a login shell.
  plan.argv.push_back("-" + plan.path.substr(plan.path.rfind('/') + 1));
  return plan;
}

// The low 7 bits pick the case: 0x0300 is exit code 3, and 9 is signal 9. The core-dump bit 0x80
// is masked off, so 139 gives signal 11.
TerminalExitStatus TerminalExitStatus::decode(int waitStatus) {
  const int low = waitStatus & 0x7f;
  if (low == 0) return {(waitStatus >> 8) & 0xff, std::nullopt};
  if (low != 0x7f) return {std::nullopt, low};
  return {};  // stopped
}

std::variant<SpawnedTerminalShell, int> spawnTerminalShell(const TerminalShellPlan& plan,
                                                           std::uint16_t cols, std::uint16_t rows) {
  // These pointers lead into the plan's strings, so the plan must stay alive and unchanged until
  // the fork is done.
  std::vector<char*> argv;
  for (const auto& arg : plan.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& var : plan.environment) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  rlimit limit{};
  int descriptorLimit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // The cap bounds the child's fallback loop: a limit of 1048576 gives 65536. An unlimited or
    // unreadable limit leaves 1024.
    descriptorLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
  }

  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  int master = -1;
  pid_t pid;
  int error = 0;
  {
    // The shell starts with the run limit the host was given, not its real-time threads'.
    const RealtimeRunLimit::ForChildren limits;
    // The child becomes leader of a new session, and so of its own process group, which is what
    // lets signalGroup address it as -pid.
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      execInChild(plan.path.c_str(), argv.data(), envp.data(), plan.home.c_str(), descriptorLimit);
    }
    // Saved inside the block, because the destructor of limits may change errno.
    if (pid < 0) error = errno;
  }
  if (pid < 0) return error;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so that a read or write on the terminal cannot hold up the thread doing it.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return SpawnedTerminalShell{master, pid};
}

void TerminalChildren::add(pid_t pid) {
  std::lock_guard guard(mutex_);
  pids_.insert(pid);
}

TerminalChildren::Poll TerminalChildren::poll(pid_t pid) {
  std::lock_guard guard(mutex_);
  if (!pids_.contains(pid)) return {};
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return {State::running, 0};
  // Everything but a running child leaves the set here, so an exit status is handed out once: the
  // next poll of the same pid gives unknown.
  pids_.erase(pid);
  if (result == pid) return {State::ended, status};
  return {};
}

bool TerminalChildren::signalGroup(pid_t pid, int signal) {
  std::lock_guard guard(mutex_);
  if (!pids_.contains(pid)) return false;
  // A signalled child stays in the set, as it still has to be reaped by poll or reapAll.
  return kill(-pid, signal) == 0;
}

bool TerminalChildren::empty() const {
  std::lock_guard guard(mutex_);
  return pids_.empty();
}

void TerminalChildren::reapAll(std::chrono::steady_clock::duration grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    std::vector<pid_t> pids;
    {
      std::lock_guard guard(mutex_);
      // Copied because poll takes the same non-recursive mutex; calling it with the lock held
      // would deadlock.
      pids.assign(pids_.begin(), pids_.end());
    }
    if (pids.empty()) return;
    // A grace of zero skips the polling and goes straight to the kill.
    if (std::chrono::steady_clock::now() >= deadline) break;
    for (pid_t pid : pids) poll(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Held through the blocking waits, so other callers of this object pause until the set is
  // cleared. The statuses collected here are discarded.
  std::lock_guard guard(mutex_);
  for (pid_t pid : pids_) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pids_.clear();
}

std::string errnoText(int error) {
  return std::system_category().message(error);
}

}  // namespace norvane
