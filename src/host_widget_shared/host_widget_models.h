#pragma once

// What the host and its desktop widget exchange: the status snapshot the host publishes, the
// widget-level phase, and the actions the widget asks for, as text and as URLs
// ("orlendo://action/<raw value>").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/bytes.h"
#include "json/date.h"
#include "json/json.h"

namespace norvane {

// Raw values are the case names.
enum class HostWidgetPhase { idle, ready, connecting, live, error, setup };

NORVANE_STRING_ENUM(HostWidgetPhase, idle, ready, connecting, live, error, setup)

enum class HostWidgetAction {
  start,
  stop,
  restart,
  approvePairing,
  rejectPairing,
  approveConnection,
  rejectConnection
};

template <>
struct EnumTraits<HostWidgetAction> {
  static constexpr std::array cases{
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::start, "start"},
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::stop, "stop"},
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::restart, "restart"},
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::approvePairing,
                                                    "approve-pairing"},
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::rejectPairing,
                                                    "reject-pairing"},
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::approveConnection,
                                                    "approve-connection"},
      std::pair<HostWidgetAction, std::string_view>{HostWidgetAction::rejectConnection,
                                                    "reject-connection"},
  };
};

// rawValue(phase) and rawValue(action) come from json.h. fromRawValue<E>(text) is the exact
// reverse: case-sensitive, no trimming, none for any other text.
template <class E>
std::optional<E> fromRawValue(std::string_view text);
template <>
std::optional<HostWidgetPhase> fromRawValue<HostWidgetPhase>(std::string_view text);
template <>
std::optional<HostWidgetAction> fromRawValue<HostWidgetAction>(std::string_view text);

// "orlendo://action/<raw value>".
std::string url(HostWidgetAction action);

struct HostWidgetActionURL {
  HostWidgetAction action;
  // The first query item named "code", percent-decoded; none when absent, without a value or
  // not UTF-8 once decoded.
  std::optional<std::string> code;
};

// Accepts a URL whose scheme is exactly "orlendo" and whose host is exactly "action", and reads
// the action from the last path component (percent-decoded, one trailing "/" ignored) by exact
// match; earlier segments, the query (but for `code`) and the fragment are not examined. Text
// that is not a well-formed URL (characters outside RFC 3986, a bad percent escape, no "//")
// gives none.
std::optional<HostWidgetActionURL> parseActionURL(std::string_view url);
std::optional<HostWidgetAction> actionFromURL(std::string_view url);

// A client waiting for the user's approval.
struct HostWidgetPendingPairingRequest {
  std::string displayName;
  std::string fingerprint;
  Date deadline;  // when the host turns the client away

  friend bool operator==(const HostWidgetPendingPairingRequest&,
                         const HostWidgetPendingPairingRequest&) = default;
};

NORVANE_JSON_RECORD(HostWidgetPendingPairingRequest, displayName, fingerprint, deadline)

// The host status the widget shows. JSON keys are the field names; absent optionals are left
// out; dates are seconds since 2001 as numbers.
struct HostWidgetSnapshot {
  HostWidgetPhase phase = HostWidgetPhase::idle;
  std::string statusTitle;  // one line, lower case
  std::string hostName;
  std::optional<std::string> primaryAddress;  // "address:port"
  std::optional<std::string> addressLabel;    // what kind of address: "lan"
  std::optional<std::string> connectedClient;
  std::optional<HostWidgetPendingPairingRequest> pendingPairingRequest;
  Date updatedAt;

  friend bool operator==(const HostWidgetSnapshot&, const HostWidgetSnapshot&) = default;

  // Compact JSON in UTF-8. Throws json EncodingError for text that is not UTF-8 or a date that
  // is not finite.
  Bytes encode() const;
  // None unless the bytes are one JSON object with every required key, a known phase and
  // values of the right types; keys may come in any order.
  static std::optional<HostWidgetSnapshot> decode(std::span<const std::uint8_t> bytes);

  // A fixed sample for the widget's previews; the host never writes it.
  static HostWidgetSnapshot placeholder(Date at);
};

NORVANE_JSON_RECORD(HostWidgetSnapshot, phase, statusTitle, hostName, primaryAddress, addressLabel,
                    connectedClient, pendingPairingRequest, updatedAt)

}  // namespace norvane
