#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/cancellation_signal.hpp>

#include "async/observable.h"
#include "capture_engine/capture_engine_protocol.h"
#include "capture_engine/display_layout_provider.h"
#include "diagnostics/event_log_store.h"
#include "shared_models/display_models.h"
#include "shared_models/session_models.h"

namespace norvane {

// What a capture screen would show: the engine's state and figures, the chosen display and
// preset, and the display layout. Nothing in the host builds one or reads its values yet; it holds
// its services so that a later screen can. Fields are published for views like every model's.
class CaptureStreamingViewModel {
 public:
  CaptureStreamingViewModel(std::shared_ptr<CaptureEngineProtocol> captureEngine,
                            std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider,
                            std::shared_ptr<EventLogStoreProtocol> eventLogStore);
  CaptureStreamingViewModel(const CaptureStreamingViewModel&) = delete;
  CaptureStreamingViewModel& operator=(const CaptureStreamingViewModel&) = delete;

  Observable<CaptureState>& captureState() { return captureState_; }
  Observable<CaptureDiagnostics>& diagnostics() { return diagnostics_; }
  Observable<std::optional<std::string>>& selectedDisplayID() { return selectedDisplayID_; }
  Observable<StreamQualityPreset>& selectedPreset() { return selectedPreset_; }
  Observable<std::optional<DisplayLayout>>& displayLayout() { return displayLayout_; }
  Observable<std::optional<std::string>>& errorMessage() { return errorMessage_; }

 private:
  Observable<CaptureState> captureState_{CaptureState::stopped};
  Observable<CaptureDiagnostics> diagnostics_;
  Observable<std::optional<std::string>> selectedDisplayID_;
  Observable<StreamQualityPreset> selectedPreset_{StreamQualityPreset::balanced};
  Observable<std::optional<DisplayLayout>> displayLayout_;
  Observable<std::optional<std::string>> errorMessage_;

  const std::shared_ptr<CaptureEngineProtocol> captureEngine_;
  const std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider_;
  const std::shared_ptr<EventLogStoreProtocol> eventLogStore_;
  // Stop signals of the task that follows the engine's state and of the one that refreshes the
  // figures; none runs while nothing starts them.
  std::unique_ptr<asio::cancellation_signal> stateObserverTask_;
  std::unique_ptr<asio::cancellation_signal> diagnosticsTimer_;
};

}  // namespace norvane
