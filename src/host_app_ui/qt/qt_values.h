#pragma once

// Conversions of the core's values into what QML reads, shared by the view-model bindings.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/date.h"
#include "json/uuid.h"

namespace norvane::qt_values {

inline QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}
// An absent text is the empty string: QML shows a message only when there is one.
inline QString optionalText(const std::optional<std::string>& value) {
  return value ? text(*value) : QString();
}
inline QDateTime dateTime(const Date& date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0), Qt::UTC);
}
// Absent is undefined in QML.
inline QVariant dateTime(const std::optional<Date>& date) {
  return date ? QVariant(dateTime(*date)) : QVariant();
}
inline QString uuid(const Uuid& id) {
  return text(id.toString());
}

// Stores `value` and emits `changed` only when it differs, as a Q_PROPERTY's NOTIFY expects.
template <class Object, class T>
void assign(Object* object, T& field, T value, void (Object::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  (object->*changed)();
}

}  // namespace norvane::qt_values
