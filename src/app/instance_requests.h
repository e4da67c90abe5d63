#pragma once

// What the running host answers the launches that hand it a message over the instance channel:
// `--ensure` (ready yet?), `--pending` (the request waiting for approval), a plain second launch
// ("reopen": the window comes back) and action URLs, each answered once carried out.

#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "host_app/shell/host_app_delegate.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_instance_channel.h"

namespace norvane {

class InstanceRequests : public std::enable_shared_from_this<InstanceRequests> {
 public:
  // The message a plain second launch sends.
  static constexpr const char* kReopenMessage = "reopen";

  // `reopen` brings the window back; empty without one. Called on main.
  static std::shared_ptr<InstanceRequests> create(std::weak_ptr<HostAppDelegate> delegate,
                                                  std::weak_ptr<HostAppEnvironment> environment,
                                                  std::function<void()> reopen);

  // On main, once the launch's start steps have run: `--ensure` may then say the host is
  // ready, and action URLs, which wait for it, are carried out.
  void markLaunched();

  // The channel's handler; it keeps these requests alive.
  HostInstanceChannel::MessageHandler handler();

 private:
  InstanceRequests(std::weak_ptr<HostAppDelegate> delegate,
                   std::weak_ptr<HostAppEnvironment> environment, std::function<void()> reopen);

  asio::awaitable<HostInstanceChannel::Answer> answer(std::string message);
  HostInstanceChannel::Answer ensureAnswer();

  std::weak_ptr<HostAppDelegate> delegate_;
  std::weak_ptr<HostAppEnvironment> environment_;
  std::function<void()> reopen_;
  Observable<bool> launched_{false};
};

}  // namespace norvane
