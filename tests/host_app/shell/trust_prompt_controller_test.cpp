#include "host_app/shell/trust_prompt_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <asio/io_context.hpp>

#include "../../support/log_capture.h"
#include "async/recorded_task.h"
#include "async/timer_source.h"
#include "shared_utilities/quellbrook_constants.h"
#include "shared_utilities/with_timeout.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using URLAnswer = TrustPromptController::URLAnswer;

constexpr const char* kFingerprint =
    "1f2e3d4c5b6a79880123456789abcdef0123456789abcdef0123456789abcdef";

class TrustPromptControllerTest : public ::testing::Test {
 protected:
  asio::io_context context;
  VirtualTimerSource timers{context};
  asio::any_io_executor main = context.get_executor();
  Date clock{700'000'000};
  std::shared_ptr<TrustPromptController> controller =
      TrustPromptController::create(main, [this] { return clock; });
  const Uuid peer = Uuid::random();

  RecordedTask<bool> request(const std::string& name = "Kitchen iPad", Uuid id = {}) {
    auto task = RecordedTask<bool>::start(
        main, controller->presentTrustPrompt(id == Uuid{} ? peer : id, name, kFingerprint));
    timers.runReady();
    return task;
  }

  bool idle() {
    return !controller->pendingTrustPrompt().get() &&
           !controller->pendingTrustPromptDeadline().get() && !controller->oneTimeCode();
  }

  Uuid pendingID() {
    const auto prompt = controller->pendingTrustPrompt().get();
    return prompt ? prompt->id : Uuid{};
  }
  // The user's answer to the prompt on screen.
  void answer(bool approved) { EXPECT_TRUE(controller->resolveTrustPrompt(approved, pendingID())); }
};

TEST_F(TrustPromptControllerTest, AnswerReachesTheCallerAndClearsThePrompt) {
  for (bool approved : {true, false}) {
    SCOPED_TRACE(approved ? "approve" : "reject");
    clock = Date{700'000'000};
    auto task = request();
    clock = Date{700'000'030};  // the deadline keeps the time of the request
    EXPECT_EQ(controller->pendingTrustPrompt().get(),
              (TrustPrompt{pendingID(), "Kitchen iPad", kFingerprint}));
    EXPECT_EQ(controller->pendingTrustPromptDeadline().get(), Date{700'000'060});
    EXPECT_FALSE(task.isDone());

    answer(approved);
    timers.runReady();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.get(), approved);
    EXPECT_TRUE(idle());
  }
}

// A request that held the prompt lately is asked about only for what is left of its minute; the
// deadline the views, the widget file and `--pending` show is that real end.
TEST_F(TrustPromptControllerTest, TheDeadlineIsTheEndTheCallerGivesThePrompt) {
  auto cut = RecordedTask<bool>::start(
      main, controller->presentTrustPrompt(peer, "Kitchen iPad", kFingerprint, 8500ms));
  timers.runReady();
  EXPECT_EQ(controller->pendingTrustPromptDeadline().get(), Date{700'000'008.5});
  answer(false);
  timers.runReady();
  ASSERT_TRUE(cut.isDone());

  auto whole = request();
  EXPECT_EQ(controller->pendingTrustPromptDeadline().get(), Date{700'000'060})
      << "a caller that gives no time waits the whole minute";
  answer(false);
  timers.runReady();
}

TEST_F(TrustPromptControllerTest, SecondRequestIsRefusedAtOnceAndTheFirstStaysAnswerable) {
  auto first = request("First");
  const auto code = controller->oneTimeCode();
  auto second = request("Second", Uuid::random());
  ASSERT_TRUE(second.isDone());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(controller->pendingTrustPrompt().get()->displayName, "First");
  EXPECT_EQ(controller->pendingTrustPromptDeadline().get(), Date{700'000'060});
  EXPECT_EQ(controller->oneTimeCode(), code);

  EXPECT_EQ(controller->resolveTrustPromptFromURL(true, code), URLAnswer::answered);
  timers.runReady();
  EXPECT_TRUE(first.get());
}

TEST_F(TrustPromptControllerTest, OnlyTheFirstOfTwoAnswersCounts) {
  auto task = request();
  const Uuid id = pendingID();
  EXPECT_TRUE(controller->resolveTrustPrompt(true, id));
  EXPECT_FALSE(controller->resolveTrustPrompt(false, id));
  timers.runReady();
  EXPECT_TRUE(task.get());
  EXPECT_TRUE(idle());
  // An answer with nothing pending leaves nothing behind either.
  EXPECT_FALSE(controller->resolveTrustPrompt(true, id));
  EXPECT_TRUE(idle());
}

