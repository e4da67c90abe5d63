#include "host_app/shell/host_instance_channel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using HandOffResult = HostInstanceChannel::HandOffResult;

sockaddr_un addressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

int connectTo(const fs::path& path) {
  const sockaddr_un address = addressOf(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes (no newline added) and reads the answer until the host closes.
std::string exchangeRaw(const fs::path& path, const std::string& bytes) {
  const int fd = connectTo(path);
  if (fd < 0) return "(no connection)";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[64];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

// The server side runs on its own thread, as the host's executor would; the blocking client
// runs on the test thread.
class HostInstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    socket = root / "run" / "norvane-host.socket";
    thread = std::thread([this] { context.run(); });
  }
  void TearDown() override {
    work.reset();
    context.stop();
    thread.join();
    fs::remove_all(root);
  }

  std::shared_ptr<HostInstanceChannel> listen() {
    return HostInstanceChannel::listen(
        context.get_executor(), socket,
        [this](std::string m) -> asio::awaitable<HostInstanceChannel::Answer> {
          std::function<HostInstanceChannel::Answer(const std::string&)> answer;
          {
            std::lock_guard guard(mutex);
            messages.push_back(m);
            if (waiter) std::exchange(waiter, std::nullopt)->set_value();
            answer = answerWith;
          }
          co_return answer ? answer(m) : HostInstanceChannel::Answer{};
        });
  }
  // Waits (with a generous safety bound, not a speed goal) for the next delivered message.
  std::optional<std::string> nextMessage() {
    std::future<void> arrived;
    {
      std::lock_guard guard(mutex);
      if (!messages.empty()) return takeFirst();
      waiter.emplace();
      arrived = waiter->get_future();
    }
    if (arrived.wait_for(30s) != std::future_status::ready) return std::nullopt;
    std::lock_guard guard(mutex);
    return takeFirst();
  }
  std::size_t messageCount() {
    std::lock_guard guard(mutex);
    return messages.size();
  }
  // How the host answers from now on; the server thread reads it under the same lock.
  void answerBy(std::function<HostInstanceChannel::Answer(const std::string&)> answer) {
    std::lock_guard guard(mutex);
    answerWith = std::move(answer);
  }

  fs::path root;
  fs::path socket;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      context.get_executor()};
  std::thread thread;

 private:
  std::string takeFirst() {
    auto m = messages.front();
    messages.erase(messages.begin());
    return m;
  }
  std::mutex mutex;
  std::vector<std::string> messages;
  std::optional<std::promise<void>> waiter;
  std::function<HostInstanceChannel::Answer(const std::string&)> answerWith;
};

TEST_F(HostInstanceChannelTest, HandOffDeliversToTheRunningHostOverAPrivateSocket) {
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "orlendo://action/start").result,
            HandOffResult::noHost);
  auto channel = listen();

  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const std::string approve = "orlendo://action/approve-pairing?code=ABCDEFGH";
  EXPECT_EQ(HostInstanceChannel::handOff(socket, approve).result, HandOffResult::delivered);
  EXPECT_EQ(nextMessage(), approve);
  // Read independently of handOff: exactly "ok\n", and only the first line counts.
  EXPECT_EQ(exchangeRaw(socket, "orlendo://action/stop\nignored"), "ok\n");
  EXPECT_EQ(nextMessage(), "orlendo://action/stop");

  channel->close();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "orlendo://action/start").result,
            HandOffResult::noHost);
  auto next = listen();  // the lock was released with the channel
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "x").result, HandOffResult::delivered);
}

TEST_F(HostInstanceChannelTest, ASocketPathLongerThanASocketAddressStillWorks) {
  // A deep runtime or home folder: the whole path does not fit the 108 bytes of an address.
  socket = root / std::string(60, 'd') / std::string(60, 'e') / "norvane-host.socket";
  ASSERT_GT(socket.string().size(), 120u);
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "first").result, HandOffResult::noHost);
  auto channel = listen();
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "orlendo://action/stop").result,
            HandOffResult::delivered);
  EXPECT_EQ(nextMessage(), "orlendo://action/stop");
  EXPECT_THROW(listen(), HostInstanceChannel::AlreadyRunning);
}

