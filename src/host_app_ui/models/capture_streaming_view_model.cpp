/*
 * Takes over the three shared services it is given and does nothing else: construction starts no
 * task, and the published fields keep their in-class initial values.
 */
#include "host_app_ui/models/capture_streaming_view_model.h"

#include <utility>

namespace norvane {

CaptureStreamingViewModel::CaptureStreamingViewModel(
    std::shared_ptr<CaptureEngineProtocol> captureEngine,
    std::shared_ptr<DisplayLayoutProviding> displayLayoutProvider,
    std::shared_ptr<EventLogStoreProtocol> eventLogStore)
    : captureEngine_(std::move(captureEngine)),
      displayLayoutProvider_(std::move(displayLayoutProvider)),
      eventLogStore_(std::move(eventLogStore)) {}

}  // namespace norvane
