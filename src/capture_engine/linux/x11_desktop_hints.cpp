/*
 * Reads the desktop's hints from root-window properties: the work area left free by panels, and
 * the interface scale from the Xft.dpi resource. Every missing or unusable hint has a fallback, so
 * callers get no work area, the whole monitor or a scale of 1 rather than an error.
 */
#include "capture_engine/linux/x11_desktop_hints.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform_linux/x11/x11_property.h"

namespace norvane::x11 {

namespace {

// Strips spaces and tabs only; a blank string gives an empty view.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The reference resolution desktops scale against.
constexpr double kUnscaledDPI = 96;
// Desktops scale their interface between half and four times; a value outside (1e-300 or 1e300
// reached clients as scale factors) is a broken resource, not a scale.
constexpr double kMinDPI = kUnscaledDPI / 2;
constexpr double kMaxDPI = kUnscaledDPI * 4;

}  // namespace

std::optional<WorkArea> currentWorkArea(xcb_connection_t* c, xcb_window_t root) {
  const auto areas = cardinalProperty(c, root, internAtom(c, kWorkAreaProperty));
  // The property holds four numbers per desktop, so fewer than four describe none.
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = 0;
  // A desktop index is used only if its four values are present: desktop 2 needs 12, and with 8
  // the first desktop's area is taken. Widening before the + 1 keeps a huge index from wrapping
  // round.
  if (const auto current = cardinalProperty(c, root, internAtom(c, kCurrentDesktopProperty));
      current && !current->empty() && (std::size_t{(*current)[0]} + 1) * 4 <= areas->size())
    desktop = (*current)[0];
  const auto* a = areas->data() + desktop * 4;
  return WorkArea{a[0], a[1], a[2], a[3]};
}

// Intersects the two rectangles: a 1920x1080 monitor at 0,0 and a work area of 3840x1053 at 0,27
// give 1920x1053 at 0,27.
WorkArea visiblePart(const WorkArea& monitor, const std::optional<WorkArea>& workArea) {
  if (!workArea) return monitor;
  const long long left = std::max(monitor.x, workArea->x);
  const long long top = std::max(monitor.y, workArea->y);
  const long long right = std::min(monitor.x + monitor.width, workArea->x + workArea->width);
  const long long bottom = std::min(monitor.y + monitor.height, workArea->y + workArea->height);
  // No overlap means the work area says nothing about this monitor, so it counts as wholly visible
  // instead of empty.
  if (right <= left || bottom <= top) return monitor;
  return {left, top, right - left, bottom - top};
}

// The last Xft.dpi line decides, even when its value is bad: "144" followed by "abc" gives
// nothing, not 144.
std::optional<double> xftDPI(std::string_view resources) {
  std::optional<double> dpi;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view text = trimmed(line.substr(colon + 1));
    double value = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text, so "96dpi" is refused, and the range check also turns
    // away NaN.
    dpi = error == std::errc{} && rest == text.data() + text.size() && value >= kMinDPI &&
                  value <= kMaxDPI
              ? std::optional<double>(value)
              : std::nullopt;
  }
  return dpi;
}

double resourceScaleFactor(xcb_connection_t* c) {
  // The resources live on the first screen's root, whichever screen the connection chose.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto resources = stringProperty(c, root, internAtom(c, kResourceManagerProperty));
  const auto dpi = resources ? xftDPI(*resources) : std::nullopt;
  // 144 DPI gives 144 / 96 = 1.5.
  return dpi ? *dpi / kUnscaledDPI : 1.0;
}

}  // namespace norvane::x11
