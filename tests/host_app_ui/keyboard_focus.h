#pragma once

// Where the keyboard is, as the view tests describe it.

#include <QQuickItem>
#include <string>

namespace norvane::test {

// `item` is `ancestor` or drawn inside it.
inline bool within(const QQuickItem* item, const QQuickItem* ancestor) {
  for (; item; item = item->parentItem())
    if (item == ancestor) return true;
  return false;
}

// The item's object name, or its class when it has none.
inline std::string nameOf(const QQuickItem* item) {
  if (!item) return "nothing";
  return item->objectName().isEmpty() ? std::string(item->metaObject()->className())
                                      : item->objectName().toStdString();
}

}  // namespace norvane::test