// A prompt is named by the host's own nonce, fresh for each prompt, never by the client's id,
// which a second client can claim as well: when the first client's prompt is withdrawn and a
// second one under the same id and name is asked about, an answer given to the first settles
// nothing.
TEST_F(TrustPromptControllerTest, AnAnswerNamesItsPromptByTheHostsNonceNeverByTheClientsId) {
  auto first = request("Phone");
  const Uuid firstID = pendingID();
  EXPECT_NE(firstID, peer);
  EXPECT_FALSE(controller->resolveTrustPrompt(true, peer));
  timers.runReady();
  EXPECT_FALSE(first.isDone());

  first.cancel();
  timers.runReady();
  EXPECT_FALSE(first.get());
  auto second = request("Phone");
  const Uuid secondID = pendingID();
  EXPECT_NE(secondID, firstID);
  EXPECT_NE(secondID, peer);
  EXPECT_FALSE(controller->resolveTrustPrompt(true, firstID));
  timers.runReady();
  EXPECT_FALSE(second.isDone());
  EXPECT_EQ(pendingID(), secondID);

  EXPECT_TRUE(controller->resolveTrustPrompt(false, secondID));
  timers.runReady();
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(idle());
}

// The views say so when a prompt comes shortly after one that nobody answered ended (its client
// left, or it timed out), and hold their buttons a moment; not after an answered one.
TEST_F(TrustPromptControllerTest, APromptThatSoonFollowsAWithdrawnOneSaysSo) {
  const auto window = static_cast<double>(TrustPromptController::replacementWindow.count());
  const struct {
    const char* name;
    bool withdrawn;  // the earlier prompt ended unanswered; else the user answered it
    double later;    // seconds between the end of the earlier prompt and the next
    bool follows;
  } cases[] = {
      {"at once after a withdrawn prompt", true, 0, true},
      {"just inside the window", true, window - 0.5, true},
      {"once the window has passed", true, window, false},
      {"after an answered prompt", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock = Date{700'000'000};
    auto earlier = request("Earlier");
    EXPECT_FALSE(controller->pendingTrustPrompt().get()->followsWithdrawn);
    if (c.withdrawn) {
      earlier.cancel();
    } else {
      answer(false);
    }
    timers.runReady();
    ASSERT_TRUE(earlier.isDone());
    clock = Date{700'000'000 + c.later};
    auto next = request("Next");
    EXPECT_EQ(controller->pendingTrustPrompt().get()->followsWithdrawn, c.follows);
    answer(false);
    timers.runReady();
    EXPECT_FALSE(next.get());
  }
}

// The coordinator bounds the whole approval with withTimeout; its time-out cancels the prompt.
TEST_F(TrustPromptControllerTest, CoordinatorTimeOutRejectsAndClearsThePrompt) {
  auto ask = [this] { return controller->presentTrustPrompt(peer, "Laptop", kFingerprint); };
  auto task = RecordedTask<bool>::start(main, withTimeout(timers, 60, ask));
  timers.runReady();
  ASSERT_TRUE(controller->pendingTrustPrompt().get());
  const auto code = controller->oneTimeCode();
  timers.advance(59s);
  EXPECT_FALSE(task.isDone());
  timers.advance(1s);
  ASSERT_TRUE(task.isDone());
  EXPECT_THROW(task.get(), QuellbrookError);
  EXPECT_TRUE(idle());

  // A late approval finds nothing, and with the timed-out prompt's code says so; the next
  // client can be asked, and the old code does not approve it.
  EXPECT_EQ(controller->resolveTrustPromptFromURL(true, std::string("AAAAAAAA")),
            URLAnswer::nothingWaiting);
  EXPECT_EQ(controller->resolveTrustPromptFromURL(true, code), URLAnswer::codeOfEndedPrompt);
  EXPECT_EQ(controller->resolveTrustPromptFromURL(false, std::nullopt), URLAnswer::nothingWaiting);
  auto next = request("Phone", Uuid::random());
  EXPECT_FALSE(next.isDone());
  EXPECT_EQ(controller->pendingTrustPrompt().get()->displayName, "Phone");
  EXPECT_EQ(controller->resolveTrustPromptFromURL(true, code), URLAnswer::codeOfEndedPrompt);
  EXPECT_FALSE(next.isDone());
}

TEST_F(TrustPromptControllerTest, CancelledCallerAnswersFalse) {
  auto task = request();
  task.cancel();
  timers.runReady();
  ASSERT_TRUE(task.isDone());
  EXPECT_FALSE(task.get());
  EXPECT_TRUE(idle());
}

TEST_F(TrustPromptControllerTest, EveryPromptHasAFreshEightSymbolBase32Code) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto task = request();
    const auto code = controller->oneTimeCode();
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), 8u);
    EXPECT_TRUE(std::all_of(code->begin(), code->end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
    })) << *code;
    seen.insert(*code);
    answer(false);
    timers.runReady();
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(TrustPromptControllerTest, URLApprovalNeedsThePendingPromptsExactCode) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto otherThan = [](const std::string& code) {
    std::string s = code;
    s[7] = s[7] == 'A' ? 'B' : 'A';
    return s;
  };
  const struct {
    const char* name;
    std::function<std::optional<std::string>(const std::string& current, const std::string& old)>
        sent;
    URLAnswer answer;
  } cases[] = {
      {"right code", [](auto& current, auto&) { return current; }, URLAnswer::answered},
      {"wrong code", [&](auto& current, auto&) { return otherThan(current); },
       URLAnswer::wrongCode},
      {"no code", [](auto&, auto&) { return std::nullopt; }, URLAnswer::missingCode},
      {"empty code", [](auto&, auto&) { return std::string(); }, URLAnswer::wrongCode},
      {"lower-case code", [&](auto& current, auto&) { return lower(current); },
       URLAnswer::wrongCode},
      {"code with a suffix", [](auto& current, auto&) { return current + "A"; },
       URLAnswer::wrongCode},
      {"previous prompt's code", [](auto&, auto& old) { return old; },
       URLAnswer::codeOfEndedPrompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A prompt answered by rejection leaves its code behind as "old".
    auto earlier = request("Earlier");
    const std::string old = *controller->oneTimeCode();
    answer(false);
    timers.runReady();

    auto task = request();
    const std::string current = *controller->oneTimeCode();
    ASSERT_NE(current, old);
    const auto sent = c.sent(current, old);
    LogCapture log;
    EXPECT_EQ(controller->resolveTrustPromptFromURL(true, sent), c.answer);
    timers.runReady();
    if (c.answer == URLAnswer::answered) {
      EXPECT_TRUE(task.get());
      EXPECT_TRUE(idle());
      continue;
    }
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(controller->oneTimeCode(), current);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::warning);
    if (sent && !sent->empty()) {
      EXPECT_EQ(log.lines()[0].message.find(*sent), std::string::npos) << log.lines()[0].message;
    }
    // A bare rejection needs no code.
    EXPECT_EQ(controller->resolveTrustPromptFromURL(false, std::nullopt), URLAnswer::answered);
    timers.runReady();
    EXPECT_FALSE(task.get());
  }
}

