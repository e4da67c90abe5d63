#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// What a stranger may hold of the host. A verified signature proves a key, not trust: anyone can
// sign with a key made a moment ago. So a sender whose key the host does not trust holds at most
// the share below, whatever it sends; a connection that has shown a trusted key counts towards
// none of it and is never closed to make room. Every bound of the signaling path against
// strangers lives here, so that a reader sees all a stranger can cost.
//
//   what                       per address   per IPv6 /64   in total
//   new connections a minute   5             40             -
//   connections open at once   4             8              16 not yet taken up + 16 beside
//   frames read (signatures)   32 a connection, then it is closed
//   waiting messages           16 a connection              256
//   replay-table ids           64 a key                     4096
//   log lines                  each kind once a minute, then counted (with the addresses)
//
// A connection is "taken up" when the host takes its offer up (its trust check, the prompt or
// the busy answer); until then it must do so within kTimeToBeTakenUp, and the oldest of those
// that never sent a byte (a bare connect) is closed first for a newcomer, then the oldest.
// A connection whose offer the host refuses, for any role or reason, is closed. Connections of
// strangers taken up that stand beside the current one are bounded too, the oldest closed first.
// The one pairing prompt, a key's or address's minute of it in any two, the cooldown after a
// declined request and the refusal of an offer already answered are the session coordinator's
// (PairingCooldown). An address that has shown a trusted key is exempt
// from its /64's bounds, so a neighbour flooding the prefix cannot shut a known client out.
struct SignalingStrangerBudget {
  static constexpr std::int64_t kConnectionsPerAddressPerMinute = 5;
  static constexpr std::int64_t kConnectionsPerNetworkPerMinute = 40;
  static constexpr double kConnectionWindowSeconds = 60;
  static constexpr std::size_t kOpenPerAddress = 4;
  static constexpr std::size_t kOpenPerNetwork = 8;
  static constexpr std::size_t kNotTakenUp = 16;
  static constexpr std::size_t kBeside = 16;
  // A client sends its offer as soon as it is connected; a TLS handshake gets a part of it.
  static constexpr std::chrono::seconds kTimeToBeTakenUp{20};
  static constexpr std::chrono::seconds kTLSHandshakeTime{10};
  // Frames a connection may send before it shows a trusted key: an offer and its candidates,
  // with room to spare. Each one costs a decode and a signature check.
  static constexpr std::size_t kFramesPerConnection = 32;
  // Invalid frames in a row after which a connection is closed, whoever sends them.
  static constexpr int kInvalidFramesInARow = 8;
  static constexpr std::size_t kWaitingPerConnection = 16;
  static constexpr std::size_t kWaitingInTotal = 256;
  static constexpr std::size_t kReplayIDsPerKey = 64;
  static constexpr std::size_t kReplayIDsInTotal = 4096;
  static constexpr std::chrono::seconds kLogWindow{60};
  // Addresses remembered as a trusted client's, the least recently seen forgotten first.
  static constexpr std::size_t kKnownClientAddresses = 64;

  // The session coordinator's share (PairingCooldown, PairingWaitingList, its offer handling):
  // the one pairing prompt and who may have it.
  //
  //   what                           per key   per address   per IPv6 /64   in total
  //   the prompt held, in any 120 s  60 s      60 s          -              the one prompt
  //   cooldown after a no/time-out   60 s      60 s          -              -
  //   places waiting for the prompt  1         1             4              512
  //   answered offers kept           -         -             -              64
  //
  // Devices that asked while the prompt was taken have their turns in the order they first
  // asked; one keeps its place while it asks again within kKeepPlaceFor. A newcomer whose
  // address holds no place gets one: where its /64 or the total is full, the place of whoever
  // holds the most (per address, then per /64) goes, the one that asked last among equals, so
  // that those who waited longest keep theirs.
  struct Pairing {
    // The longest a prompt waits for the user's answer.
    static constexpr std::chrono::seconds kPromptTime{60};
    static constexpr std::chrono::seconds kHoldWindow{120};
    static constexpr std::chrono::seconds kCooldown{60};
    // The connection limit's window: a device retrying after each busy answer's 5 s from one
    // address is refused at accept once it has used its 5 connections a minute, so up to 45 s
    // pass between its asks that arrive; at least one arrives every minute. A device that has
    // gone keeps a free prompt from the next for no longer.
    static constexpr std::chrono::seconds kKeepPlaceFor{60};
    static constexpr std::size_t kWaitingPerAddress = 1;
    static constexpr std::size_t kWaitingPerNetwork = 4;
    // More than a whole IPv4 /24 and a few /64s can take, so that a stranger on the LAN holds
    // places by its addresses and /64s, not by this total.
    static constexpr std::size_t kWaitingInTotal = 512;
    static constexpr std::size_t kAnsweredOffersKept = 64;
  };
};

namespace stranger_budget {

// One open accepted connection as the budget sees it.
struct Holding {
  std::uint64_t id = 0;  // ids grow: a smaller one is older
  std::string address;   // as the rate limiter keys it
  std::string network;   // its IPv6 /64, else the address
  // It has shown a trusted key, or comes from an address that did: outside the budget.
  bool trusted = false;
  // The host has taken its offer up.
  bool takenUp = false;
  // It has sent at least one byte.
  bool spoke = false;
  // It holds the host's place (the current connection).
  bool current = false;
};

enum class Admission { admitted, addressFull, networkFull };

// Whether a new connection from `address` in `network` may be opened beside `open`; one from an
// address that has shown a trusted key always may.
Admission admit(const std::vector<Holding>& open, const std::string& address,
                const std::string& network, bool knownClientAddress);

// The connection to close so that the strangers' connections fit their bounds, if one must go:
// beyond kNotTakenUp not taken up, the oldest that never spoke, else the oldest; beyond kBeside
// taken up but not current, the oldest. Call again until it gives none.
std::optional<std::uint64_t> toClose(const std::vector<Holding>& open);

}  // namespace stranger_budget

}  // namespace norvane
