/*
 * Sets up TLS 1.2 and 1.3 contexts that authenticate by a pre-shared key instead of certificates.
 * makeContext() attaches a copy of the key to the OpenSSL context, and the callbacks installed by
 * the server and client factories fetch it from there during a handshake, through the SSL object
 * they are given. SignalingStream keeps a shared context beside a variant of bare socket or TLS
 * stream, and lowest_layer() reaches the TCP socket in either case.
 */
#include "discovery/signaling_tls.h"

#include <openssl/ssl.h>

#include <cstring>
#include <stdexcept>

#include "discovery/connection_security.h"

namespace norvane {

namespace {

// Both suites hash with SHA-256. TLS 1.3 ties a PSK to a hash, not to a cipher, so the one session
// made below serves either suite.
constexpr const char* kTLS13Suites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTLS12Suites =
    "PSK-AES256-GCM-SHA384:PSK-AES128-GCM-SHA256:PSK-CHACHA20-POLY1305";
// TLS_AES_128_GCM_SHA256, the suite bound to the external PSK session.
constexpr unsigned char kPSKSessionSuite[2] = {0x13, 0x01};

// The key travels with the context; OpenSSL hands it back to the callbacks.
struct PSKHolder {
  Bytes key;
};
// The index is registered once, on first use, and shared by all contexts; storing and fetching the
// holder must go through the same slot.
int pskIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
const PSKHolder* holderOf(SSL* ssl) {
  return static_cast<const PSKHolder*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pskIndex()));
}

// Takes an explicit length because the TLS 1.3 callback gets an identity with no terminating NUL.
// Comparing lengths first keeps memcmp inside both buffers.
bool identityMatches(const unsigned char* identity, std::size_t length) {
  const auto& expected = ConnectionSecurity::tlsPSKIdentity;
  return length == expected.size() && std::memcmp(identity, expected.data(), length) == 0;
}

// Wraps the raw key as a TLS 1.3 session, the form OpenSSL's session callbacks expect. The caller
// owns the result; null means that a step failed.
SSL_SESSION* makePSKSession(SSL* ssl, const PSKHolder& holder) {
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kPSKSessionSuite);
  if (!cipher) return nullptr;
  SSL_SESSION* session = SSL_SESSION_new();
  if (!session || !SSL_SESSION_set1_master_key(session, holder.key.data(), holder.key.size()) ||
      !SSL_SESSION_set_cipher(session, cipher) ||
      !SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION)) {
    // Also covers a failed SSL_SESSION_new(), as freeing null does nothing.
    SSL_SESSION_free(session);
    return nullptr;
  }
  return session;
}

// Server side of TLS 1.3. Returning 1 with a null session says that no PSK was found here, while 0
// reports an error and ends the handshake.
int findSession(SSL* ssl, const unsigned char* identity, std::size_t length,
                SSL_SESSION** session) {
  *session = nullptr;
  const PSKHolder* holder = holderOf(ssl);
  if (!holder || !identityMatches(identity, length)) return 1;  // unknown identity: no PSK
  *session = makePSKSession(ssl, *holder);
  return *session ? 1 : 0;
}

// Client side of TLS 1.3. The unnamed digest is the hash OpenSSL may require after a retry
// request; it can be ignored because every TLS 1.3 suite offered uses the session's hash. The
// identity is handed over by pointer, so it must outlive the call.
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

// Server side of TLS 1.2, where the result is the key's length and 0 means no key. The size check
// comes before the copy, since OpenSSL owns the buffer.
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
  // The identity needs one byte more than its length for the NUL: 10 characters need a buffer of
  // 11.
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
  // OpenSSL configures TLS 1.3 suites apart from the older ones, so both calls must succeed.
  // Throwing here comes before the holder is allocated, which leaves nothing to free.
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
                                               // The context goes first because its OpenSSL side
                                               // still points at the holder. The deleter's own
                                               // reference keeps the context alive until the last
                                               // returned pointer is gone.
                                               context.reset();
                                               delete holder;
                                             });
}

}  // namespace

// Installs one callback for each protocol version: the session one for TLS 1.3, the key one for
// TLS 1.2.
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

SignalingStream::SignalingStream(std::shared_ptr<asio::ssl::context> context,
                                 std::variant<asio::ip::tcp::socket, TLS> stream,
                                 asio::ssl::stream_base::handshake_type role)
    : context_(std::move(context)), stream_(std::move(stream)), role_(role) {}

SignalingStream SignalingStream::plain(asio::ip::tcp::socket socket) {
  return SignalingStream(nullptr, std::move(socket), asio::ssl::stream_base::server);
}

SignalingStream SignalingStream::tls(asio::ip::tcp::socket socket,
                                     std::shared_ptr<asio::ssl::context> context,
                                     asio::ssl::stream_base::handshake_type role) {
  return SignalingStream(std::move(context), std::move(socket), role);
}

// The variant holds one of two types, so when it is not TLS the std::get cannot throw for a wrong
// alternative.
asio::ip::tcp::socket& SignalingStream::lowest_layer() {
  if (auto* tls = std::get_if<TLS>(&stream_)) return tls->next_layer();
  return std::get<asio::ip::tcp::socket>(stream_);
}

const asio::ip::tcp::socket& SignalingStream::lowest_layer() const {
  if (const auto* tls = std::get_if<TLS>(&stream_)) return tls->next_layer();
  return std::get<asio::ip::tcp::socket>(stream_);
}

}  // namespace norvane
