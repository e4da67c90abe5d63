#include "newcomer_probes.h"

#include <cstdio>
#include <thread>

#include "../../tests/app/signaling_stranger.h"
#include "signaling_relay.h"
#include "tls_newcomer.h"

namespace norvane::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Reply = e2e::StrangerConnection::Reply;

namespace {

std::string promptFor(const std::string& name) {
  return "Pairing request from \"" + name + "\"";
}

// A trusted client's session is followed by the host's 20 s disconnect grace, and a margin.
constexpr auto kDisconnectGrace = 25s;

// The request is withdrawn by closing its connection (the caller's), which the host takes as no
// decline: the next device finds the prompt free a moment later.
void letThePromptGo() {
  std::this_thread::sleep_for(1500ms);
}

}  // namespace

const char* DeviceTry::name(Outcome outcome) {
  switch (outcome) {
    case Outcome::prompted:
      return "prompted";
    case Outcome::busy:
      return "busy answer";
    case Outcome::closed:
      return "closed without a reply";
    case Outcome::noReply:
      return "no reply";
    case Outcome::noConnection:
      return "no connection";
  }
  return "?";
}

TrustedRun trustedFrom(BenchHost& bench, const std::string& label, const std::string& source,
                       int sessionSeconds) {
  SignalingRelay relay(9471, {}, source);
  const auto start = Clock::now();
  auto client = bench.trustedClient(label, sessionSeconds, "127.0.0.1", relay.port());
  return bench.watch(*client, start, 60s);
}

DeviceTry newDevice(BenchHost& bench, const std::string& name, const std::string& source,
                    std::chrono::milliseconds offerAfter) {
  const e2e::SignalingStranger device(bench.root() / "devices" / name, name);
  DeviceTry result;
  auto connection = device.connect(source, 9471, 2000ms);
  if (!connection) {
    result.outcome = DeviceTry::Outcome::noConnection;
    return result;
  }
  if (offerAfter > 0ms) std::this_thread::sleep_for(offerAfter);
  const auto start = Clock::now();
  const bool sent = connection->sendOffer();
  auto reply = sent ? Reply::none : Reply::closed;
  while (reply == Reply::none && Clock::now() - start < 5s) {
    if (bench.hostLog().find(promptFor(name)) != std::string::npos) {
      result.outcome = DeviceTry::Outcome::prompted;
      break;
    }
    reply = connection->awaitReply(100ms);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.outcome == DeviceTry::Outcome::prompted) {
    connection.reset();
    letThePromptGo();
    return result;
  }
  result.outcome = reply == Reply::busy     ? DeviceTry::Outcome::busy
                   : reply == Reply::closed ? DeviceTry::Outcome::closed
                                            : DeviceTry::Outcome::noReply;
  return result;
}

DeviceTry newDeviceOverTLS(BenchHost& bench, const std::string& name, const std::string& source) {
  const e2e::SignalingStranger device(bench.root() / "devices" / name, name);
  const auto tls = newcomerTLSContext(bench.hostFingerprint());
  const auto attempt = tryOverTLS(
      device, source, *tls,
      [&] { return bench.hostLog().find(promptFor(name)) != std::string::npos; }, 5000ms);
  DeviceTry result;
  result.seconds = attempt.seconds;
  switch (attempt.outcome) {
    case NewcomerTry::Outcome::prompted:
      result.outcome = DeviceTry::Outcome::prompted;
      letThePromptGo();
      break;
    case NewcomerTry::Outcome::busy:
    case NewcomerTry::Outcome::answered:
      result.outcome = DeviceTry::Outcome::busy;
      break;
    case NewcomerTry::Outcome::noConnection:
      result.outcome = DeviceTry::Outcome::noConnection;
      break;
    case NewcomerTry::Outcome::noHandshake:
    case NewcomerTry::Outcome::closed:
      result.outcome = DeviceTry::Outcome::closed;
      break;
    case NewcomerTry::Outcome::noReply:
      result.outcome = DeviceTry::Outcome::noReply;
      break;
  }
  return result;
}

NewcomerCounts tryNewcomers(
    BenchHost& bench, const std::string& label, int tries,
    const std::function<std::string(const std::string& kind, int n)>& source, bool devices) {
  NewcomerCounts counts;
  counts.tries = tries;
  // The devices first: after a trusted client's session the host waits out its disconnect grace,
  // and a device asking then is rightly told the host is busy.
  for (int n = 1; devices && n <= tries; ++n) {
    const std::string from = source("device", n);
    const std::string name = "Device " + label + "." + std::to_string(n);
    const DeviceTry t = newDevice(bench, name, from);
    counts.devices += t.outcome == DeviceTry::Outcome::prompted ? 1 : 0;
    std::printf("  new device from %s: %s after %.2f s\n", from.c_str(), DeviceTry::name(t.outcome),
                t.seconds);
    std::fflush(stdout);
  }
  for (int n = 1; devices && n <= tries; ++n) {
    const std::string from = source("tls", n);
    const std::string name = "TLS device " + label + "." + std::to_string(n);
    const DeviceTry t = newDeviceOverTLS(bench, name, from);
    counts.tls +=
        t.outcome == DeviceTry::Outcome::prompted || t.outcome == DeviceTry::Outcome::busy ? 1 : 0;
    std::printf("  new device over TLS from %s: %s after %.2f s\n", from.c_str(),
                DeviceTry::name(t.outcome), t.seconds);
    std::fflush(stdout);
  }
  for (int n = 1; n <= tries; ++n) {
    const std::string from = source("trusted", n);
    const TrustedRun run = trustedFrom(bench, label + "-" + std::to_string(n), from, 1);
    counts.trusted += run.answerVerified ? 1 : 0;
    std::printf("  trusted client from %s: %s; %s\n", from.c_str(),
                run.answerVerified ? "answered" : "NOT answered", run.describe().c_str());
    std::fflush(stdout);
  }
  std::printf("%s: trusted client answered %d of %d", label.c_str(), counts.trusted, tries);
  if (devices) {
    std::printf(
        ", new device prompted %d of %d, new devices over TLS kept (prompted or busy) %d "
        "of %d",
        counts.devices, tries, counts.tls, tries);
  }
  std::printf("\n");
  std::fflush(stdout);
  // The last session's disconnect grace, before anyone asks again.
  std::this_thread::sleep_for(kDisconnectGrace);
  return counts;
}

}  // namespace norvane::bench
