#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "../../support/accept_failures.h"
#include "../../support/eventually.h"
#include "../../support/log_capture.h"
#include "async/accept_loop.h"
#include "host_app/shell/host_instance_channel.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Out of descriptors, the channel pauses between accepts and logs one line for the whole burst;
// once descriptors are free, a second launch hands its message over again.
TEST(HostInstanceChannelAccept, OutOfDescriptorsItPausesLogsOnceAndServesAgain) {
  char pattern[] = "/tmp/norvane-instance-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path path = root / "norvane-host.socket";
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::thread thread([&] { context.run(); });
  LogCapture log;
  auto channel =
      HostInstanceChannel::listen(context.get_executor(), path,
                                  [](std::string) -> asio::awaitable<HostInstanceChannel::Answer> {
                                    co_return HostInstanceChannel::Answer{};
                                  });

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::vector<int> burst;
  {
    test::AcceptFailures outOfDescriptors;
    const auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
      burst.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      EXPECT_EQ(
          ::connect(burst.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(test::eventually([&] { return !log.starting("Accepting a connection").empty(); }));
    // Time for a loop without a pause to fail thousands of times, and for one that logs each
    // failure to log several.
    std::this_thread::sleep_for(300ms);
    // At most one attempt per pause (and the one that started the burst).
    const auto pauses = (std::chrono::steady_clock::now() - since) / kAcceptRetryPause;
    EXPECT_LE(outOfDescriptors.attempts(), pauses + 1);
  }
  const auto lines = log.starting("Accepting a connection");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Accepting a connection failed: Too many open files");
  for (const int fd : burst) ::close(fd);

  EXPECT_EQ(HostInstanceChannel::handOff(path, "orlendo://action/start").result,
            HostInstanceChannel::HandOffResult::delivered);
  EXPECT_EQ(log.starting("Accepting a connection").size(), 1u);

  channel->close();
  work.reset();
  thread.join();
  fs::remove_all(root);
}

}  // namespace
}  // namespace norvane
