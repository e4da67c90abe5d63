#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "json/uuid.h"
#include "shared_models/identity_models.h"
#include "shared_protocol/file_transfer_messages.h"
#include "transport/webrtc_session_managing.h"

namespace norvane {

// The host's side of a file sent to the client: the state of one outgoing transfer and the waits
// for the client's replies (acceptance, each chunk's acknowledgement, completion). Every
// file-transfer message from the client is matched against the transfer it waits for. Nothing in
// the host starts an outgoing transfer yet, so in the running host every reply finds no current
// transfer and is ignored. Main executor only.
class HostOutgoingFileTransferController {
 public:
  struct TransferStatus {
    enum class Kind { preparing, waitingForClient, sending, completed, failed, canceled };
    Kind kind = Kind::preparing;
    std::string text;  // completed and failed only

    static TransferStatus failed(std::string text) { return {Kind::failed, std::move(text)}; }
    bool operator==(const TransferStatus&) const = default;
  };

  struct TransferState {
    Uuid id;
    std::string fileName;
    std::int64_t transferredBytes = 0;
    std::int64_t totalBytes = 0;
    TransferStatus status;

    bool operator==(const TransferState&) const = default;
  };

  // The client accepted (its message), or the offer failed (why).
  using AcceptOutcome = std::variant<FileTransferAcceptMessage, std::string>;
  // The client confirmed completion (its message), or the transfer failed (why).
  using CompletionOutcome = std::variant<FileTransferCompleteMessage, std::string>;

  static constexpr std::chrono::seconds acceptTimeout{30};
  static constexpr std::chrono::seconds progressTimeout{20};
  static constexpr std::chrono::seconds completionTimeout{30};

  // Both only held, for the sending side.
  HostOutgoingFileTransferController(std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager,
                                     HostIdentity hostIdentity);

  // Matches one message from the client against the current transfer: ignored when there is
  // none, when it names another transfer, or when it is an offer or a chunk.
  asio::awaitable<void> handleRemoteMessage(FileTransferMessage message);

  std::optional<TransferState> activeTransfer() const { return activeTransfer_.get(); }
  Observable<std::optional<TransferState>>::Subscription activeTransferUpdates() {
    return activeTransfer_.subscribe();
  }
  std::optional<std::string> lastMessage() const { return lastMessage_.get(); }

  // What a sending task installs: one-shot waits (each called at most once, then dropped), the
  // cancellation of each wait's time limit, and the chunk whose acknowledgement is awaited.
  struct Waits {
    std::function<void(AcceptOutcome)> accept;
    std::function<void(std::optional<FileTransferProgressMessage>)> progress;
    std::function<void(CompletionOutcome)> completion;
    std::function<void()> cancelAcceptTimeout;
    std::function<void()> cancelProgressTimeout;
    std::function<void()> cancelCompletionTimeout;
    std::optional<std::int64_t> chunkIndexWaitingForAck;
  };
  // Test seam standing in for the missing sending task: makes `transferID` current with the given
  // active transfer and waits.
  void beginWaitingForTesting(Uuid transferID, std::optional<TransferState> active, Waits waits);
  // Which waits and time limits are still installed (a function is set for each one left).
  struct InstalledWaits {
    bool accept = false, progress = false, completion = false;
    bool acceptTimeout = false, progressTimeout = false, completionTimeout = false;
    std::optional<std::int64_t> chunkIndexWaitingForAck;

    bool operator==(const InstalledWaits&) const = default;
  };
  InstalledWaits installedWaits() const;

 private:
  void setActiveTransferFailed(const std::string& why);

  std::shared_ptr<WebRTCSessionManaging> webRTCSessionManager_;
  HostIdentity hostIdentity_;
  Observable<std::optional<TransferState>> activeTransfer_;
  Observable<std::optional<std::string>> lastMessage_;  // nothing sets it yet
  std::optional<Uuid> currentTransferID_;               // the transfer replies must name
  Waits waits_;
};

}  // namespace norvane
