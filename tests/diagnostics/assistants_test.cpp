/*
 * Runs the five assistants against a fake language model that records its requests, and compares
 * the exact prompts they build and what they make of the replies. The model is shared with the
 * assistant under test, so a test can change its availability, reply or failure and afterwards
 * read the requests and the number of availability reads. Replies come back through runToEnd,
 * which gives the result of the started operation. Most prompt tests aim at limits: how much log,
 * terminal output or screen text is kept, and from which end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "diagnostics/log_explainer.h"
#include "diagnostics/remote_action_planner.h"
#include "diagnostics/screen_explainer.h"
#include "diagnostics/session_summarizer.h"
#include "diagnostics/terminal_assistant.h"
#include "fake_language_model.h"

namespace norvane {
namespace {

using test::FakeLanguageModel;
using test::runToEnd;

// Seconds count from one fixed moment, so only their order and ties matter to the tests. Ids are
// random and cannot stand in for the order.
EventLogItem item(double seconds, EventSeverity severity, std::string category,
                  std::string message) {
  return {Uuid::random(),     Date::fromUnixSeconds(1'800'000'000 + seconds),
          severity,           std::move(category),
          std::move(message), {}};
}

// Counts pieces, not bytes, so a piece of several code points can serve as one character in the
// limit tests.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Gives back the engine's observations as set, counting calls.
struct FakeTextEngine final : TextRecognitionEngine {
  std::vector<TextObservation> observations;
  // Mutable because observe is const in the interface.
  mutable int calls = 0;
  std::vector<TextObservation> observe(const ScreenImage&) const override {
    ++calls;
    return observations;
  }
};

// Any edit to an instruction text, even of one character, that changes its size needs new numbers
// here.
TEST(Assistants, InstructionTextsHaveTheirExactSizeAndLineCount) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t bytes;
    std::size_t lines;
  };
  const Case cases[] = {
      {"log explainer", LogExplainer::kInstructions, 1641, 11},
      {"action planner", RemoteActionPlanner::kInstructions, 380, 4},
      {"terminal assistant", TerminalAssistant::kInstructions, 366, 1},
      {"session summarizer", SessionSummarizer::kInstructions, 225, 1},
      {"screen explainer", ScreenExplainer::kInstructions, 497, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.size(), c.bytes);
    // Newlines separate the lines, and the check below rules out a final one, so the line count is
    // one more than the newlines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\n')) + 1,
              c.lines);
    EXPECT_NE(c.text.back(), '\n');
  }
}

TEST(Assistants, AvailabilityFollowsTheModelAndLinuxHasNone) {
  auto model = std::make_shared<FakeLanguageModel>();
  EXPECT_EQ(LogExplainer(model).availability(), LogExplainer::Availability::available());
  EXPECT_TRUE(TerminalAssistant(model).availability().isAvailable());
  model->available = false;
  // Kept as a value: the two checks that follow read this copy and not the model again.
  const auto unavailable = LogExplainer(model).availability();
  EXPECT_FALSE(unavailable.isAvailable());
  EXPECT_EQ(unavailable.message(), "On-device model unavailable.");
  EXPECT_EQ(TerminalAssistant(model).availability(), unavailable);
  // Two reads while the model was available and two after it was switched off, though each came
  // from a new assistant.
  EXPECT_EQ(model->availabilityReads, 4);  // read afresh every time

  // The system's own model: unavailable, and every assistant quietly gives nothing.
  const auto system = systemLanguageModel();
  EXPECT_EQ(LogExplainer(system).availability(), unavailable);
  EXPECT_FALSE(runToEnd(LogExplainer(system).explain({item(0, EventSeverity::error, "S", "x")})));
  EXPECT_TRUE(runToEnd(RemoteActionPlanner(system).plan("open the file")).empty());
  const auto response = runToEnd(system->respond("instructions", "prompt"));
  EXPECT_FALSE(response.content);
  EXPECT_FALSE(response.errorDescription.empty());

  EXPECT_EQ(LogExplainer::label(LogExplainer::Engine::onDevice), "the on-device model");
  EXPECT_EQ(LogExplainer::label(LogExplainer::Engine::privateCloudCompute),
            "Apple Private Cloud Compute");
}

// Every assistant runs the same request steps; only what counts as "nothing" and whether a failed
// call is logged differ.
TEST(Assistants, EveryAssistantMapsEachModelOutcomeToItsOwnEmptyResult) {
  struct Assistant {
    const char* name;
    // Whether a failed call leaves an error in the log; the result is empty either way.
    bool logsFailures;
    // The assistant's answer as text, or nothing.
    std::function<std::optional<std::string>(std::shared_ptr<FakeLanguageModel>)> ask;
  };
  // Each entry reduces its assistant's own result type to optional text, so that one table of
  // outcomes fits them all. Inputs are never blank here, since blank input would end the request
  // before the model's behaviour mattered.
  const std::vector<Assistant> assistants = {
      {"log explainer", false,
       [](auto model) -> std::optional<std::string> {
         auto e = runToEnd(LogExplainer(model).explain({item(0, EventSeverity::info, "S", "m")}));
         if (!e) return std::nullopt;
         EXPECT_EQ(e->engine, LogExplainer::Engine::onDevice);
         return e->text;
       }},
      {"terminal assistant", false,
       [](auto model) { return runToEnd(TerminalAssistant(model).explain("$ ls", std::nullopt)); }},
      {"session summarizer", false,
       [](auto model) {
         return runToEnd(
             SessionSummarizer(model).summarize({item(0, EventSeverity::info, "S", "m")}));
       }},
      {"screen explainer", true,
       [](auto model) -> std::optional<std::string> {
         // No recognizer is needed: the screen text is passed in directly instead of an image.
         ScreenExplainer explainer(model, nullptr);
         auto e = runToEnd(explainer.answer("What is shown?", "File Edit View"));
         if (!e) return std::nullopt;
         EXPECT_EQ(e->engine, LogExplainer::Engine::onDevice);
         return e->text;
       }},
      {"action planner", true,
       [](auto model) -> std::optional<std::string> {
         const auto steps = runToEnd(RemoteActionPlanner(model).plan("type hello"));
         // The planner gives a list, so an empty list is its form of nothing.
         if (steps.empty()) return std::nullopt;
         return steps.front().value;
       }},
  };
  struct Behaviour {
    const char* name;
    bool available;
    LanguageModelResponse response;
    bool throws;
    std::optional<std::string> expected;
    // Whether the request gets as far as the model. It does for a blank reply and for both kinds
    // of failure, but not when the model is unavailable.
    bool called;
    // Whether the call itself failed. A blank reply gives no answer either, yet it is not a
    // failure and must not be logged.
    bool failed;
  };
  // Blanks include Unicode ones: the first reply ends in a line separator, U+2028, that must be
  // trimmed, and the second holds a no-break space and still counts as blank.
  const std::vector<Behaviour> behaviours = {
      {"reply with surrounding blanks", true,
       LanguageModelResponse::reply(" \n\tTYPE: hello\r\n \u2028"), false, "TYPE: hello", true,
       false},
      {"blank reply", true, LanguageModelResponse::reply(" \n\r\n\t\u00A0"), false, std::nullopt,
       true, false},
      {"unavailable", false, LanguageModelResponse::reply("TYPE: hello"), false, std::nullopt,
       false, false},
      {"failed call", true, LanguageModelResponse::failure("the model refused"), false,
       std::nullopt, true, true},
      {"model throws", true, LanguageModelResponse::reply("TYPE: hello"), true, std::nullopt, true,
       true},
  };
  // Five assistants times five behaviours, each with a new model, so that requests counted in one
  // round do not carry over to the next.
  for (const auto& a : assistants) {
    for (const auto& b : behaviours) {
      SCOPED_TRACE(std::string(a.name) + ", " + b.name);
      auto model = std::make_shared<FakeLanguageModel>();
      model->available = b.available;
      model->response = b.response;
      model->throws = b.throws;
      // Must exist before the assistant is asked, or it would miss the error line.
      LogCapture log;
      auto expected = b.expected;
      // The planner parses the reply into steps instead of trimming it.
      if (expected && std::string(a.name) == "action planner") expected = "hello";
      EXPECT_EQ(a.ask(model), expected);
      EXPECT_EQ(model->requests.size(), b.called ? 1u : 0u);
      // Assistants without a log line of their own are looked up under ScreenExplainer's prefix,
      // where none may appear.
      const auto errors =
          log.starting(std::string(a.name) == "action planner" ? "RemoteActionPlanner.plan failed: "
                                                               : "ScreenExplainer.answer failed: ");
      // The check must stop the test on a wrong count, as the lines after it read the first entry.
      ASSERT_EQ(errors.size(), a.logsFailures && b.failed ? 1u : 0u);
      if (!errors.empty()) {
        EXPECT_EQ(errors[0].level, LogLevel::error);
        EXPECT_EQ(errors[0].category, "ScreenAI");
        // An exception and a reported failure end in the same log line and differ only in the
        // reason it carries.
        EXPECT_NE(errors[0].message.find(b.throws ? "model crashed" : "the model refused"),
                  std::string::npos);
      }
    }
  }
}

// The empty log is turned away before availability is even read, hence zero reads and not one.
TEST(LogExplainer, EmptyLogNeverReachesTheModel) {
  auto model = std::make_shared<FakeLanguageModel>();
  EXPECT_FALSE(runToEnd(LogExplainer(model).explain({})));
  EXPECT_EQ(model->availabilityReads, 0);
  EXPECT_TRUE(model->requests.empty());
}

TEST(LogExplainer, PromptTalliesWarningsAndErrorsAndListsTheLogOldestFirst) {
  auto model = std::make_shared<FakeLanguageModel>();
  // Given newest first; two items share a timestamp and keep their input order.
  const std::vector<EventLogItem> items = {
      item(9, EventSeverity::warning, "Session", "Connection lost"),
      item(8, EventSeverity::error, "Transport", "connection lost"),
      item(5, EventSeverity::info, "Session", "Reconnecting"),
      item(5, EventSeverity::warning, "Session", "Connection lost"),
      item(2, EventSeverity::debug, "Video", "Keyframe"),
      item(1, EventSeverity::error, "Session", "Connection lost"),
  };
  ASSERT_TRUE(runToEnd(LogExplainer(model).explain(items)));
  ASSERT_EQ(model->requests.size(), 1u);
  EXPECT_EQ(model->requests[0].instructions, LogExplainer::kInstructions);
  // The tally ignores severity among warnings and errors but not case: the messages at 1, 5 and 9
  // seconds make 3, while the lower-case one stands alone. Debug and info lines are not tallied.
  // At 5 seconds the info line stays ahead of the warning, as given, so the sort must be stable.
  EXPECT_EQ(model->lastPrompt(),
            "Repeated errors/warnings in this log (count \u00D7 message):\n"
            "3\u00D7 Connection lost\n"
            "1\u00D7 connection lost\n"
            "\n"
            "Recent log lines (oldest to newest):\n"
            "[error] Session: Connection lost\n"
            "[debug] Video: Keyframe\n"
            "[info] Session: Reconnecting\n"
            "[warning] Session: Connection lost\n"
            "[error] Transport: connection lost\n"
            "[warning] Session: Connection lost");

  // Without warnings or errors the tally heading stays and says "(none)", so the prompt keeps its
  // shape.
  runToEnd(LogExplainer(model).explain(
      {item(1, EventSeverity::debug, "A", "a"), item(0, EventSeverity::info, "B", "b")}));
  EXPECT_EQ(model->lastPrompt(),
            "Repeated errors/warnings in this log (count \u00D7 message):\n(none)\n\n"
            "Recent log lines (oldest to newest):\n[info] B: b\n[debug] A: a");
}

TEST(LogExplainer, LongLogKeepsTwelveTallyLinesAndTheEightyNewestLines) {
  auto model = std::make_shared<FakeLanguageModel>();
  // 15 distinct warnings, message k seen k times, all among the first 120 items; then 80 infos.
  std::vector<EventLogItem> items;
  // 1 + 2 + ... + 15 = 120, so the warnings fill the times 0 to 119, all older than the infos that
  // follow.
  for (int k = 1; k <= 15; ++k) {
    for (int n = 0; n < k; ++n) {
      items.push_back(item(static_cast<double>(items.size()), EventSeverity::warning, "W",
                           "warning " + std::to_string(k)));
    }
  }
  while (items.size() < 120) {
    items.push_back(item(static_cast<double>(items.size()), EventSeverity::info, "I", "early"));
  }
  for (int i = 121; i <= 200; ++i) {
    items.push_back(item(i, EventSeverity::info, "I", "item " + std::to_string(i)));
  }
  // Explain must sort for itself; the fixed seed gives the same order on each run with the same
  // library.
  std::shuffle(items.begin(), items.end(), std::mt19937(7));
  runToEnd(LogExplainer(model).explain(items));

  std::string expected = "Repeated errors/warnings in this log (count \u00D7 message):\n";
  // Twelve lines, from 15 down to 4; the messages seen 3, 2 and 1 times fall off. The warnings are
  // all older than the 80 listed lines, so the tally has to be taken over the whole log before it
  // is cut.
  for (int k = 15; k >= 4; --k) {
    expected += std::to_string(k) + "\u00D7 warning " + std::to_string(k) + "\n";
  }
  expected += "\nRecent log lines (oldest to newest):\n";
  // 121 to 200 is exactly 80 lines, and the prompt ends without a newline.
  for (int i = 121; i <= 200; ++i) {
    expected += "[info] I: item " + std::to_string(i) + (i < 200 ? "\n" : "");
  }
  EXPECT_EQ(model->lastPrompt(), expected);
}

TEST(TerminalAssistant, PromptHoldsTheOutputsTailAndTheQuestionAsGiven) {
  struct Case {
    const char* name;
    std::optional<std::string> question;
    std::string suffix;
  };
  // A blank question leaves out the whole section, but one with content keeps its surrounding
  // blanks, unlike the question in ScreenExplainer.
  const Case cases[] = {
      {"no question", std::nullopt, ""},
      {"empty question", "", ""},
      {"blank question", " \n\t", ""},
      {"question with blanks", "  why? ", "\n\nQuestion:   why? "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<FakeLanguageModel>();
    // The output is trimmed at both ends only; its inner newline stays.
    ASSERT_TRUE(runToEnd(TerminalAssistant(model).explain("\n  $ make\nerror 2  \n", c.question)));
    EXPECT_EQ(model->requests[0].instructions, TerminalAssistant::kInstructions);
    EXPECT_EQ(model->lastPrompt(), "Recent terminal output:\n$ make\nerror 2" + c.suffix);
  }

  // The tail counts characters, not bytes: an accented letter of two code points is one.
  auto model = std::make_shared<FakeLanguageModel>();
  // Each piece is an e and a combining accent: two code points, three bytes. Counting either of
  // those would cut the tail short, while counting characters drops just the "Xy" put in front.
  const auto tail = repeated("e\u0301", TerminalAssistant::kOutputTailCharacters);
  runToEnd(TerminalAssistant(model).explain("Xy" + tail, std::nullopt));
  EXPECT_EQ(model->lastPrompt(), "Recent terminal output:\n" + tail);

  // Blank output gives nothing even with a question, and U+2029 counts as blank. The request count
  // stays at the one made above.
  EXPECT_FALSE(runToEnd(TerminalAssistant(model).explain(" \r\n\u2029", "what?")));
  EXPECT_EQ(model->requests.size(), 1u);
}

TEST(SessionSummarizer, PromptHoldsTheEightyNewestItemsInTimeOrder) {
  auto model = std::make_shared<FakeLanguageModel>();
  EXPECT_FALSE(runToEnd(SessionSummarizer(model).summarize({})));
  EXPECT_EQ(model->availabilityReads, 0);

  std::vector<EventLogItem> items;
  for (int i = 1; i <= 100; ++i) {
    items.push_back(item(i, i % 2 ? EventSeverity::info : EventSeverity::error, "Session",
                         "event " + std::to_string(i)));
  }
  // Newest first, so the summarizer has to restore the time order itself.
  std::reverse(items.begin(), items.end());
  ASSERT_TRUE(runToEnd(SessionSummarizer(model).summarize(items)));
  std::string expected = "Session event log (oldest to newest):";
  // Of 100 items the 80 newest remain, 21 to 100; odd numbers are infos, even ones errors.
  for (int i = 21; i <= 100; ++i) {
    expected +=
        std::string("\n[") + (i % 2 ? "info" : "error") + "] Session: event " + std::to_string(i);
  }
  EXPECT_EQ(model->requests[0].instructions, SessionSummarizer::kInstructions);
  EXPECT_EQ(model->lastPrompt(), expected);
}

TEST(ScreenExplainer, PromptHoldsTheTrimmedQuestionAndTheScreenTextsHead) {
  auto model = std::make_shared<FakeLanguageModel>();
  ScreenExplainer explainer(model, nullptr);
  // A waving hand with a skin tone is one character of two code points. One fewer than the limit
  // leaves room for exactly one more, so "Z" is kept and "q" is cut.
  const auto head = repeated("\U0001F44B\U0001F3FD", ScreenExplainer::kScreenTextCharacters - 1);
  // Trimming has to come before the cut: otherwise the leading newline and spaces would use up
  // part of the limit and push out the end of the head.
  ASSERT_TRUE(runToEnd(explainer.answer("  What now?\n", "\n  " + head + "Zq\n")));
  EXPECT_EQ(model->requests[0].instructions, ScreenExplainer::kInstructions);
  EXPECT_EQ(model->lastPrompt(),
            "On-screen text (OCR, reading order):\n" + head + "Z\n\nQuestion: What now?");

  struct Case {
    const char* name;
    std::string question;
    std::string text;
  };
  const Case blanks[] = {{"blank question", " \n", "Save changes?"},
                         {"blank screen text", "What is this?", "\t\r\n"},
                         {"both empty", "", ""}};
  for (const auto& c : blanks) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(runToEnd(explainer.answer(c.question, c.text)));
  }
  // Only the first answer reached the model; a blank on either side is enough to stop the request.
  EXPECT_EQ(model->requests.size(), 1u);
}

TEST(ScreenExplainer, AnswersFromTheTextRecognizedInTheImage) {
  auto model = std::make_shared<FakeLanguageModel>();
  auto engine = std::make_shared<FakeTextEngine>();
  // Given in the reverse of the expected order: the prompt puts the entry with 10 before the one
  // with 40.
  engine->observations = {{40, "Save changes?", 0.9f}, {10, "Untitled", 0.8f}};
  ScreenExplainer explainer(model, std::make_shared<ScreenTextRecognizer>(engine));
  // The fake engine ignores the image, so its zero pixels have no effect on the text.
  const ScreenImage image{2, 1, 8, std::vector<std::uint8_t>(8)};

  const auto explanation = runToEnd(explainer.answer("What is asked?", image));
  ASSERT_TRUE(explanation);
  EXPECT_EQ(explanation->text, "An answer.");
  EXPECT_EQ(model->lastPrompt(),
            "On-screen text (OCR, reading order):\nUntitled\nSave changes?\n\n"
            "Question: What is asked?");

  // Recognition runs even for a blank question; an image without text gives nothing.
  EXPECT_FALSE(runToEnd(explainer.answer(" ", image)));
  engine->observations.clear();
  EXPECT_FALSE(runToEnd(explainer.answer("What is asked?", image)));
  // The answered question, the blank one and the image without text each ran recognition once, but
  // only the first led to a request.
  EXPECT_EQ(engine->calls, 3);
  EXPECT_EQ(model->requests.size(), 1u);
}

}  // namespace
}  // namespace norvane
