/*
 * Writes the host's state to the widget's snapshot file and takes the widget's actions out of the
 * same store. The start, the poll timer and the inotify coroutine all lead to
 * applyPendingAction(), which hands an action to handle() to be performed and followed by a
 * snapshot. Timers and the folder coroutine hold the bridge weakly, so they do not keep it alive,
 * while a running action holds it strongly. stop() is final: start() does nothing after it.
 */
#include "host_app/shell/host_widget_bridge.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "async/executors.h"
#include "host_widget_shared/host_widget_constants.h"
#include "shared_protocol/display_name_line.h"
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

namespace {

struct PhaseRow {
  HostWidgetPhase phase;
  std::string title;
  bool lookUpAddress;
};

// The widget's phase, title and whether an address is shown; the first matching case wins.
PhaseRow phaseRow(SessionPhase phase, bool hasBlockers,
                  const std::optional<std::string>& clientName) {
  // Tested before the phase, so a streaming host with a blocker shows as setup but keeps its
  // address; an idle one shows none.
  if (hasBlockers) return {HostWidgetPhase::setup, "setup required", phase != SessionPhase::idle};
  switch (phase) {
    case SessionPhase::idle:
      return {HostWidgetPhase::idle, "stopped", false};
    case SessionPhase::advertising:
    case SessionPhase::awaitingClient:
      return {HostWidgetPhase::ready, "ready", true};
    case SessionPhase::signalingConnected:
    case SessionPhase::trustPending:
    case SessionPhase::negotiating:
    case SessionPhase::pipelineStarting:
      return {HostWidgetPhase::connecting, "connecting", true};
    case SessionPhase::streaming:
      // The name has already been through fileLine() in publishSnapshot(), so it can go into the
      // title as it is.
      if (clientName) return {HostWidgetPhase::live, "connected to " + *clientName, true};
      return {HostWidgetPhase::live, "streaming", true};
    case SessionPhase::error:
      return {HostWidgetPhase::error, "error", true};
  }
  return {HostWidgetPhase::error, "error", true};
}

template <class T>
std::optional<T> ask(const std::function<std::optional<T>()>& source) {
  // Calling an empty std::function would throw, so an unset source is answered here.
  return source ? source() : std::nullopt;
}

// A name a client chose, as the file carries it: one bounded line, so that a widget showing it
// cannot be made to show a line break, a reordered text or a wall of marks.
std::optional<std::string> fileLine(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return displayNameLineWithin(*name);
}

}  // namespace

std::shared_ptr<HostWidgetBridge> HostWidgetBridge::create(HostWidgetBridgeSources sources,
                                                           std::shared_ptr<HostWidgetStore> store,
                                                           asio::any_io_executor main,
                                                           std::shared_ptr<TimerSource> timers,
                                                           std::function<Date()> now) {
  // The constructor is private, so std::make_shared cannot reach it. The bridge must be owned by a
  // shared_ptr, or shared_from_this() in handle() would throw and the weak references would be
  // empty.
  return std::shared_ptr<HostWidgetBridge>(new HostWidgetBridge(
      std::move(sources), std::move(store), std::move(main), std::move(timers), std::move(now)));
}

HostWidgetBridge::HostWidgetBridge(HostWidgetBridgeSources sources,
                                   std::shared_ptr<HostWidgetStore> store,
                                   asio::any_io_executor main, std::shared_ptr<TimerSource> timers,
                                   std::function<Date()> now)
    : sources_(std::move(sources)),
      store_(std::move(store)),
      main_(std::move(main)),
      timers_(std::move(timers)),
      now_(std::move(now)) {}

HostWidgetBridge::~HostWidgetBridge() {
  // The last owner may let go on another thread: the descriptor is closed where it is used.
  if (folderWatch_) asio::post(main_, [watch = std::move(folderWatch_)] { watch->close(); });
}

void HostWidgetBridge::start() {
  if (started_ || stopped_) return;
  started_ = true;
  // The watch comes before the first look for an action, so a file that arrives after that look
  // still raises an event instead of waiting for a poll.
  watchFolder();
  startPolling();
  publishSnapshot();
  applyPendingAction();
}

