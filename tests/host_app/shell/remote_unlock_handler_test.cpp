/*
 * Runs the unlock handler against an injector that records commands, under virtual time, so the
 * order and spacing of keystrokes are checked to the millisecond without waiting. The fixture
 * starts the handler as a task, and advancing the timer source releases its pauses one after
 * another while the injector stamps each accepted command with the current time. An injection
 * error or a cancelled pause must end the sequence early and show up as an event, yet the task
 * itself still completes. The last test searches the log lines and events for pieces of the
 * password.
 */
#include "host_app/shell/remote_unlock_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "../../support/log_capture.h"
#include "async/recorded_task.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "input_control/input_injection_error.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Records each injected command with the virtual time it arrived; the failAt-th call throws.
class RecordingInjector : public InputInjectionServiceProtocol {
 public:
  explicit RecordingInjector(const TimerSource& timers) : timers_(timers) {}

  asio::awaitable<void> inject(InputCommand command) override {
    // The count goes up before the check, so a failing call is counted but leaves no event. The
    // count also runs on across several unlocks.
    if (++calls == failAt)
      throw InputInjectionError::platformBridgeFailed("the X server connection was lost");
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(timers_.now().time_since_epoch());
    if (auto* text = std::get_if<TextInputCommand>(&command)) {
      events.push_back("text " + text->text + " @" + std::to_string(at.count()));
    } else if (auto* key = std::get_if<KeyCommand>(&command)) {
      // EXPECT and not ASSERT: the latter expands to a plain return, which a coroutine may not
      // contain.
      EXPECT_TRUE(key->modifiers.rawValue == 0);
      events.push_back("key " + std::to_string(key->keyCode) +
                       (key->action == KeyAction::down ? " down" : " up") + " @" +
                       std::to_string(at.count()));
    }
    co_return;
  }
  asio::awaitable<void> perform(ShortcutCommand) override { co_return; }

  std::vector<std::string> events;
  int calls = 0;
  int failAt = 0;  // 0: never

 private:
  // Held by reference, so the timer source has to outlive the injector.
  const TimerSource& timers_;
};

class RemoteUnlockHandlerTest : public ::testing::Test {
 protected:
  // Members are built from top to bottom: the timers need the context, the injector needs the
  // timers, and the handler needs them all.
  asio::io_context context;
  std::shared_ptr<VirtualTimerSource> timers = std::make_shared<VirtualTimerSource>(context);
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>(*timers);
  std::shared_ptr<InMemoryEventLogStore> eventLog = std::make_shared<InMemoryEventLogStore>(100);
  RemoteUnlockHandler handler{injector, eventLog, timers};

  // On return a non-empty password has its first character injected and the handler is waiting in
  // the pause after it.
  RecordedTask<void> unlock(std::string password) {
    auto task = RecordedTask<void>::start(context.get_executor(), handler(std::move(password)));
    timers->runReady();
    return task;
  }
  // Runs the sequence to its end in virtual time.
  void unlockToEnd(std::string password) {
    auto task = unlock(std::move(password));
    // Far longer than any sequence here: eight characters take 8 x 18 + 80 + 20 = 244 ms.
    timers->advance(10s);
    ASSERT_TRUE(task.succeeded());  // never throws
  }
};

TEST_F(RemoteUnlockHandlerTest, TypesEachCharacterThenReturnWithTheSpecifiedPauses) {
  LogCapture log;
  unlockToEnd("abc");
  // Every character is followed by 18 ms, also the last: c at 36 ends at 54, then 80 ms more give
  // Return down at 134, and a 20 ms hold gives up at 154.
  EXPECT_EQ(injector->events, (std::vector<std::string>{"text a @0", "text b @18", "text c @36",
                                                        "key 36 down @134", "key 36 up @154"}));
  EXPECT_TRUE(eventLog->recentItems(10).empty());  // success writes no event
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::info);
  EXPECT_EQ(log.lines()[0].category, "RemoteUnlock");
  EXPECT_EQ(log.lines()[0].message, "Remote unlock keystrokes delivered to the locked session");
}

TEST_F(RemoteUnlockHandlerTest, EmptyPasswordSendsOnlyReturnAfterTheLongPause) {
  unlockToEnd("");
  // With no characters the 80 ms pause starts at 0.
  EXPECT_EQ(injector->events, (std::vector<std::string>{"key 36 down @80", "key 36 up @100"}));
}

