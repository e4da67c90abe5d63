/*
 * Routes each reply from the client to the one-shot wait it answers, for the single transfer named
 * by currentTransferID_. A message passes two checks, that a transfer is current and that it
 * carries the same id, and then cancels the time limit of the matching wait before calling that
 * wait with the outcome. Rejections and errors also mark the published transfer state as failed.
 * The waits come in as one set, and each is dropped from waits_ as it is called.
 */
#include "host_app/services/host_outgoing_file_transfer_controller.h"

#include <utility>

namespace norvane {

namespace {

// Calls the one-shot function, if set, after clearing its field, so it runs at most once.
template <class... Args>
void takeAndCall(std::function<void(Args...)>& field, Args... args) {
  // An unset field is skipped, so callers take any wait or time limit without first checking that
  // it is installed.
  if (auto call = std::exchange(field, nullptr)) call(std::move(args)...);
}

}  // namespace

HostOutgoingFileTransferController::HostOutgoingFileTransferController(
    std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager, HostIdentity hostIdentity)
    : webRTCSessionManager_(std::move(webRTCSessionManager)),
      hostIdentity_(std::move(hostIdentity)) {}

asio::awaitable<void> HostOutgoingFileTransferController::handleRemoteMessage(
    FileTransferMessage message) {
  if (!currentTransferID_) co_return;
  // Generic over the alternatives, so each message type in the payload needs a transferID member
  // for this to compile.
  const Uuid transferID = std::visit([](const auto& m) { return m.transferID; }, message.payload);
  if (transferID != *currentTransferID_) co_return;

  if (const auto* accept = message.get<FileTransferAcceptMessage>()) {
    takeAndCall(waits_.cancelAcceptTimeout);
    takeAndCall(waits_.accept, AcceptOutcome(*accept));
  } else if (const auto* reject = message.get<FileTransferRejectMessage>()) {
    takeAndCall(waits_.cancelAcceptTimeout);
    takeAndCall(waits_.accept, AcceptOutcome(reject->reason));
    // Comes after the waiter was called, so code run by that call still sees the earlier status.
    setActiveTransferFailed(reject->reason);
  } else if (const auto* progress = message.get<FileTransferProgressMessage>()) {
    // An empty chunkIndexWaitingForAck equals no index, so an acknowledgement nobody awaits stops
    // here. With chunk 4 awaited, one for chunk 3 also returns, leaving the wait and its time
    // limit in place.
    if (waits_.chunkIndexWaitingForAck != progress->chunkIndex) co_return;
    takeAndCall(waits_.cancelProgressTimeout);
    takeAndCall(waits_.progress, std::optional(*progress));
    waits_.chunkIndexWaitingForAck.reset();
  } else if (const auto* complete = message.get<FileTransferCompleteMessage>()) {
    takeAndCall(waits_.cancelCompletionTimeout);
    takeAndCall(waits_.completion, CompletionOutcome(*complete));
  } else if (const auto* cancel = message.get<FileTransferCancelMessage>()) {
    // The accept and progress waits are left to their own time limits.
    takeAndCall(waits_.cancelCompletionTimeout);
    takeAndCall(waits_.completion, CompletionOutcome(cancel->reason));
  } else if (const auto* error = message.get<FileTransferErrorMessage>()) {
    takeAndCall(waits_.cancelAcceptTimeout);
    takeAndCall(waits_.cancelProgressTimeout);
    takeAndCall(waits_.cancelCompletionTimeout);
    // Only the earliest wait of the transfer learns of the error.
    if (waits_.accept) {
      takeAndCall(waits_.accept, AcceptOutcome(error->message));
    } else if (waits_.completion) {
      takeAndCall(waits_.completion, CompletionOutcome(error->message));
    } else {
      // The progress wait has no room for a text: an empty optional is its sign of failure.
      takeAndCall(waits_.progress, std::optional<FileTransferProgressMessage>());
    }
    setActiveTransferFailed(error->message);
  }
}

// Edits a copy and stores it back with set, so the change goes through the Observable. Id, file
// name and byte counts stay as they were; without an active transfer nothing happens.
void HostOutgoingFileTransferController::setActiveTransferFailed(const std::string& why) {
  auto active = activeTransfer_.get();
  if (!active) return;
  active->status = TransferStatus::failed(why);
  activeTransfer_.set(std::move(active));
}

void HostOutgoingFileTransferController::beginWaitingForTesting(Uuid transferID,
                                                                std::optional<TransferState> active,
                                                                Waits waits) {
  currentTransferID_ = transferID;
  activeTransfer_.set(std::move(active));
  // Waits still installed from before are dropped without being called.
  waits_ = std::move(waits);
}

HostOutgoingFileTransferController::InstalledWaits
HostOutgoingFileTransferController::installedWaits() const {
  return InstalledWaits{static_cast<bool>(waits_.accept),
                        static_cast<bool>(waits_.progress),
                        static_cast<bool>(waits_.completion),
                        static_cast<bool>(waits_.cancelAcceptTimeout),
                        static_cast<bool>(waits_.cancelProgressTimeout),
                        static_cast<bool>(waits_.cancelCompletionTimeout),
                        waits_.chunkIndexWaitingForAck};
}

}  // namespace norvane
