#pragma once

// The whole host the signaling scenarios attack, on a virtual display of its own, with a trusted
// loopback client's identity; and the trusted client's runs, timed from their start.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../tests/app/e2e_support.h"
#include "../../tests/app/signaling_stranger.h"
#include "../../tests/capture_engine/xvfb_display.h"
#include "bench_options.h"

namespace norvane::bench {

std::size_t occurrences(const std::string& text, const std::string& what);
double secondsSince(std::chrono::steady_clock::time_point start);
// The `top` most frequent kinds of line in a stretch of the host's log, each with its count:
// the line without its time stamp, digits as 'N', cut at 100 characters.
std::string commonLines(const std::string& log, std::size_t top);
// The machine's load averages as /proc/loadavg gives them (1, 5 and 15 minutes).
std::string loadAverage();

// What one run of the trusted client said and when, in seconds from its start.
struct TrustedRun {
  // Its exit status; none when it had not ended within the limit (it is then stopped).
  std::optional<int> status;
  std::optional<double> offerSent;
  std::optional<double> answerVerified;
  std::optional<double> firstFrame;
  // Its first "FAILED" line, if any.
  std::string failure;

  bool started() const { return status == 0 && firstFrame.has_value(); }
  // One line: the times it reached, or how it failed.
  std::string describe() const;
};

class BenchHost {
 public:
  explicit BenchHost(const Options& options);
  ~BenchHost();

  bool startHost();
  // As the user stops it, so it writes what its folded log lines counted.
  void stopHost();
  pid_t hostPid() const;
  // False once the host has ended (not stopped by stopHost()).
  bool hostRunning() const;
  // The host's key fingerprint, which is also its TLS port's PIN (empty before it started).
  const std::string& hostFingerprint() const { return hostFingerprint_; }

  std::string hostLog() const;
  std::uintmax_t hostLogBytes() const;
  std::size_t prompts() const;

  // The trusted client's session to the host at `address` (127.0.0.1 or ::1, which is also where
  // the host sees it come from), or to a relay at `port` there; its output goes to
  // client-<label>.log.
  std::unique_ptr<e2e::Process> trustedClient(const std::string& label, int seconds,
                                              const std::string& address = "127.0.0.1",
                                              std::optional<std::uint16_t> port = std::nullopt);
  // Watches a trusted client started at `start` until it ends or `limit` has passed.
  TrustedRun watch(e2e::Process& client, std::chrono::steady_clock::time_point start,
                   std::chrono::seconds limit) const;
  TrustedRun runTrusted(const std::string& label, int seconds,
                        const std::string& address = "127.0.0.1",
                        std::chrono::seconds limit = std::chrono::seconds(90));

  // `count` stranger keys named `name`, made now in `folder` of the bench's own.
  std::vector<std::shared_ptr<const e2e::SignalingStranger>> makeStrangers(
      const std::string& folder, int count, const std::string& name) const;

  // The second launch the user runs to reject the waiting request.
  int rejectPairing();

  const std::filesystem::path& root() const { return root_; }

 private:
  std::map<std::string, std::string> environment() const;

  const Options& options_;
  std::filesystem::path root_;
  test::XvfbDisplay display_;
  std::unique_ptr<e2e::MovingPicture> picture_;
  std::unique_ptr<e2e::Process> host_;
  std::string hostFingerprint_;
};

}  // namespace norvane::bench