TEST_F(HostInstanceChannelTest, StaleSocketFileIsNoHostAndIsReplaced) {
  ASSERT_EQ(::mkdir(socket.parent_path().c_str(), 0700), 0);
  {
    // A host that died without cleaning up: the file stays, nobody listens.
    const sockaddr_un address = addressOf(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "orlendo://action/start").result,
            HandOffResult::noHost);
  auto channel = listen();
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "orlendo://action/start").result,
            HandOffResult::delivered);
}

TEST_F(HostInstanceChannelTest, SecondHostCannotListenWhileOneRuns) {
  {
    SCOPED_TRACE("a running host holds the lock");
    auto first = listen();
    EXPECT_THROW(listen(), HostInstanceChannel::AlreadyRunning);
    EXPECT_EQ(HostInstanceChannel::handOff(socket, "still here").result, HandOffResult::delivered);
    EXPECT_EQ(nextMessage(), "still here");
  }
  {
    SCOPED_TRACE("something else answers on the socket without the lock");
    const sockaddr_un address = addressOf(socket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_THROW(listen(), HostInstanceChannel::AlreadyRunning);
    EXPECT_TRUE(fs::exists(socket));  // not taken away from it
    ::close(fd);
  }
}

TEST_F(HostInstanceChannelTest, MessagesOverTheLimitAreRefused) {
  auto channel = listen();
  const std::string fits(HostInstanceChannel::maxMessageBytes, 'a');
  EXPECT_EQ(HostInstanceChannel::handOff(socket, fits).result, HandOffResult::delivered);
  EXPECT_EQ(nextMessage(), fits);

  const std::string tooLong = fits + "a";
  EXPECT_EQ(HostInstanceChannel::handOff(socket, tooLong).result, HandOffResult::failed);
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "two\nlines").result, HandOffResult::failed);
  // A client that sends it anyway is refused and nothing is delivered.
  const std::string refusal = "refused the message is longer than 4096 bytes\n";
  EXPECT_EQ(exchangeRaw(socket, tooLong + "\n"), refusal);
  EXPECT_EQ(exchangeRaw(socket, std::string(3 * HostInstanceChannel::maxMessageBytes, 'b')),
            refusal);
  EXPECT_EQ(HostInstanceChannel::handOff(socket, "after").result, HandOffResult::delivered);
  EXPECT_EQ(nextMessage(), "after");
  EXPECT_EQ(messageCount(), 0u);
}

// The second launch reports what the host made of its message, and only once the host has acted
// on it: an approval refused for its code must not read as handed over.
TEST_F(HostInstanceChannelTest, TheHostsAnswerComesBackAfterItActed) {
  using Answer = HostInstanceChannel::Answer;
  std::atomic<bool> acted = false;
  const std::string longWords(2 * HostInstanceChannel::maxAnswerBytes, 'w');
  const struct {
    const char* message;
    std::function<Answer()> answer;
    std::string raw;
    HandOffResult result;
    std::string text;
  } cases[] = {
      {"plain", [] { return Answer{}; }, "ok\n", HandOffResult::delivered, ""},
      {"approved",
       [] {
         return Answer{true, "the pairing request is approved"};
       },
       "ok the pairing request is approved\n", HandOffResult::delivered,
       "the pairing request is approved"},
      {"wrong code",
       [] {
         return Answer{false, "approval refused: the code does not match"};
       },
       "refused approval refused: the code does not match\n", HandOffResult::refused,
       "approval refused: the code does not match"},
      {"bare refusal",
       [] {
         return Answer{false, ""};
       },
       "refused\n", HandOffResult::refused, ""},
      {"two lines",
       [] {
         return Answer{false, "first\nsecond\r"};
       },
       "refused first second \n", HandOffResult::refused, "first second "},
      {"long words",
       [&] {
         return Answer{true, longWords};
       },
       "ok " + longWords.substr(0, HostInstanceChannel::maxAnswerBytes - 3) + "\n",
       HandOffResult::delivered, longWords.substr(0, HostInstanceChannel::maxAnswerBytes - 3)},
      {"handler throws", []() -> Answer { throw std::runtime_error("broken"); },
       "refused the host failed to act on it\n", HandOffResult::refused,
       "the host failed to act on it"},
  };
  auto channel = listen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    answerBy([&](const std::string&) {
      // Slow on purpose: an answer sent before the handler ends would come first.
      std::this_thread::sleep_for(50ms);
      acted = true;
      return c.answer();
    });
    acted = false;
    const auto handed = HostInstanceChannel::handOff(socket, c.message);
    EXPECT_TRUE(acted.load());
    EXPECT_EQ(handed.result, c.result);
    EXPECT_EQ(handed.text, c.text);
    EXPECT_EQ(nextMessage(), c.message);
    EXPECT_EQ(exchangeRaw(socket, std::string(c.message) + "\n"), c.raw);
    EXPECT_EQ(nextMessage(), c.message);
  }
}

