#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/signaling_stranger_pool.h"

namespace norvane {

// What a stranger may hold of the host. A verified signature proves a key, not trust: anyone can
// sign with a key made a moment ago. So a sender whose key the host does not trust holds at most
// the share below, whatever it sends; a connection that has shown a trusted key counts towards
// none of it, gives its connection attempt back and is never closed to make room. Every bound of
// the signaling path against strangers lives here, so that a reader sees all a stranger can cost.
//
// The bounds are shared fairly by source:
// - A newcomer that holds nothing (a connection, a sender, a device asking to pair) is never the
//   one refused for room that others hold, but for the one exception under 2.
// - A full shared bound takes its room from whoever holds the most of it. Room is made in two
//   places, and a third makes none:
//   1. Connections (Connections::trim): the source holding the most, the address, then the /64
//      (the one holding the oldest among equals); within their chance one of its connections
//      drawn at random, never the newest; past their chance and beside the current one, its
//      oldest.
//   2. Places waiting for the pairing prompt (PairingWaitingList::join): only the place of a key
//      that asked once and is not asking, of whoever holds the most places (the address, then
//      the /64), the latest placed; never a place that is asking or that asked again. This is
//      the one place where a newcomer that holds nothing may find no room: where every place in
//      scope is asking or asked again it gets none (and has the prompt only when nobody placed
//      is asking), since any place taken could be a device's. Filling the total takes 512
//      addresses, a place each, whose keys keep asking: more than an IPv4 /24 holds, or 16
//      /64s.
//   3. The replay record (SignalingReplayGuard): none. It forgets no id inside its window, in a
//      memory of fixed size.
// - Every connection has its chance to be read: until its first frame has been read or its chance
//   has passed, it goes only when connections within their chance are beyond their room, and
//   never as the newest of them. That room is sized by the descriptors the host may open, so
//   that no rate the per-address limits allow (a whole IPv4 /24 at five a minute each) cuts a
//   chance short.
// - Inside one /64 the host cannot tell a stranger's addresses from its neighbours': beyond the
//   room, the connection to go is drawn at random among those of the source holding the most, so
//   that a flood from a device's own /64 leaves the device odds in proportion to the room.
// - Devices waiting for the pairing prompt get their turns in the order they first asked.
// - The totals stay: whoever asks, the host holds no more than this.
//
//   what                        per address   per IPv6 /64   in total
//   new connections a minute    5             -              -
//   connections open at once    4             -              the room within their chance
//                                                            (64 to 2048, by descriptors)
//                                                            + 16 waiting past it + 16 beside
//   frames read (signatures)    32 a connection, then it is closed
//   messages accepted           64 a key the host does not trust, a minute (refused beyond;
//                               SignalingSenderAllowance, which forgets no id)
//   waiting messages            16 a connection              256
//   replay record               -                            2 filters of 16 MiB, nothing
//                                                            forgotten early (below)
//   log lines                   each kind once a minute, then counted (with the addresses)
//
// The replay record (SignalingReplayGuard) bounds nothing per sender: it keeps every accepted id
// for as long as its sent time could pass the clock check, in two generations of a keyed Bloom
// filter of 16 MiB each (32 MiB at most, only the pages written resident). At the highest rate
// the host can verify signed messages, about 11,000 a second, sustained for a whole window, a
// new message is taken for a replay with a chance of about 2e-11 (2e-4 at 100,000 a second);
// such a refusal costs a client one try: a first message's connection is closed (from a known
// client's address the message is only left unanswered), and the client offers again with a new
// id.
//
// An address at its own bounds (its five a minute, its four open) is refused: it is no newcomer.
// A /64 is refused nothing for its neighbours' sake: it holds no bound of its own, and the room it
// fills is taken from it first. A connection is "waiting" until the host takes its offer up (its
// trust check, the prompt or the busy answer), which must happen within kTimeToBeTakenUp; it has
// its chance until its first frame is read, at most kChanceToOffer (a TLS handshake's time more
// over TLS). Past its chance a waiting connection may be closed for others beyond the sixteen,
// the oldest of the fullest source first, so that an offer just read is taken up before it can
// go; one whose first frame the intake drops, before anything of it was delivered, is closed at
// once: it had its chance.
// A connection whose offer the host refuses, for any role or reason, is closed. The current
// connection (the one replies go to) is the host's to judge: it is never closed for room and
// counts against no waiting bound. Connections of strangers taken up that stand beside it are
// bounded too. An address that has shown a trusted key is outside the connection bounds, so no
// stranger sharing it or its /64 can shut a known client out. The pairing prompt, the turns at it
// and what a declined or answered request costs are the session coordinator's share, stated in a
// block of their own.
struct SignalingStrangerBudget {
  static constexpr std::int64_t kConnectionsPerAddressPerMinute = 5;
  static constexpr double kConnectionWindowSeconds = 60;
  static constexpr std::size_t kOpenPerAddress = 4;
  // The least room for connections within their chance, whatever the descriptors.
  static constexpr std::size_t kWithinTheirChance = 64;
  // The most: a connection within its chance costs about 7 KiB while it says nothing, and up to
  // 77 KiB past a TLS handshake (the TLS engine's record buffers), so that a room of this many
  // at most about doubles the host's working set.
  static constexpr std::size_t kMostWithinTheirChance = 2048;
  // Descriptors kept for all the host opens besides strangers' connections within their chance:
  // its own files, X, audio, the buses, the sessions, the other pools and the moment between an
  // accept and its refusal.
  static constexpr std::size_t kDescriptorsKept = 512;
  // The room within their chance for a process that may open `descriptors`: what is left after
  // kDescriptorsKept, between the least and the most.
  static std::size_t withinTheirChanceFor(std::uint64_t descriptors);
  static constexpr std::size_t kNotTakenUp = 16;
  static constexpr std::size_t kBeside = 16;
  // A client sends its offer as soon as it is connected; a TLS client first has its handshake.
  static constexpr std::chrono::seconds kChanceToOffer{5};
  static constexpr std::chrono::seconds kTLSHandshakeTime{10};
  static constexpr std::chrono::seconds kTimeToBeTakenUp{20};
  // Frames a connection may send before it shows a trusted key: an offer and its candidates,
  // with room to spare. Each one costs a decode and a signature check.
  static constexpr std::size_t kFramesPerConnection = 32;
  // Invalid frames in a row after which a connection is closed, whoever sends them.
  static constexpr int kInvalidFramesInARow = 8;
  static constexpr std::size_t kWaitingPerConnection = 16;
  static constexpr std::size_t kWaitingInTotal = 256;
  static constexpr std::chrono::seconds kLogWindow{60};
  // Addresses remembered as a trusted client's, the least recently seen forgotten first.
  static constexpr std::size_t kKnownClientAddresses = 64;

