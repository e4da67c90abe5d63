#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <memory>
#include <string>
#include <variant>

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

// One signaling byte stream, plain TCP or TLS over TCP, with the operations of an Asio stream
// (reads, writes, the opening handshake, the TCP socket beneath) so that one session type drives
// either. Used from one strand.
class SignalingStream {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = asio::ip::tcp::socket;

  static SignalingStream plain(asio::ip::tcp::socket socket);
  // Takes the accepted or connected socket, the context and the side this end plays; the TLS
  // engine and its record buffers come with async_handshake, so that a connection that never
  // speaks costs its socket alone.
  static SignalingStream tls(asio::ip::tcp::socket socket,
                             std::shared_ptr<asio::ssl::context> context,
                             asio::ssl::stream_base::handshake_type role);

  executor_type get_executor() { return lowest_layer().get_executor(); }
  lowest_layer_type& lowest_layer();
  const lowest_layer_type& lowest_layer() const;

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return transfer(buffers, token, [](auto& stream, const auto& b, auto handler) {
      stream.async_read_some(b, std::move(handler));
    });
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return transfer(buffers, token, [](auto& stream, const auto& b, auto handler) {
      stream.async_write_some(b, std::move(handler));
    });
  }
  // The TLS handshake in this end's role; a plain stream completes at once.
  template <class Token>
  auto async_handshake(Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code)>(
        [this](auto handler) {
          if (context_) {
            if (std::holds_alternative<asio::ip::tcp::socket>(stream_)) {
              auto socket = std::get<asio::ip::tcp::socket>(std::move(stream_));
              stream_.emplace<TLS>(std::move(socket), *context_);
            }
            std::get<TLS>(stream_).async_handshake(role_, std::move(handler));
            return;
          }
          const auto executor = asio::get_associated_executor(handler, get_executor());
          asio::post(executor, [handler = std::move(handler)]() mutable {
            std::move(handler)(asio::error_code());
          });
        },
        token);
  }

 private:
  using TLS = asio::ssl::stream<asio::ip::tcp::socket>;
  // Starts a read or write `operation` on whichever stream this is.
  template <class Buffers, class Token, class Operation>
  auto transfer(const Buffers& buffers, Token& token, Operation operation) {
    return asio::async_initiate<Token, void(asio::error_code, std::size_t)>(
        [this, operation](auto handler, const Buffers& b) {
          std::visit([&](auto& stream) { operation(stream, b, std::move(handler)); }, stream_);
        },
        token, buffers);
  }

  SignalingStream(std::shared_ptr<asio::ssl::context> context,
                  std::variant<asio::ip::tcp::socket, TLS> stream,
                  asio::ssl::stream_base::handshake_type role);

  // Declared first: the context holds the pre-shared key the TLS stream reads, so it goes last.
  // Set for a TLS stream, which is a plain socket until its handshake.
  std::shared_ptr<asio::ssl::context> context_;
  std::variant<asio::ip::tcp::socket, TLS> stream_;
  asio::ssl::stream_base::handshake_type role_;
};

}  // namespace norvane
