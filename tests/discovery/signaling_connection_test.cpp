#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/eventually.h"
#include "../support/run_command.h"
#include "discovery/connection_security.h"
#include "discovery/signaling_connection.h"
#include "json/base64.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// What a connection's handlers saw, from its strand.
struct Seen {
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex);
    return bodies_;
  }
  int ends() const {
    std::lock_guard lock(mutex);
    return closed + failed;
  }

  mutable std::mutex mutex;
  std::vector<std::string> bodies_;
  int closed = 0;
  int failed = 0;
};

class SignalingConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work.emplace(io.get_executor());
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    if (connection) connection->cancel();
    work.reset();
    thread.join();
  }

  std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  // Takes the next connection to the acceptor, TLS-keyed by `pin` when one is given.
  void accept(std::optional<std::string> pin) {
    auto socket = acceptor.accept(io);
    auto stream = pin ? SignalingStream::tls(
                            std::move(socket),
                            SignalingTLS::makeServerContext(ConnectionSecurity::deriveKey(*pin)),
                            asio::ssl::stream_base::server)
                      : SignalingStream::plain(std::move(socket));
    SignalingConnection::Handlers handlers;
    handlers.onFrame = [this](std::uint64_t, SignalingFrame frame) {
      std::lock_guard lock(seen.mutex);
      if (frame.body) seen.bodies_.push_back(*frame.body);
    };
    handlers.onClosed = [this](std::uint64_t) {
      std::lock_guard lock(seen.mutex);
      ++seen.closed;
    };
    handlers.onFailed = [this](std::uint64_t, std::string) {
      std::lock_guard lock(seen.mutex);
      ++seen.failed;
    };
    connection = SignalingConnection::create(std::move(stream), 1, FramedSessionOptions{},
                                             std::move(handlers));
  }

  // The outcome of the opening handshake; none if it has not ended long after its deadline (the
  // limit only guards against a hang).
  std::optional<asio::error_code> open(std::chrono::milliseconds deadline) {
    auto opened = asio::co_spawn(io, connection->open(deadline), asio::use_future);
    if (opened.wait_for(deadline + 30s) == std::future_status::ready) return opened.get();
    connection->cancel();
    opened.wait();
    return std::nullopt;
  }

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::shared_ptr<SignalingConnection> connection;
  Seen seen;
};

// An outside TLS client keyed by the same PIN: its frame comes out whole, and the frame sent back
// reaches it byte for byte, over TLS 1.3 and 1.2.
TEST_F(SignalingConnectionTest, FramesCrossTLSWithOpensslBothWays) {
  const std::string pin = "123456789012";
  const std::string keyHex = hexEncode(ConnectionSecurity::deriveKey(pin));
  for (const std::string version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    // -quiet keeps the client reading after its input ends, until we close.
    auto client = std::async(std::launch::async, [&] {
      return testing::runCommand(
          "printf '\\000\\000\\000\\005hello' | timeout 20 openssl s_client -quiet -connect "
          "127.0.0.1:" +
          std::to_string(port()) + " -psk " + keyHex + " -psk_identity " +
          std::string(ConnectionSecurity::tlsPSKIdentity) + " " + version + " 2>/dev/null");
    });
    {
      std::lock_guard lock(seen.mutex);
      seen.bodies_.clear();
      seen.closed = 0;
    }
    accept(pin);
    EXPECT_FALSE(connection->isReady());
    ASSERT_EQ(open(10s), asio::error_code());
    EXPECT_TRUE(connection->isReady());
    connection->start();
    ASSERT_TRUE(test::eventually([&] { return !seen.bodies().empty(); }));
    EXPECT_EQ(seen.bodies(), std::vector<std::string>{"hello"});

    std::promise<std::optional<std::string>> written;
    ASSERT_TRUE(connection->send({}, Bytes{'w', 'o', 'r', 'l', 'd'},
                                 [&](std::optional<std::string> e) { written.set_value(e); }));
    EXPECT_EQ(written.get_future().get(), std::nullopt);
    connection->end();
    EXPECT_EQ(client.get(), std::string("\0\0\0\5world", 9));
    ASSERT_TRUE(test::eventually([&] { return seen.ends() == 1; }));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.closed, 1);
  }
}

// A plain stream has nothing to wait for; a TLS peer that never starts its handshake is closed at
// the deadline, and the connection reports nothing since it was never started.
TEST_F(SignalingConnectionTest, OpeningWaitsForTheHandshakeOnlyUntilTheDeadline) {
  const struct {
    const char* name;
    std::optional<std::string> pin;
    bool opens;
  } cases[] = {
      {"plain", std::nullopt, true},
      {"TLS, silent peer", std::string("123456789012"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context peerIo;
    asio::ip::tcp::socket peer(peerIo);
    peer.connect(acceptor.local_endpoint());
    accept(c.pin);
    const auto ec = open(200ms);
    ASSERT_TRUE(ec) << "the handshake outlived its deadline";
    EXPECT_EQ(!*ec, c.opens) << ec->message();
    EXPECT_EQ(connection->isReady(), c.opens);
    EXPECT_EQ(connection->isOpen(), c.opens);
    if (!c.opens) {
      std::uint8_t byte;
      asio::error_code readError;
      asio::read(peer, asio::buffer(&byte, 1), readError);
      EXPECT_EQ(readError, asio::error::eof);
    }
    EXPECT_EQ(seen.ends(), 0);
    connection->cancel();
  }
}

}  // namespace
}  // namespace norvane
