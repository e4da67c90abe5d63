// Extra displays streamed beside the primary one, as the client asks for them.

#include <algorithm>

#include "host_app/session/host_session_coordinator.h"

namespace norvane {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string describe(const std::optional<Uuid>& id) {
  return id ? id->toString() : "none";
}

// Extra displays never stream above balanced.
StreamQualityPreset secondaryPreset(StreamQualityPreset effective) {
  return static_cast<int>(effective) <= static_cast<int>(StreamQualityPreset::balanced)
             ? effective
             : StreamQualityPreset::balanced;
}

}  // namespace

std::map<std::string, std::uint8_t> HostSessionCoordinator::secondaryDisplays() const {
  std::map<std::string, std::uint8_t> out;
  for (const auto& [id, streamer] : pipeline_->secondaryStreamers())
    out.emplace(id, streamer->wireDisplayID());
  return out;
}

asio::awaitable<void> HostSessionCoordinator::handleSetActiveDisplays(
    SetActiveDisplaysMessage message) {
  // One request at a time, in the order they came: a request started in another's gap would
  // stop or restart streams the other is still reconciling.
  pendingDisplayRequests_.push_back(std::move(message));
  if (isHandlingDisplayRequest_) co_return;
  isHandlingDisplayRequest_ = true;
  auto self = shared_from_this();
  // Whatever ends the loop (a cancelled router task included), the next request must run.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{isHandlingDisplayRequest_};
  while (!pendingDisplayRequests_.empty()) {
    SetActiveDisplaysMessage next = std::move(pendingDisplayRequests_.front());
    pendingDisplayRequests_.pop_front();
    co_await applySetActiveDisplays(std::move(next));
  }
}

asio::awaitable<void> HostSessionCoordinator::applySetActiveDisplays(
    SetActiveDisplaysMessage message) {
  const auto& ids = message.displayIDs;
  appendEvent(EventSeverity::info, "Display",
              "Multi-display request received: [" + joined(ids) + "]");

  const auto active = activeSessionID_.get();
  if (message.sessionID != active) {
    appendEvent(EventSeverity::warning, "Display",
                "Multi-display: session-ID mismatch (request " + describe(message.sessionID) +
                    " vs active " + describe(active) + ") — proceeding on the live channel");
  }

  const auto negotiated = pipeline_->negotiatedCapabilities();
  if (!negotiated || !negotiated->supportsMultiDisplay) {
    appendEvent(EventSeverity::warning, "Display",
                "Multi-display request ignored: the peer didn't negotiate multi-display support");
    co_return;
  }

  // The first entry stands for the primary display, by position. A display named twice keeps its
  // first place: a second streamer for it would capture and encode the same pixels again.
  std::vector<std::string> requested;
  for (std::size_t i = 1; i < ids.size() && requested.size() < maxSecondaryDisplays; ++i) {
    if (std::find(requested.begin(), requested.end(), ids[i]) == requested.end())
      requested.push_back(ids[i]);
  }

  // A reset or stop of the session (stopMedia) while this request waits makes everything it
  // holds or starts belong to nobody: it stops that and leaves the (emptied) map alone.
  const std::uint64_t generation = pipeline_->mediaGeneration();
  auto stale = [this, generation] { return pipeline_->mediaGeneration() != generation; };

  // The old map; the pipeline's copy shrinks with it, so that a stopMedia() in one of the gaps
  // below stops exactly what still runs.
  StreamPipeline::SecondaryStreamers running = pipeline_->secondaryStreamers();
  for (auto it = running.begin(); it != running.end();) {
    if (std::find(requested.begin(), requested.end(), it->first) == requested.end()) {
      auto streamer = it->second;
      it = running.erase(it);
      pipeline_->replaceSecondaryStreamers(running);
      co_await pipeline_->stopSecondary(streamer);
    } else {
      ++it;
    }
  }
  if (stale()) co_return;

  if (requested.empty()) {
    appendEvent(EventSeverity::info, "Display",
                "Multi-display: client requested no secondary displays — only the primary streams "
                "(it sent " +
                    std::to_string(ids.size()) +
                    " display ID(s); after de-duping the primary, none remained)");
    co_return;
  }

  std::optional<DisplayLayout> layout;
  try {
    layout = co_await pipeline_->currentDisplayLayout();
  } catch (const std::exception&) {
  }
  if (stale()) co_return;
  if (!layout) {
    appendEvent(EventSeverity::warning, "Display",
                "Multi-display request ignored: couldn't read the host display layout");
    co_return;
  }
  std::vector<std::string> layoutIDs;
  for (const auto& d : layout->displays) layoutIDs.push_back(d.id);
  appendEvent(EventSeverity::info, "Display",
              "Host sees " + std::to_string(layout->displays.size()) + " display(s): [" +
                  joined(layoutIDs) + "]; starting secondaries [" + joined(requested) + "]");

  const StreamQualityPreset preset =
      secondaryPreset(services_.performanceStateController->profile().effectivePreset);
  const EncodedFrameCodec codec = pipeline_->negotiatedCodec();
  const StreamDynamicRange range = pipeline_->captureDynamicRange();

  StreamPipeline::SecondaryStreamers started;
  // When the session went away under this request, stopMedia() stopped the streamers of the old
  // map; the new ones are this request's to stop.
  auto abandon = [this, &started]() -> asio::awaitable<void> {
    for (auto& [id, streamer] : started) co_await pipeline_->stopSecondary(streamer);
  };
  for (std::size_t position = 0; position < requested.size(); ++position) {
    const std::string& displayID = requested[position];
    const auto wireID = static_cast<std::uint8_t>(position + 1);
    if (auto kept = running.find(displayID); kept != running.end()) {
      auto streamer = kept->second;
      running.erase(kept);
      if (streamer->wireDisplayID() == wireID) {
        streamer->forceKeyframe();
        started.emplace(displayID, std::move(streamer));
        continue;
      }
      co_await pipeline_->stopSecondary(streamer);
      if (stale()) {
        co_await abandon();
        co_return;
      }
    }

    const auto display = layout->displayWithID(displayID);
    if (!display) {
      appendEvent(EventSeverity::warning, "Display",
                  "Multi-display: requested display " + displayID +
                      " isn't in the host's layout — skipping (the client's display list is "
                      "likely stale; reconnect to refresh it)");
      continue;
    }

    std::string failure;
    auto streamer = pipeline_->makeSecondaryStreamer(wireID, displayID);
    if (!streamer) {
      failure = "No capture engine is available for an extra display";
    } else {
      try {
        co_await pipeline_->startSecondary(streamer, *display, preset, codec, range);
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "unknown error";
      }
    }
    if (!failure.empty()) {
      // A start that failed half way may have left its encoder or capture running.
      if (streamer) co_await pipeline_->stopSecondary(streamer);
      logger_.error("Secondary display failed to start: %s", failure.c_str());
      appendEvent(EventSeverity::warning, "Display",
                  "Secondary display “" + display->name + "” failed to start: " + failure);
    } else {
      started.emplace(displayID, streamer);
      appendEvent(EventSeverity::info, "Display",
                  "Secondary display “" + display->name + "” streaming (wire " +
                      std::to_string(wireID) + ", " +
                      (range == StreamDynamicRange::hdr10 ? "HDR10" : "SDR") + ")");
    }
    if (stale()) {
      co_await abandon();
      co_return;
    }
  }

  // Every streamer of the old map was either stopped above or taken into the new one.
  pipeline_->replaceSecondaryStreamers(std::move(started));
}

}  // namespace norvane
