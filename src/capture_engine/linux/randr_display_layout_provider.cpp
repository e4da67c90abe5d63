#include "capture_engine/linux/randr_display_layout_provider.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "capture_engine/linux/x11_desktop_hints.h"
#include "capture_engine/linux/x11_monitors.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_property.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

namespace {

DesktopRect rect(const x11::WorkArea& a) {
  return {{static_cast<double>(a.x), static_cast<double>(a.y)},
          {static_cast<double>(a.width), static_cast<double>(a.height)}};
}

DisplayDescriptor describe(const x11::Monitor& m, const std::optional<x11::WorkArea>& workArea,
                           double scaleFactor) {
  DisplayDescriptor d;
  d.id = m.id;
  d.name = m.name.empty() ? "Display " + m.id : m.name;
  // Frames stay in pixels (input is injected in root-window pixels); the scale only tells
  // clients how large the desktop draws its interface. The work area is in root coordinates
  // too, y growing downward as in the frames, so it needs no flip.
  const x11::WorkArea monitor{m.x, m.y, m.width, m.height};
  d.frame = rect(monitor);
  d.visibleFrame = rect(x11::visiblePart(monitor, workArea));
  d.pixelSize = {static_cast<double>(m.width), static_cast<double>(m.height)};
  d.scaleFactor = scaleFactor;
  if (m.refreshRate && *m.refreshRate > 0) d.refreshRate = m.refreshRate;
  d.rotation = m.rotation;
  d.isPrimary = m.primary;
  d.isActive = true;
  return d;
}

}  // namespace

RandrDisplayLayoutProvider::RandrDisplayLayoutProvider() : RandrDisplayLayoutProvider(Options{}) {}

RandrDisplayLayoutProvider::RandrDisplayLayoutProvider(Options options)
    : options_(std::move(options)) {
  if (!options_.sleep)
    options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  snapshot_ = queryDisplayLayout();
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) == 0) watcher_ = std::thread([this] { watch(); });
}

RandrDisplayLayoutProvider::~RandrDisplayLayoutProvider() {
  if (watcher_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const auto n = write(wakeFds_[1], &stop, 1);
    watcher_.join();
  }
  for (int fd : wakeFds_)
    if (fd >= 0) close(fd);
  changes_.finish();
}

DisplayLayout RandrDisplayLayoutProvider::queryDisplayLayout() {
  const auto connection = x11::Connection::open(options_.displayName);
  if (!connection) return DisplayLayout::computed({});
  std::size_t listed = 0;
  const auto monitors = x11::queryMonitors(connection->get(), connection->root(), &listed);
  if (monitors.size() < listed)
    logger_.info("Display layout: %zu active, kept %zu after dropping %zu mirror member(s)", listed,
                 monitors.size(), listed - monitors.size());
  const auto workArea = x11::currentWorkArea(connection->get(), connection->root());
  const double scaleFactor = x11::resourceScaleFactor(connection->get());
  std::vector<DisplayDescriptor> displays;
  for (const auto& m : monitors) displays.push_back(describe(m, workArea, scaleFactor));
  return DisplayLayout::computed(displays);
}

DisplayLayout RandrDisplayLayoutProvider::currentDisplayLayout() {
  DisplayLayout layout = queryDisplayLayout();
  if (!layout.displays.empty()) return refreshSnapshot(std::move(layout));
  // Blanked or powered-down outputs may come back once the server sees activity.
  if (const auto connection = x11::Connection::open(options_.displayName)) {
    xcb_force_screen_saver(connection->get(), XCB_SCREEN_SAVER_RESET);
    xcb_flush(connection->get());
  }
  for (int i = 0; i < kEmptyLayoutRetries; ++i) {
    options_.sleep(kEmptyLayoutRetryDelay);
    layout = queryDisplayLayout();
    if (!layout.displays.empty()) return refreshSnapshot(std::move(layout));
  }
  return layout;
}

