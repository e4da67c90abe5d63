#include "input_control/input_injection_queue.h"

#include <gtest/gtest.h>

#include <set>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "input_control/input_injection_error.h"

namespace norvane {
namespace {

InputCommand key(std::uint16_t code) {
  return KeyCommand{code, KeyAction::down, {}};
}

// Writes what reaches it as lines ("key 4", "text ab"); the commands of the lines in `failing`
// fail after being tried, and the one of the line `held` suspends (as a layout query or a
// borrowed key's quiet period does) until the test cancels `gate`.
class ScriptedService : public InputInjectionServiceProtocol {
 public:
  explicit ScriptedService(asio::io_context& context)
      : gate(context, asio::steady_timer::time_point::max()) {}

  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::optional<std::string> held;
  asio::steady_timer gate;

  asio::awaitable<void> inject(InputCommand command) override {
    const auto* text = std::get_if<TextInputCommand>(&command);
    const std::string line = text ? "text " + text->text
                                  : "key " + std::to_string(std::get<KeyCommand>(command).keyCode);
    calls.push_back(line);
    if (held == line) {
      try {
        co_await gate.async_wait(asio::use_awaitable);
      } catch (const std::system_error&) {
      }
      calls.push_back(line + " resumed");
    }
    if (failing.count(line))
      throw InputInjectionError::platformBridgeFailed("Failed to create key event");
  }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }
  void releaseHeldPointerButton() override { calls.push_back("release"); }
};

struct QueueFixture {
  asio::io_context context;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>(context);
  std::shared_ptr<InputInjectionQueue> queue =
      InputInjectionQueue::create(service, context.get_executor());
  std::vector<std::string> failures;

  // Runs what is ready; an io_context that ran out of work needs a restart first.
  void poll() {
    context.restart();
    context.poll();
  }

