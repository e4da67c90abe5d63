/*
 * Finds this machine's Tailscale address by trying the command line tool twice, with different
 * arguments, and then the network interfaces. Both tool lookups go through runTool, which turns a
 * refused, failed or suspicious run into an empty optional, so its callers only test for a value.
 * The text is then parsed and each candidate must have dotted decimal form before it is returned.
 * The interface scan does not depend on the tool and accepts addresses by range instead. No state
 * is kept between calls, so each lookup starts afresh.
 */
#include "host_app/services/tailscale_connection_info.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string_view>

#include "host_app/services/child_process.h"
#include "json/json.h"
#include "json/utf8.h"
#include "permissions/runtime_policy.h"

namespace norvane {

namespace {

constexpr std::chrono::milliseconds kTerminateGrace{500};

// Output holding any of these anywhere, in any case, counts as no answer even after exit 0: the
// whole text is discarded rather than parsed around a complaint.
constexpr std::array<std::string_view, 6> kFailureWords = {
    "error", "failed", "not running", "permission denied", "cannot", "unable"};

constexpr std::string_view kWhitespace = " \t\n\r\v\f";

// A plain comparison, because std::isdigit depends on the locale and is undefined for negative
// char values.
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The form "^(\d{1,3}\.){3}\d{1,3}$" over the whole text: a test of form only, 999.1.2.3 passes.
bool hasIPv4Form(std::string_view text) {
  std::size_t i = 0;
  for (int group = 0; group < 4; ++group) {
    const std::size_t start = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    // A group is one to three digits: "10..0.1" stops here on an empty group, "1000.0.0.1" on a
    // run of four.
    if (i == start || i - start > 3) return false;
    if (group < 3) {
      // The size test must come first so that text[i] is not read past the end, as with "10.0".
      if (i == text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  // Refuses trailing text: for "1.2.3.4.5" the four groups end at index 7 while the size is 9.
  return i == text.size();
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // Without this return, text made up only of the given characters would call substr with npos,
  // which throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string asciiLowercased(std::string_view text) {
  std::string lower(text);
  // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// The tool's trimmed standard output, or none for every kind of failure.
std::optional<std::string> runTool(const TailscaleLookup& lookup,
                                   std::initializer_list<std::string_view> arguments) {
  if (TovrickRuntimePolicy::current().isSandboxedDistribution) return std::nullopt;
  // The first location that passes the check is the only one used; if its run fails, the later
  // ones are not tried.
  const auto tool =
      std::find_if(lookup.toolLocations.begin(), lookup.toolLocations.end(),
                   [](const std::filesystem::path& path) { return isTrustedExecutable(path); });
  if (tool == lookup.toolLocations.end()) return std::nullopt;

  std::vector<std::string> argv{tool->string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcessOptions options;
  // The limit applies to one run, and a lookup that falls through from "status" to "ip" makes two.
  options.timeLimit = lookup.commandTimeLimit;
  options.terminateGrace = kTerminateGrace;
  const auto result = runChildProcess(argv, options);
  if (!result.succeeded() || !isValidUTF8(result.output)) return std::nullopt;

  const std::string_view text = trimmed(result.output, kWhitespace);
  if (text.empty()) return std::nullopt;
  // Matching uses this lowered copy, so entries in kFailureWords must be lower case; the returned
  // text keeps its own case.
  const std::string lower = asciiLowercased(text);
  for (const auto word : kFailureWords)
    if (lower.find(word) != std::string::npos) return std::nullopt;
  return std::string(text);
}

// The "Self" entry of the status document; other keys are ignored.
struct TailscaleSelfDevice {
  std::optional<std::string> dnsName;                    // "DNSName"
  std::optional<std::vector<std::string>> tailscaleIPs;  // "TailscaleIPs"
};

// None when the document is not JSON or a known key holds a value of the wrong type.
std::optional<std::optional<TailscaleSelfDevice>> decodeStatusDocument(const std::string& text) {
  try {
    const json::Json document = json::parse(text);
    const json::ValueReader root(document);
    root.object();
    const auto self = root.optionalMember("Self");
    // The inner type is spelled out because a bare std::nullopt would empty the outer optional and
    // read as a decoding failure.
    if (!self) return std::optional<TailscaleSelfDevice>();
    self->object();
    return TailscaleSelfDevice{self->optionalField<std::string>("DNSName"),
                               self->optionalField<std::vector<std::string>>("TailscaleIPs")};
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

std::optional<TailscaleConnectionInfo> fromStatusDocument(const TailscaleLookup& lookup) {
  const auto text = runTool(lookup, {"status", "--json"});
  if (!text) return std::nullopt;
  const auto status = decodeStatusDocument(*text);
  if (!status || !*status || !(*status)->tailscaleIPs) return std::nullopt;
  const TailscaleSelfDevice& device = **status;
  for (const auto& address : *device.tailscaleIPs) {
    // IPv6 entries fail the form test and are passed over, so the first IPv4 entry wins wherever
    // it stands.
    if (!hasIPv4Form(address)) continue;
    std::optional<std::string> dnsName;
    if (device.dnsName) dnsName = std::string(trimmed(*device.dnsName, "."));
    return TailscaleConnectionInfo{address, dnsName};
  }
  return std::nullopt;
}

std::optional<TailscaleConnectionInfo> fromAddressList(const TailscaleLookup& lookup) {
  const auto text = runTool(lookup, {"ip", "-4"});
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // The last line has no line break, so find_first_of gives npos and the minimum turns that into
    // the rest's length.
    const auto end = std::min(rest.find_first_of("\r\n"), rest.size());
    const std::string_view line = rest.substr(0, end);
    // Steps over one break character, never past the end. "\r\n" therefore yields an empty extra
    // line, which fails the form test.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (hasIPv4Form(line)) return TailscaleConnectionInfo{std::string(line), std::nullopt};
  }
  return std::nullopt;
}

std::vector<std::string> readInterfaceIPv4Addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Created only after success, since list holds nothing to free otherwise; it releases the list
  // on every way out, exceptions included.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::vector<std::string> addresses;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must precede reading the
    // family.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST gives the digits without a name lookup; an address that cannot be converted
    // is left out.
    if (getnameinfo(it->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0)
      addresses.emplace_back(host);
  }
  return addresses;
}

// 100.64.0.0/10, the range Tailscale hands out. Neither the interface's name nor its flags count.
bool isTailscaleRangeAddress(std::string_view address) {
  std::vector<std::string_view> pieces;
  while (!address.empty()) {
    const auto end = std::min(address.find('.'), address.size());
    if (end > 0) pieces.push_back(address.substr(0, end));
    address.remove_prefix(std::min(end + 1, address.size()));
  }
  if (pieces.size() != 4 || pieces[0] != "100") return false;
  int second = 0;
  const auto [end, error] =
      std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), second);
  return error == std::errc() && end == pieces[1].data() + pieces[1].size() && second >= 64 &&
         second <= 127;
}

std::optional<TailscaleConnectionInfo> fromInterfaces(const TailscaleLookup& lookup) {
  const auto addresses = lookup.interfaceIPv4Addresses ? lookup.interfaceIPv4Addresses()
                                                       : readInterfaceIPv4Addresses();
  for (const auto& address : addresses)
    if (isTailscaleRangeAddress(address)) return TailscaleConnectionInfo{address, std::nullopt};
  return std::nullopt;
}

}  // namespace

std::optional<TailscaleConnectionInfo> getTailscaleConnectionInfo(const TailscaleLookup& lookup) {
  // The status document goes first because it is the only source that also gives the DNS name.
  if (auto info = fromStatusDocument(lookup)) return info;
  if (auto info = fromAddressList(lookup)) return info;
  return fromInterfaces(lookup);
}

}  // namespace norvane