DisplayLayout RandrDisplayLayoutProvider::refreshSnapshot(DisplayLayout layout) {
  // The capture that asked is about to stream these displays; pointer commands read the
  // snapshot and must not wait up to a re-check for the watcher to see them (a server that came
  // up after the host did). The watcher still announces the change on its next pass.
  std::lock_guard lock(snapshotMutex_);
  snapshot_ = layout;
  return layout;
}

Broadcaster<DisplayLayout>::Subscription RandrDisplayLayoutProvider::layoutChanges() {
  return changes_.subscribe();
}

DisplayLayout RandrDisplayLayoutProvider::latestDisplayLayout() const {
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

void RandrDisplayLayoutProvider::notifyLayoutChanged(const DisplayLayout& layout) {
  {
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = layout;
  }
  changes_.send(layout);
}

void RandrDisplayLayoutProvider::watch() {
  auto connection = x11::Connection::open(options_.displayName);
  int randrEventBase = -1;
  // The root-window properties the layout reads besides RandR's.
  std::vector<xcb_atom_t> hintAtoms;
  if (connection) {
    xcb_connection_t* c = connection->get();
    if (x11::hasExtension(c, &xcb_randr_id)) {
      randrEventBase = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
      xcb_randr_select_input(
          c, connection->root(),
          XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
              XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    }
    for (const auto name :
         {x11::kWorkAreaProperty, x11::kCurrentDesktopProperty, x11::kResourceManagerProperty})
      hintAtoms.push_back(x11::internAtom(c, name));
    // The resources live on the first screen's root, which may not be the connection's.
    const std::uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    const xcb_window_t firstRoot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (const xcb_window_t root : {connection->root(), firstRoot})
      xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &propertyChanges);
    xcb_flush(c);
  }
  DisplayLayout last = latestDisplayLayout();
  // The re-check keeps its own schedule: events that cost no query must not push it back, or a
  // desktop whose active window changes more often than the interval would never be re-checked.
  // The first pass asks at once: a change between the first query and the selection above sent
  // this connection no event.
  auto nextRecheck = std::chrono::steady_clock::now();
  for (;;) {
    const auto untilRecheck = std::chrono::ceil<std::chrono::milliseconds>(
        nextRecheck - std::chrono::steady_clock::now());
    pollfd fds[2] = {{wakeFds_[0], POLLIN, 0},
                     {connection ? xcb_get_file_descriptor(connection->get()) : -1, POLLIN, 0}};
    const int ready =
        poll(fds, connection ? 2 : 1,
             static_cast<int>(std::clamp<long long>(untilRecheck.count(), 0, INT_MAX)));
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    bool randrEvent = false;
    bool hintChanged = false;
    if (connection) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection->get())) {
        const int type = e->response_type & 0x7f;
        randrEvent = randrEvent || (randrEventBase >= 0 &&
                                    (type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                     type == randrEventBase + XCB_RANDR_NOTIFY));
        if (type == XCB_PROPERTY_NOTIFY) {
          const xcb_atom_t atom = reinterpret_cast<xcb_property_notify_event_t*>(e)->atom;
          hintChanged =
              hintChanged || std::find(hintAtoms.begin(), hintAtoms.end(), atom) != hintAtoms.end();
        }
        free(e);
      }
      if (connection->hasError()) connection.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    const bool recheckDue = now >= nextRecheck;
    if (recheckDue) nextRecheck = now + options_.recheckInterval;
    // Other root-window properties change all the time (the active window with each focus
    // change): they cost no query.
    if (!recheckDue && !randrEvent && !hintChanged) continue;
    DisplayLayout layout = queryDisplayLayout();
    // A property change is announced only when it changed the layout: switching between
    // desktops with the same work area changes nothing.
    if (randrEvent || !(layout == last)) notifyLayoutChanged(layout);
    last = std::move(layout);
  }
}

}  // namespace norvane
