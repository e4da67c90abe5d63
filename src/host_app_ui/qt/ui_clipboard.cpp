#include "host_app_ui/qt/ui_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace norvane {

UiClipboard& UiClipboard::instance() {
  static auto* clipboard = new UiClipboard;  // never destroyed: QML engines may outlive statics
  return *clipboard;
}

void UiClipboard::setText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  // One text/plain entry, so an earlier copy's other formats cannot survive next to it.
  auto* data = new QMimeData;
  data->setText(text);
  clipboard->setMimeData(data);
}

}  // namespace norvane
