#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "json/uuid.h"

namespace norvane {

class ClipboardServicing;
class HostFileTransferManager;
class HostInputCommandRouter;
class HostOutgoingFileTransferController;
class WebRTCSessionManaging;

// File transfers and the clipboard joined to the control channel. Neither holds the router's
// loop: a transfer message is queued on the manager, a clipboard read runs on the background
// executor, one at a time.
class ClipboardAndTransferFeature
    : public std::enable_shared_from_this<ClipboardAndTransferFeature> {
 public:
  struct Deps {
    std::shared_ptr<HostInputCommandRouter> router;
    std::shared_ptr<HostFileTransferManager> transfers;
    std::shared_ptr<HostOutgoingFileTransferController> outgoing;
    std::shared_ptr<WebRTCSessionManaging> sessions;
    std::shared_ptr<ClipboardServicing> clipboard;
    asio::any_io_executor main;
    asio::any_io_executor background;  // reads of the clipboard, which may block
    // The session a clipboard reply belongs to; read on `main`.
    std::function<std::optional<Uuid>()> activeSessionID;
  };

  // Installs the file-transfer and the two clipboard routes. The clipboard request's route holds
  // the feature weakly: the caller keeps the returned feature.
  static std::shared_ptr<ClipboardAndTransferFeature> install(Deps deps);

 private:
  explicit ClipboardAndTransferFeature(Deps deps);
  // A clipboard request: read off the router and main; a request while one is being read is
  // dropped. A non-empty text is sent to the active session from `main`.
  void readClipboard();
  void sendClipboardReply(std::string text);

  Deps deps_;
  std::atomic<bool> clipboardReadInFlight_{false};
};

}  // namespace norvane
