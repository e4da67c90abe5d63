// A stranger cannot lock trusted clients out with its pairing requests: it offers again each time
// its trust prompt ends, and a trusted client that connects meanwhile is still admitted within
// seconds, not after the prompt's 60 s.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "host_e2e_fixture.h"
#include "signaling_stranger.h"

namespace norvane::e2e {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A stranger's loop on a thread of its own, until the test's scope ends, however it ends.
class Attacker {
 public:
  explicit Attacker(std::function<void(const std::atomic<bool>& stop)> loop)
      : thread_([this, loop = std::move(loop)] { loop(stop_); }) {}
  ~Attacker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HostEndToEnd, AStrangerOfferingAfterEachPromptDoesNotKeepATrustedClientOut) {
  const auto trusted = makeClient("Client T", true);
  const auto stranger = makeClient("Stranger", false);
  startHost();
  ASSERT_FALSE(HasFatalFailure());

  // The stranger connects from another address (::1) than the trusted client (127.0.0.1), as two
  // devices on a LAN do, so the host's per-address connection limit counts them apart.
  const auto promptsOpened = [&] {
    return occurrences(host_->output(), "Pairing request from \"Stranger\"");
  };
  const auto promptsEnded = [&] {
    const std::string out = host_->output();
    return occurrences(out, "Trust prompt timed out for Stranger") +
           occurrences(out, "Trust prompt for Stranger cancelled");
  };
  std::atomic<int> strangerOffers{0};
  const Attacker attacker([&](const std::atomic<bool>& stop) {
    while (!stop) {
      auto s = client(stranger, "Stranger",
                      {"--host", "::1", "--host-fingerprint", hostFingerprint_}, false);
      ++strangerOffers;
      // Its next offer comes once this one is over: its connection gone and no prompt open.
      while (!stop && !(s->wait(0ms) && promptsEnded() >= promptsOpened()))
        std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(100ms);
    }
  });

  ASSERT_TRUE(host_->waitForOutput("Pairing request from \"Stranger\"", 30s)) << host_->output();

  // The trusted client tries again whenever it is turned away, as a real one does.
  const auto start = std::chrono::steady_clock::now();
  const auto limit = 20s;  // far below the 60 s a prompt may stay open
  bool admitted = false;
  int attempts = 0;
  std::string lastOutput;
  while (!admitted && std::chrono::steady_clock::now() - start < limit) {
    auto t = client(trusted, "Client T", {"--seconds", "1"}, true);
    ++attempts;
    while (!t->printed("answer verified") && !t->wait(0ms) &&
           std::chrono::steady_clock::now() - start < limit)
      std::this_thread::sleep_for(20ms);
    admitted = t->printed("answer verified");
    lastOutput = t->output();
  }
  const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(admitted) << "after " << attempts << " attempt(s), " << waited.count()
                        << " s; last client output:\n"
                        << lastOutput << "\nhost:\n"
                        << host_->output();
  std::printf("trusted client %s after %.2f s and %d attempt(s); the stranger offered %d time(s)\n",
              admitted ? "admitted" : "still out", waited.count(), attempts, strangerOffers.load());
}

// A stranger quicker than a client process must not keep trusted clients out: it raises a pairing
// prompt, and the moment the host closes that prompt's connection (as it does for a trusted
// client's offer) it offers again from another address, signed with its own key; when it is
// turned away busy it asks again a second later. A trusted client starts a session each time
// the stranger holds the prompt: every session starts.
TEST_F(HostEndToEnd, AStrangerOfferingTheMomentItsPromptIsClosedNeverKeepsATrustedClientOut) {
  const auto trusted = makeClient("Client T", true);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  const SignalingStranger stranger(root_ / "stranger-key", "Stranger");
  const auto prompts = [&] { return occurrences(host_->output(), "Pairing request from"); };

  std::atomic<int> offers{0}, busy{0};
  const Attacker attacker([&](const std::atomic<bool>& stop) {
    for (int address = 1; !stop; address = address % 250 + 1) {
      auto connection = stranger.connect("127.0.9." + std::to_string(address));
      if (!connection || !connection->sendOffer()) {
        std::this_thread::sleep_for(200ms);
        continue;
      }
      ++offers;
      auto reply = StrangerConnection::Reply::none;
      while (!stop && reply == StrangerConnection::Reply::none)
        reply = connection->awaitReply(100ms);
      if (reply == StrangerConnection::Reply::busy) {
        ++busy;
        std::this_thread::sleep_for(1s);
      }
    }
  });

  const int rounds = 3;
  int started = 0;
  std::size_t seen = 0;
  for (int round = 0; round < rounds; ++round) {
    // The stranger holds a new prompt when the trusted client comes.
    ASSERT_TRUE(test::eventually([&] { return prompts() > seen; }, 90s)) << host_->output();
    seen = prompts();
    auto t = client(trusted, "Client T", {"--seconds", "1", "--min-frames", "1"}, true);
    const auto status = t->wait(120s);
    if (status == 0 && t->printed("session ready"))
      ++started;
    else
      ADD_FAILURE() << "round " << round << ":\n" << t->output();
  }
  EXPECT_EQ(started, rounds) << host_->output();
  std::printf("%d of %d sessions started; the stranger offered %d times, %d turned away busy\n",
              started, rounds, offers.load(), busy.load());
}

// Signed junk must not cost a trusted offer its answer: a stranger's offer raises a prompt, a
// second stranger connection sends 300 signed candidates for a session nobody has, a trusted
// client offers, and the moment the host closes the prompt's connection 600 more follow. Every
// trusted offer is answered and the session starts. (Whether the old queues lost the offer
// depended on how fast the host checks the 600; the tests of the service and the coordinator
// show the drop itself.)
TEST_F(HostEndToEnd, AFloodOfSignedJunkLeavesEveryTrustedOfferAnswered) {
  const auto trusted = makeClient("Client T", true);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  const SignalingStranger stranger(root_ / "stranger-key", "Stranger");
  const SignalingStranger flooder(root_ / "flooder-key", "Flooder");
  const auto prompts = [&] {
    return occurrences(host_->output(), "Pairing request from \"Stranger\"");
  };
  int address = 0;
  // A connection whose offer waits for the user; until the host is free, offers get the busy
  // answer.
  const auto raisePrompt = [&]() -> std::unique_ptr<StrangerConnection> {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto before = prompts();
      auto connection = stranger.connect("127.0.8." + std::to_string(++address));
      if (!connection || !connection->sendOffer()) return nullptr;
      while (std::chrono::steady_clock::now() < deadline &&
             connection->awaitReply(100ms) == StrangerConnection::Reply::none) {
        if (prompts() > before) return connection;
      }
      std::this_thread::sleep_for(1s);
    }
    return nullptr;
  };
  const int rounds = 3;
  int answered = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    auto prompt = raisePrompt();
    ASSERT_TRUE(prompt) << host_->output();
    auto flood = flooder.connect("127.0.8." + std::to_string(101 + round));
    ASSERT_TRUE(flood);
    // Signed beforehand: the moment they come is what matters.
    const Uuid nobodys = Uuid::random();
    const std::string more = flood->candidateFrames(600, nobodys);
    ASSERT_TRUE(flood->sendBytes(flood->candidateFrames(300, nobodys)));

