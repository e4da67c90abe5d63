/*
 * Builds and reads the action URLs and turns status snapshots into JSON and back. In
 * parseActionURL, splitURL checks the characters and cuts the text into views; scheme and host are
 * then compared, the last path segment is matched against the action raw values, and firstCodeItem
 * searches the query. Cutting comes before percent-decoding, so an escaped delimiter stays data
 * and moves no boundary. Malformed URLs and snapshots end as none, not as an exception.
 */
#include "host_widget_shared/host_widget_models.h"

#include "host_widget_shared/host_widget_constants.h"
#include "json/utf8.h"

namespace norvane {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
// The -1 is what lets hasOnlyURLCharacters refuse a bad escape; percentDecoded uses the result
// unchecked.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 characters outside percent escapes, less "[" and "]": an IP-literal host can never
// be "action", so refusing them changes no answer.
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case ':':
    case '/':
    case '?':
    case '#':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

bool hasOnlyURLCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must exist: in "a%4" the escape starts at 1 and 1 + 2 reaches the size 3, so
      // it is refused; "a%41" has size 4 and passes.
      if (i + 2 >= text.size()) return false;
      if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
      i += 2;
    } else if (!isURLCharacter(text[i])) {
      return false;
    }
  }
  return true;
}

// Only called on text that passed hasOnlyURLCharacters, so every escape is complete.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // "%2D" gives 2 * 16 + 13 = 45, which is "-". Escapes from "%80" up give raw bytes that need
      // not form UTF-8, hence the check in firstCodeItem.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Views into the text given to splitURL, still percent-encoded, so they must not outlive it. The
// query is optional to keep "no ?" apart from an empty query.
struct URLParts {
  std::string_view scheme;
  std::string_view host;
  std::string_view path;
  std::optional<std::string_view> query;
};

// scheme ":" "//" authority path ["?" query] ["#" fragment], with authority
// [userinfo "@"] host [":" port]. None for anything else.
std::optional<URLParts> splitURL(std::string_view text) {
  if (!hasOnlyURLCharacters(text)) return std::nullopt;
  URLParts parts;

  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  parts.scheme = text.substr(0, colon);
  for (char c : parts.scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  // The fragment goes first because it may itself contain "?" or "/"; the query goes next because
  // it may contain "/".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    if (rest.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  // User information is dropped before the port is looked for; otherwise the colon in "u:p@action"
  // would make "u" the host.
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
  }
  parts.host = authority;
  if (auto portColon = authority.find(':'); portColon != std::string_view::npos) {
    parts.host = authority.substr(0, portColon);
    // An empty port, as in "action:", passes because the loop has nothing to check; a second colon
    // is refused as a non-digit.
    for (char c : authority.substr(portColon + 1)) {
      if (!isDigit(c)) return std::nullopt;
    }
  }
  return parts;
}

// The last path component as the platform's URL type gives it: one trailing "/" does not count.
std::optional<std::string> lastPathComponent(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // "/start/" becomes "/start" and then "start". A lone "/" is kept and gives an empty component,
  // which matches no action.
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  return percentDecoded(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The first item whose decoded name is "code" decides, even when it yields none; later ones are
// not tried. "x=1&code=a%26b" gives "a&b", "code=" gives an empty string, and "code" without "="
// gives none.
std::optional<std::string> firstCodeItem(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto equals = item.find('=');
    if (percentDecoded(item.substr(0, equals)) != "code") continue;
    if (equals == std::string_view::npos) return std::nullopt;
    std::string value = percentDecoded(item.substr(equals + 1));
    if (!isValidUTF8(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

template <>
std::optional<HostWidgetPhase> fromRawValue<HostWidgetPhase>(std::string_view text) {
  return enumFromRawValue<HostWidgetPhase>(text);
}

template <>
std::optional<HostWidgetAction> fromRawValue<HostWidgetAction>(std::string_view text) {
  return enumFromRawValue<HostWidgetAction>(text);
}

// Nothing is escaped here because the raw values hold just letters and "-". A new raw value with
// other characters would have to keep to what parseActionURL can read back.
std::string url(HostWidgetAction action) {
  return std::string(HostWidgetConstants::urlScheme) + "://" + HostWidgetConstants::urlActionHost +
         "/" + std::string(rawValue(action));
}

std::optional<HostWidgetActionURL> parseActionURL(std::string_view text) {
  auto parts = splitURL(text);
  if (!parts || parts->scheme != HostWidgetConstants::urlScheme ||
      parts->host != HostWidgetConstants::urlActionHost) {
    return std::nullopt;
  }
  auto component = lastPathComponent(parts->path);
  if (!component) return std::nullopt;
  auto action = fromRawValue<HostWidgetAction>(*component);
  if (!action) return std::nullopt;
  HostWidgetActionURL result{*action, std::nullopt};
  // A missing or unreadable code does not invalidate the action; the result just carries none.
  if (parts->query) result.code = firstCodeItem(*parts->query);
  return result;
}

std::optional<HostWidgetAction> actionFromURL(std::string_view text) {
  auto parsed = parseActionURL(text);
  if (!parsed) return std::nullopt;
  return parsed->action;
}

// An encoding failure passes through to the caller; HostWidgetStore::save catches it.
Bytes HostWidgetSnapshot::encode() const {
  std::string text = json::encodeCompact(*this);
  return Bytes(text.begin(), text.end());
}

std::optional<HostWidgetSnapshot> HostWidgetSnapshot::decode(std::span<const std::uint8_t> bytes) {
  try {
    // The view borrows the caller's bytes for the length of this call. Just DecodingError is
    // turned into none; other exceptions pass through.
    return json::decodeText<HostWidgetSnapshot>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

HostWidgetSnapshot HostWidgetSnapshot::placeholder(Date at) {
  return HostWidgetSnapshot{
      .phase = HostWidgetPhase::ready,
      .statusTitle = "ready",
      .hostName = "Norvane Host",
      .primaryAddress = "192.168.1.148:9471",
      .addressLabel = "lan",
      .connectedClient = std::nullopt,
      .pendingPairingRequest = std::nullopt,
      .updatedAt = at,
  };
}

}  // namespace norvane