void HostWidgetBridge::stop() {
  stopped_ = true;
  publishTimer_.cancel();
  pollTimer_.cancel();
  if (folderWatch_) {
    // Closing is what ends the pending read: the coroutine shares ownership of the descriptor, so
    // the reset alone would leave it open.
    folderWatch_->close();
    folderWatch_.reset();
  }
}

void HostWidgetBridge::schedulePublish() {
  if (stopped_) return;
  // Each call starts the delay again: calls at 0, 0.10 and 0.20 s give one write at about 0.35 s.
  publishTimer_ =
      timers_->schedule(durationFromSeconds(kPublishDelay), main_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->publishSnapshot();
      });
}

void HostWidgetBridge::handle(HostWidgetAction action) {
  spawnDetached(main_, performThenPublish(shared_from_this(), action), "widget action");
}

asio::awaitable<void> HostWidgetBridge::performThenPublish(std::shared_ptr<HostWidgetBridge> self,
                                                           HostWidgetAction action) {
  const std::string name(rawValue(action));
  self->logger_.info("Widget action %s", name.c_str());
  if (self->sources_.perform) {
    try {
      co_await self->sources_.perform(action);
    } catch (const std::exception& error) {
      // The exception ends here, so the snapshot below is published after a failed action too.
      self->logger_.warning("Widget action %s failed: %s", name.c_str(), error.what());
    }
  }
  self->publishSnapshot();
}

void HostWidgetBridge::publishSnapshot() {
  // After stop() the offline snapshot written at exit stays the last word.
  if (stopped_) return;
  const SessionPhase phase = sources_.phase ? sources_.phase() : SessionPhase::idle;
  const bool hasBlockers = sources_.hasPermissionBlockers && sources_.hasPermissionBlockers();
  // The bounded name serves both the title and connectedClient, so the raw one reaches neither.
  const auto clientName = fileLine(ask(sources_.connectedClientName));
  const PhaseRow row = phaseRow(phase, hasBlockers, clientName);
  auto request = ask(sources_.pendingPairingRequest);
  if (request) request->displayName = displayNameLineWithin(request->displayName);

  HostWidgetSnapshot snapshot{
      .phase = row.phase,
      .statusTitle = row.title,
      .hostName = kHostName,
      .connectedClient = clientName,
      .pendingPairingRequest = std::move(request),
      .updatedAt = now_(),
  };
  if (row.lookUpAddress) {
    // Address and label are set together; without an address both keep their defaults.
    if (auto address = ask(sources_.localIPv4Address)) {
      snapshot.primaryAddress =
          *address + ":" + std::to_string(QuellbrookConstants::defaultSignalingPort);
      snapshot.addressLabel = kAddressLabel;
    }
  }
  // Readers watch the folder, so the write is the whole announcement.
  store_->save(snapshot);
}

void HostWidgetBridge::checkWidgetInstalled(std::function<void(bool)> completion) {
  const bool installed = sources_.widgetInstalledFlag && sources_.widgetInstalledFlag();
  // The flag is read now but the answer is posted, so the completion does not run inside the
  // caller, even when that is already on the main executor.
  asio::post(main_, [completion = std::move(completion), installed] { completion(installed); });
}

void HostWidgetBridge::publishOffline(HostWidgetStore& store, Date now) {
  store.save(HostWidgetSnapshot{
      .phase = HostWidgetPhase::idle,
      .statusTitle = "host app closed",
      .hostName = kHostName,
      .updatedAt = now,
  });
}

void HostWidgetBridge::startPolling() {
  pollTick_ = 0;
  armPoll();
}

void HostWidgetBridge::armPoll() {
  pollTimer_ =
      timers_->schedule(durationFromSeconds(kPollInterval), main_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pollOnce();
      });
}

void HostWidgetBridge::pollOnce() {
  // Each timer fires once, so every tick arms the next. Doing it first lets a stop() during the
  // work below cancel the new timer; armed afterwards, polling would go on.
  armPoll();
  applyPendingAction();
  ++pollTick_;
  // True on ticks 5, 10, 15, so about every five seconds.
  if (pollTick_ % kInstalledCheckEveryTicks == 0) {
    checkWidgetInstalled([weak = weak_from_this()](bool installed) {
      auto self = weak.lock();
      if (self && installed && self->sources_.onWidgetInstalled) self->sources_.onWidgetInstalled();
    });
  }
}

