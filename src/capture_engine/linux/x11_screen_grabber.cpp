/*
 * Grabs one RandR monitor of an X server into a shared memory segment and draws the cursor into
 * it. The factory opens a connection, finds the monitor by id and hands both to an
 * X11ScreenGrabber, whose start must succeed before it is used. pollChanges then asks whether
 * damage or the cursor touched the monitor, and keeps the cursor image it fetched for the next
 * grab. The grab methods fill the same segment again for each image, so a new grab overwrites the
 * pixels of the last one. A moved, resized or vanished monitor ends the grabber with a permanent
 * error.
 */
#include "capture_engine/linux/x11_screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>

#include "capture_engine/linux/x11_monitors.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

namespace {

using x11::Reply;

// Monitors are re-listed this often even without a RandR event (monitor edits send none).
constexpr auto kMonitorRecheckInterval = std::chrono::seconds(1);
// A tall monitor is grabbed in up to kMaximumBands bands of at least kMinimumBandRows rows. The
// server's copy of one band and our conversion of the last share memory bandwidth, and each band
// costs a round of wake-ups: more than two no longer paid once the conversion kept up.
constexpr int kMinimumBandRows = 512;
// Also the size of the cookie array in grabInBands.
constexpr int kMaximumBands = 2;

// Owns one System V shared memory segment, mapped here and attached by the X server. It expects a
// single attach: a second one without release would lose track of the first mapping.
class SharedSegment {
 public:
  ~SharedSegment() { release(); }
  bool attach(xcb_connection_t* c, std::size_t bytes) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return false;
    data_ = static_cast<std::uint8_t*>(shmat(id_, nullptr, 0));
    if (data_ == reinterpret_cast<std::uint8_t*>(-1)) {
      data_ = nullptr;
      shmctl(id_, IPC_RMID, nullptr);
      return false;
    }
    // Faulted in now rather than by the first frame's conversion (a 4K segment is 33 MB).
    std::memset(data_, 0, bytes);
    connection_ = c;
    segment_ = xcb_generate_id(c);
    // The final 0 leaves the segment writable for the server, which has to put images into it. The
    // check waits for the answer, so the server has attached or refused before the segment is
    // marked for removal.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment_, id_, 0));
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(id_, IPC_RMID, nullptr);
    // The local mapping stays in data_ here; release unmaps it.
    if (error) {
      free(error);
      segment_ = 0;
      return false;
    }
    return true;
  }
  void release() {
    // A broken connection takes no more requests, but the local mapping still has to go. Clearing
    // both fields makes a second call harmless, which happens when the grabber releases the
    // segment and this destructor runs afterwards.
    if (segment_ && connection_ && !xcb_connection_has_error(connection_))
      xcb_shm_detach(connection_, segment_);
    if (data_) shmdt(data_);
    data_ = nullptr;
    segment_ = 0;
  }
  xcb_shm_seg_t segment() const { return segment_; }
  std::uint8_t* data() const { return data_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

// Draws premultiplied ARGB cursor pixels over rows [firstRow, endRow) of the BGRA image.
void compositeCursor(std::uint8_t* image, int stride, int width, int firstRow, int endRow,
                     const std::uint32_t* cursor, int cursorWidth, int cursorHeight, int left,
                     int top) {
  // The cursor rectangle is cut to the image and the row range, so a cursor partly or wholly
  // outside leaves short or empty loops, and the source index below stays inside the cursor image.
  const int x0 = std::max(0, left), y0 = std::max(firstRow, top);
  const int x1 = std::min(width, left + cursorWidth), y1 = std::min(endRow, top + cursorHeight);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * stride;
    const std::uint32_t* src = cursor + static_cast<std::ptrdiff_t>(y - top) * cursorWidth;
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t p = src[x - left];
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* d = row + x * 4;
      // The colour is already multiplied by alpha, so just the background is scaled. With alpha
      // 128, cursor blue 128 and background 100, it is 128 + (100 × 127 + 127) / 255 = 178. The
      // cap at 255 catches pixels whose colour exceeds their alpha.
      const std::uint32_t inv = 255 - a;
      d[0] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, (p & 0xff) + (d[0] * inv + 127) / 255));
      d[1] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, ((p >> 8) & 0xff) + (d[1] * inv + 127) / 255));
      d[2] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, ((p >> 16) & 0xff) + (d[2] * inv + 127) / 255));
    }
  }
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  X11ScreenGrabber(x11::Connection connection, x11::Monitor monitor)
      : connection_(std::move(connection)),
        screen_(connection_.screen()),
        monitor_(std::move(monitor)) {}

  // Also runs after a start that failed halfway, hence the tests for 0. The segment is released by
  // hand so that its detach request is queued before the flush.
  ~X11ScreenGrabber() override {
    xcb_connection_t* c = connection_.get();
    if (!connection_.hasError()) {
      if (damage_) xcb_damage_destroy(c, damage_);
      if (region_) xcb_xfixes_destroy_region(c, region_);
    }
    shm_.release();
    if (!connection_.hasError()) xcb_flush(c);
  }

  // Checks what the server offers, then sets up the segment, the damage tracking and the RandR
  // events. On false, `error` says why and the destructor cleans up whatever was made so far.
  bool start(std::string& error) {
    xcb_connection_t* c = connection_.get();
    if (!x11::hasExtension(c, &xcb_shm_id) || !x11::hasExtension(c, &xcb_xfixes_id) ||
        !x11::hasExtension(c, &xcb_damage_id)) {
      error = "the X server lacks MIT-SHM, XFIXES or DAMAGE";
      return false;
    }
    // The segment size, the band offsets and the cursor blending all count four bytes to a pixel.
    if (screen_->root_depth != 24 && screen_->root_depth != 32) {
      error = "unsupported root depth " + std::to_string(screen_->root_depth);
      return false;
    }
    // Both extensions expect the client to announce its version before it makes other requests.
    const auto fixes =
        x11::version(c, xcb_xfixes_query_version(c, 4, 0), xcb_xfixes_query_version_reply);
    const auto damage =
        x11::version(c, xcb_damage_query_version(c, 1, 1), xcb_damage_query_version_reply);
    if (!fixes || !damage) {
      error = "XFIXES or DAMAGE did not answer";
      return false;
    }
    if (!shm_.attach(c, static_cast<std::size_t>(monitor_.width) * monitor_.height * 4)) {
      error = "MIT-SHM segment could not be attached";
      return false;
    }
    // The server faults in its own mapping of the segment on the first grab (over 100 ms for a
    // 4K monitor here): a grab now keeps that out of the first frame's latency.
    xcb_generic_error_t* refused = nullptr;
    free(xcb_shm_get_image_reply(c, requestImage(0, monitor_.height), &refused));
    free(refused);  // a grab that is refused is refused again, and reported, on the first frame
    region_ = xcb_generate_id(c);
    // Starts empty; pollChanges has the server fill it with the collected damage.
    xcb_xfixes_create_region(c, region_, 0, nullptr);
    damage_ = xcb_generate_id(c);
    // Tracks the whole root window, so damage on other monitors shows up too and pollChanges has
    // to sort it out by rectangle.
    xcb_damage_create(c, damage_, screen_->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_randr_select_input(c, screen_->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Capturing counts as user activity: the screen saver must not blank what we stream.
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    xcb_flush(c);
    lastMonitorCheck_ = std::chrono::steady_clock::now();
    return true;
  }

  Geometry geometry() const override { return {monitor_.width, monitor_.height, 1.0}; }

  // Handles waiting events first, then checks the monitor, then asks for damage and cursor. Damage
  // events are thrown away unread, because the region fetched below tells more: where the damage
  // lies.
  Result pollChanges(bool& changed, std::string& error) override {
    xcb_connection_t* c = connection_.get();
    changed = false;
    bool randrEvent = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      randrEvent = randrEvent || isRandrEvent(event);
      free(event);
    }
    // Polling returns null both for an empty queue and for a lost connection, so the two are told
    // apart here.
    if (connection_.hasError()) {
      error = "connection to the X server lost";
      return Result::permanentError;
    }
    const auto now = std::chrono::steady_clock::now();
    if (randrEvent || now - lastMonitorCheck_ >= kMonitorRecheckInterval) {
      lastMonitorCheck_ = now;
      if (!monitorStillThere(error)) return Result::permanentError;
    }
    // Damage and the cursor in one round trip.
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    // The subtract before this moved all collected damage into region_ and emptied the damage
    // object, so each change is reported once. The server works in request order, so the fetch
    // sees the new contents.
    const auto regionCookie = xcb_xfixes_fetch_region(c, region_);
    const auto cursorCookie = xcb_xfixes_get_cursor_image(c);
    Reply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(c, regionCookie, nullptr));
    // Kept for the next grab, which then need not ask for the cursor again.
    cursor_.reset(xcb_xfixes_get_cursor_image_reply(c, cursorCookie, nullptr));
    if (region) {
      const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
      const int n = xcb_xfixes_fetch_region_rectangles_length(region.get());
      for (int i = 0; i < n && !changed; ++i) changed = intersects(rects[i]);
    }
    if (cursor_) {
      const CursorState state{cursor_->x, cursor_->y, cursor_->cursor_serial};
      // The old position counts as well: a cursor that has left the monitor must still be wiped
      // from the picture. A new serial means another cursor shape, even at the same place.
      if (!(state == lastCursor_))
        changed = changed || cursorTouchesMonitor(state) || cursorTouchesMonitor(lastCursor_);
      lastCursor_ = state;
    }
    return Result::success;
  }

  // Runs the banded grab and keeps the view, which is the same for all bands. It points into the
  // shared segment, so its pixels last until the next grab.
  Result grab(BgraView& image, std::string& error) override {
    return grabInBands([&](const BgraView& whole, int) { image = whole; }, error);
  }

  Result grabInBands(const RowsArrived& arrived, std::string& error) override {
    xcb_connection_t* c = connection_.get();
    // A height of 768 gives one band and 1080 gives two; 2160 would give four and is held to two.
    const int bands = std::clamp(monitor_.height / kMinimumBandRows, 1, kMaximumBands);
    // Neighbouring bands share this value as end and start, so no row is missed or taken twice: a
    // height of 1081 splits into rows 0–540 and 540–1081, ends excluded.
    const auto bandTop = [&](int band) { return monitor_.height * band / bands; };
    // Asked for all at once, the cursor first: the server copies the next band while the caller
    // works on one that arrived.
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorCookie;
    if (!cursor_) cursorCookie = xcb_xfixes_get_cursor_image(c);
    std::array<xcb_shm_get_image_cookie_t, kMaximumBands> cookies{};
    for (int b = 0; b < bands; ++b) cookies[b] = requestImage(bandTop(b), bandTop(b + 1));
    if (cursorCookie) cursor_.reset(xcb_xfixes_get_cursor_image_reply(c, *cursorCookie, nullptr));
    const BgraView image{shm_.data(), monitor_.width * 4, monitor_.width, monitor_.height};
    for (int b = 0; b < bands; ++b) {
      xcb_generic_error_t* xerror = nullptr;
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookies[b], &xerror));
      if (!reply) {
        // The replies still on their way are given up, or they would stay queued in the
        // connection.
        for (int rest = b + 1; rest < bands; ++rest) xcb_discard_reply(c, cookies[rest].sequence);
        const bool lost = connection_.hasError();
        error =
            lost ? "connection to the X server lost"
                 : "grab refused (X error " + std::to_string(xerror ? xerror->error_code : 0) + ")";
        free(xerror);
        cursor_.reset();
        // A refused grab means the monitor no longer lies inside the screen.
        return Result::permanentError;
      }
      // The cursor goes in after the band has arrived, or the server's copy would cover it, and
      // just into that band's rows: blending reads what is there, so a second pass would darken or
      // thicken it.
      if (cursor_) {
        // The pointer position is in root coordinates and marks the hotspot. With the pointer at x
        // 2000, a hotspot of 4 and a monitor starting at 1920, the image's left edge lands on
        // column 76.
        compositeCursor(shm_.data(), image.stride, image.width, bandTop(b), bandTop(b + 1),
                        xcb_xfixes_get_cursor_image_cursor_image(cursor_.get()), cursor_->width,
                        cursor_->height, cursor_->x - cursor_->xhot - monitor_.x,
                        cursor_->y - cursor_->yhot - monitor_.y);
      }
      // The number passed is the count of finished rows from the top, not the size of this band.
      arrived(image, bandTop(b + 1));
    }
    // Dropped so that the next grab draws a newer cursor.
    cursor_.reset();
    return Result::success;
  }

 private:
  struct CursorState {
    int x = -1, y = -1;
    std::uint32_t serial = 0;
    bool operator==(const CursorState&) const = default;
  };

  // Rows [top, bottom) of the monitor into their place in the segment.
  xcb_shm_get_image_cookie_t requestImage(int top, int bottom) {
    // The byte offset puts a band where it belongs in the full image: on a 3840-wide monitor, a
    // band from row 1080 starts at 1080 × 3840 × 4 = 16588800.
    return xcb_shm_get_image(
        connection_.get(), screen_->root, static_cast<std::int16_t>(monitor_.x),
        static_cast<std::int16_t>(monitor_.y + top), static_cast<std::uint16_t>(monitor_.width),
        static_cast<std::uint16_t>(bottom - top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment(),
        static_cast<std::uint32_t>(top) * static_cast<std::uint32_t>(monitor_.width) * 4);
  }

  bool isRandrEvent(const xcb_generic_event_t* event) const {
    const xcb_query_extension_reply_t* ext =
        xcb_get_extension_data(connection_.get(), &xcb_randr_id);
    // The top bit marks events sent by another client and is not part of the type. RandR's own
    // types count from a base the server assigns.
    const int type = event->response_type & 0x7f;
    return ext && ext->present &&
           (type == ext->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
            type == ext->first_event + XCB_RANDR_NOTIFY);
  }

  // Looks the monitor up by id and insists on the same rectangle, because the segment and the
  // reported geometry are fixed at start. A monitor that queryMonitors folded into a mirror counts
  // as gone.
  bool monitorStillThere(std::string& error) {
    for (const auto& m : x11::queryMonitors(connection_.get(), screen_->root)) {
      if (m.id != monitor_.id) continue;
      if (m.x == monitor_.x && m.y == monitor_.y && m.width == monitor_.width &&
          m.height == monitor_.height)
        return true;
      error = "display '" + monitor_.id + "' changed its geometry";
      return false;
    }
    error = "display '" + monitor_.id + "' disappeared";
    return false;
  }

  // Rectangles that merely share an edge do not meet: one at x 1900 of width 20 ends at 1920 and
  // misses a monitor that begins there.
  bool intersects(const xcb_rectangle_t& r) const {
    return r.x < monitor_.x + monitor_.width && r.x + r.width > monitor_.x &&
           r.y < monitor_.y + monitor_.height && r.y + r.height > monitor_.y;
  }

  bool cursorTouchesMonitor(const CursorState& s) const {
    // A cursor image is at most 256 pixels either way of its hotspot.
    constexpr int kReach = 256;
    return s.x + kReach > monitor_.x && s.x - kReach < monitor_.x + monitor_.width &&
           s.y + kReach > monitor_.y && s.y - kReach < monitor_.y + monitor_.height;
  }

  // Declared first because screen_ is initialised from it, and so destroyed last, after the
  // members that may still use it.
  x11::Connection connection_;
  xcb_screen_t* screen_;
  x11::Monitor monitor_;
  SharedSegment shm_;
  // 0 in these two means not created yet, which the destructor relies on.
  xcb_xfixes_region_t region_ = 0;
  xcb_damage_damage_t damage_ = 0;
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor_;
  CursorState lastCursor_;
  std::chrono::steady_clock::time_point lastMonitorCheck_;
};

}  // namespace

