#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "host_app_ui/models/host_paired_devices_view_model.h"
#include "host_app_ui/qt/observable_bridge.h"

namespace norvane {

// The paired-devices model as QML sees it. A peer is a map with id, displayName, fingerprint,
// trustedAt, lastSeenAt (undefined when never seen), isRevoked and isActive. Operations name a
// peer by id and act on the record as the model lists it (a peer no longer listed is left
// alone). Lives on the GUI thread; the model stays on the core.
class PairedDevicesViewModelQt : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList trustedPeers READ trustedPeers NOTIFY trustedPeersChanged)
  Q_PROPERTY(QVariantList revokedPeers READ revokedPeers NOTIFY revokedPeersChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(QString activeClientID READ activeClientID NOTIFY activeClientIDChanged)

 public:
  PairedDevicesViewModelQt(std::shared_ptr<HostPairedDevicesViewModel> model,
                           asio::any_io_executor core, QObject* parent = nullptr);

  QVariantList trustedPeers() const { return trustedList_; }
  QVariantList revokedPeers() const { return revokedList_; }
  bool isLoading() const { return isLoading_; }
  QString errorMessage() const { return errorMessage_; }
  QString activeClientID() const { return activeClientText_; }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void revoke(const QString& peerID);
  Q_INVOKABLE void reTrust(const QString& peerID);
  Q_INVOKABLE void remove(const QString& peerID);
  Q_INVOKABLE void clearAllPaired();
  Q_INVOKABLE bool isActive(const QString& peerID) const;

 signals:
  void trustedPeersChanged();
  void revokedPeersChanged();
  void isLoadingChanged();
  void errorMessageChanged();
  void activeClientIDChanged();

 private:
  using Operation = asio::awaitable<void> (HostPairedDevicesViewModel::*)(TrustedPeer);
  void postOperation(const QString& peerID, Operation operation);
  // The lists' maps carry isActive, so they are rebuilt when the active client changes.
  void rebuildLists();

  const std::shared_ptr<HostPairedDevicesViewModel> model_;
  const asio::any_io_executor core_;
  std::vector<TrustedPeer> trusted_, revoked_;
  std::optional<Uuid> activeClientID_;
  QVariantList trustedList_, revokedList_;
  bool isLoading_ = false;
  QString errorMessage_;
  QString activeClientText_;
  ObservableBridge trustedBridge_, revokedBridge_, loadingBridge_, errorBridge_, activeBridge_;
};

}  // namespace norvane