TEST_F(RemoteUnlockHandlerTest, EachUserPerceivedCharacterIsOneTextCommand) {
  // The accented e is three bytes and two code points but one command, so splitting by either of
  // those would fail its row.
  const struct {
    const char* name;
    std::string password;
    std::vector<std::string> characters;
  } cases[] = {
      {"combining accent", "e\xCC\x81x", {"e\xCC\x81", "x"}},
      {"emoji with skin tone",
       "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",
       {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "!"}},
      {"flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}},
      {"family joined by ZWJ",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}},
      {"CR LF is one character", "a\r\n", {"a", "\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    injector->events.clear();
    unlockToEnd(c.password);
    std::vector<std::string> expected;
    // For two characters the times are 0 and 18, at ends as 36, and Return goes down at 116 and up
    // at 136.
    int at = 0;
    for (const auto& character : c.characters) {
      expected.push_back("text " + character + " @" + std::to_string(at));
      at += 18;
    }
    expected.push_back("key 36 down @" + std::to_string(at + 80));
    expected.push_back("key 36 up @" + std::to_string(at + 100));
    // Each case starts at the virtual time the previous one ended.
    const auto& first = injector->events.front();
    // Taken before the loop below rewrites the first event. The search runs from the back because
    // typed text could itself hold an '@'. With a base of 10000, "@10018" becomes "@18".
    const int base = std::stoi(first.substr(first.rfind('@') + 1));
    for (auto& e : injector->events) {
      const auto pos = e.rfind('@');
      e = e.substr(0, pos + 1) + std::to_string(std::stoi(e.substr(pos + 1)) - base);
    }
    EXPECT_EQ(injector->events, expected);
  }
}

TEST_F(RemoteUnlockHandlerTest, FailureOnTheThirdCharacterStopsBeforeReturnAndIsReported) {
  LogCapture log;
  // The third call throws, so neither c, d nor Return is recorded.
  injector->failAt = 3;
  unlockToEnd("abcd");
  EXPECT_EQ(injector->events, (std::vector<std::string>{"text a @0", "text b @18"}));
  const auto items = eventLog->recentItems(10);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].severity, EventSeverity::error);
  EXPECT_EQ(items[0].category, "Trust");
  EXPECT_EQ(items[0].message,
            "Remote unlock failed: could not inject login keystrokes (Platform input bridge "
            "failed: the X server connection was lost)");
  EXPECT_TRUE(items[0].metadata.empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, LogLevel::error);
  EXPECT_EQ(log.lines()[0].message,
            "Remote unlock keystroke injection failed: Platform input bridge failed: the X server "
            "connection was lost");
}

TEST_F(RemoteUnlockHandlerTest, CancelledPauseStopsTheSequenceAndIsReported) {
  auto task = unlock("ab");
  timers->advance(10ms);  // inside the first character's pause
  task.cancel();
  // Enough for the whole sequence of 136 ms, so a handler that ignored the cancellation would have
  // typed b and Return by now.
  timers->advance(1s);
  ASSERT_TRUE(task.isDone());
  EXPECT_EQ(injector->events, (std::vector<std::string>{"text a @0"}));
  const auto items = eventLog->recentItems(10);
  ASSERT_EQ(items.size(), 1u);
  // rfind from position 0 is a prefix test. The text in the parentheses comes from the
  // cancellation and is left open.
  EXPECT_EQ(items[0].message.rfind("Remote unlock failed: could not inject login keystrokes (", 0),
            0u);
}

TEST_F(RemoteUnlockHandlerTest, NoLogEverHoldsAnyPartOfThePassword) {
  const std::string password = "q7#Zx!vW";
  LogCapture log;
  unlockToEnd(password);
  // The first run made 10 calls, eight characters plus Return down and up, so failAt is 14 and the
  // second run breaks on its fourth character.
  injector->failAt = injector->calls + 4;
  unlockToEnd(password);

  std::vector<std::string> texts;
  for (const auto& line : log.lines()) texts.push_back(line.message);
  for (const auto& item : eventLog->recentItems(10)) texts.push_back(item.message);
  ASSERT_EQ(texts.size(), 3u);  // success, failure, failure's event
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Checks the seven neighbouring pairs of the password. Single characters would give false
    // alarms: the 'v' also occurs in "delivered".
    for (std::size_t i = 0; i + 2 <= password.size(); ++i)
      EXPECT_EQ(text.find(password.substr(i, 2)), std::string::npos) << password.substr(i, 2);
  }
}

}  // namespace
}  // namespace norvane
