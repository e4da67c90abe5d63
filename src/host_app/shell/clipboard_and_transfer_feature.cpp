#include "host_app/shell/clipboard_and_transfer_feature.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "host_app/linux/clipboard_service.h"
#include "host_app/router/host_input_command_router.h"
#include "host_app/services/host_file_transfer_manager.h"
#include "host_app/services/host_outgoing_file_transfer_controller.h"

namespace norvane {

ClipboardAndTransferFeature::ClipboardAndTransferFeature(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<ClipboardAndTransferFeature> ClipboardAndTransferFeature::install(Deps deps) {
  std::shared_ptr<ClipboardAndTransferFeature> feature(
      new ClipboardAndTransferFeature(std::move(deps)));
  const Deps& d = feature->deps_;
  // The router does not wait for a transfer: an offer waiting for the user's approval, or a write
  // to a slow disk, would hold every later envelope (input, pings, clipboard, other transfers'
  // chunks). The manager takes the messages in arrival order on its own thread and sends the
  // replies from there. The outgoing tracker sees each message but the chunks after it, on main.
  std::weak_ptr<HostFileTransferManager> manager = d.transfers;
  HostFileTransferManager::SendResponse reply =
      [sessions = d.sessions](const DataChannelEnvelope& envelope) {
        try {
          sessions->sendDataMessage(envelope);
        } catch (const std::exception&) {
          // A reply that cannot be sent is dropped: the client's own time-outs take over.
        }
      };
  d.router->handle(control_routes::fileTransfer,
                   [manager, reply, outgoing = d.outgoing,
                    main = d.main](const FileTransferMessage& message) -> asio::awaitable<void> {
                     auto transfers = manager.lock();
                     if (!transfers) co_return;
                     transfers->enqueue(message, reply);
                     // A chunk never answers a transfer of this host's (the tracker ignores
                     // it): no copy of its data and no hop to main per chunk.
                     if (message.kind() != FileTransferMessageKind::chunk)
                       asio::co_spawn(main, outgoing->handleRemoteMessage(message), asio::detached);
                     co_return;
                   });

  d.router->handle(
      control_routes::clipboardSync,
      [clipboard = d.clipboard](const ClipboardSyncMessage& message) -> asio::awaitable<void> {
        clipboard->writeText(message.text());
        co_return;
      });
  std::weak_ptr<ClipboardAndTransferFeature> weak = feature;
  d.router->handle(control_routes::clipboardRequest,
                   [weak](const ClipboardRequestMessage&) -> asio::awaitable<void> {
                     if (auto self = weak.lock()) self->readClipboard();
                     co_return;
                   });
  return feature;
}

void ClipboardAndTransferFeature::readClipboard() {
  if (clipboardReadInFlight_.exchange(true)) return;
  std::weak_ptr<ClipboardAndTransferFeature> weak = weak_from_this();
  asio::post(deps_.background, [weak, clipboard = deps_.clipboard] {
    auto text = clipboard->readText();
    auto reader = weak.lock();
    if (!reader) return;
    reader->clipboardReadInFlight_ = false;
    if (!text || text->empty()) return;
    asio::post(reader->deps_.main, [weak, text = std::move(*text)]() mutable {
      if (auto sender = weak.lock()) sender->sendClipboardReply(std::move(text));
    });
  });
}

void ClipboardAndTransferFeature::sendClipboardReply(std::string text) {
  const auto sessionID = deps_.activeSessionID();
  if (!sessionID) return;
  try {
    deps_.sessions->sendDataMessage(
        DataChannelEnvelope::clipboardSync(ClipboardSyncMessage(*sessionID, text, "host")));
  } catch (const std::exception&) {
    // Dropped like every reply the client can ask for again.
  }
}

}  // namespace norvane
