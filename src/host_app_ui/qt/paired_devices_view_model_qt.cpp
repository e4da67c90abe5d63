/*
 * Mirrors the core's paired-devices model into QML properties and sends user actions back. Five
 * bridges each deliver one observable to the GUI thread, where the raw peers and active id are
 * kept and turned into the lists of maps QML reads. Actions go the other way through postToCore
 * and return at once, with no result; changes come back through the values the model publishes.
 */
#include "host_app_ui/qt/paired_devices_view_model_qt.h"

#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "host_app_ui/qt/qt_values.h"

namespace norvane {

namespace {

// With no active client each peer gets isActive false; the order of peers is kept.
QVariantList peerList(const std::vector<TrustedPeer>& peers, const std::optional<Uuid>& active) {
  QVariantList out;
  for (const auto& peer : peers) {
    out.push_back(QVariantMap{
        {"id", qt_values::uuid(peer.id)},
        {"displayName", qt_values::text(peer.displayName)},
        {"fingerprint", qt_values::text(peer.fingerprint)},
        {"trustedAt", qt_values::dateTime(peer.trustedAt)},
        {"lastSeenAt", qt_values::dateTime(peer.lastSeenAt)},
        {"isRevoked", peer.isRevoked},
        {"isActive", active && *active == peer.id},
    });
  }
  return out;
}

}  // namespace

PairedDevicesViewModelQt::PairedDevicesViewModelQt(
    std::shared_ptr<HostPairedDevicesViewModel> model, asio::any_io_executor core, QObject* parent)
    : QObject(parent), model_(std::move(model)), core_(std::move(core)) {
  // Subscribing runs on the core, so that lambda holds the shared model and not this. The value
  // callback may use this because it runs on the GUI thread and stops with the bridge.
  trustedBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->trustedPeers().subscribe(); },
      [this](std::vector<TrustedPeer> peers) {
        trusted_ = std::move(peers);
        rebuildLists();
      });
  revokedBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->revokedPeers().subscribe(); },
      [this](std::vector<TrustedPeer> peers) {
        revoked_ = std::move(peers);
        rebuildLists();
      });
  loadingBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->isLoading().subscribe(); },
      [this](bool loading) {
        qt_values::assign(this, isLoading_, loading, &PairedDevicesViewModelQt::isLoadingChanged);
      });
  errorBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->errorMessage().subscribe(); },
      [this](const std::optional<std::string>& message) {
        qt_values::assign(this, errorMessage_, qt_values::optionalText(message),
                          &PairedDevicesViewModelQt::errorMessageChanged);
      });
  activeBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->activeClientID().subscribe(); },
      [this](std::optional<Uuid> id) {
        // Stored before the rebuild, since the maps take isActive from it.
        activeClientID_ = id;
        rebuildLists();
        qt_values::assign(this, activeClientText_, id ? qt_values::uuid(*id) : QString(),
                          &PairedDevicesViewModelQt::activeClientIDChanged);
      });
}

void PairedDevicesViewModelQt::rebuildLists() {
  // Both lists are rebuilt from the last values received, whichever bridge fired; a list whose
  // bridge has not delivered yet is empty.
  qt_values::assign(this, trustedList_, peerList(trusted_, activeClientID_),
                    &PairedDevicesViewModelQt::trustedPeersChanged);
  qt_values::assign(this, revokedList_, peerList(revoked_, activeClientID_),
                    &PairedDevicesViewModelQt::revokedPeersChanged);
}

void PairedDevicesViewModelQt::refresh() {
  postToCore(core_, [model = model_] { return model->refresh(); });
}

void PairedDevicesViewModelQt::revoke(const QString& peerID) {
  postOperation(peerID, &HostPairedDevicesViewModel::revoke);
}
void PairedDevicesViewModelQt::reTrust(const QString& peerID) {
  postOperation(peerID, &HostPairedDevicesViewModel::reTrust);
}
void PairedDevicesViewModelQt::remove(const QString& peerID) {
  postOperation(peerID, &HostPairedDevicesViewModel::remove);
}

void PairedDevicesViewModelQt::clearAllPaired() {
  postToCore(core_, [model = model_] { return model->clearAllPaired(); });
}

bool PairedDevicesViewModelQt::isActive(const QString& peerID) const {
  // Only the argument is upper-cased, so the match relies on qt_values::uuid giving upper-case
  // text. It uses the last delivered id and does not ask the core.
  return activeClientID_ && qt_values::uuid(*activeClientID_) == peerID.toUpper();
}

void PairedDevicesViewModelQt::postOperation(const QString& peerID, Operation operation) {
  const auto id = Uuid::fromString(peerID.toStdString());
  // Text that does not parse as a Uuid is dropped before anything is posted.
  if (!id) return;
  // The record is looked up on the core, where the lists are current.
  postToCore(core_, [model = model_, id = *id, operation]() -> asio::awaitable<void> {
    // Trusted peers are searched first and the first match ends the search; with no match nothing
    // is called.
    for (const auto* list : {&model->trustedPeers(), &model->revokedPeers()}) {
      // A copy held in the coroutine, so found stays valid even if the model replaces its list
      // meanwhile.
      const auto peers = list->get();
      auto found = std::find_if(peers.begin(), peers.end(),
                                [&](const TrustedPeer& p) { return p.id == id; });
      if (found != peers.end()) {
        co_await ((*model).*operation)(*found);
        co_return;
      }
    }
  });
}

}  // namespace norvane
