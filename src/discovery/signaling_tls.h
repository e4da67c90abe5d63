#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <memory>
#include <string>

#include "json/bytes.h"

namespace norvane {

// TLS with a pre-shared key and no certificate: TLS 1.3 external PSK (SHA-256 suites, the only ones
// OpenSSL 3 accepts without a certificate) and the TLS 1.2 PSK suites. The identity is
// ConnectionSecurity::tlsPSKIdentity on both ends; a peer presenting another identity or key fails
// the handshake.
struct SignalingTLS {
  static std::shared_ptr<asio::ssl::context> makeServerContext(const Bytes& psk);
  static std::shared_ptr<asio::ssl::context> makeClientContext(const Bytes& psk);
};

// One signaling byte stream, plain TCP or TLS over TCP, read and written from one strand.
class SignalingStream {
 public:
  virtual ~SignalingStream() = default;
  virtual asio::awaitable<std::size_t> readExactly(asio::mutable_buffer buffer,
                                                   asio::error_code& ec) = 0;
  virtual asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer,
                                                asio::error_code& ec) = 0;
  virtual asio::awaitable<void> writeAll(asio::const_buffer buffer, asio::error_code& ec) = 0;
  virtual void close() = 0;
  virtual asio::any_io_executor executor() = 0;
  virtual std::string remoteAddress() const = 0;

  static std::unique_ptr<SignalingStream> plain(asio::ip::tcp::socket socket);
  // Takes the accepted or connected socket and the context; the handshake runs in `handshake`.
  static std::unique_ptr<SignalingStream> tls(asio::ip::tcp::socket socket,
                                              std::shared_ptr<asio::ssl::context> context);

  // Runs the TLS handshake as server or client; plain streams succeed at once.
  virtual asio::awaitable<void> handshake(bool asServer, asio::error_code& ec) = 0;
};

// TCP keepalive 5 s idle, 5 s between probes, 2 probes.
void applySignalingSocketOptions(asio::ip::tcp::socket& socket);

}  // namespace norvane
