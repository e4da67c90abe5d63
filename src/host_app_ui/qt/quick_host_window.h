#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <functional>

#include "host_app_ui/models/host_window_close_behavior_controller.h"

namespace norvane {

// The main window as the window controller sees it: a QQuickWindow whose close button only asks
// `onClose` (the controller hides it) and whose activation and exposure reach the visibility
// observer. Qt has no toolbar or window-button flags of its own: they are properties the view
// draws from. GUI thread only; the QQuickWindow outlives this object.
class QuickHostWindow : public QObject, public HostWindow {
  Q_OBJECT
  Q_PROPERTY(bool toolbarVisible READ toolbarVisible NOTIFY toolbarVisibleChanged)
  Q_PROPERTY(bool windowButtonsHidden READ windowButtonsHidden NOTIFY windowButtonsHiddenChanged)
  Q_PROPERTY(bool hasShadow READ hasShadow NOTIFY hasShadowChanged)
  Q_PROPERTY(bool darkAppearance READ darkAppearance NOTIFY darkAppearanceChanged)
  Q_PROPERTY(bool resizable READ resizable NOTIFY resizableChanged)

 public:
  QuickHostWindow(QQuickWindow* window, std::function<void(QuickHostWindow&)> onClose);
  ~QuickHostWindow() override;

  QWindow* window() const { return window_; }
  // Stops listening to the window (before the window goes, so that none of its last events
  // reaches a half-destroyed window through here).
  void detach();

  // Until releaseShowing(), a request to show the window is kept instead of carried out (the
  // launch places the window and puts its splash up first); orderOut() drops a kept request.
  void holdShowing();
  void releaseShowing();

  void orderOut() override;
  void makeKeyAndOrderFront() override;
  bool isVisible() const override;
  bool isFullScreen() const override;
  bool canBecomeMain() const override;
  WindowFrame frame() const override;
  void setFrame(const WindowFrame& frame, bool animate) override;
  void setContentMinSize(WindowSize size) override;
  void setContentMaxSize(WindowSize size) override;
  void setResizable(bool resizable) override;
  void setToolbarVisible(bool visible) override;
  void setWindowButtonsHidden(bool hidden) override;
  void setHasShadow(bool shadow) override;
  void setDarkAppearance(bool dark) override;
  void setVisibilityObserver(std::function<void()> observer) override;

  bool toolbarVisible() const { return toolbarVisible_; }
  bool windowButtonsHidden() const { return windowButtonsHidden_; }
  bool hasShadow() const { return hasShadow_; }
  bool darkAppearance() const { return darkAppearance_; }
  bool resizable() const { return resizable_; }

 signals:
  void toolbarVisibleChanged();
  void windowButtonsHiddenChanged();
  void hasShadowChanged();
  void darkAppearanceChanged();
  void resizableChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // QWindow, not QQuickWindow: events still arrive while ~QWindow runs.
  QPointer<QWindow> window_;
  std::function<void(QuickHostWindow&)> onClose_;
  std::function<void()> visibilityObserver_;
  bool toolbarVisible_ = true;
  bool windowButtonsHidden_ = false;
  bool hasShadow_ = false;
  bool darkAppearance_ = false;
  bool resizable_ = true;
  bool holding_ = false;        // requests to show are kept
  bool showRequested_ = false;  // one was kept
};

}  // namespace norvane
