/*
 * Lists the active RandR monitors of an X server and folds those showing the same rectangle into
 * one. queryMonitors fetches the monitor list and one set of screen resources, then has readOutput
 * add rotation and refresh rate from the first output's CRTC and its mode. The requests wait for
 * their replies one after another, so a call takes several round trips, and more of them the more
 * monitors there are.
 */
#include "capture_engine/linux/x11_monitors.h"

#include <algorithm>

#include "platform_linux/x11/x11_atom_name.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane::x11 {

namespace {

// The bits are tested singly because the mask may also carry reflection flags, which are ignored
// here. No rotation bit gives 0.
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
  // An output that is switched off has no CRTC; its monitor keeps rotation 0 and no refresh rate.
  if (!info || info->crtc == XCB_NONE) return;
  Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
      c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc) return;
  m.rotation = rotationDegrees(crtc->rotation);
  // Rotation needs no mode table, so it is set before this check and survives missing resources.
  if (!res) return;
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
  const int count = xcb_randr_get_screen_resources_current_modes_length(res);
  for (int i = 0; i < count; ++i) {
    if (modes[i].id != crtc->mode) continue;
    // An interlaced mode scans each line every other field, a double-scanned one twice per frame.
    double lines = modes[i].vtotal;
    if (modes[i].mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
    if (modes[i].mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
    // Pixels per refresh, blanking included: 2200 × 1125 at a 148.5 MHz dot clock gives 60 Hz.
    // Interlaced, 2200 × 562.5 at 74.25 MHz gives 60 fields a second.
    const double total = modes[i].htotal * lines;
    if (total > 0 && modes[i].dot_clock > 0) m.refreshRate = modes[i].dot_clock / total;
  }
}

}  // namespace

std::vector<Monitor> queryMonitors(xcb_connection_t* c, xcb_window_t root, std::size_t* listed) {
  std::vector<Monitor> monitors;
  if (listed) *listed = 0;
  if (!hasExtension(c, &xcb_randr_id)) return monitors;
  const auto randr = version(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply);
  if (!randr || !randr->atLeast(1, 5)) return monitors;
  // The final 1 asks for active monitors.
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
      // Worked out first, because replacing the kept monitor below overwrites its flag.
      const bool primary = mirrored->primary || m.primary;  // the kept one stands for both
      if (m.hasOutput && !mirrored->hasOutput) *mirrored = std::move(m);
      mirrored->primary = primary;
      continue;
    }
    // A monitor with an empty rectangle is counted in `listed` but not returned.
    if (m.width > 0 && m.height > 0) monitors.push_back(std::move(m));
  }
  return monitors;
}

}  // namespace norvane::x11
