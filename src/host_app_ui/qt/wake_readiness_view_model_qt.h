#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "host_app/shell/host_wake_readiness_view_model.h"
#include "host_app_ui/qt/observable_bridge.h"

namespace norvane {

// The wake-readiness model as its card sees it: the two states as raw values and as row texts,
// the guidance, the palette roles of the accent and of the outcome message, the busy flag and the
// message. Lives on the GUI thread; the model stays on the core.
class WakeReadinessViewModelQt : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString wakeOnNetwork READ wakeOnNetwork NOTIFY readinessChanged)
  Q_PROPERTY(QString tcpKeepAlive READ tcpKeepAlive NOTIFY readinessChanged)
  Q_PROPERTY(QString wakeOnNetworkText READ wakeOnNetworkText NOTIFY readinessChanged)
  Q_PROPERTY(QString tcpKeepAliveText READ tcpKeepAliveText NOTIFY readinessChanged)
  Q_PROPERTY(QString guidanceText READ guidanceText NOTIFY readinessChanged)
  Q_PROPERTY(QString accentRole READ accentRole NOTIFY readinessChanged)
  Q_PROPERTY(QString messageRole READ messageRole NOTIFY readinessChanged)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
  Q_PROPERTY(QString lastActionMessage READ lastActionMessage NOTIFY lastActionMessageChanged)
  Q_PROPERTY(bool sandboxed READ sandboxed CONSTANT)
  // The card's fixed texts, kept with the derived ones in C++.
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
  Q_PROPERTY(QString wakeRowLabel READ wakeRowLabel CONSTANT)
  Q_PROPERTY(QString keepAliveRowLabel READ keepAliveRowLabel CONSTANT)
  Q_PROPERTY(QString enableTitle READ enableTitle CONSTANT)
  Q_PROPERTY(QString recheckTitle READ recheckTitle CONSTANT)

 public:
  // `sandboxed` as the model was built: the card then hides enabling and rechecking.
  WakeReadinessViewModelQt(std::shared_ptr<HostWakeReadinessViewModel> model,
                           asio::any_io_executor core, bool sandboxed, QObject* parent = nullptr);

  QString wakeOnNetwork() const;
  QString tcpKeepAlive() const;
  QString wakeOnNetworkText() const;
  QString tcpKeepAliveText() const;
  QString guidanceText() const;
  QString accentRole() const;
  QString messageRole() const;
  bool isBusy() const { return isBusy_; }
  QString lastActionMessage() const { return lastActionMessage_; }
  bool sandboxed() const { return sandboxed_; }
  QString title() const;
  QString subtitle() const;
  QString wakeRowLabel() const;
  QString keepAliveRowLabel() const;
  QString enableTitle() const;
  QString recheckTitle() const;

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void enable();

 signals:
  void readinessChanged();
  void isBusyChanged();
  void lastActionMessageChanged();

 private:
  const std::shared_ptr<HostWakeReadinessViewModel> model_;
  const asio::any_io_executor core_;
  const bool sandboxed_;
  HostWakeReadiness readiness_;
  bool isBusy_ = false;
  QString lastActionMessage_;
  ObservableBridge readinessBridge_, busyBridge_, messageBridge_;
};

}  // namespace norvane
