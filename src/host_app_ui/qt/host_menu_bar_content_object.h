#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "host_app_ui/models/host_menu_bar_content.h"

namespace norvane {

// The tray panel's QObject: HostMenuBarContent's derived values as properties for the view, and
// its buttons as invokables that hand the work to `Actions`. GUI thread only; the core's state
// arrives through setState().
class HostMenuBarContentObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString headerCaption READ headerCaption NOTIFY headerCaptionChanged)
  Q_PROPERTY(QString menuStatusTitle READ menuStatusTitle NOTIFY menuStatusTitleChanged)
  Q_PROPERTY(QString headerStateLabel READ headerStateLabel NOTIFY headerStateLabelChanged)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY badgeTextChanged)
  // A role of the design system's palette ("success", "warning", …).
  Q_PROPERTY(QString statusColor READ statusColor NOTIFY statusColorChanged)
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
  // Empty when the address line is hidden.
  Q_PROPERTY(QString lanAddress READ lanAddress NOTIFY lanAddressChanged)
  Q_PROPERTY(QString primaryButtonTitle READ primaryButtonTitle NOTIFY primaryButtonTitleChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

 public:
  struct Actions {
    std::function<void(HostAction)> perform;  // through the core's action queue
    std::function<void()> openDashboard;
    std::function<void()> hide;
    std::function<void()> quit;
  };

  HostMenuBarContentObject(std::shared_ptr<HostMenuBarContent> content, Actions actions,
                           QObject* parent = nullptr);

  // The core's state changed: every derived value is published again, the address read anew.
  void setState(const HostMenuBarContent::State& state);
  const HostMenuBarContent::State& state() const { return content_->state(); }

  QString phase() const { return phase_; }
  QString headerCaption() const { return headerCaption_; }
  QString menuStatusTitle() const { return menuStatusTitle_; }
  QString headerStateLabel() const { return headerStateLabel_; }
  QString badgeText() const { return badgeText_; }
  QString statusColor() const { return statusColor_; }
  bool isRunning() const { return isRunning_; }
  QString lanAddress() const { return lanAddress_; }
  QString primaryButtonTitle() const { return primaryButtonTitle_; }
  bool copied() const { return content_->copied(); }

  // Rereads the interface list (the panel calls it each time it opens).
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void copyAddress(const QString& address);
  Q_INVOKABLE void openDashboard();
  // "Start Host", "Stop Host" or "Disconnect", as the first button reads.
  Q_INVOKABLE void primaryAction();
  Q_INVOKABLE void restart();
  Q_INVOKABLE void hide();
  Q_INVOKABLE void quit();

 signals:
  void phaseChanged();
  void headerCaptionChanged();
  void menuStatusTitleChanged();
  void headerStateLabelChanged();
  void badgeTextChanged();
  void statusColorChanged();
  void isRunningChanged();
  void lanAddressChanged();
  void primaryButtonTitleChanged();
  void copiedChanged();

 private:
  std::shared_ptr<HostMenuBarContent> content_;
  Actions actions_;
  QString phase_, headerCaption_, menuStatusTitle_, headerStateLabel_, badgeText_, statusColor_,
      lanAddress_, primaryButtonTitle_;
  bool isRunning_ = false;
};

}  // namespace norvane
