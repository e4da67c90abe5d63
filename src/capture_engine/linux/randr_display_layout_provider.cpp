#include "capture_engine/linux/randr_display_layout_provider.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "capture_engine/linux/x11_monitors.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

namespace {

DisplayDescriptor describe(const x11::Monitor& m) {
  DisplayDescriptor d;
  d.id = m.id;
  d.name = m.name.empty() ? "Display " + m.id : m.name;
  // X11 has no point/pixel distinction: one point per pixel.
  d.frame = {{static_cast<double>(m.x), static_cast<double>(m.y)},
             {static_cast<double>(m.width), static_cast<double>(m.height)}};
  d.pixelSize = {static_cast<double>(m.width), static_cast<double>(m.height)};
  d.scaleFactor = 1.0;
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
  std::vector<DisplayDescriptor> displays;
  for (const auto& m : monitors) displays.push_back(describe(m));
  return DisplayLayout::computed(displays);
}

DisplayLayout RandrDisplayLayoutProvider::currentDisplayLayout() {
  DisplayLayout layout = queryDisplayLayout();
  if (!layout.displays.empty()) return layout;
  // Blanked or powered-down outputs may come back once the server sees activity.
  if (const auto connection = x11::Connection::open(options_.displayName)) {
    xcb_force_screen_saver(connection->get(), XCB_SCREEN_SAVER_RESET);
    xcb_flush(connection->get());
  }
  for (int i = 0; i < kEmptyLayoutRetries; ++i) {
    options_.sleep(kEmptyLayoutRetryDelay);
    layout = queryDisplayLayout();
    if (!layout.displays.empty()) return layout;
  }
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
  if (connection && x11::hasExtension(connection->get(), &xcb_randr_id)) {
    randrEventBase = xcb_get_extension_data(connection->get(), &xcb_randr_id)->first_event;
    xcb_randr_select_input(connection->get(), connection->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    xcb_flush(connection->get());
  }
  DisplayLayout last = latestDisplayLayout();
  for (;;) {
    pollfd fds[2] = {{wakeFds_[0], POLLIN, 0},
                     {connection ? xcb_get_file_descriptor(connection->get()) : -1, POLLIN, 0}};
    const int ready =
        poll(fds, connection ? 2 : 1, static_cast<int>(options_.recheckInterval.count()));
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    bool event = false;
    if (connection) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection->get())) {
        const int type = e->response_type & 0x7f;
        event = event ||
                (randrEventBase >= 0 && (type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                         type == randrEventBase + XCB_RANDR_NOTIFY));
        free(e);
      }
      if (connection->hasError()) connection.reset();
    }
    DisplayLayout now = queryDisplayLayout();
    if (event || !(now == last)) notifyLayoutChanged(now);
    last = std::move(now);
  }
}

}  // namespace norvane
