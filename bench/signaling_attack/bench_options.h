#pragma once

// What the command line of bench_signaling_attack chose; each scenario reads the fields it uses.

#include <optional>
#include <string>
#include <vector>

namespace norvane::bench {

struct Options {
  std::string scenario;
  std::string hostBinary;
  std::string logLevel = "info";
  // The host's descriptor limit, set once it started (held: 1,024, a desktop session's usual soft
  // limit); none keeps what it inherited.
  std::optional<int> hostDescriptorLimit;

  // sessions, flood, rejected
  int sessions = 8;
  // Between trusted sessions; none: the scenario's own (sessions 25 s, held 8 s).
  std::optional<int> periodSeconds;
  int busyWaitSeconds = 5;
  int rounds = 5;
  // How long each trusted session streams; the host then waits out its 20 s disconnect grace.
  int sessionSeconds = 1;
  bool stranger = true;
  // Addresses the stranger's connections take in turn (127.0.0.2 on): each has its own budget in
  // the host's per-address limit.
  int strangerAddresses = 1;

  // held
  int connections = 1200;
  int addresses = 300;
  int holdSeconds = 60;

  // prefix-flood, tls-newcomers, neighbour-flood (before the newcomers try), all-at-once (in
  // all)
  int floodSeconds = 40;
  int floodThreads = 3;
  // prefix-flood: signed candidates for a session nobody has instead of offers.
  bool junk = false;
  // prefix-flood and replay: the stranger keys its connections take in turn.
  int keys = 1;

  // replay, replay-clock
  int replayMessages = 600;
  int replayConnections = 1;
  int clockAheadSeconds = 20;
  int replayAfterSeconds = 31;

  // replay-new-device: the device gives up this long after its offer (0: once the fill is sent).
  int giveUpAfterSeconds = 15;

  // withdraw: the stranger closes its prompt's connection this long after the prompt came up.
  int withdrawAfterSeconds = 58;

  // one-byte-holders, neighbour-flood: the tries of each kind of newcomer.
  int tries = 5;

  // tls-newcomers
  int newcomers = 10;
  std::vector<int> tryLimits{3, 8};

  // flooded-newcomers: the flood's connects a second, one run each (0: as fast as --threads
  // threads go).
  std::vector<double> rates{100, 1000, 0};

  // silent-connections: the one kind measured (plain, tls, handshaken; empty: each in turn, the
  // later ones in memory the earlier ones freed).
  std::string silentKind;

  // prompt-rotation: the stranger's identities that keep asking (each with a key and address of
  // its own) and how often; none: a fresh key and address for every request. ownNetwork: the
  // stranger and the device in one IPv6 /64, where the stranger adds a fresh key and address
  // every second. freshEveryMs: how often the stranger takes a fresh key and address, when not
  // the default (50 ms; 1,000 in the device's /64). The device asks every deviceEverySeconds; the
  // user answers each of the stranger's prompts with a no after rejectAfterSeconds, or does
  // nothing.
  int waitingIdentities = 0;
  std::optional<int> freshEveryMs;
  int strangerEverySeconds = 3;
  bool ownNetwork = false;
  int deviceEverySeconds = 3;
  std::optional<int> rejectAfterSeconds;
};

}  // namespace norvane::bench
