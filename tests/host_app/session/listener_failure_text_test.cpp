#include "host_app/session/listener_failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace norvane {
namespace {

// The card says which port and why, and to press its Restart button; a terminal, which has no such
// button, names the command instead. An error without them keeps its fixed description.
TEST(ListenerFailureText, NamesThePortAndWhatToDo) {
  using Kind = SignalingError::Kind;
  const std::string reason = std::strerror(EACCES);
  const struct {
    const char* label;
    SignalingError error;
    std::string card;
    std::string terminal;
  } cases[] = {
      {"another program holds the port",
       SignalingError(Kind::listenerFailed, 9471, std::make_error_code(std::errc::address_in_use)),
       "Port 9471 is in use by another program, so clients cannot connect. Quit it (ss -ltnp "
       "shows which), then press Restart.",
       "Port 9471 is in use by another program, so clients cannot connect. Quit it (ss -ltnp "
       "shows which), then run norvane-host 'orlendo://action/restart'."},
      {"any other reason, in the system's words",
       SignalingError(Kind::listenerFailed, 9471,
                      std::make_error_code(std::errc::permission_denied)),
       "Port 9471 could not be opened (" + reason +
           "), so clients cannot connect. Press Restart to try again.",
       "Port 9471 could not be opened (" + reason +
           "), so clients cannot connect. Run norvane-host 'orlendo://action/restart' to try "
           "again."},
      {"no cause: the fixed description", SignalingError(Kind::listenerFailed),
       "Signaling listener failed to start.", "Signaling listener failed to start."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(listenerFailureText(c.error), c.card);
    EXPECT_EQ(listenerFailureTextForTerminal(listenerFailureText(c.error)), c.terminal);
    EXPECT_STREQ(c.error.what(), "Signaling listener failed to start.");
  }
  // Other texts, also one that names the button elsewhere than at its end, stay as they are.
  for (const std::string other :
       {"", "the host could not start", "Press Restart to try again. Or not."})
    EXPECT_EQ(listenerFailureTextForTerminal(other), other);
}

}  // namespace
}  // namespace norvane
