/*
 * Words a failure to open the signaling port for the window, and rewords that text for a terminal.
 * The two functions are tied by the phrases below: the first ends its text with a window phrase,
 * and the second finds that ending and swaps in the matching command.
 */
#include "host_app/session/listener_failure_text.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace norvane {

namespace {

// What to do, as the window says it and as a terminal says it.
constexpr std::string_view kThenRestart = "then press Restart.";
constexpr std::string_view kThenRestartCommand =
    "then run norvane-host 'orlendo://action/restart'.";
constexpr std::string_view kRestartToRetry = "Press Restart to try again.";
constexpr std::string_view kRestartToRetryCommand =
    "Run norvane-host 'orlendo://action/restart' to try again.";

}  // namespace

std::string listenerFailureText(const SignalingError& error) {
  const std::error_code cause = error.cause();
  if (error.port() == 0 || !cause) return error.what();
  const std::string port = "Port " + std::to_string(error.port());
  // Comparing with std::errc matches by meaning, so the system's own code for a taken port is
  // recognised too.
  if (cause == std::errc::address_in_use)
    return port +
           " is in use by another program, so clients cannot connect. Quit it (ss -ltnp shows "
           "which), " +
           std::string(kThenRestart);
  return port + " could not be opened (" + cause.message() + "), so clients cannot connect. " +
         std::string(kRestartToRetry);
}

std::string listenerFailureTextForTerminal(std::string text) {
  for (const auto& [window, terminal] : {std::pair{kThenRestart, kThenRestartCommand},
                                         std::pair{kRestartToRetry, kRestartToRetryCommand}}) {
    // The length test comes first, because the unsigned subtraction would wrap for a text shorter
    // than the phrase.
    if (text.size() >= window.size() &&
        text.compare(text.size() - window.size(), window.size(), window.data(), window.size()) == 0)
      return text.replace(text.size() - window.size(), window.size(), terminal);
  }
  return text;
}

}  // namespace norvane