    auto t = client(trusted, "Client T", {"--seconds", "1", "--min-frames", "1"}, true);
    EXPECT_EQ(prompt->awaitReply(60s), StrangerConnection::Reply::closed);
    flood->sendBytes(more);
    const auto status = t->wait(120s);
    if (status == 0 && t->printed("answer verified"))
      ++answered;
    else
      ADD_FAILURE() << t->output();
  }
  EXPECT_EQ(answered, rounds) << host_->output();
  std::printf("%d of %d trusted offers answered\n", answered, rounds);
}

// Offers the host refuses cannot hold its descriptors: a stranger with a fresh key for every
// connection sends each an offer in another role, from many addresses (each inside the
// per-address limit), and keeps the connections open. The host, at a low descriptor limit, closes
// every one of them, and a trusted client streams meanwhile.
TEST_F(HostEndToEnd, RefusedOffersLoseTheirConnectionsAndATrustedClientStreamsBesideThem) {
  const auto trusted = makeClient("Client T", true);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  const int limit = 256;
  int status = -1;
  capture("prlimit --pid " + std::to_string(host_->pid()) + " --nofile=" + std::to_string(limit) +
              ":" + std::to_string(limit),
          &status);
  ASSERT_EQ(status, 0);
  const auto openDescriptors = [&] {
    const auto folder = "/proc/" + std::to_string(host_->pid()) + "/fd";
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
  };
  const auto before = openDescriptors();
  const int addresses = 80, perAddress = 4;
  std::vector<std::unique_ptr<SignalingStranger>> keys;
  std::vector<std::unique_ptr<StrangerConnection>> held;
  for (int a = 0; a < addresses; ++a) {
    for (int c = 0; c < perAddress; ++c) {
      const int n = a * perAddress + c;
      keys.push_back(std::make_unique<SignalingStranger>(root_ / ("stranger-" + std::to_string(n)),
                                                         "Stranger"));
      auto connection = keys.back()->connect("127.0.9." + std::to_string(a + 1));
      ASSERT_TRUE(connection) << n;
      if (connection->sendOffer(QuellbrookRole::host)) held.push_back(std::move(connection));
    }
  }
  // A hang guard for them all together: with the connections held, each would wait its limit.
  std::size_t closed = 0;
  std::vector<bool> seen(held.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (closed < held.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (seen[i] || held[i]->awaitReply(0ms) != StrangerConnection::Reply::closed) continue;
      seen[i] = true;
      ++closed;
    }
  }
  EXPECT_EQ(closed, held.size()) << host_->output();
  const auto during = openDescriptors();
  EXPECT_LT(during, before + 40) << "descriptors: " << before << " before, " << during
                                 << " with the stranger's connections held";

  auto t = client(trusted, "Client T", {"--seconds", "1", "--min-frames", "1"}, true);
  EXPECT_EQ(t->wait(120s), 0) << t->output() << host_->output();
  EXPECT_TRUE(t->printed("session ready")) << t->output();
  EXPECT_FALSE(host_->printed("Too many open files")) << host_->output();
  std::printf("%zu of %zu refused connections closed; host descriptors %ld before, %ld after\n",
              closed, held.size(), static_cast<long>(before), static_cast<long>(during));
}