// Acting may take longer than sending a line does (a start or a stop of the host): the launch
// that handed it over still gets the answer, given once the host has acted.
TEST_F(HostInstanceChannelTest, AnAnswerTheHostTakesLongerThanAnExchangeToGiveStillArrives) {
  auto channel = HostInstanceChannel::listen(
      context.get_executor(), socket,
      [](std::string) -> asio::awaitable<HostInstanceChannel::Answer> {
        asio::steady_timer acting(co_await asio::this_coro::executor,
                                  HostInstanceChannel::exchangeLimit + 1s);
        co_await acting.async_wait(asio::use_awaitable);
        co_return HostInstanceChannel::Answer{true, "the host is stopped"};
      });
  const auto handed = HostInstanceChannel::handOff(socket, "orlendo://action/stop");
  EXPECT_EQ(handed.result, HandOffResult::delivered);
  EXPECT_EQ(handed.text, "the host is stopped");
}

// The client side alone, against a listener that answers whatever line it is given (an older
// host's bare "ok" among them).
TEST_F(HostInstanceChannelTest, AnswersOtherThanOkOrRefusedAreFailures) {
  fs::create_directories(socket.parent_path());
  const sockaddr_un address = addressOf(socket);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  const struct {
    std::string reply;
    HandOffResult result;
    std::string text;
  } cases[] = {
      {"ok\n", HandOffResult::delivered, ""},
      {"ok fine\nmore", HandOffResult::delivered, "fine"},
      {"refused\n", HandOffResult::refused, ""},
      {"refused no request\n", HandOffResult::refused, "no request"},
      {"okay\n", HandOffResult::failed, ""},
      {"refusedX\n", HandOffResult::failed, ""},
      {"OK\n", HandOffResult::failed, ""},
      {"ok", HandOffResult::failed, ""},  // closed before the line ended
      {"", HandOffResult::failed, ""},
      {std::string(HostInstanceChannel::maxAnswerBytes + 100, 'o'), HandOffResult::failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::thread host([&] {
      const int fd = ::accept(listening, nullptr, nullptr);
      char line[64];
      (void)!::recv(fd, line, sizeof line, 0);
      ::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
    const auto handed = HostInstanceChannel::handOff(socket, "orlendo://action/start");
    host.join();
    EXPECT_EQ(handed.result, c.result);
    EXPECT_EQ(handed.text, c.text);
  }
  ::close(listening);
}

// Needs a second user: as root, a child switches to "nobody" and reaches a socket whose folder
// and mode were opened up on purpose, so only the peer-credential check stands in the way.
TEST_F(HostInstanceChannelTest, ConnectionsOfAnotherUserAreClosedUndelivered) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  auto channel = listen();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    char result = 'x';
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const sockaddr_un address = addressOf(socket);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result = 'c';
      } else {
        ::send(fd, "intruder\n", 9, MSG_NOSIGNAL);
        char reply[8];
        result = ::recv(fd, reply, sizeof reply, 0) > 0 ? 'a' : 'r';  // answered / refused
      }
    }
    (void)!::write(pipeFds[1], &result, 1);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char result = '?';
  ASSERT_EQ(::read(pipeFds[0], &result, 1), 1);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(result, 'r');

  EXPECT_EQ(HostInstanceChannel::handOff(socket, "owner").result, HandOffResult::delivered);
  EXPECT_EQ(nextMessage(), "owner");  // the intruder's line never arrived
}

