#include "tls_newcomer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "discovery/connection_security.h"
#include "discovery/signaling_tls.h"

namespace norvane::bench {

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Blocking reads and writes on `fd` give up after `wait` (at least a millisecond).
void limitBlocking(int fd, Clock::duration wait) {
  const auto ms =
      std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
  const timeval t{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

}  // namespace

const char* NewcomerTry::name(Outcome outcome) {
  switch (outcome) {
    case Outcome::busy:
      return "busy answer";
    case Outcome::prompted:
      return "prompt";
    case Outcome::answered:
      return "answer";
    case Outcome::noConnection:
      return "no connection";
    case Outcome::noHandshake:
      return "no handshake";
    case Outcome::closed:
      return "closed without a reply";
    case Outcome::noReply:
      return "no reply";
  }
  return "?";
}

std::shared_ptr<asio::ssl::context> newcomerTLSContext(const std::string& hostFingerprint) {
  return SignalingTLS::makeClientContext(ConnectionSecurity::deriveKey(hostFingerprint));
}

NewcomerTry tryOverTLS(const e2e::SignalingStranger& newcomer, const std::string& fromAddress,
                       asio::ssl::context& tls, const std::function<bool()>& prompted,
                       std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  NewcomerTry result;
  const auto finish = [&](NewcomerTry::Outcome outcome) {
    result.outcome = outcome;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  };
  auto connection = newcomer.connect(fromAddress, 9473, limit);
  if (!connection) return finish(NewcomerTry::Outcome::noConnection);
  const int fd = connection->descriptor();
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls.native_handle()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  limitBlocking(fd, deadline - Clock::now());
  ERR_clear_error();
  if (Clock::now() >= deadline || SSL_connect(ssl.get()) != 1)
    return finish(NewcomerTry::Outcome::noHandshake);
  const std::string offer = connection->offerFrame();
  limitBlocking(fd, deadline - Clock::now());
  if (SSL_write(ssl.get(), offer.data(), static_cast<int>(offer.size())) <= 0)
    return finish(NewcomerTry::Outcome::closed);
  std::string received;
  char buffer[16384];
  while (Clock::now() < deadline) {
    if (prompted()) return finish(NewcomerTry::Outcome::prompted);
    limitBlocking(fd, std::min<Clock::duration>(deadline - Clock::now(), 100ms));
    ERR_clear_error();
    const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (const auto reply = e2e::StrangerConnection::takeReply(received)) {
        return finish(*reply == e2e::StrangerConnection::Reply::busy
                          ? NewcomerTry::Outcome::busy
                          : NewcomerTry::Outcome::answered);
      }
      continue;
    }
    const int error = SSL_get_error(ssl.get(), n);
    // A read time-out leaves the connection usable; anything else ended it.
    if (error != SSL_ERROR_WANT_READ && !(error == SSL_ERROR_SYSCALL && errno == EAGAIN))
      return finish(NewcomerTry::Outcome::closed);
  }
  return finish(prompted() ? NewcomerTry::Outcome::prompted : NewcomerTry::Outcome::noReply);
}

}  // namespace norvane::bench