// What follows the name where a reader sees it end: at the first straight quote no backslash
// escapes, or at the first visible mark drawn above or beside a base that is no letter or digit
// with ink (U+030E on a space draws like a closing quote, and so does it on a Hangul filler, a
// letter that draws nothing; an enclosing keycap draws around its #). Empty when neither comes.
std::string afterTheNameAsRead(const std::string& message) {
  const std::string opening = "Pairing request from \"";
  if (message.rfind(opening, 0) != 0) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  const auto length = static_cast<int32_t>(message.size());
  UChar32 base = -1;
  for (auto i = static_cast<int32_t>(opening.size()); i < length;) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c == '\\') {
      U8_NEXT(bytes, i, length, c);
      base = c;
      continue;
    }
    if (c == '"') return message.substr(static_cast<std::size_t>(at));
    const bool mark = (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0;
    const bool invisible = u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    if (!mark) {
      base = c;
    } else if (!invisible &&
               (base < 0 || (U_GET_GC_MASK(base) & (U_GC_L_MASK | U_GC_N_MASK)) == 0 ||
                u_hasBinaryProperty(base, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))) {
      return message.substr(static_cast<std::size_t>(at));
    }
  }
  return {};
}

// Nothing a name holds may pass for the fingerprint or the commands after it: the name stays
// inside its quotes on the one line, and no character in it can reorder or break that line. A
// mark on a space or on a character that draws nothing floats where the closing quote goes: it
// is written as its escape, and so is the blank under it, so the line's own quote shows where the
// name ends and the fingerprint after it is the real one. Letters keep their marks.
TEST_F(TrustPromptControllerTest, RaisedPromptIsLoggedWithBothCommandsAndAnEscapedName) {
  const std::string fake =
      "(fingerprint 0000000000000000000000000000000000000000000000000000000000000000)";
  const struct {
    const char* name;
    std::string displayName;
    std::string logged;
  } cases[] = {
      {"quotes and a line break", "Eve's \"phone\"\nPairing request from \"Mallory\"",
       "Eve's \\\"phone\\\"\\x0APairing request from \\\"Mallory\\\""},
      {"a fake fingerprint and commands behind terminal and bidirectional controls",
       "Phone\" (fingerprint 0000); approve: norvane-host "
       "'orlendo://action/approve-pairing?code=AAAAAAAA'\x1B[2K\r\u2028\u202E\u2066",
       "Phone\\\" (fingerprint 0000); approve: norvane-host "
       "'orlendo://action/approve-pairing?code=AAAAAAAA'\\x1B[2K\\x0D\\u{2028}\\u{202E}"
       "\\u{2066}"},
      {"a double vertical line above on a space, around a forged fingerprint",
       "Phone \u030E " + fake + " \u030E", "Phone \\u{030E} " + fake + " \\u{030E}"},
      {"a diaeresis on the blank Braille cell, around a forged fingerprint",
       "Phone\u2800\u0308 " + fake + "\u2800\u0308",
       "Phone\\u{2800}\\u{0308} " + fake + "\\u{2800}\\u{0308}"},
      {"a diaeresis on a no-break space", "Phone\u00A0\u0308", "Phone\\u{00A0}\\u{0308}"},
      {"a diaeresis on the Hangul filler", "Phone\u3164\u0308", "Phone\\u{3164}\\u{0308}"},
      {"a name ending in a mark on a space", "Phone \u030B", "Phone \\u{030B}"},
      {"a mark at the start and one after a line break", "\u0308Phone\n\u0308",
       "\\u{0308}Phone\\x0A\\u{0308}"},
      {"a mark on a straight quote", "Phone\"\u030E", "Phone\\\"\\u{030E}"},
      {"spacing accents", "Phone\u02DD Phone\u00A8", "Phone\\u{02DD} Phone\\u{00A8}"},
      {"blanks between words", "Ana\u2800Bob\u3000Cy", "Ana\\u{2800}Bob\\u{3000}Cy"},
      {"Zo\u00EB's Mac", "Zo\u00EB's Mac", "Zo\u00EB's Mac"},
      {"J\u00FCrgen", "J\u00FCrgen", "J\u00FCrgen"},
      {"Ana's tablet", "Ana's tablet", "Ana's tablet"},
      {"a phone's default name", "Anna\u2019s iPhone", "Anna\u2019s iPhone"},
      {"decomposed Latin", "Zoe\u0308's Mac", "Zoe\u0308's Mac"},
      {"Hindi", "\u0905\u0928\u093F\u0932 \u0936\u0930\u094D\u092E\u093E",
       "\u0905\u0928\u093F\u0932 \u0936\u0930\u094D\u092E\u093E"},
      {"Thai", "\u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E19\u0E49\u0E33",
       "\u0E2A\u0E21\u0E0A\u0E32\u0E22 \u0E19\u0E49\u0E33"},
      {"Korean jamo, one on a filler", "\u1100\u1175\u11B7 \u115F\u1161",
       "\u1100\u1175\u11B7 \u115F\u1161"},
      {"emoji with their presentation and a keycap", "\u2764\uFE0F #\uFE0F\u20E3",
       "\u2764\uFE0F #\uFE0F\u20E3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto task = request(c.displayName);
    const std::string code = *controller->oneTimeCode();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::warning);
    EXPECT_EQ(lines[0].category, "Trust");
    const std::string& line = lines[0].message;
    EXPECT_EQ(line, "Pairing request from \"" + c.logged + "\" (fingerprint " + kFingerprint +
                        "); approve: norvane-host 'orlendo://action/approve-pairing?code=" + code +
                        "'; reject: norvane-host 'orlendo://action/reject-pairing'");
    EXPECT_EQ(
        afterTheNameAsRead(line).rfind("\" (fingerprint " + std::string(kFingerprint) + ")", 0), 0u)
        << line;
    answer(false);
    timers.runReady();
    EXPECT_FALSE(task.get());
  }
}

}  // namespace
}  // namespace norvane
