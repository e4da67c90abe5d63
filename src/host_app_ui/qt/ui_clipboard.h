#pragma once

// Plain-text copying for the views: QML calls `UiClipboard.setText(text)` (singleton of
// `import Norvane.Design 1.0`). Whatever the clipboard held before, of any type, is dropped.
// GUI thread only.

#include <QObject>
#include <QString>

namespace norvane {

class UiClipboard : public QObject {
  Q_OBJECT

 public:
  static UiClipboard& instance();

  // Replaces the clipboard's whole content with `text` as plain text (an empty text included).
  Q_INVOKABLE void setText(const QString& text);

 private:
  UiClipboard() = default;
};

}  // namespace norvane
