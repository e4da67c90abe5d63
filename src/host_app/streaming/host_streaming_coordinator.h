#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "async/observable.h"
#include "async/timer_source.h"
#include "diagnostics/event_log_store.h"
#include "encode_engine/encoder_pipeline.h"
#include "host_app/streaming/encoder_to_transport_bridge.h"
#include "host_app/streaming/session_streaming_control.h"
#include "logging/logger.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// Joins the primary display's encoder to the peer session's video channel: the encoder-to-
// transport bridge is active and attached as the session's video source exactly while the
// encoder runs, detached when the connection drops, the encoder stops or a display restart
// begins, and a keyframe is forced whenever a decoder on the client must start afresh (video
// channel opened, connection up again, connection authenticated).
//
// Lives on the main executor: every operation and every observer task runs there, so its fields
// need no lock. The published values can be read and observed from any thread.
class HostStreamingCoordinator : public std::enable_shared_from_this<HostStreamingCoordinator>,
                                 public SessionStreamingControl {
 public:
  enum class StreamingPhase { idle, awaitingConnection, bridgeActive, paused, error };

  static constexpr std::chrono::milliseconds diagnosticsRefreshInterval{500};
  static constexpr const char* bridgeSourceID = "encoder-transport-bridge";
  static constexpr const char* eventCategory = "Streaming";

  static std::shared_ptr<HostStreamingCoordinator> create(
      std::shared_ptr<EncoderPipelineProtocol> encoderPipeline,
      std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
      std::shared_ptr<EventLogStoreProtocol> eventLogStore, asio::any_io_executor mainExecutor,
      std::shared_ptr<TimerSource> timers);
  ~HostStreamingCoordinator();
  HostStreamingCoordinator(const HostStreamingCoordinator&) = delete;
  HostStreamingCoordinator& operator=(const HostStreamingCoordinator&) = delete;

  // Called on the main executor by the session coordinator.
  void startCoordinating() override;
  void stopCoordinating() override;
  void handleDisplayRestart() override;

  StreamingPhase phase() const { return phase_.get(); }
  // The session's stream counters, refreshed every 0.5 s; the restart count is this
  // coordinator's own and survives the refreshes.
  StreamDiagnostics streamDiagnostics() const { return streamDiagnostics_.get(); }
  std::optional<std::string> errorMessage() const { return errorMessage_.get(); }
  Observable<StreamingPhase>::Subscription phaseUpdates() { return phase_.subscribe(); }
  Observable<StreamDiagnostics>::Subscription streamDiagnosticsUpdates() {
    return streamDiagnostics_.subscribe();
  }
  Observable<std::optional<std::string>>::Subscription errorMessageUpdates() {
    return errorMessage_.subscribe();
  }

  // The current bridge, for inspection.
  std::shared_ptr<EncoderToTransportBridge> transportBridge() const { return transportBridge_; }

 private:
  struct ObserverTask;

  HostStreamingCoordinator(std::shared_ptr<EncoderPipelineProtocol> encoderPipeline,
                           std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                           std::shared_ptr<EventLogStoreProtocol> eventLogStore,
                           asio::any_io_executor mainExecutor, std::shared_ptr<TimerSource> timers);

  void handleConnectionState(ConnectionState state);
  void handleEncoderState(EncoderState state);
  void handleVideoChannelState(DataChannelState state);
  void handleConnectionPromoted();
  void refreshBridgeActivationIfReady();
  void activateBridge();
  void detachBridge();
  void refreshDiagnostics();
  void appendHistory(const std::string& message);

  template <class Subscription, class Handler>
  std::shared_ptr<ObserverTask> observe(Subscription subscription, Handler handler);
  template <class Subscription, class Handler>
  static asio::awaitable<void> observerLoop(std::shared_ptr<ObserverTask> task,
                                            Subscription subscription,
                                            std::weak_ptr<HostStreamingCoordinator> owner,
                                            Handler handler);
  std::shared_ptr<ObserverTask> startDiagnosticsTask();

  const std::shared_ptr<EncoderPipelineProtocol> encoderPipeline_;
  const std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager_;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  const asio::any_io_executor mainExecutor_;
  const std::shared_ptr<TimerSource> timers_;
  const Logger logger_{"com.quellbrook.host", "StreamCoordinator"};

  Observable<StreamingPhase> phase_{StreamingPhase::idle};
  Observable<StreamDiagnostics> streamDiagnostics_{StreamDiagnostics{}};
  Observable<std::optional<std::string>> errorMessage_{std::nullopt};

  std::shared_ptr<EncoderToTransportBridge> transportBridge_;
  std::shared_ptr<ObserverTask> connectionObserverTask_;
  std::shared_ptr<ObserverTask> encoderObserverTask_;
  std::shared_ptr<ObserverTask> videoChannelObserverTask_;
  std::shared_ptr<ObserverTask> diagnosticsTask_;
  std::shared_ptr<ObserverTask> promotionObserverTask_;
  bool videoChannelIsOpen_ = false;
  std::int64_t restartCount_ = 0;
};

NORVANE_STRING_ENUM(HostStreamingCoordinator::StreamingPhase, idle, awaitingConnection,
                    bridgeActive, paused, error)

}  // namespace norvane
