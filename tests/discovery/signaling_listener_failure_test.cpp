#include <gtest/gtest.h>

#include <asio.hpp>

#include <system_error>

#include "discovery/bonjour_signaling_service.h"

namespace norvane {
namespace {

// Another program listens on the port: the service's error keeps its fixed description and says
// which port and why, for the words the user reads.
TEST(SignalingListenerFailure, ATakenPortIsNamedWithItsCause) {
  asio::io_context io;
  asio::ip::tcp::acceptor other(io, {asio::ip::tcp::v4(), 0});
  other.listen();
  const std::uint16_t taken = other.local_endpoint().port();
  auto service = BonjourSignalingService::create(io.get_executor());
  try {
    service->startListening(taken);
    ADD_FAILURE() << "listened on a taken port";
  } catch (const SignalingError& e) {
    EXPECT_EQ(e.kind(), SignalingError::Kind::listenerFailed);
    EXPECT_STREQ(e.what(), "Signaling listener failed to start.");
    EXPECT_EQ(e.port(), taken);
    EXPECT_EQ(e.cause(), std::errc::address_in_use) << e.cause().message();
  }
}

}  // namespace
}  // namespace norvane
