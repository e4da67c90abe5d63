/*
 * Adapts a QQuickWindow to the HostWindow interface. Calls from the controller either act on the
 * window or, for looks that Qt has no flag for, update a property and signal the view; events come
 * the other way through eventFilter(), which reports closing and showing to the two callbacks.
 * Between holdShowing() and releaseShowing() a request to show is only remembered. Once detach()
 * has run or the window is gone, window_ is null and the window calls do nothing or return empty
 * values.
 */
#include "host_app_ui/qt/quick_host_window.h"

#include <QEvent>
#include <QQuickItem>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

namespace norvane {

namespace {

// Qt's largest window size (QWINDOWSIZE_MAX, a private macro); "unbounded" maps onto it.
constexpr int kQtMaxWindowExtent = (1 << 24) - 1;
int clampedExtent(double points) {
  return static_cast<int>(std::clamp(std::round(points), 0.0, double{kQtMaxWindowExtent}));
}

QSize clampedSize(WindowSize size) {
  return {clampedExtent(size.width), clampedExtent(size.height)};
}

}  // namespace

QuickHostWindow::QuickHostWindow(QQuickWindow* window,
                                 std::function<void(QuickHostWindow&)> onClose)
    : window_(window), onClose_(std::move(onClose)) {
  window_->installEventFilter(this);
}

QuickHostWindow::~QuickHostWindow() {
  detach();
}

void QuickHostWindow::detach() {
  if (window_) window_->removeEventFilter(this);
  window_ = nullptr;
}

// Returning true swallows the event; false lets the window handle it as usual.
bool QuickHostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Close:
      // The window is never closed: the controller hides it and the host keeps running.
      event->ignore();
      // The callback decides what closing means; the window itself does not see the event, so it
      // stays open unless the callback hides it.
      if (onClose_) onClose_(*this);
      return true;
    case QEvent::FocusIn:
    case QEvent::Show:
    case QEvent::Expose:
      // An expose event also arrives when a window stops being exposed, hence the check that it is
      // visible.
      if (visibilityObserver_ && window_->isVisible()) visibilityObserver_();
      break;
    default:
      break;
  }
  return false;
}

void QuickHostWindow::holdShowing() {
  holding_ = true;
}

void QuickHostWindow::releaseShowing() {
  // Must be cleared first, or makeKeyAndOrderFront() would just store the request again. The
  // exchange then uses up the request, so a second release shows nothing.
  holding_ = false;
  if (std::exchange(showRequested_, false)) makeKeyAndOrderFront();
}

void QuickHostWindow::orderOut() {
  showRequested_ = false;
  if (window_) window_->hide();
}

void QuickHostWindow::makeKeyAndOrderFront() {
  if (!window_) return;
  if (holding_) {
    showRequested_ = true;
    return;
  }
  window_->show();
  window_->raise();
  window_->requestActivate();
}

bool QuickHostWindow::isVisible() const {
  return window_ && window_->isVisible();
}

bool QuickHostWindow::isFullScreen() const {
  return window_ && (window_->windowStates() & Qt::WindowFullScreen);
}

bool QuickHostWindow::canBecomeMain() const {
  // The cast yields null once the window's destructor has got down to its QWindow part. An empty
  // content item means that no view has been loaded into it yet.
  auto* quick = qobject_cast<QQuickWindow*>(window_.data());
  return quick && quick->contentItem() && !quick->contentItem()->childItems().isEmpty();
}

WindowFrame QuickHostWindow::frame() const {
  if (!window_) return {};
  const QRect g = window_->geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void QuickHostWindow::setFrame(const WindowFrame& frame, bool) {
  if (!window_) return;
  // The position is rounded but not clamped, since screens left of or above the primary one have
  // negative coordinates. The animate argument is ignored.
  window_->setGeometry(static_cast<int>(std::lround(frame.x)),
                       static_cast<int>(std::lround(frame.y)), clampedExtent(frame.width),
                       clampedExtent(frame.height));
}

void QuickHostWindow::setContentMinSize(WindowSize size) {
  if (window_) window_->setMinimumSize(clampedSize(size));
}

void QuickHostWindow::setContentMaxSize(WindowSize size) {
  if (window_) window_->setMaximumSize(clampedSize(size));
}

void QuickHostWindow::setResizable(bool resizable) {
  // The size limits already fix a compact window; the flag tells the view.
  if (std::exchange(resizable_, resizable) != resizable) emit resizableChanged();
}

void QuickHostWindow::setToolbarVisible(bool visible) {
  if (std::exchange(toolbarVisible_, visible) != visible) emit toolbarVisibleChanged();
}

void QuickHostWindow::setWindowButtonsHidden(bool hidden) {
  if (std::exchange(windowButtonsHidden_, hidden) != hidden) emit windowButtonsHiddenChanged();
}

void QuickHostWindow::setHasShadow(bool shadow) {
  if (std::exchange(hasShadow_, shadow) != shadow) emit hasShadowChanged();
}

void QuickHostWindow::setDarkAppearance(bool dark) {
  if (std::exchange(darkAppearance_, dark) != dark) emit darkAppearanceChanged();
}

void QuickHostWindow::setVisibilityObserver(std::function<void()> observer) {
  visibilityObserver_ = std::move(observer);
}

}  // namespace norvane
