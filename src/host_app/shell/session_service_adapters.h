/*
 * Lets the session coordinator drive the concrete classes through narrow interfaces. Each adapter
 * shares ownership of its target and forwards calls straight to it, keeping no state of its own,
 * so any rule about call order is the target's. The pointers are used without a check and must not
 * be null.
 */
#pragma once

// The concrete router, streaming coordinator and audio pipeline as the session coordinator's
// narrow interfaces.

#include <memory>

#include "host_app/audio/host_audio_capture_pipeline.h"
#include "host_app/router/host_input_command_router.h"
#include "host_app/session/session_services.h"
#include "host_app/streaming/host_streaming_coordinator.h"

namespace norvane {

// Guards and hooks are moved on to the router, so the adapter keeps no copy and can be dropped
// without affecting them.
class RouterSessionControl final : public SessionControlRouter {
 public:
  explicit RouterSessionControl(std::shared_ptr<HostInputCommandRouter> router)
      : router_(std::move(router)) {}
  void setLockStateProvider(std::function<HostLockState()> provider) override {
    router_->setLockStateProvider(std::move(provider));
  }
  void startListening(std::shared_ptr<ControlChannelGuard> guard) override {
    router_->startListening(std::move(guard));
  }
  void stopListening() override { router_->stopListening(); }
  void setOnQualityAdjust(std::function<void(StreamQualityPreset)> hook) override {
    router_->setOnQualityAdjust(std::move(hook));
  }
  void setOnKeyframeRequest(std::function<void()> hook) override {
    router_->setOnKeyframeRequest(std::move(hook));
  }
  // Unlike the other hooks, this one returns an awaitable.
  void setOnSetActiveDisplays(
      std::function<asio::awaitable<void>(SetActiveDisplaysMessage)> hook) override {
    router_->setOnSetActiveDisplays(std::move(hook));
  }

 private:
  std::shared_ptr<HostInputCommandRouter> router_;
};

// Plain synchronous forwarding: an exception from the coordinator reaches the caller unchanged.
class StreamingSessionControl final : public SessionStreamingControl {
 public:
  explicit StreamingSessionControl(std::shared_ptr<HostStreamingCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}
  void startCoordinating() override { coordinator_->startCoordinating(); }
  void stopCoordinating() override { coordinator_->stopCoordinating(); }
  void handleDisplayRestart() override { coordinator_->handleDisplayRestart(); }

 private:
  std::shared_ptr<HostStreamingCoordinator> coordinator_;
};

class AudioSessionPipeline final : public SessionAudioPipeline {
 public:
  explicit AudioSessionPipeline(std::shared_ptr<HostAudioCapturePipeline> pipeline)
      : pipeline_(std::move(pipeline)) {}
  // The pipeline is itself the receiver, so whoever stores the result shares ownership of it. It
  // can be fetched before activate() has run.
  std::shared_ptr<CaptureAudioReceiver> captureReceiver() override { return pipeline_; }
  // The pipeline's call is synchronous and is wrapped to fit the interface. An asio awaitable
  // starts only when awaited, so merely calling this does not activate anything.
  asio::awaitable<void> activate(Uuid sessionID, bool preferOpus, Send send) override {
    pipeline_->activate(sessionID, preferOpus, std::move(send));
    co_return;
  }
  // As with activate(), the pipeline is stopped only once the result is awaited.
  asio::awaitable<void> deactivate() override {
    pipeline_->deactivate();
    co_return;
  }

 private:
  std::shared_ptr<HostAudioCapturePipeline> pipeline_;
};

}  // namespace norvane
