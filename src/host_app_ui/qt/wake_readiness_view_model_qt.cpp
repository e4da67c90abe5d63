/*
 * Mirrors the wake-readiness model into QObject properties. Three subscriptions bring its values
 * from the core executor into cached fields, and the getters derive texts and roles from those
 * fields without touching the model. Calls from QML go the other way, posted to the core, and
 * their effects show only when a subscription delivers a new value.
 */
#include "host_app_ui/qt/wake_readiness_view_model_qt.h"

#include <utility>

#include "host_app_ui/models/host_wake_readiness_card_texts.h"
#include "host_app_ui/qt/qt_values.h"

namespace norvane {

using Texts = HostWakeReadinessCardTexts;

// The bridges are declared last in the class, so they are destroyed first, before the fields their
// callbacks write.
WakeReadinessViewModelQt::WakeReadinessViewModelQt(
    std::shared_ptr<HostWakeReadinessViewModel> model, asio::any_io_executor core, bool sandboxed,
    QObject* parent)
    : QObject(parent), model_(std::move(model)), core_(std::move(core)), sandboxed_(sandboxed) {
  // The subscribing lambda holds its own copy of the model pointer and not `this`, so it needs
  // nothing from this GUI-thread object; only the delivering lambda touches the fields.
  readinessBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->readiness().subscribe(); },
      [this](HostWakeReadiness readiness) {
        // One signal covers the whole struct: the seven properties derived from it all notify
        // through readinessChanged.
        qt_values::assign(this, readiness_, readiness, &WakeReadinessViewModelQt::readinessChanged);
      });
  busyBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->isBusy().subscribe(); },
      [this](bool busy) {
        qt_values::assign(this, isBusy_, busy, &WakeReadinessViewModelQt::isBusyChanged);
      });
  messageBridge_ = ObservableBridge::follow(
      core_, this, [model = model_] { return model->lastActionMessage().subscribe(); },
      [this](const std::optional<std::string>& message) {
        qt_values::assign(this, lastActionMessage_, qt_values::optionalText(message),
                          &WakeReadinessViewModelQt::lastActionMessageChanged);
      });
}

QString WakeReadinessViewModelQt::wakeOnNetwork() const {
  return qt_values::text(rawValue(readiness_.wakeOnNetwork));
}
QString WakeReadinessViewModelQt::tcpKeepAlive() const {
  return qt_values::text(rawValue(readiness_.tcpKeepAlive));
}
QString WakeReadinessViewModelQt::wakeOnNetworkText() const {
  return Texts::stateText(readiness_.wakeOnNetwork);
}
QString WakeReadinessViewModelQt::tcpKeepAliveText() const {
  return Texts::stateText(readiness_.tcpKeepAlive);
}
QString WakeReadinessViewModelQt::guidanceText() const {
  return qt_values::text(Texts::guidance(readiness_.wakeOnNetwork, sandboxed_));
}
QString WakeReadinessViewModelQt::accentRole() const {
  return Texts::accentRole(readiness_.wakeOnNetwork);
}
// Follows the wake state, not the message text, so it is notified with readinessChanged and not
// with lastActionMessageChanged.
QString WakeReadinessViewModelQt::messageRole() const {
  return Texts::messageRole(readiness_.wakeOnNetwork);
}

QString WakeReadinessViewModelQt::title() const {
  return qt_values::text(Texts::kTitle);
}
QString WakeReadinessViewModelQt::subtitle() const {
  return qt_values::text(Texts::kSubtitle);
}
QString WakeReadinessViewModelQt::wakeRowLabel() const {
  return qt_values::text(Texts::kWakeRowLabel);
}
QString WakeReadinessViewModelQt::keepAliveRowLabel() const {
  return qt_values::text(Texts::kKeepAliveRowLabel);
}
QString WakeReadinessViewModelQt::enableTitle() const {
  return qt_values::text(Texts::kEnableTitle);
}
QString WakeReadinessViewModelQt::recheckTitle() const {
  return qt_values::text(Texts::kRecheckTitle);
}

// The posted lambda shares ownership of the model, which therefore stays alive if this object goes
// away before the core runs it.
void WakeReadinessViewModelQt::refresh() {
  postToCore(core_, [model = model_] { return model->refresh(); });
}

void WakeReadinessViewModelQt::enable() {
  postToCore(core_, [model = model_] { return model->enable(); });
}

}  // namespace norvane
