#include "host_app/session/listener_failure_text.h"

#include <cerrno>

namespace norvane {

std::string listenerFailureText(const SignalingError& error) {
  const std::error_code cause = error.cause();
  if (error.port() == 0 || !cause) return error.what();
  const std::string port = "Port " + std::to_string(error.port());
  if (cause == std::errc::address_in_use)
    return port +
           " is in use by another program, so clients cannot connect. Quit it (ss -ltnp shows "
           "which), then press Restart.";
  return port + " could not be opened (" + cause.message() +
         "), so clients cannot connect. Press Restart to try again.";
}

}  // namespace norvane