  // The session coordinator's share (PairingCooldown, PairingWaitingList, its offer handling):
  // the one pairing prompt and who may have it.
  //
  //   what                           per key   per address   per IPv6 /64   in total
  //   the prompt held, in any 120 s  60 s      60 s          -              the one prompt
  //   cooldown after a no/time-out   60 s      60 s          -              -
  //   places waiting for the prompt  1         1             32             512
  //   answered offers kept           -         -             -              64
  //
  // Devices that asked while the prompt was taken have their turns in the order they first
  // asked; one keeps its place while it asks again within kKeepPlaceFor. A place is "asking"
  // while its holder asked within kAskingWithin (kRetryWithin for a key that has asked only
  // once); when the prompt is free the earliest placed device asking then has it, and places
  // not asking keep their order but hold it from nobody.
  // A newcomer whose address holds no place gets one where its /64 or the total is full only
  // from a key that asked once and is not asking, of whoever holds the most (per address, then
  // per /64), the latest placed, so that those who waited longest keep theirs. A place that is
  // asking, or that asked again (a device the connection limit holds silent keeps its place),
  // is never taken: where there is no other, the newcomer has none.
  // A device that has asked more than once and that one placed after it overtook while it was
  // not asking (the connection limit holds a retrying device back 40 s a minute) counts as
  // asking until its turn: it loses one turn at most to the limit's spacing.
  struct Pairing {
    // The longest a prompt waits for the user's answer.
    static constexpr std::chrono::seconds kPromptTime{60};
    static constexpr std::chrono::seconds kHoldWindow{120};
    static constexpr std::chrono::seconds kCooldown{60};
    // The connection limit's window: a device retrying after each busy answer's 5 s from one
    // address is refused at accept once it has used its 5 connections a minute, so up to 45 s
    // pass between its asks that arrive; at least one arrives every minute. A device that has
    // gone keeps its place for no longer.
    static constexpr std::chrono::seconds kKeepPlaceFor{60};
    // Three of the busy answer's 5 s retries: a device retrying as told is asking until the
    // connection limit holds it back.
    static constexpr std::chrono::seconds kAskingWithin{15};
    // A key that has asked only once is asking for less: the busy answer tells a device to retry
    // after 5 s, so one that has not come back 8 s after its ask asked once and went (or gave
    // up), and holds the free prompt from nobody behind it.
    static constexpr std::chrono::seconds kRetryWithin{8};
    static constexpr std::size_t kWaitingPerAddress = 1;
    // Inside one /64 a stranger's keys cannot be told from a device. A fresh key a second holds
    // at most 9 asking places (kRetryWithin, both ends counted), which leaves the device its
    // place and 22 for keys that keep asking; a device's first ask finds room unless all 32
    // places of its /64 are asking or asked again. Each key of its /64 placed before it and
    // asking has a turn first.
    static constexpr std::size_t kWaitingPerNetwork = 32;
    // More than a whole IPv4 /24 and a few /64s can take, so that a stranger on the LAN holds
    // places by its addresses and /64s, not by this total.
    static constexpr std::size_t kWaitingInTotal = 512;
    static constexpr std::size_t kAnsweredOffersKept = 64;
  };
};

namespace stranger_budget {

using Clock = std::chrono::steady_clock;

// One open accepted connection as the budget sees it.
struct Holding {
  std::uint64_t id = 0;  // ids grow: a smaller one is older
  std::string address;   // as the rate limiter keys it
  std::string network;   // its IPv6 /64, else the address
  // When its chance to show its first frame ends, if it has not shown one by then.
  Clock::time_point chanceEnds;
  bool keyTrusted = false;  // it has shown a trusted key
  bool takenUp = false;     // the host has taken its offer up
  bool frameRead = false;   // its first frame has been read
  bool delivered = false;   // a message of it passed the intake
};

enum class Admission { admitted, addressFull };

// What the intake made of one frame.
enum class FrameVerdict {
  delivered,
  // For what the frame was (undecodable, unsigned, replayed, ...).
  dropped,
  // For what others hold (the messages waiting in total): the connection's loss, not its fault.
  droppedForOthers,
};

// The open accepted connections and the budget's decisions about them: which newcomer is refused,
// and which connection goes when a bound is full. No sockets, no clock of its own (the caller
// says when it is), so every decision can be driven and checked alone. Each decision costs
// logarithmic time in the connections held. Not thread-safe.
class Connections {
 public:
  using Draw = SourcePool::Draw;

