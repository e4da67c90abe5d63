// The RealtimeKit call as it goes over the bus, against python3-dbusmock standing in for the
// daemon on a private system bus started by the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "../../host_app/linux/private_bus.h"
#include "platform_linux/scheduling/thread_priority.h"

namespace norvane::test {
namespace {

// Leads to the mock's own control interface; a method name and its arguments are appended to it.
const std::string kMock =
    "--dest org.freedesktop.RealtimeKit1 --object-path /org/freedesktop/RealtimeKit1 --method "
    "org.freedesktop.DBus.Mock.";

TEST(RealtimeKitThreadPrioritySystem, AsksTheDaemonForTheThreadAndReadsItsAnswers) {
  // The bus has to be up before any client is made, since both the code under test and the gdbus
  // commands connect to it.
  PrivateBus bus(PrivateBus::Kind::system);
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  // The kernel's thread id, which is what goes over the bus, not a pthread handle.
  const int thread = static_cast<int>(gettid());

  // No daemon on the bus.
  EXPECT_EQ(makeRealtimeKitThreadPrioritySystem()->realtimeKitMakeThreadHighPriority(thread, -10),
            -EHOSTUNREACH);
  std::uint64_t maximum = 0;
  EXPECT_EQ(makeRealtimeKitThreadPrioritySystem()->realtimeKitRunLimit(maximum), -EHOSTUNREACH);

  // Takes the daemon's name on the private bus, so the code under test calls it as it would the
  // real one.
  pid_t mock = spawnProcess({"/usr/bin/python3", "-m", "dbusmock", "--system",
                             "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                             "org.freedesktop.RealtimeKit1"});
  // Spawning returns before the mock owns its name, so its control interface is polled until it
  // answers.
  ASSERT_TRUE(
      eventually([] { return runQuietly("gdbus call --system " + kMock + "GetCalls") == 0; }));
  // The signature ti means an unsigned 64-bit thread id and a signed 32-bit priority. The empty
  // strings stand for no return value and no code to run.
  ASSERT_EQ(runQuietly("gdbus call --system " + kMock +
                       "AddMethod org.freedesktop.RealtimeKit1 MakeThreadHighPriority ti '' ''"),
            0);
  auto system = makeRealtimeKitThreadPrioritySystem();
  EXPECT_EQ(system->realtimeKitMakeThreadHighPriority(thread, -10), 0);

  // The most RLIMIT_RTTIME it accepts, read before the host lowers its own hard limit.
  ASSERT_EQ(runQuietly("gdbus call --system " + kMock +
                       "AddProperty org.freedesktop.RealtimeKit1 RTTimeUSecMax '<int64 150000>'"),
            0);
  EXPECT_EQ(system->realtimeKitRunLimit(maximum), 0);
  // The int64 property value arrives unchanged in the unsigned result.
  EXPECT_EQ(maximum, 150000u);
  // The mock's record shows the argument types as well as the values, so a wrong integer width
  // would fail too.
  const std::string calls = testing::runCommand("gdbus call --system " + kMock + "GetCalls");
  EXPECT_NE(
      calls.find("'MakeThreadHighPriority', [<uint64 " + std::to_string(thread) + ">, <-10>]"),
      std::string::npos)
      << calls;

  // Here the priority is unsigned, hence tu and the uint32 in the recorded call.
  ASSERT_EQ(runQuietly("gdbus call --system " + kMock +
                       "AddMethod org.freedesktop.RealtimeKit1 MakeThreadRealtime tu '' ''"),
            0);
  EXPECT_EQ(system->realtimeKitMakeThreadRealtime(thread, 1), 0);
  const std::string realtimeCalls =
      testing::runCommand("gdbus call --system " + kMock + "GetCalls");
  EXPECT_NE(realtimeCalls.find("'MakeThreadRealtime', [<uint64 " + std::to_string(thread) +
                               ">, <uint32 1>]"),
            std::string::npos)
      << realtimeCalls;

  // A refusal comes back as the daemon's error.
  ASSERT_EQ(runQuietly("gdbus call --system " + kMock +
                       "AddMethod org.freedesktop.RealtimeKit1 MakeThreadHighPriority ti '' "
                       "'raise dbus.exceptions.DBusException(\"refused\", "
                       "name=\"org.freedesktop.DBus.Error.AccessDenied\")'"),
            0);
  // The mock's method now raises AccessDenied, which reaches the caller as a negative errno value,
  // like the missing daemon above.
  EXPECT_EQ(system->realtimeKitMakeThreadHighPriority(thread, -10), -EACCES);
  stopProcess(mock);
}

}  // namespace
}  // namespace norvane::test
