#pragma once

// What a newcomer meets at the host while strangers hold what they can: the trusted client from an
// address the host has never seen, a new device asking to pair, a new device over TLS. Each try
// prints one line; a series counts how many got through.

#include <chrono>
#include <functional>
#include <string>

#include "bench_host.h"

namespace norvane::bench {

// The trusted client's session, its signaling coming from `source` (through a relay bound to it).
TrustedRun trustedFrom(BenchHost& bench, const std::string& label, const std::string& source,
                       int sessionSeconds);

struct DeviceTry {
  enum class Outcome { prompted, busy, closed, noReply, noConnection };
  Outcome outcome = Outcome::noReply;
  double seconds = 0;  // when it was settled, from the offer
  static const char* name(Outcome outcome);
};

// A new device (a key of its own, named `name`) offers from `source`, `offerAfter` its connect;
// once the host asks the user about it, the user rejects it, so that the next device finds the
// prompt free.
DeviceTry newDevice(BenchHost& bench, const std::string& name, const std::string& source,
                    std::chrono::milliseconds offerAfter = std::chrono::milliseconds(0));

// A new device's try over the TLS port from `source`, the same way.
DeviceTry newDeviceOverTLS(BenchHost& bench, const std::string& name, const std::string& source);

// Runs `tries` tries of each newcomer in turn, the n-th from `source(n)`, and prints a line a try
// and a count for each: a new device ("device"), a new device over TLS ("tls"), the trusted client
// ("trusted"); then waits out the trusted session's disconnect grace.
struct NewcomerCounts {
  int trusted = 0, devices = 0, tls = 0, tries = 0;
};
NewcomerCounts tryNewcomers(
    BenchHost& bench, const std::string& label, int tries,
    const std::function<std::string(const std::string& kind, int n)>& source, bool devices = true);

}  // namespace norvane::bench
