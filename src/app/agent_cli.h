#pragma once

// The command-line modes scripts and coding agents use beside a plain launch: `--ensure` starts
// a host in the background when none runs and returns once one is ready; `--pending` prints the
// pairing request the host's status file names. Both return the process's exit status.

#include <string>

#include "host_app/shell/host_instance_channel.h"

namespace norvane::agent_cli {

// The instance-channel message `--ensure` sends, and the running host's answer while it is not
// ready yet (refused, with these words); any other refusal is final.
inline constexpr const char* kEnsureMessage = "ensure";
inline constexpr const char* kStartingAnswer = "the host is starting";

// `executable` is this program, started again (with `--headless` when asked) as the host.
int ensure(const std::string& executable, bool headless);

int printPending();

}  // namespace norvane::agent_cli