  InputInjectionQueue::Admission submit(std::uint16_t code) {
    return queue->submit(key(code), [this, code](const std::string& reason) {
      failures.push_back(std::to_string(code) + ": " + reason);
    });
  }
  void submit(const std::string& text) {
    queue->submit(TextInputCommand{text}, [this, text](const std::string& reason) {
      failures.push_back(text + ": " + reason);
    });
  }
};

TEST(InputInjectionQueue, InjectsInOrderOnItsExecutorAndReportsFailures) {
  QueueFixture f;
  f.service->failing = {"key 3"};
  for (std::uint16_t code : {1, 2, 3, 4})
    EXPECT_EQ(f.submit(code), InputInjectionQueue::Admission::queued);
  EXPECT_TRUE(f.service->calls.empty());  // nothing runs on the submitting thread
  f.poll();
  EXPECT_EQ(f.service->calls, (std::vector<std::string>{"key 1", "key 2", "key 3", "key 4"}));
  EXPECT_EQ(f.failures, std::vector<std::string>{
                            "3: Platform input bridge failed: Failed to create key event"});

  // An idle queue starts again with the next command.
  f.submit(5);
  f.poll();
  EXPECT_EQ(f.service->calls.back(), "key 5");
}

TEST(InputInjectionQueue, AFullQueueRefusesCommandsButNotARelease) {
  QueueFixture f;
  for (std::size_t i = 0; i < InputInjectionQueue::kMaxQueuedCommands; ++i) {
    ASSERT_EQ(f.submit(1), InputInjectionQueue::Admission::queued) << i;
  }
  EXPECT_EQ(f.submit(2), InputInjectionQueue::Admission::full);
  f.queue->releaseHeldPointerButton();
  f.poll();
  ASSERT_EQ(f.service->calls.size(), InputInjectionQueue::kMaxQueuedCommands + 1);
  EXPECT_EQ(f.service->calls.back(), "release");
  EXPECT_EQ(std::count(f.service->calls.begin(), f.service->calls.end(), "key 2"), 0);
  EXPECT_TRUE(f.failures.empty());  // a refusal is the caller's to report
  EXPECT_EQ(f.submit(2), InputInjectionQueue::Admission::queued);
}

TEST(InputInjectionQueue, DiscardingDropsWhatWaitsAndTheReleaseWaitsForTheRunningCommand) {
  QueueFixture f;
  f.service->held = "key 1";
  f.service->failing = {"key 1", "key 4"};
  f.submit(1);
  f.poll();  // key 1 is suspended mid-injection
  f.submit(2);
  f.submit(3);
  f.queue->discardPending();
  f.queue->releaseHeldPointerButton();
  f.poll();
  EXPECT_EQ(f.service->calls, std::vector<std::string>{"key 1"});

  f.service->gate.cancel();
  f.poll();
  EXPECT_EQ(f.service->calls, (std::vector<std::string>{"key 1", "key 1 resumed", "release"}));
  EXPECT_TRUE(f.failures.empty());  // key 1 failed after its client's input was discarded

  // Commands queued after the discard are injected and report as usual.
  f.submit(4);
  f.poll();
  EXPECT_EQ(f.service->calls.back(), "key 4");
  EXPECT_EQ(f.failures, std::vector<std::string>{
                            "4: Platform input bridge failed: Failed to create key event"});
}

std::string repeated(char c, std::size_t n) {
  return std::string(n, c);
}

// A text goes to the service in pieces of whole characters of at most 32 code points: a
// character of several code points and a CR LF line break stay whole, a longer character goes
// alone, and a failing piece stops the rest of its text.
TEST(InputInjectionQueue, ATextIsInjectedInPiecesOfWholeCharacters) {
  static_assert(InputInjectionQueue::kTextPieceCodePoints == 32);
  QueueFixture f;
  const std::string accented = "e\xCC\x81\xCC\x81";  // e and two acute accents: one character
  std::string long1 = "x";
  for (int i = 0; i < 40; ++i) long1 += "\xCC\x81";  // one character of 41 code points
  f.submit(repeated('a', 30) + accented + "b");
  f.submit(repeated('a', 31) + "\r\n" + "b");
  f.submit("x" + long1 + "y");
  f.submit("short");
  f.service->failing = {"text " + repeated('y', 32)};
  f.submit(repeated('y', 70));
  f.submit(7);
  f.poll();
  EXPECT_EQ(f.service->calls,
            (std::vector<std::string>{
                "text " + repeated('a', 30), "text " + accented + "b",  // 33 code points
                "text " + repeated('a', 31), "text \r\nb",              // CR LF not split
                "text x", "text " + long1, "text y", "text short",
                "text " + repeated('y', 32),  // fails: the other 38 are not typed
                "key 7"}));
  EXPECT_EQ(f.failures, std::vector<std::string>{repeated('y', 70) +
                                                 ": Platform input bridge failed: Failed to "
                                                 "create key event"});
}

// A session that ends mid-text (its router discards) stops the text after the piece being typed;
// the next session's text is typed in full.
TEST(InputInjectionQueue, DiscardingStopsTheTextBeingTyped) {
  QueueFixture f;
  f.service->held = "text " + repeated('b', 32);
  f.submit(repeated('a', 32) + repeated('b', 32) + repeated('c', 32));
  f.poll();
  EXPECT_EQ(f.service->calls,
            (std::vector<std::string>{"text " + repeated('a', 32), "text " + repeated('b', 32)}));
  f.queue->discardPending();
  f.queue->releaseHeldPointerButton();
  f.service->gate.cancel();
  f.poll();
  EXPECT_EQ(f.service->calls,
            (std::vector<std::string>{"text " + repeated('a', 32), "text " + repeated('b', 32),
                                      "text " + repeated('b', 32) + " resumed", "release"}));

  f.service->calls.clear();
  f.submit(repeated('d', 40));
  f.poll();
  EXPECT_EQ(f.service->calls,
            (std::vector<std::string>{"text " + repeated('d', 32), "text " + repeated('d', 8)}));
  EXPECT_TRUE(f.failures.empty());
}

}  // namespace
}  // namespace norvane
