#include "discovery/signaling_tls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <asio/experimental/as_tuple.hpp>

#include <cstring>
#include <stdexcept>

#include "async/as_tuple.h"
#include "discovery/connection_security.h"

namespace norvane {

namespace {

constexpr const char* kTLS13Suites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTLS12Suites =
    "PSK-AES256-GCM-SHA384:PSK-AES128-GCM-SHA256:PSK-CHACHA20-POLY1305";
// TLS_AES_128_GCM_SHA256, the suite bound to the external PSK session.
constexpr unsigned char kPSKSessionSuite[2] = {0x13, 0x01};

// The key travels with the context; OpenSSL hands it back to the callbacks.
struct PSKHolder {
  Bytes key;
};
int pskIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
const PSKHolder* holderOf(SSL* ssl) {
  return static_cast<const PSKHolder*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pskIndex()));
}

bool identityMatches(const unsigned char* identity, std::size_t length) {
  const auto& expected = ConnectionSecurity::tlsPSKIdentity;
  return length == expected.size() && std::memcmp(identity, expected.data(), length) == 0;
}

SSL_SESSION* makePSKSession(SSL* ssl, const PSKHolder& holder) {
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kPSKSessionSuite);
  if (!cipher) return nullptr;
  SSL_SESSION* session = SSL_SESSION_new();
  if (!session || !SSL_SESSION_set1_master_key(session, holder.key.data(), holder.key.size()) ||
      !SSL_SESSION_set_cipher(session, cipher) ||
      !SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION)) {
    SSL_SESSION_free(session);
    return nullptr;
  }
  return session;
}

int findSession(SSL* ssl, const unsigned char* identity, std::size_t length,
                SSL_SESSION** session) {
  *session = nullptr;
  const PSKHolder* holder = holderOf(ssl);
  if (!holder || !identityMatches(identity, length)) return 1;  // unknown identity: no PSK
  *session = makePSKSession(ssl, *holder);
  return *session ? 1 : 0;
}

int useSession(SSL* ssl, const EVP_MD*, const unsigned char** id, std::size_t* idLength,
               SSL_SESSION** session) {
  const PSKHolder* holder = holderOf(ssl);
  if (!holder) return 0;
  *session = makePSKSession(ssl, *holder);
  if (!*session) return 0;
  *id = reinterpret_cast<const unsigned char*>(ConnectionSecurity::tlsPSKIdentity.data());
  *idLength = ConnectionSecurity::tlsPSKIdentity.size();
  return 1;
}

unsigned int serverPSK(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxLength) {
  const PSKHolder* holder = holderOf(ssl);
  if (!holder || !identity ||
      !identityMatches(reinterpret_cast<const unsigned char*>(identity), std::strlen(identity)) ||
      holder->key.size() > maxLength) {
    return 0;
  }
  std::memcpy(psk, holder->key.data(), holder->key.size());
  return static_cast<unsigned int>(holder->key.size());
}

unsigned int clientPSK(SSL* ssl, const char*, char* identity, unsigned int maxIdentity,
                       unsigned char* psk, unsigned int maxLength) {
  const PSKHolder* holder = holderOf(ssl);
  const auto& id = ConnectionSecurity::tlsPSKIdentity;
  if (!holder || id.size() + 1 > maxIdentity || holder->key.size() > maxLength) return 0;
  std::memcpy(identity, id.data(), id.size());
  identity[id.size()] = '\0';
  std::memcpy(psk, holder->key.data(), holder->key.size());
  return static_cast<unsigned int>(holder->key.size());
}

std::shared_ptr<asio::ssl::context> makeContext(asio::ssl::context::method method,
                                                const Bytes& psk) {
  auto context = std::make_shared<asio::ssl::context>(method);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_set_ciphersuites(ctx, kTLS13Suites) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTLS12Suites) != 1) {
    throw std::runtime_error("TLS cipher configuration failed");
  }
  // No certificate exists, so nothing may ask for one.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  auto* holder = new PSKHolder{psk};
  SSL_CTX_set_ex_data(ctx, pskIndex(), holder);
  // The holder lives as long as the context object.
  return std::shared_ptr<asio::ssl::context>(context.get(),
                                             [context, holder](asio::ssl::context*) mutable {
                                               context.reset();
                                               delete holder;
                                             });
}

