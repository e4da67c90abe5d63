#include "capture_engine/linux/x11_monitors.h"

#include <algorithm>
#include <string_view>

#include "json/utf8.h"

namespace norvane::x11 {

namespace {

std::string latin1ToUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The protocol defines atom names as Latin-1, but tools like xrandr pass UTF-8 through as bytes:
// a name that is well-formed UTF-8 is taken as such, any other as Latin-1 (which every byte string
// is), so the name always reaches clients as readable text.
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return {};
  const std::string_view name(xcb_get_atom_name_name(reply.get()),
                              xcb_get_atom_name_name_length(reply.get()));
  return isValidUTF8(name) ? std::string(name) : latin1ToUTF8(name);
}

double rotationDegrees(std::uint16_t rotation) {
  if (rotation & XCB_RANDR_ROTATION_ROTATE_90) return 90;
  if (rotation & XCB_RANDR_ROTATION_ROTATE_180) return 180;
  if (rotation & XCB_RANDR_ROTATION_ROTATE_270) return 270;
  return 0;
}

// Refresh rate and rotation of the output's CRTC, when it has one.
void readOutput(xcb_connection_t* c, xcb_randr_output_t output,
                xcb_randr_get_screen_resources_current_reply_t* res, Monitor& m) {
  Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
      c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
  if (!info || info->crtc == XCB_NONE) return;
  Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
      c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc) return;
  m.rotation = rotationDegrees(crtc->rotation);
  if (!res) return;
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
  const int count = xcb_randr_get_screen_resources_current_modes_length(res);
  for (int i = 0; i < count; ++i) {
    if (modes[i].id != crtc->mode) continue;
    // An interlaced mode scans each line every other field, a double-scanned one twice per frame.
    double lines = modes[i].vtotal;
    if (modes[i].mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
    if (modes[i].mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
    const double total = modes[i].htotal * lines;
    if (total > 0 && modes[i].dot_clock > 0) m.refreshRate = modes[i].dot_clock / total;
  }
}

}  // namespace

Connection connect(const std::string& displayName, xcb_screen_t** screen) {
  int screenIndex = 0;
  Connection c(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenIndex));
  if (!c || xcb_connection_has_error(c.get())) return nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  if (screen) *screen = it.data;
  return c;
}

bool hasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, extension);
  return ext && ext->present;
}

std::vector<Monitor> queryMonitors(xcb_connection_t* c, xcb_window_t root, std::size_t* listed) {
  std::vector<Monitor> monitors;
  if (listed) *listed = 0;
  if (!hasExtension(c, &xcb_randr_id)) return monitors;
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || version->major_version < 1 ||
      (version->major_version == 1 && version->minor_version < 5))
    return monitors;
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!reply) return monitors;
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    if (listed) ++*listed;
    Monitor m;
    m.name = atomName(c, info->name);
    m.x = info->x;
    m.y = info->y;
    m.width = info->width;
    m.height = info->height;
    m.primary = info->primary != 0;
    const int outputCount = xcb_randr_monitor_info_outputs_length(info);
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
    m.hasOutput = outputCount > 0;
    m.id = outputCount == 1 ? std::to_string(outputs[0]) : std::to_string(info->name);
    if (outputCount >= 1) readOutput(c, outputs[0], resources.get(), m);
    auto mirrored = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& o) {
      return o.x == m.x && o.y == m.y && o.width == m.width && o.height == m.height;
    });
    if (mirrored != monitors.end()) {
      const bool primary = mirrored->primary || m.primary;  // the kept one stands for both
      if (m.hasOutput && !mirrored->hasOutput) *mirrored = std::move(m);
      mirrored->primary = primary;
      continue;
    }
    if (m.width > 0 && m.height > 0) monitors.push_back(std::move(m));
  }
  return monitors;
}

}  // namespace norvane::x11
