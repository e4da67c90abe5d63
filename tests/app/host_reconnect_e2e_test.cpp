// A loopback client with --reconnect outlives a restart of the host: it loses the data
// connection, backs off, negotiates a new session with the restarted host (same key, same trust
// store) and decodes its stream again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_e2e_fixture.h"

namespace norvane::e2e {
namespace {

TEST_F(HostEndToEnd, AClientReconnectsAfterTheHostRestarts) {
  const auto identity = makeClient("Client R", true);
  startHost();
  auto c = client(identity, "Client R",
                  {"--seconds", "40", "--min-frames", "30", "--reconnect", "--stats",
                   (root_ / "r.json").string()},
                  true);
  ASSERT_TRUE(c->waitForOutput("first frame:", 60s)) << c->output();

  host_->kill(SIGTERM);
  ASSERT_TRUE(c->waitForOutput("reconnect: waitingToRetry", 20s)) << c->output();
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(c->waitForOutput("reconnected (1 new session(s) so far)", 45s)) << c->output();
  const std::string out = c->output();
  const auto at = out.find("frames decoded before", out.find("reconnected ("));
  ASSERT_NE(at, std::string::npos) << out;
  const auto before = std::stoull(out.substr(out.rfind(';', at) + 2));
  EXPECT_TRUE(host_->waitForOutput("Pipeline started", 20s)) << host_->output();

  ASSERT_EQ(c->wait(120s), 0) << c->output();
  const auto stats = nlohmann::json::parse(readFile(root_ / "r.json"));
  EXPECT_EQ(stats.at("renegotiations").get<int>(), 1);
  EXPECT_EQ(stats.at("decodeErrors").get<std::uint64_t>(), 0u);
  EXPECT_EQ(stats.at("framesDecoded").get<std::uint64_t>(),
            stats.at("framesReceived").get<std::uint64_t>());
  // The restarted host's stream was decoded too.
  EXPECT_GT(stats.at("framesDecoded").get<std::uint64_t>(), before);
}

}  // namespace
}  // namespace norvane::e2e
