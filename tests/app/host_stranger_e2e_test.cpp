// A stranger cannot lock trusted clients out with its pairing requests: it offers again each time
// its trust prompt ends, and a trusted client that connects meanwhile is still admitted within
// seconds, not after the prompt's 60 s.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host_e2e_fixture.h"

namespace norvane::e2e {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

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
  std::atomic<bool> stop{false};
  std::atomic<int> strangerOffers{0};
  std::thread attacker([&] {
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
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      thread.join();
    }
  } joiner{stop, attacker};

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

}  // namespace
}  // namespace norvane::e2e
