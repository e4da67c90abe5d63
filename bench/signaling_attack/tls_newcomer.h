#pragma once

// A new device's try to bring its signed offer to the host over the TLS signaling port: connect,
// the pre-shared-key handshake (the host's fingerprint as PIN), the offer, and the host's reply,
// all within one limit.

#include <asio/ssl.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "../../tests/app/signaling_stranger.h"

namespace norvane::bench {

struct NewcomerTry {
  enum class Outcome {
    busy,          // the host-busy message came
    prompted,      // the host asks the user about it
    answered,      // an answer came (a stranger should never get one)
    noConnection,  // not connected within the limit
    noHandshake,   // the handshake failed or did not end within the limit
    closed,        // the host closed the connection without a reply
    noReply,       // nothing within the limit
  };
  Outcome outcome = Outcome::noReply;
  double seconds = 0;  // when it ended, from its start

  bool reachedHost() const {
    return outcome == Outcome::busy || outcome == Outcome::prompted || outcome == Outcome::answered;
  }
  static const char* name(Outcome outcome);
};

// Client side of the host's TLS port, keyed by the host's fingerprint.
std::shared_ptr<asio::ssl::context> newcomerTLSContext(const std::string& hostFingerprint);

// `prompted` says whether the host's log shows the prompt for this newcomer.
NewcomerTry tryOverTLS(const e2e::SignalingStranger& newcomer, const std::string& fromAddress,
                       asio::ssl::context& tls, const std::function<bool()>& prompted,
                       std::chrono::milliseconds limit);

}  // namespace norvane::bench
