/*
 * Runs real TLS connections over loopback to check that both ends must hold the same pre-shared
 * key. A helper plays a server that handles one client, and its peer is either the openssl command
 * line tool or a coroutine using the project's own client context. Each test opens the acceptor
 * first, starts the client, then blocks in the helper while it drives the io_context. The result
 * is a five-byte ping one way and a five-byte pong the other.
 */
#include <gtest/gtest.h>

#include "../support/run_command.h"

#include <asio.hpp>

#include <cstdio>
#include <future>
#include <thread>
#include <tuple>

#include "async/as_tuple.h"
#include "discovery/connection_security.h"
#include "discovery/signaling_tls.h"
#include "json/base64.h"

namespace norvane {
namespace {

// Accepts one TLS connection, reads 5 bytes and answers "pong\n"; returns what it read or the
// error.
std::string serveOnce(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, const Bytes& psk) {
  auto context = SignalingTLS::makeServerContext(psk);
  auto future = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        // The coroutine captures the context and acceptor by reference, which holds because
        // io.run() below finishes it before this function returns.
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        auto stream =
            SignalingStream::tls(std::move(socket), context, asio::ssl::stream_base::server);
        auto [ec] = co_await stream.async_handshake(kTuple);
        if (ec) co_return "handshake: " + ec.message();
        char buf[5];
        std::tie(ec, std::ignore) = co_await asio::async_read(stream, asio::buffer(buf), kTuple);
        if (ec) co_return "read: " + ec.message();
        co_await asio::async_write(stream, asio::buffer("pong\n", 5), kTuple);
        // s_client with -quiet keeps reading after its own input ends, so the end of the
        // connection is what lets it exit before the timeout.
        stream.lowest_layer().close();
        co_return std::string(buf, 5);
      },
      asio::use_future);
  // Runs until no work is left, including coroutines the caller spawned on the same io_context, so
  // the future is already ready at get().
  io.run();
  io.restart();
  return future.get();
}

// Only bytes received from the server end up in the result, because stderr is discarded. A failed
// handshake therefore gives an empty string.
std::string sClient(std::uint16_t port, const std::string& keyHex, const std::string& version) {
  const std::string command =
      "printf 'ping\\n' | timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
      std::to_string(port) + " -psk " + keyHex + " -psk_identity " +
      std::string(ConnectionSecurity::tlsPSKIdentity) + " " + version + " 2>/dev/null";
  return testing::runCommand(command);
}

TEST(SignalingTLS, OpensslClientsWithThePreSharedKeyConnectOverTls13AndTls12) {
  const Bytes psk = ConnectionSecurity::deriveKey("123456789012");
  for (const std::string version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    // The client needs its own thread because serveOnce blocks this one. The acceptor is already
    // listening, so an early connection waits in its queue.
    auto client =
        std::async(std::launch::async, [&] { return sClient(port, hexEncode(psk), version); });
    EXPECT_EQ(serveOnce(io, acceptor, psk), "ping\n");
    EXPECT_EQ(client.get(), "pong\n");
  }
}

TEST(SignalingTLS, AWrongKeyFailsTheHandshake) {
  const Bytes psk = ConnectionSecurity::deriveKey("123456789012");
  const Bytes wrong = ConnectionSecurity::deriveKey("123456789013");
  for (const std::string version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    auto client =
        std::async(std::launch::async, [&] { return sClient(port, hexEncode(wrong), version); });
    const std::string served = serveOnce(io, acceptor, psk);
    // Either error string passes, whether the failure surfaces in the handshake or in the read.
    EXPECT_NE(served, "ping\n");
    EXPECT_EQ(client.get(), "");
  }
}

TEST(SignalingTLS, OurClientAndServerAgree) {
  const Bytes psk = ConnectionSecurity::deriveKey("");
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  auto clientContext = SignalingTLS::makeClientContext(psk);
  std::string reply;
  // Client and server share one io_context and one thread, taking turns at each co_await. Spawning
  // only queues the client, which runs once serveOnce calls io.run().
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                      asio::use_awaitable);
        auto stream =
            SignalingStream::tls(std::move(socket), clientContext, asio::ssl::stream_base::client);
        auto [ec] = co_await stream.async_handshake(kTuple);
        if (ec) co_return;
        co_await asio::async_write(stream, asio::buffer("ping\n", 5), kTuple);
        char buf[5];
        std::tie(ec, std::ignore) = co_await asio::async_read(stream, asio::buffer(buf), kTuple);
        if (!ec) reply.assign(buf, 5);
      },
      asio::detached);
  EXPECT_EQ(serveOnce(io, acceptor, psk), "ping\n");
  // An error in the client's handshake or read leaves reply empty, so it shows up here.
  EXPECT_EQ(reply, "pong\n");
}

}  // namespace
}  // namespace norvane
