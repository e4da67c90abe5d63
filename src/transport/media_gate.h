#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvane {

// The host's rule that a data connection gets no media until its control channel authenticated.
// The transport that has such connections hands one out together with the peer connection; where
// every connection is trusted there is none. Callable from any thread.
//
// A promoted connection stays promoted until it ends: promoting another one drops it. So a send
// addressed to a promotion's generation (DataChannelProtocol::sendOnConnection) reaches that
// connection only while it still holds the promotion; deciding on a promotion and sending under
// it are one step, whatever promotions happen in between.
class MediaGate {
 public:
  // One promotion: the connection it trusted, and a number that moves with every promotion, also
  // a repeated one of the same connection (its decoder starts afresh then too).
  struct Promotion {
    std::uint64_t generation = 0;
    std::uint64_t epoch = 0;

    bool operator==(const Promotion&) const = default;
  };

  virtual ~MediaGate() = default;

  // Marks the connection with this generation as authenticated and makes it the current one;
  // every other connection is dropped. False when that connection is gone.
  virtual bool promote(std::uint64_t generation) = 0;
  // True when the current connection is the promoted one.
  virtual bool isPromoted() const = 0;
  virtual bool isPromoted(std::uint64_t generation) const = 0;
  // The promotion the current connection holds; none while it holds none.
  virtual std::optional<Promotion> currentPromotion() const = 0;
  // Makes the channel with this label one that only this end sends on: its frames go only to a
  // promoted connection, and what a peer sends on it is read and thrown away unbuffered.
  virtual void reserveMediaChannel(const std::string& label) = 0;
};

}  // namespace norvane
