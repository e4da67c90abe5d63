#include "host_app/session/listener_failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace norvane {
namespace {

// The card says which port and why; an error without them keeps its fixed description.
TEST(ListenerFailureText, NamesThePortAndWhatToDo) {
  using Kind = SignalingError::Kind;
  const struct {
    const char* label;
    SignalingError error;
    std::string text;
  } cases[] = {
      {"another program holds the port",
       SignalingError(Kind::listenerFailed, 9471, std::make_error_code(std::errc::address_in_use)),
       "Port 9471 is in use by another program, so clients cannot connect. Quit it (ss -ltnp "
       "shows which), then press Restart."},
      {"any other reason, in the system's words",
       SignalingError(Kind::listenerFailed, 9471,
                      std::make_error_code(std::errc::permission_denied)),
       "Port 9471 could not be opened (" + std::string(std::strerror(EACCES)) +
           "), so clients cannot connect. Press Restart to try again."},
      {"no cause: the fixed description", SignalingError(Kind::listenerFailed),
       "Signaling listener failed to start."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(listenerFailureText(c.error), c.text);
    EXPECT_STREQ(c.error.what(), "Signaling listener failed to start.");
  }
}

}  // namespace
}  // namespace norvane