void HostWidgetBridge::applyPendingAction() {
  if (auto action = store_->consumePendingAction()) handle(*action);
}

void HostWidgetBridge::watchFolder() {
  auto folder = store_->fileURL(HostWidgetConstants::pendingActionFileName);
  if (!folder) return;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    logger_.warning("Widget folder not watched (inotify: %s); polling only", std::strerror(errno));
    return;
  }
  // The folder is watched, not the file, which may not exist yet and may be put in place by a
  // rename. IN_MOVED_FROM is needed only to learn the cookies of the store's own renames.
  if (::inotify_add_watch(fd, folder->parent_path().c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    logger_.warning("Widget folder %s not watched (%s); polling only",
                    folder->parent_path().c_str(), std::strerror(errno));
    ::close(fd);
    return;
  }
  // From here the stream descriptor owns fd; the failure path above had to close it by hand.
  folderWatch_ = std::make_shared<asio::posix::stream_descriptor>(main_, fd);
  spawnDetached(main_, readFolderEvents(weak_from_this(), folderWatch_), "widget folder watch");
}

asio::awaitable<void> HostWidgetBridge::readFolderEvents(
    std::weak_ptr<HostWidgetBridge> weak,
    std::shared_ptr<asio::posix::stream_descriptor> descriptor) {
  // Room for many records; inotify refuses a buffer smaller than one record with a full name.
  alignas(inotify_event) std::array<std::uint8_t, 16 * 1024> buffer;
  // Kept outside the loop because the two halves of a rename can arrive in separate reads.
  std::optional<std::uint32_t> ownMoveCookie;
  for (;;) {
    // as_tuple returns the error as a value, so closing the descriptor ends the loop without an
    // exception.
    auto [error, size] = co_await descriptor->async_read_some(
        asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return;  // closed by stop() or the destructor
    // Locked only after data arrives and released at the end of each pass; held across the read,
    // it would keep the bridge alive for as long as the coroutine waits.
    auto self = weak.lock();
    if (!self) co_return;
    if (announcesPendingAction(std::span(buffer.data(), size), ownMoveCookie))
      self->applyPendingAction();
  }
}

bool HostWidgetBridge::announcesPendingAction(std::span<const std::uint8_t> records,
                                              std::optional<std::uint32_t>& ownMoveCookie) {
  const std::string claimed = HostWidgetStore::claimedFileName();
  const std::string_view pending = HostWidgetConstants::pendingActionFileName;
  bool announced = false;
  std::size_t offset = 0;
  // A record is a fixed header followed by event.len bytes of name: with a 16-byte header and a
  // len of 16, the next record starts 32 bytes on.
  while (offset + sizeof(inotify_event) <= records.size()) {
    inotify_event event;
    // Copied out because a span of bytes does not promise the alignment the struct needs.
    std::memcpy(&event, records.data() + offset, sizeof event);
    const std::size_t nameStart = offset + sizeof(inotify_event);
    // A record cut short ends the scan; what was found before it still counts.
    if (nameStart + event.len > records.size()) break;
    const char* nameBytes = reinterpret_cast<const char*>(records.data() + nameStart);
    // The name is padded with null bytes, so len is an upper bound; a len of 0 gives an empty
    // name.
    const std::string_view name(nameBytes, ::strnlen(nameBytes, event.len));
    offset = nameStart + event.len;

    if (event.mask & IN_Q_OVERFLOW) {
      announced = true;  // records were lost: look anyway
    } else if ((event.mask & IN_MOVED_FROM) && name == claimed) {
      // The kernel gives both halves of a rename the same cookie. After the claimed file leaves
      // with cookie 7, a pending file arriving with 7 is the store putting it back, while one
      // arriving with 8 comes from a writer.
      ownMoveCookie = event.cookie;
    } else if (name == pending) {
      if (event.mask & IN_CLOSE_WRITE) {
        announced = true;
      } else if (event.mask & IN_MOVED_TO) {
        // An empty optional equals no cookie, so a rename with nothing remembered is announced.
        if (ownMoveCookie == event.cookie) {
          ownMoveCookie.reset();
        } else {
          announced = true;
        }
      }
    }
  }
  return announced;
}

}  // namespace norvane