// Reads, writes and teardown shared by the plain and the TLS stream; `Derived::stream()` gives the
// Asio stream (a socket, or an SSL stream over one).
template <class Derived>
class StreamBase : public SignalingStream {
 public:
  asio::awaitable<std::size_t> readExactly(asio::mutable_buffer buffer,
                                           asio::error_code& ec) override {
    auto [e, n] = co_await asio::async_read(self().stream(), buffer, kTuple);
    ec = e;
    co_return n;
  }
  asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer,
                                        asio::error_code& ec) override {
    auto [e, n] = co_await self().stream().async_read_some(buffer, kTuple);
    ec = e;
    co_return n;
  }
  asio::awaitable<void> writeAll(asio::const_buffer buffer, asio::error_code& ec) override {
    auto [e, n] = co_await asio::async_write(self().stream(), buffer, kTuple);
    ec = e;
  }
  void close() override {
    asio::error_code ec;
    self().stream().lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    self().stream().lowest_layer().close(ec);
  }
  asio::any_io_executor executor() override { return self().stream().get_executor(); }
  std::string remoteAddress() const override {
    asio::error_code ec;
    auto ep = static_cast<const Derived&>(*this).stream().lowest_layer().remote_endpoint(ec);
    return ec ? std::string("unknown") : ep.address().to_string();
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

class PlainStream : public StreamBase<PlainStream> {
 public:
  explicit PlainStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<void> handshake(bool, asio::error_code& ec) override {
    ec.clear();
    co_return;
  }
  asio::ip::tcp::socket& stream() { return socket_; }
  const asio::ip::tcp::socket& stream() const { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

class TLSStream : public StreamBase<TLSStream> {
 public:
  TLSStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(socket), *context_) {}
  asio::awaitable<void> handshake(bool asServer, asio::error_code& ec) override {
    auto [e] = co_await stream_.async_handshake(
        asServer ? asio::ssl::stream_base::server : asio::ssl::stream_base::client, kTuple);
    ec = e;
  }
  asio::ssl::stream<asio::ip::tcp::socket>& stream() { return stream_; }
  const asio::ssl::stream<asio::ip::tcp::socket>& stream() const { return stream_; }

 private:
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

}  // namespace

std::shared_ptr<asio::ssl::context> SignalingTLS::makeServerContext(const Bytes& psk) {
  auto context = makeContext(asio::ssl::context::tls_server, psk);
  SSL_CTX_set_psk_find_session_callback(context->native_handle(), findSession);
  SSL_CTX_set_psk_server_callback(context->native_handle(), serverPSK);
  return context;
}

std::shared_ptr<asio::ssl::context> SignalingTLS::makeClientContext(const Bytes& psk) {
  auto context = makeContext(asio::ssl::context::tls_client, psk);
  SSL_CTX_set_psk_use_session_callback(context->native_handle(), useSession);
  SSL_CTX_set_psk_client_callback(context->native_handle(), clientPSK);
  return context;
}

std::unique_ptr<SignalingStream> SignalingStream::plain(asio::ip::tcp::socket socket) {
  return std::make_unique<PlainStream>(std::move(socket));
}

std::unique_ptr<SignalingStream> SignalingStream::tls(asio::ip::tcp::socket socket,
                                                      std::shared_ptr<asio::ssl::context> context) {
  return std::make_unique<TLSStream>(std::move(socket), std::move(context));
}

void applySignalingSocketOptions(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &ConnectionSecurity::kKeepAliveIdleSeconds,
               sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &ConnectionSecurity::kKeepAliveIntervalSeconds,
               sizeof(int));
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &ConnectionSecurity::kKeepAliveProbeCount,
               sizeof(int));
}

}  // namespace norvane