  // Room for `withinTheirChance` connections within their chance (on a host, withinTheirChanceFor
  // its descriptors). `draw` picks which connection of the fullest source goes when that room is
  // full; none: a generator seeded from the system's randomness for this budget.
  explicit Connections(std::size_t withinTheirChance = SignalingStrangerBudget::kWithinTheirChance,
                       Draw draw = {});

  // A new connection from `address` is refused only when that address holds its own share; one
  // from an address known from a trusted client never is.
  Admission admit(const std::string& address) const;
  void open(std::uint64_t id, std::string address, std::string network,
            Clock::time_point chanceEnds);
  void forget(std::uint64_t id);
  // Records one frame of connection `id` read; true when the connection is to be closed for it
  // (dropped for what it was, and nothing of it delivered, taken up or trusted).
  bool frameRead(std::uint64_t id, FrameVerdict verdict);
  void takenUp(std::uint64_t id);
  // It and its address leave the budget (the address for as long as it is remembered).
  void trustedKeyShown(std::uint64_t id);
  bool isKnownClientAddress(const std::string& address) const;

  // Takes out and returns, in order, the connections to close so that every bound holds at `now`;
  // the current connection (the one replies go to) is never among them.
  std::vector<std::uint64_t> trim(Clock::time_point now, std::optional<std::uint64_t> current);

  // Outside the budget: it showed a trusted key or comes from a known client's address.
  bool isTrusted(const Holding& holding) const;
  const std::map<std::uint64_t, Holding>& holdings() const { return open_; }

 private:
  // Puts the holding in the pool its state says (none when trusted), out of any other.
  void place(const Holding& holding);
  void unplace(const Holding& holding);
  SourcePool* poolOf(std::uint64_t id);
  // Puts every holding of `address` where it now belongs.
  void placeFrom(const std::string& address);
  std::optional<std::uint64_t> nextToClose();

  std::size_t withinTheirChance_;
  Draw draw_;
  std::map<std::uint64_t, Holding> open_;
  // Strangers' connections by what they wait for: their first frame (within their chance), their
  // offer to be taken up (past their chance), or nothing more (taken up, beside the current one).
  SourcePool within_, past_, beside_;
  // When the chance of each one within it ends.
  std::set<std::pair<Clock::time_point, std::uint64_t>> chanceEnds_;
  // Addresses whose connections have shown a trusted key, the most recently seen last.
  std::list<std::string> knownClientAddresses_;
};

}  // namespace stranger_budget

}  // namespace norvane
