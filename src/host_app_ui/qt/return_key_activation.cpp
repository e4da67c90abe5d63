/*
 * Turns a plain Return or Enter on a focused Qt Quick button into Space. Press and release are
 * both translated, because a button clicks on the release.
 */
#include "host_app_ui/qt/return_key_activation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace norvane {

void ReturnKeyActivation::install(QQuickWindow* window) {
  window->installEventFilter(new ReturnKeyActivation(window));
}

bool ReturnKeyActivation::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  // Keypad Enter carries KeypadModifier, so that one is allowed; Ctrl+Return and the like pass
  // through unchanged.
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  auto* window = qobject_cast<QQuickWindow*>(watched);
  QQuickItem* focused = window ? window->activeFocusItem() : nullptr;
  // Every Qt Quick button (Button, AbstractButton and what derives from them) is one of these.
  if (!focused || !focused->inherits("QQuickAbstractButton")) return false;
  QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                  key->isAutoRepeat());
  // This event passes through the filter again, which lets it by because its key is Space.
  QCoreApplication::sendEvent(window, &space);
  return true;
}

}  // namespace norvane
