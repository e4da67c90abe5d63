#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "host_app/shell/host_app_environment.h"

namespace norvane {

// An action URL handed to the running host by another launch (`norvane-host <url>`), answered
// once it has been carried out. Start, stop and restart take their turn with every other start
// and stop and are answered with what the host is then: stopped, why it could not start, or
// started as the window's status card says it (hostStatus: ready for connections, reachable by
// address only and why, setup required and for what), once its advertisement has registered or
// failed. One that would change nothing (a stop of a stopped host, a start of a running one) is
// refused and does nothing. Every other URL is answered as HostAppEnvironment::openURL answers
// it. On main.
asio::awaitable<URLActionOutcome> carryOutURL(std::shared_ptr<HostAppEnvironment> environment,
                                              std::string url);

}  // namespace norvane
