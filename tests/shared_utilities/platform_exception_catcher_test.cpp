// The platform-exception guard: what it catches, what it lets through, and the errors a guarded
// audio start reports.

#include "shared_utilities/platform_exception_catcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvane {
namespace {

// The what() text turns up as localizedDescription in the audio start cases, and the qualified
// type name, anonymous namespace included, as "exception.name"; renaming or moving this struct
// means changing the expected string there.
struct DeviceGone : std::runtime_error {
  DeviceGone() : std::runtime_error("output device is gone") {}
};
// An exception that gives no text.
struct Silent : std::exception {
  const char* what() const noexcept override { return ""; }
};

// A plain node whose play() runs the closure it was given, so each case decides whether playback
// returns or throws.
class ScriptedNode : public AudioPlayerNode {
 public:
  explicit ScriptedNode(std::function<void()> onPlay) : onPlay_(std::move(onPlay)) {}
  void play() override { onPlay_(); }

 private:
  std::function<void()> onPlay_;
};

// The closure supplies both the result and whatever lands in the error slot. Because play()
// records a test failure, the cases built on this node also prove that a reporting node is started
// through playAndReturnError alone.
class ScriptedReportingNode : public ErrorReportingAudioPlayerNode {
 public:
  explicit ScriptedReportingNode(std::function<bool(std::optional<PlatformError>*)> onPlay)
      : onPlay_(std::move(onPlay)) {}
  void play() override { ADD_FAILURE() << "play() called although the node reports errors"; }
  bool playAndReturnError(std::optional<PlatformError>* error) override { return onPlay_(error); }

 private:
  std::function<bool(std::optional<PlatformError>*)> onPlay_;
};

TEST(PlatformExceptionCatcher, ExecuteHandsBackTheSameExceptionAndStopsTheBlock) {
  bool ranToEnd = false;
  EXPECT_EQ(PlatformExceptionCatcher::execute([&] { ranToEnd = true; }), nullptr);
  EXPECT_TRUE(ranToEnd);

  const DeviceGone* thrown = nullptr;
  bool afterThrow = false;
  const std::exception_ptr caught = PlatformExceptionCatcher::execute([&] {
    try {
      throw DeviceGone();
    } catch (DeviceGone& e) {
      // The address taken here is compared with the one seen after rethrow_exception, which shows
      // that the guard hands on this object and not an equal copy. The pointer stays valid because
      // `caught` keeps the exception alive.
      thrown = &e;
      throw;  // the very object, rethrown
    }
    afterThrow = true;
  });
  ASSERT_NE(caught, nullptr);
  EXPECT_FALSE(afterThrow);
  try {
    std::rethrow_exception(caught);
  } catch (const DeviceGone& e) {
    EXPECT_EQ(&e, thrown);
  }

  // Only std::exception and its subclasses are caught.
  EXPECT_THROW(PlatformExceptionCatcher::execute([] { throw 7; }), int);
  // Starts as null and has to stay null: a thrown std::string leaves the function as it came,
  // without being stored.
  std::exception_ptr slot;
  EXPECT_THROW(QBExecuteIgnoringExceptions([] { throw std::string("not an exception"); }, &slot),
               std::string);
  EXPECT_EQ(slot, nullptr);
  // The slot is optional. With nullptr the exception is still swallowed and only the false result
  // tells of it.
  EXPECT_FALSE(QBExecuteIgnoringExceptions([] { throw Silent(); }, nullptr));
}

TEST(PlatformExceptionCatcher, AudioStartReportsTheGuardsErrors) {
  // Its domain and code differ from those of the guard's own errors, so the comparison shows that
  // a node's error arrives unchanged, user info included.
  const PlatformError nodeOwn{"PulseAudio", 17, "Connection refused", {{"server", "unix"}}};
  // The guard's codes are told apart here: 1 for no node, 2 for an exception during the start, 3
  // for a start that returns false and leaves the slot unset.
  const struct {
    const char* name;
    std::function<std::unique_ptr<AudioPlayerNode>()> node;
    std::optional<PlatformError> expected;  // none: starts
  } cases[] = {
      {"plain node that plays", [] { return std::make_unique<ScriptedNode>([] {}); }, std::nullopt},
      {"reporting node that plays",
       [] { return std::make_unique<ScriptedReportingNode>([](auto*) { return true; }); },
       std::nullopt},
      {"no node", [] { return nullptr; },
       PlatformError{"QBAudioPlayerNode", 1, "AVAudioPlayerNode is nil", {}}},
      {"play throws with a reason",
       [] { return std::make_unique<ScriptedNode>([] { throw DeviceGone(); }); },
       PlatformError{"QBAudioPlayerNode",
                     2,
                     "output device is gone",
                     {{"exception.name", "norvane::(anonymous namespace)::DeviceGone"}}}},
      {"play throws without a reason",
       [] { return std::make_unique<ScriptedNode>([] { throw Silent(); }); },
       PlatformError{"QBAudioPlayerNode",
                     2,
                     "AVAudioPlayerNode play failed",
                     {{"exception.name", "norvane::(anonymous namespace)::Silent"}}}},
      {"reporting start throws",
       [] {
         // The return type has to be spelled out: a body that only throws would deduce void, which
         // does not convert to the bool that the std::function returns.
         return std::make_unique<ScriptedReportingNode>(
             [](auto*) -> bool { throw std::logic_error("graph not connected"); });
       },
       PlatformError{"QBAudioPlayerNode",
                     2,
                     "graph not connected",
                     {{"exception.name", "std::logic_error"}}}},
      {"reporting start fails with its own error",
       [&] {
         return std::make_unique<ScriptedReportingNode>([&](std::optional<PlatformError>* e) {
           if (e) *e = nodeOwn;
           return false;
         });
       },
       nodeOwn},
      {"reporting start fails saying nothing",
       [] { return std::make_unique<ScriptedReportingNode>([](auto*) { return false; }); },
       PlatformError{"QBAudioPlayerNode", 3, "AVAudioPlayerNode failed to start", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the node until the end of the iteration, since startAudioPlayerNode gets only a raw
    // pointer.
    const auto node = c.node();
    std::optional<PlatformError> thrown;
    try {
      PlatformExceptionCatcher::startAudioPlayerNode(node.get());
    } catch (const PlatformErrorException& e) {
      thrown = e.error();
      EXPECT_EQ(std::string(e.what()), e.error().localizedDescription);
    }
    // Compares the optionals whole: a case that should start fails if an error was thrown, and a
    // failing case must match in domain, code, text and user info.
    EXPECT_EQ(thrown, c.expected);
  }
}

TEST(PlatformExceptionCatcher, AudioStartWithoutSlotsOrWithForeignThrows) {
  // The non-throwing form answers false for a missing node, even when there is no slot to put the
  // error in.
  EXPECT_FALSE(QBAudioPlayerNodeStart(nullptr, nullptr));
  ScriptedNode throwing([] { throw DeviceGone(); });
  EXPECT_FALSE(QBAudioPlayerNodeStart(&throwing, nullptr));
  // A thrown value that is no std::exception is not the guard's to catch.
  ScriptedNode foreign([] { throw 42; });
  EXPECT_THROW(PlatformExceptionCatcher::startAudioPlayerNode(&foreign), int);
}

}  // namespace
}  // namespace norvane