// The connection that lists the monitors is the one the grabber goes on to use. Failures are told
// apart in order: no server, no monitors, no such id, and a grabber that could not start.
ScreenGrabberFactory::Opened X11ScreenGrabberFactory::open(const std::string& displayID) {
  std::optional<x11::Connection> connection = x11::Connection::open(displayName_);
  if (!connection) return {nullptr, OpenError::serverUnreachable, "X display not reachable"};
  const auto monitors = x11::queryMonitors(connection->get(), connection->root());
  if (monitors.empty()) return {nullptr, OpenError::noDisplays, "no RandR monitors"};
  auto it = std::find_if(monitors.begin(), monitors.end(),
                         [&](const x11::Monitor& m) { return m.id == displayID; });
  if (it == monitors.end()) return {nullptr, OpenError::displayNotFound, displayID};
  // The monitor is copied, while the connection is moved and must not be used here afterwards.
  auto grabber = std::make_unique<X11ScreenGrabber>(std::move(*connection), *it);
  std::string error;
  if (!grabber->start(error)) return {nullptr, OpenError::failed, error};
  return {std::move(grabber), OpenError::none, {}};
}

}  // namespace norvane

namespace norvane {
std::shared_ptr<ScreenGrabberFactory> makePlatformScreenGrabberFactory() {
  return std::make_shared<X11ScreenGrabberFactory>();
}
}  // namespace norvane
