#pragma once

// One entry of the host's user-visible history, and how serious it is.

#include <map>
#include <string>
#include <utility>

#include "json/json.h"

namespace norvane {

// Raw values equal the case names; no ordering between severities.
enum class EventSeverity { debug, info, warning, error };

NORVANE_STRING_ENUM(EventSeverity, debug, info, warning, error)

struct EventLogItem {
  Uuid id;
  Date timestamp;
  EventSeverity severity = EventSeverity::info;
  std::string category;
  std::string message;
  std::map<std::string, std::string> metadata;

  // A new item with a fresh random id, stamped with the current time.
  static EventLogItem make(EventSeverity severity, std::string category, std::string message,
                           std::map<std::string, std::string> metadata = {}) {
    return EventLogItem{Uuid::random(),      Date::now(),        severity,
                        std::move(category), std::move(message), std::move(metadata)};
  }

  bool operator==(const EventLogItem&) const = default;
};

NORVANE_JSON_RECORD(EventLogItem, id, timestamp, severity, category, message, metadata)

}  // namespace norvane