// The socket's folder is made private when the host creates it; one it is given (a runtime
// folder) is used only when it already is, and its mode is never changed: a root host given
// XDG_RUNTIME_DIR=/tmp must not lock everyone else out of /tmp.
TEST_F(HostInstanceChannelTest, AFolderThatIsNotPrivateIsRefusedAndLeftAsItIs) {
  const bool asRoot = ::getuid() == 0;
  const struct {
    const char* name;
    mode_t mode;  // 0: no folder, a plain file at its place
    bool otherOwner;
    bool accepted;
  } cases[] = {
      {"private", 0700, false, true},
      {"readable by the group and others", 0755, false, false},
      {"shared like /tmp", 01777, false, false},
      {"writable by the group", 0770, false, false},
      {"missing some of the owner's bits", 0500, false, false},
      {"a file", 0, false, false},
      {"another user's, mode 0700", 0700, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && !asRoot) continue;  // only root can give a folder away
    socket = root / ("case-" + std::to_string(++n)) / "norvane-host.socket";
    const fs::path folder = socket.parent_path();
    if (c.mode == 0) {
      std::ofstream(folder.string()) << "x";
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      }
    }
    struct stat before {};
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);

    EXPECT_EQ(HostInstanceChannel::folderProblem(socket).has_value(), !c.accepted);
    if (c.accepted) {
      EXPECT_NO_THROW(listen());
    } else {
      try {
        listen();
        ADD_FAILURE() << "listened in a folder that is not private";
      } catch (const HostInstanceChannel::FolderNotPrivate& e) {
        // Says which folder, and what is wrong with it.
        EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
      }
      EXPECT_FALSE(fs::exists(socket));
    }
    struct stat after {};
    ASSERT_EQ(::stat(folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }

  // A folder that is missing is made, private.
  socket = root / "made" / "deeper" / "norvane-host.socket";
  EXPECT_FALSE(HostInstanceChannel::folderProblem(socket).has_value());
  auto channel = listen();
  struct stat made {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
}

// Approval codes travel over the socket, so a launch sends nothing to a listener of another user
// that sits at the path (in a shared runtime folder, say). As root, a child switches to "nobody"
// and listens there, reporting what it receives.
TEST_F(HostInstanceChannelTest, NothingIsSentToAListenerOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const fs::path shared = root / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  socket = shared / "norvane-host.socket";

  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char result = 'x';
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const sockaddr_un address = addressOf(socket);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::chmod(socket.c_str(), 0777) == 0 && ::listen(fd, 4) == 0) {
        (void)!::write(ready[1], "r", 1);
        const int connection = ::accept(fd, nullptr, nullptr);
        char line[64];
        // Anything received is answered at once, as a host would; nothing is an end of file.
        if (::recv(connection, line, sizeof line, 0) > 0) {
          ::send(connection, "ok\n", 3, MSG_NOSIGNAL);
          result = 's';
        } else {
          result = 'n';
        }
      }
    }
    (void)!::write(ready[1], "f", 1);
    (void)!::write(report[1], &result, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(report[1]);
  char state = '?';
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'r');

  const auto handed =
      HostInstanceChannel::handOff(socket, "orlendo://action/approve-pairing?code=ABCDEFGH");
  char result = '?';
  ASSERT_EQ(::read(report[0], &result, 1), 1);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(report[0]);
  EXPECT_EQ(handed.result, HandOffResult::foreign);
  EXPECT_NE(handed.text.find("user id 65534"), std::string::npos) << handed.text;
  EXPECT_EQ(result, 'n') << "the listener received the message";
}

TEST(HostInstanceChannelPath, RuntimeFolderFirstThenThePrivateDataFolder) {
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> runtime =
      savedRuntime ? std::optional<std::string>(savedRuntime) : std::nullopt;
  const std::optional<std::string> data =
      savedData ? std::optional<std::string>(savedData) : std::nullopt;

  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  ::setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
  EXPECT_EQ(HostInstanceChannel::socketPath(), fs::path("/run/user/1000/norvane-host.socket"));
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);  // not absolute: ignored
  EXPECT_EQ(HostInstanceChannel::socketPath(),
            fs::path("/home/u/.local/share/QuellbrookTool/run/norvane-host.socket"));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(HostInstanceChannel::socketPath(),
            fs::path("/home/u/.local/share/QuellbrookTool/run/norvane-host.socket"));

  if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  if (data)
    ::setenv("XDG_DATA_HOME", data->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace norvane
