/*
 * Checks how a model's free-text reply becomes a list of typed remote steps, and how an
 * instruction becomes a model request. Most checks feed literal replies to the static parse and
 * compare kinds and values. The last test runs plan against a fake model, which records the
 * request and supplies the reply, so prompt building and parsing are checked as one path.
 */
#include "diagnostics/remote_action_planner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_language_model.h"

namespace norvane {
namespace {

using Kind = RemoteActionPlanner::Step::Kind;
using KindAndValue = std::pair<Kind, std::string>;

// Leaves out the identifiers, which differ from one parse to the next, so that two plans can be
// compared by content.
std::vector<KindAndValue> kindsAndValues(const std::vector<RemoteActionPlanner::Step>& steps) {
  std::vector<KindAndValue> out;
  for (const auto& step : steps) out.emplace_back(step.kind, step.value);
  return out;
}

TEST(RemoteActionPlanner, ParseKeepsOnlyTheTwoLineFormsAndTheThreeKeys) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<KindAndValue> steps;
  };
  // A line that fits neither form yields no step and no error. Key values are stored in lower
  // case, so "Key: Return" gives "return", while typed text keeps its case and inner blanks. The
  // first prefix decides the kind: "TYPE: KEY: return" types the text "KEY: return".
  const Case cases[] = {
      {"plain plan",
       "TYPE: hello world\nKEY: return",
       {{Kind::type, "hello world"}, {Kind::key, "return"}}},
      {"lower-case prefix", "type: ls -la", {{Kind::type, "ls -la"}}},
      {"mixed-case prefix and key",
       "Key: Return\nkEy:TAB\nKEY:\tEscape ",
       {{Kind::key, "return"}, {Kind::key, "tab"}, {Kind::key, "escape"}}},
      {"nothing to type", "TYPE:\nTYPE:   \t", {}},
      {"other key names", "KEY: enter\nKEY: space\nKEY: return tab\nKEY:", {}},
      {"decorated lines",
       "1. TYPE: a\n- TYPE: b\n\"TYPE: c\"\n* KEY: return\nSure! Here you go:",
       {}},
      {"prefix inside the typed text", "TYPE: KEY: return", {{Kind::type, "KEY: return"}}},
      {"blanks around the line and inside the text",
       " \t TYPE:   two  spaces\u3000here \t\n\u00A0KEY:  tab  ",
       {{Kind::type, "two  spaces\u3000here"}, {Kind::key, "tab"}}},
      {"every kind of line break",
       "TYPE: a\r\nTYPE: b\rTYPE: c\vTYPE: d\fTYPE: e\u0085TYPE: f\u2028TYPE: g\u2029KEY: tab",
       {{Kind::type, "a"},
        {Kind::type, "b"},
        {Kind::type, "c"},
        {Kind::type, "d"},
        {Kind::type, "e"},
        {Kind::type, "f"},
        {Kind::type, "g"},
        {Kind::key, "tab"}}},
      {"blank lines between steps",
       "\n\nTYPE: x\r\n\r\n  \nKEY: escape\n\n",
       {{Kind::type, "x"}, {Kind::key, "escape"}}},
      {"empty reply", "", {}},
      // The platform lowercases fully: the Kelvin sign is a "k".
      {"Unicode lowercasing of the prefix", "\u212AEY: return", {{Kind::key, "return"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kindsAndValues(RemoteActionPlanner::parse(c.reply)), c.steps);
  }
}

TEST(RemoteActionPlanner, StepsShowAsTheUserReadsThemAndGetFreshIdentifiers) {
  const auto first = RemoteActionPlanner::parse("TYPE: say \"hi\"\nKEY: Return\nKEY: escape");
  const auto second = RemoteActionPlanner::parse("TYPE: say \"hi\"\nKEY: Return\nKEY: escape");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].display(), "Type \u201Csay \"hi\"\u201D");
  EXPECT_EQ(first[1].display(), "Press Return");
  EXPECT_EQ(first[2].display(), "Press Escape");
  EXPECT_EQ(kindsAndValues(first), kindsAndValues(second));
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i].id, second[i].id);
    // The index wraps round, so three steps are compared as 0-1, 1-2 and 2-0, which covers all
    // pairs within one plan.
    EXPECT_NE(first[i].id, first[(i + 1) % first.size()].id);
  }
  EXPECT_EQ(RemoteActionPlanner::kindFromRawValue("key"), Kind::key);
  EXPECT_EQ(RemoteActionPlanner::kindFromRawValue("type"), Kind::type);
  // Raw values are matched exactly, unlike the prefixes in a reply, where case does not matter.
  EXPECT_EQ(RemoteActionPlanner::kindFromRawValue("Key"), std::nullopt);
  EXPECT_EQ(RemoteActionPlanner::rawValue(Kind::key), "key");
}

TEST(RemoteActionPlanner, PlanAsksWithTheTrimmedInstructionAndParsesTheRawReply) {
  auto model = std::make_shared<test::FakeLanguageModel>();
  RemoteActionPlanner planner(model);
  // A blank instruction ends in an empty plan before the model is asked even whether it is
  // available.
  EXPECT_TRUE(test::runToEnd(planner.plan(" \n\t\r\n")).empty());
  EXPECT_EQ(model->availabilityReads, 0);

  // A reply line that only trimming the whole reply would shorten still parses.
  model->response = LanguageModelResponse::reply("\n  TYPE: git status  \nKEY: return\n");
  const auto steps = test::runToEnd(planner.plan("\n  run git status \n"));
  EXPECT_EQ(kindsAndValues(steps),
            (std::vector<KindAndValue>{{Kind::type, "git status"}, {Kind::key, "return"}}));
  // The count spans both plan calls, so it also proves that the blank instruction sent no request.
  ASSERT_EQ(model->requests.size(), 1u);
  EXPECT_EQ(model->requests[0].instructions, RemoteActionPlanner::kInstructions);
  EXPECT_EQ(model->lastPrompt(), "Instruction: run git status");
}

}  // namespace
}  // namespace norvane
