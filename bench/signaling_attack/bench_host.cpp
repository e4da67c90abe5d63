/*
 * Runs a complete host process in a temporary folder and on a virtual display, and times a trusted
 * client connecting to it. The constructor lays out the folders and registers the client's
 * identity with the host's data before startHost() launches anything, since both processes find
 * their state there. Progress is read from what the processes print: watch() polls the client's
 * output for known phrases, and the host's log supplies the prompt and line counts. The helpers at
 * the top condense logs and times into text for reports.
 */
#include "bench_host.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "../../tests/app/loopback_identity.h"
#include "shared_utilities/private_files.h"

namespace norvane::bench {

using namespace std::chrono_literals;

namespace {

// The client tool is taken from the build tree, so it must be built before the bench runs.
const std::string kClientBinary =
    std::string(NORVANE_BINARY_DIR) + "/tools/loopback-client/loopback-client";

// A milestone that was not reached prints as "-", so it cannot be mistaken for 0.00 s.
std::string seconds(const std::optional<double>& at) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", at.value_or(0));
  return at ? text : "-";
}

}  // namespace

// The search moves on one character after each match, so overlapping ones count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string commonLines(const std::string& log, std::size_t top) {
  std::map<std::string, std::size_t> kinds;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A time stamp is taken to end in "Z " within the first 32 characters; the bound keeps a later
    // "Z " in the message from cutting it.
    if (const auto stamp = line.find("Z "); stamp != std::string::npos && stamp < 32)
      line.erase(0, stamp + 2);
    std::string kind;
    // A run of digits becomes a single N, so "port 40123 closed" and "port 80 closed" count as one
    // kind. The cut at 100 characters comes first, so the kind can be shorter.
    for (const char c : line.substr(0, 100)) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit || kind.empty() || kind.back() != 'N') kind += digit ? 'N' : c;
    }
    ++kinds[kind];
  }
  // The count comes first in the pair so that sorting goes by it; the reverse iterators below put
  // the largest first.
  std::vector<std::pair<std::size_t, std::string>> byCount;
  for (const auto& [kind, count] : kinds) byCount.emplace_back(count, kind);
  std::sort(byCount.rbegin(), byCount.rend());
  std::string text;
  for (std::size_t i = 0; i < std::min(top, byCount.size()); ++i)
    text += "  " + std::to_string(byCount[i].first) + " × " + byCount[i].second + "\n";
  return text;
}

// The remaining fields, task counts and the last process id, are left out.
std::string loadAverage() {
  std::istringstream fields(e2e::readFile("/proc/loadavg"));
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string TrustedRun::describe() const {
  std::string line = "offer sent " + seconds(offerSent) + ", answer verified " +
                     seconds(answerVerified) + ", first frame " + seconds(firstFrame);
  // Without an exit status there is nothing to dereference below, so the line ends here.
  if (!status) return line + "; still running at the limit (stopped)";
  line += "; exit " + std::to_string(*status);
  if (!failure.empty()) line += " (" + failure + ")";
  return line;
}

// The process id in the folder name keeps benches running at once apart. Options are held by
// reference and must outlive this object.
BenchHost::BenchHost(const Options& options)
    : options_(options),
      root_(std::filesystem::temp_directory_path() /
            ("norvane-bench-signaling-" + std::to_string(getpid()))) {
  std::filesystem::create_directories(root_ / "runtime");
  ::chmod((root_ / "runtime").c_str(), 0700);
  // The client's key is made in its own folder, then entered as trusted under host-data, which
  // environment() gives the host as XDG_DATA_HOME.
  const auto identity = e2e::makeLoopbackIdentity(kClientBinary, root_ / "client");
  e2e::trustLoopbackIdentity(identity, "Client T",
                             root_ / "host-data" / private_files::kApplicationFolderName);
  // Members are initialized before this body, so the display is already there to draw on.
  picture_ = std::make_unique<e2e::MovingPicture>(display_.name(), 30);
}

// The processes go first, while their folder and the display still exist; the display itself is
// destroyed after this body.
BenchHost::~BenchHost() {
  host_.reset();
  picture_.reset();
  std::filesystem::remove_all(root_);
}

bool BenchHost::startHost() {
  std::vector<std::string> command{options_.hostBinary, "--headless"};
  // From its start, as on a machine whose hard limit it is: the host sizes its room for
  // strangers' connections by the limit it starts with.
  if (options_.hostDescriptorLimit) {
    const std::string limit = std::to_string(*options_.hostDescriptorLimit);
    // Sets the soft and hard limits alike, so the host cannot raise its own. prlimit then replaces
    // itself with the host, so the process id is still the host's.
    command.insert(command.begin(), {"prlimit", "--nofile=" + limit + ":" + limit});
  }
  host_ = std::make_unique<e2e::Process>(command, environment(), root_ / "host.log");
  // This line marks the host as ready for clients; if it does not appear within 60 s the start
  // counts as failed.
  if (!host_->waitForOutput("state        awaitingClient", 60s)) return false;
  const std::string out = host_->output();
  const auto at = out.find("fingerprint  ");
  // The label and its two spaces take 13 characters, and the fingerprint is the 64 after them.
  // Without that line it stays as it was and the start still succeeds.
  if (at != std::string::npos) hostFingerprint_ = out.substr(at + 13, 64);
  return true;
}

// The process object is kept, so its id and log can still be read afterwards.
void BenchHost::stopHost() {
  if (host_) host_->kill(SIGTERM);
}

// Gives -1 when no host was started. Callers must test for that before signalling, since kill()
// with -1 reaches every process it may signal.
pid_t BenchHost::hostPid() const {
  return host_ ? host_->pid() : -1;
}

// A wait of zero only polls: no exit status yet means it is still running.
bool BenchHost::hostRunning() const {
  return host_ && host_->wait(std::chrono::milliseconds(0)) == std::nullopt;
}

std::string BenchHost::hostLog() const {
  return e2e::readFile(root_ / "host.log");
}

// A log that cannot be measured, for instance before the first start, counts as 0 bytes instead of
// throwing.
std::uintmax_t BenchHost::hostLogBytes() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(root_ / "host.log", ec);
  return ec ? 0 : size;
}

