/*
 * Pins down what the wake readiness card shows for each host state: the state word, the guidance
 * paragraph and the colour roles of the accent and the message. The expected guidance is put
 * together from the shared Linux wording constants, so rewording one of them needs no change here,
 * while joining the wrong pieces fails.
 */
#include "host_app_ui/models/host_wake_readiness_card_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_app_ui/models/linux_wording.h"

namespace norvane {
namespace {

using State = HostWakeReadinessState;

TEST(HostWakeReadinessCardTextsTest, EachStateGivesItsTextsAndRoles) {
  const std::string note = linux_wording::kWakeGuidanceNetworkNote;
  const std::string offLeadIn = linux_wording::kWakeGuidanceOffLeadIn;
  const std::string manualLeadIn = linux_wording::kWakeGuidanceManualLeadIn;
  struct Case {
    const char* name;
    State state;
    bool sandboxed;
    std::string stateText, guidance, accent, message;
  };
  // Sandboxing changes the guidance only when wake is not on: the two enabled rows expect the same
  // text, but a sandboxed host that is off gets the manual lead-in. The unknown state shares the
  // guidance and message role of off and differs in its state word and accent.
  const std::vector<Case> cases = {
      {"on", State::enabled, false, "On",
       std::string(linux_wording::kWakeGuidanceEnabled) + " " + note, "success", "success"},
      {"on, sandboxed", State::enabled, true, "On",
       std::string(linux_wording::kWakeGuidanceEnabled) + " " + note, "success", "success"},
      {"off", State::disabled, false, "Off", offLeadIn + note, "warning", "warning"},
      {"unknown reads like off", State::unknown, false, "Unknown", offLeadIn + note,
       "primaryAccent", "warning"},
      {"off, sandboxed: by hand", State::disabled, true, "Off", manualLeadIn + note, "warning",
       "warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostWakeReadinessCardTexts::stateText(c.state), c.stateText);
    EXPECT_EQ(HostWakeReadinessCardTexts::guidance(c.state, c.sandboxed), c.guidance);
    EXPECT_EQ(HostWakeReadinessCardTexts::accentRole(c.state), c.accent);
    EXPECT_EQ(HostWakeReadinessCardTexts::messageRole(c.state), c.message);
  }
  // The lead-ins are sentences of their own: a space, never a run-on, before the note.
  EXPECT_EQ(offLeadIn.back(), ' ');
  EXPECT_EQ(manualLeadIn.back(), ' ');
  // The search text ends in a space, so the sentence has to be followed by a gap and not run into
  // the next words.
  EXPECT_NE(offLeadIn.find("Turn it on below. "), std::string::npos);
}

}  // namespace
}  // namespace norvane
