#pragma once

// The command-line modes scripts and coding agents use beside a plain launch: `--ensure` starts
// a host in the background when none runs and returns once one is ready; `--pending` asks the
// running host for the pairing request waiting for approval. Both return the process's exit
// status. The host's side of `--pending` is here too.

#include <filesystem>
#include <optional>
#include <string>

#include "host_app/shell/host_instance_channel.h"
#include "host_app/shell/trust_prompt_controller.h"

namespace norvane::agent_cli {

// The instance-channel message `--ensure` sends, and the running host's answer while it is not
// ready yet (refused, with these words); any other refusal is final.
inline constexpr const char* kEnsureMessage = "ensure";
inline constexpr const char* kStartingAnswer = "the host is starting";
// The instance-channel message `--pending` sends.
inline constexpr const char* kPendingMessage = "pending";

// `executable` is this program, started again (with `--headless` when asked) as the host; its
// output goes to backgroundLogPath().
int ensure(const std::string& executable, bool headless);

// Where a host started by `--ensure` writes its output: $XDG_STATE_HOME (else ~/.local/state)
// /QuellbrookTool/norvane-host.log; none when no home is known.
std::optional<std::filesystem::path> backgroundLogPath();

int printPending();

// The running host's answer to kPendingMessage, on main: "null", or one JSON object with the
// client's name (as one bounded line, displayNameLineWithin), its fingerprint, the deadline in
// Unix seconds, the prompt's one-time code and the command that approves with it.
// Characters a terminal would act on or hide are JSON escapes.
HostInstanceChannel::Answer pendingAnswer(TrustPromptController& prompts);

}  // namespace norvane::agent_cli
