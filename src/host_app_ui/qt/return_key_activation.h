#pragma once

// Return and Enter act on the focused button as Space does. Qt Quick's buttons take only Space
// from the keyboard; a keyboard user expects either key to press the button that shows the focus
// ring. Text fields and other items keep their own Return.

#include <QObject>

class QQuickWindow;

namespace norvane {

class ReturnKeyActivation : public QObject {
  Q_OBJECT

 public:
  // Filters `window`'s key events for as long as the window lives (it owns the filter).
  static void install(QQuickWindow* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ReturnKeyActivation(QObject* parent) : QObject(parent) {}
};

}  // namespace norvane