// A stranger the user turned away that asks again at once gets the busy answer and raises no
// new prompt, from its own address or another; a trusted client from the same address is served.
TEST_F(HostEndToEnd, AStrangerAskingAgainRightAfterItsRejectionIsTurnedAwayBusy) {
  const auto trusted = makeClient("Client T", true);
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  const SignalingStranger stranger(root_ / "stranger-key", "Stranger");
  auto first = stranger.connect("127.0.0.1");
  ASSERT_TRUE(first && first->sendOffer());
  ASSERT_TRUE(host_->waitForOutput("Pairing request from \"Stranger\"", 60s)) << host_->output();
  EXPECT_EQ(runHostCommand({"orlendo://action/reject-pairing"}), 0);
  ASSERT_EQ(first->awaitReply(60s), StrangerConnection::Reply::closed);

  for (const char* address : {"127.0.0.1", "127.0.7.2"}) {
    SCOPED_TRACE(address);
    auto again = stranger.connect(address);
    ASSERT_TRUE(again && again->sendOffer());
    EXPECT_EQ(again->awaitReply(60s), StrangerConnection::Reply::busy) << host_->output();
  }
  EXPECT_EQ(occurrences(host_->output(), "Pairing request from \"Stranger\""), 1u)
      << host_->output();

  auto t = client(trusted, "Client T", {"--seconds", "1", "--min-frames", "1"}, true);
  EXPECT_EQ(t->wait(120s), 0) << t->output();
  EXPECT_TRUE(t->printed("session ready")) << t->output();
}

// A request from an address that withdrew its own a moment ago is asked about only for what is
// left of that one's minute: `--pending` and the widget file show that real end, not a fresh
// minute from now.
TEST_F(HostEndToEnd, AStrangerAskingAgainAfterWithdrawingIsShownTheRealEndOfItsPrompt) {
  startHost();
  ASSERT_FALSE(HasFatalFailure());
  // The pending request's name and its end in Unix seconds, as `--pending` and the widget say.
  struct Shown {
    std::string name;
    double end = 0;
  };
  const auto pending = [&]() -> std::optional<Shown> {
    std::string out;
    if (runHostCommand({"--pending"}, &out) != 0) return std::nullopt;
    const auto request = nlohmann::json::parse(out, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    return Shown{request.at("displayName"), request.at("deadline").get<double>()};
  };
  const auto inWidget = [&](const std::string& name) -> std::optional<Shown> {
    const auto snapshot = nlohmann::json::parse(snapshotText(), nullptr, false);
    if (!snapshot.is_object() || !snapshot.contains("pendingPairingRequest")) return std::nullopt;
    const auto& request = snapshot.at("pendingPairingRequest");
    if (request.at("displayName") != name) return std::nullopt;
    return Shown{name, request.at("deadline").get<double>() + Date::kUnixEpochOffset};
  };

  // `name` asks from 127.0.0.1 with a key of its own; once it is asked about, the end
  // `--pending` shows, which the widget file must show too.
  std::vector<std::unique_ptr<SignalingStranger>> strangers;
  std::vector<std::unique_ptr<StrangerConnection>> asking;
  const auto askAndReadEnd = [&](const std::string& name) -> std::optional<double> {
    strangers.push_back(std::make_unique<SignalingStranger>(root_ / (name + "-key"), name));
    asking.push_back(strangers.back()->connect("127.0.0.1"));
    if (!asking.back() || !asking.back()->sendOffer()) return std::nullopt;
    if (!host_->waitForOutput("Pairing request from \"" + name + "\"", 60s)) return std::nullopt;
    const auto shown = pending();
    if (!shown || shown->name != name) return std::nullopt;
    EXPECT_TRUE(test::eventually([&] { return inWidget(name).has_value(); }, 30s));
    EXPECT_NEAR(inWidget(name).value_or(Shown{}).end, shown->end, 0.001) << name;
    return shown->end;
  };
  const auto firstEnd = askAndReadEnd("First");
  ASSERT_TRUE(firstEnd) << host_->output();
  // Withdrawn after 8 s; another key from the same address asks at once.
  std::this_thread::sleep_for(8s);
  asking.clear();
  const auto secondEnd = askAndReadEnd("Again");
  ASSERT_TRUE(secondEnd) << host_->output();
  // The end is the first's (give or take the moment the host took to see it withdrawn); a fresh
  // minute would end 8 s later.
  EXPECT_NEAR(*secondEnd, *firstEnd, 2.0);
}

}  // namespace
}  // namespace norvane::e2e