// Only requests under the name "Stranger" count, so strangers meant to be counted must be given
// that name in makeStrangers(). Each call reads the whole log.
std::size_t BenchHost::prompts() const {
  return occurrences(hostLog(), "Pairing request from \"Stranger\"");
}

// All runs share the identity made in the constructor; the label separates their logs, so clients
// running together need different ones.
std::unique_ptr<e2e::Process> BenchHost::trustedClient(const std::string& label, int seconds,
                                                       const std::string& address,
                                                       std::optional<std::uint16_t> port) {
  const std::string host = port ? address + ":" + std::to_string(*port) : address;
  return std::make_unique<e2e::Process>(
      std::vector<std::string>{kClientBinary, "--identity-dir", (root_ / "client").string(),
                               "--name", "Client T", "--host", host, "--seconds",
                               std::to_string(seconds), "--min-frames", "1"},
      std::map<std::string, std::string>{{"NORVANE_LOG_LEVEL", "warning"}},
      root_ / ("client-" + label + ".log"));
}

TrustedRun BenchHost::watch(e2e::Process& client, std::chrono::steady_clock::time_point start,
                            std::chrono::seconds limit) const {
  TrustedRun run;
  // Counted from `start`, not from this call, so time spent before watching uses up the limit.
  const auto deadline = start + limit;
  // Keeps the first sighting only. The time is that of the poll that saw the text, so it can be
  // about 20 ms late.
  const auto mark = [&](std::optional<double>& at, const std::string& out, const char* text) {
    if (!at && out.find(text) != std::string::npos) at = secondsSince(start);
  };
  for (;;) {
    // Whether it ended, before its output is read: the last lines are then there.
    run.status = client.wait(0ms);
    const std::string out = client.output();
    mark(run.offerSent, out, "signed offer sent");
    mark(run.answerVerified, out, "answer verified");
    mark(run.firstFrame, out, "first frame:");
    if (run.status || std::chrono::steady_clock::now() > deadline) {
      // Takes the text from "FAILED" to the line end, or to the end of the output when no newline
      // follows.
      if (const auto failed = out.find("FAILED"); failed != std::string::npos)
        run.failure = out.substr(failed, out.find('\n', failed) - failed);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // `status` stays empty after this kill, which is how describe() and started() tell a timeout
  // from an exit.
  if (!run.status) client.kill(SIGKILL);
  return run;
}

TrustedRun BenchHost::runTrusted(const std::string& label, int seconds, const std::string& address,
                                 std::chrono::seconds limit) {
  // Taken before the process is created, so the times include its launch.
  const auto start = std::chrono::steady_clock::now();
  auto client = trustedClient(label, seconds, address);
  return watch(*client, start, limit);
}

std::vector<std::shared_ptr<const e2e::SignalingStranger>> BenchHost::makeStrangers(
    const std::string& folder, int count, const std::string& name) const {
  std::vector<std::shared_ptr<const e2e::SignalingStranger>> strangers;
  // A count of zero or less still gives one stranger. Each gets a numbered folder, which keeps
  // their keys apart.
  for (int i = 0; i < std::max(1, count); ++i) {
    strangers.push_back(
        std::make_shared<const e2e::SignalingStranger>(root_ / folder / std::to_string(i), name));
  }
  return strangers;
}

// Launched with the host's own environment, so it looks for the running host in the same runtime
// folder. Returns -1 if it has not ended after 120 s.
int BenchHost::rejectPairing() {
  e2e::Process launch({options_.hostBinary, "orlendo://action/reject-pairing"}, environment(),
                      root_ / "reject.log");
  return launch.wait(120s).value_or(-1);
}

std::map<std::string, std::string> BenchHost::environment() const {
  // A sanitized host at its descriptor limit gets false reports: the undefined-behaviour
  // sanitizer's type check needs a pipe to see whether memory is readable. The bench counts
  // reports instead of letting the first end the host.
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  // The sanitizer setting is appended to the caller's own, which are kept. The XDG folders lie
  // under `root_`, so the user's real data is not touched and the destructor removes what was
  // written.
  return {{"DISPLAY", display_.name()},
          {"UBSAN_OPTIONS", std::string(ubsan ? ubsan : "") + ":halt_on_error=0"},
          {"XDG_DATA_HOME", (root_ / "host-data").string()},
          {"XDG_CONFIG_HOME", (root_ / "host-config").string()},
          {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
          {"XDG_STATE_HOME", (root_ / "host-state").string()},
          {"NORVANE_LOG_LEVEL", options_.logLevel}};
}

}  // namespace norvane::bench
