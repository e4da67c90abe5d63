#include "host_app/linux/clipboard_service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "json/utf8.h"
#include "logging/logger.h"
#include "platform_linux/x11/x11_connection.h"
#include "platform_linux/x11/x11_reply.h"

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;
using Text = std::shared_ptr<const std::string>;
using ReadReply = std::shared_ptr<std::promise<std::optional<std::string>>>;

// One property write at most this big, even where BIG-REQUESTS allows more: it is the classic
// request size that receivers without BIG-REQUESTS assume, and a huge single request would hold
// the server for every other client.
constexpr std::size_t kMaxChunkBytes = 256 * 1024;
// Room for the ChangeProperty header and the BIG-REQUESTS length word inside one request.
constexpr std::size_t kRequestHeadroom = 64;
// INCR sends to more requesters at once than this are refused, so requesters cannot pile up state.
constexpr std::size_t kMaxIncrementalSends = 32;

constexpr std::array kAtomNames = {"CLIPBOARD", "UTF8_STRING",       "TARGETS",
                                   "TEXT",      "TIMESTAMP",         "INCR",
                                   "MULTIPLE",  "NORVANE_CLIPBOARD", "NORVANE_CLIPBOARD_TIME"};
struct Atoms {
  xcb_atom_t clipboard, utf8String, targets, text, timestamp, incr, multiple;
  xcb_atom_t transfer;  // the property of our window that conversions for us land in
  xcb_atom_t clock;     // the property of our window whose change gives us a server time
};

struct WriteCommand {
  std::string text;
};
struct ReadCommand {
  Clock::time_point deadline;
  ReadReply reply;
};
using Command = std::variant<WriteCommand, ReadCommand>;

std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// None when a character has no Latin-1 form.
std::optional<std::string> utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : utf8CodePoints(text)) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

void answer(const ReadReply& reply, std::optional<std::string> text) {
  reply->set_value(std::move(text));
}

}  // namespace

class X11ClipboardService::Loop {
 public:
  explicit Loop(std::string displayName) : displayName_(std::move(displayName)) {
    if (pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
      logger_.error("No wake-up pipe for the clipboard thread: %s", std::strerror(errno));
    }
  }

  ~Loop() {
    {
      std::lock_guard lock(inboxMutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& command : inbox_) {
      if (auto* read = std::get_if<ReadCommand>(&command)) answer(read->reply, std::nullopt);
    }
    for (const int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Any thread. False when there is no thread to take it.
  bool post(Command command) {
    if (wake_[0] < 0) return false;
    {
      std::lock_guard lock(inboxMutex_);
      if (stopping_) return false;
      inbox_.push_back(std::move(command));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake();
    return true;
  }

 private:
  struct ActiveRead {
    ReadCommand command;
    xcb_atom_t target;
    bool incremental = false;
    xcb_atom_t type = XCB_NONE;  // of the INCR pieces, from the first one
    std::string received;
  };
  struct IncrementalSend {
    xcb_atom_t type;
    Text data;
    std::size_t offset = 0;
    bool ended = false;  // the empty piece that ends the transfer is out
    Clock::time_point deadline;
  };
  using SendKey = std::pair<xcb_window_t, xcb_atom_t>;  // requester window and property

  void wake() const {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
  }

  void drainWake() const {
    char buf[64];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
  }

  void run() {
    for (;;) {
      drainWake();
      std::deque<Command> commands;
      {
        std::lock_guard lock(inboxMutex_);
        if (stopping_) break;
        commands.swap(inbox_);
      }
      for (auto& command : commands) {
        if (auto* write = std::get_if<WriteCommand>(&command)) {
          startWrite(std::make_shared<const std::string>(std::move(write->text)));
        } else {
          reads_.push_back(std::move(std::get<ReadCommand>(command)));
        }
      }
      startNextRead();
      handleEvents();
      expire(Clock::now());
      startNextRead();
      if (connection_) {
        xcb_flush(connection_->get());
        if (connection_->hasError()) {
          loseConnection();
          continue;
        }
      }
      waitForWork();
    }
    dropConnection();
    for (auto& read : reads_) answer(read.reply, std::nullopt);
    reads_.clear();
  }

  void waitForWork() {
    std::array<pollfd, 2> fds{{{wake_[0], POLLIN, 0}, {-1, POLLIN, 0}}};
    if (connection_) fds[1].fd = xcb_get_file_descriptor(connection_->get());
    int timeoutMs = -1;
    if (const auto next = nextDeadline()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
      timeoutMs = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
    }
    poll(fds.data(), fds.size(), timeoutMs);
  }

  std::optional<Clock::time_point> nextDeadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (activeRead_) consider(activeRead_->command.deadline);
    for (const auto& read : reads_) consider(read.deadline);
    for (const auto& [key, send] : sends_) consider(send.deadline);
    return next;
  }

  bool connect() {
    if (connection_ && !connection_->hasError()) return true;
    if (connection_) {
      loseConnection();
      if (connection_) return true;  // the retried write connected again
    }
    auto connection = x11::Connection::open(displayName_);
    if (!connection) {
      logger_.info("No X display for the clipboard");
      return false;
    }
    xcb_connection_t* c = connection->get();
    std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
      cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                   kAtomNames[i]);
    }
    std::array<xcb_atom_t, kAtomNames.size()> atoms{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
      const auto r = x11::reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
      if (!r) {
        logger_.info("The X display did not answer the clipboard's atom requests");
        return false;
      }
      atoms[i] = r->atom;
    }
    atoms_ = Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
                   atoms[5], atoms[6], atoms[7], atoms[8]};
    window_ = xcb_generate_id(c);
    const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &eventMask);
    // In 4-byte units, with BIG-REQUESTS where the server has it.
    const std::size_t maxRequestBytes =
        static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
    chunkBytes_ = std::min(kMaxChunkBytes, maxRequestBytes - kRequestHeadroom);
    xcb_flush(c);
    connection_ = std::move(connection);
    logger_.info("Connected to the X display for the clipboard");
    return true;
  }

  void loseConnection() {
    logger_.info("Lost the X display; the clipboard connects again on its next use");
    const Text unfinished = pendingWrite_;
    const bool retried = pendingIsRetry_;
    dropConnection();
    // A write that had not taken the selection yet would be lost with the connection: it is
    // written once more on a new one.
    if (unfinished && !retried) startWrite(unfinished, /*retry=*/true);
  }

  // Everything that lived on the connection goes with it; a waiting read gets none.
  void dropConnection() {
    if (activeRead_) finishRead(std::nullopt);
    sends_.clear();
    owned_.reset();
    pendingWrite_.reset();
    connection_.reset();
  }

  void startWrite(Text text, bool retry = false) {
    if (!connect()) return;
    pendingWrite_ = std::move(text);
    pendingIsRetry_ = retry;
    // Ownership needs a server time, not CurrentTime: a zero-length append to our own window's
    // property comes back as a PropertyNotify carrying one.
    xcb_change_property(connection_->get(), XCB_PROP_MODE_APPEND, window_, atoms_.clock,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
  }

  void takeSelection(xcb_timestamp_t time) {
    if (!pendingWrite_) return;
    xcb_connection_t* c = connection_->get();
    xcb_set_selection_owner(c, window_, atoms_.clipboard, time);
    const auto owner = x11::reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    // A lost connection keeps the write pending: it is written again on the next connection.
    if (!owner && connection_->hasError()) return;
    if (!owner || owner->owner != window_) {
      // Another client took the selection with a later time before our request reached the server.
      logger_.info("The X server did not give the clipboard selection to the host");
      pendingWrite_.reset();
      return;
    }
    owned_ = std::move(pendingWrite_);
    pendingWrite_.reset();
    ownedSince_ = time;
  }

  void startNextRead() {
    while (!activeRead_ && !reads_.empty()) {
      ReadCommand read = std::move(reads_.front());
      reads_.pop_front();
      if (Clock::now() >= read.deadline || !connect()) {
        answer(read.reply, std::nullopt);
        continue;
      }
      if (const Text& own = pendingWrite_ ? pendingWrite_ : owned_) {
        answer(read.reply, *own);
        continue;
      }
      xcb_connection_t* c = connection_->get();
      const auto owner = x11::reply(
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
      if (!owner || owner->owner == XCB_NONE || owner->owner == window_) {
        answer(read.reply, std::nullopt);
        continue;
      }
      xcb_delete_property(c, window_, atoms_.transfer);
      activeRead_ = ActiveRead{std::move(read), atoms_.utf8String};
      requestConversion();
    }
  }

  void requestConversion() {
    xcb_convert_selection(connection_->get(), window_, atoms_.clipboard, activeRead_->target,
                          atoms_.transfer, XCB_CURRENT_TIME);
  }

  void finishRead(std::optional<std::string> text) {
    answer(activeRead_->command.reply, std::move(text));
    if (connection_ && !connection_->hasError()) {
      xcb_delete_property(connection_->get(), window_, atoms_.transfer);
    }
    activeRead_.reset();
  }

  // The text in the type the owner gave it, as UTF-8; none for any other type or ill-formed UTF-8.
  std::optional<std::string> decode(xcb_atom_t type, std::string bytes) const {
    if (type == XCB_ATOM_STRING) return latin1ToUTF8(bytes);
    if (type == atoms_.utf8String && isValidUTF8(bytes)) return bytes;
    return std::nullopt;
  }

  // Reads and deletes our transfer property. None when it is missing or larger than `limit`.
  x11::Reply<xcb_get_property_reply_t> takeTransferProperty(std::size_t limit) {
    xcb_connection_t* c = connection_->get();
    auto r = x11::reply(xcb_get_property_reply(
        c,
        xcb_get_property(c, 1, window_, atoms_.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<std::uint32_t>(limit / 4 + 1)),
        nullptr));
    if (!r) return nullptr;
    // The server deletes only a property that was read whole.
    if (r->bytes_after > 0 ||
        static_cast<std::size_t>(xcb_get_property_value_length(r.get())) > limit) {
      xcb_delete_property(c, window_, atoms_.transfer);
      logger_.info("The clipboard owner offered more than %zu bytes; not taken", kMaxTextBytes);
      return nullptr;
    }
    return r;
  }

  static std::string_view bytesOf(const xcb_get_property_reply_t& r) {
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(&r));
    return {static_cast<const char*>(xcb_get_property_value(&r)), length};
  }

  void onSelectionNotify(const xcb_selection_notify_event_t& e) {
    if (!activeRead_ || activeRead_->incremental || e.requestor != window_ ||
        e.selection != atoms_.clipboard || e.target != activeRead_->target) {
      return;
    }
    if (e.property == XCB_NONE) {
      if (activeRead_->target == atoms_.utf8String) {
        activeRead_->target = XCB_ATOM_STRING;
        requestConversion();
      } else {
        finishRead(std::nullopt);
      }
      return;
    }
    const auto r = takeTransferProperty(kMaxTextBytes);
    if (!r) return finishRead(std::nullopt);
    if (r->type == atoms_.incr) {
      // Deleting the INCR property (done by the read) asks the owner for the first piece.
      const std::string_view size = bytesOf(*r);
      std::uint32_t announced = 0;
      if (r->format == 32 && size.size() >= 4) std::memcpy(&announced, size.data(), 4);
      if (announced > kMaxTextBytes) {
        logger_.info("The clipboard owner announced %u bytes; not taken", announced);
        return finishRead(std::nullopt);
      }
      activeRead_->incremental = true;
      activeRead_->received.reserve(announced);
      return;
    }
    finishRead(decode(r->type, std::string(bytesOf(*r))));
  }

  void onPropertyNotify(const xcb_property_notify_event_t& e) {
    if (e.window == window_) {
      if (e.atom == atoms_.clock) return takeSelection(e.time);
      if (e.atom == atoms_.transfer && e.state == XCB_PROPERTY_NEW_VALUE && activeRead_ &&
          activeRead_->incremental) {
        receivePiece();
      }
      return;
    }
    if (e.state != XCB_PROPERTY_DELETE) return;
    const auto it = sends_.find({e.window, e.atom});
    if (it != sends_.end()) sendNextPiece(it);
  }

  void receivePiece() {
    ActiveRead& read = *activeRead_;
    const auto r = takeTransferProperty(kMaxTextBytes - read.received.size());
    if (!r) return finishRead(std::nullopt);
    const std::string_view piece = bytesOf(*r);
    if (piece.empty()) {
      const xcb_atom_t type = read.type;
      return finishRead(decode(type, std::move(read.received)));
    }
    if (read.type == XCB_NONE) read.type = r->type;
    read.received.append(piece);
  }

  void onSelectionRequest(const xcb_selection_request_event_t& e) {
    // Clients from before ICCCM 2 leave the property out; the target names it then.
    const xcb_atom_t property = e.property == XCB_NONE ? e.target : e.property;
    const bool ours = owned_ && e.owner == window_ && e.selection == atoms_.clipboard &&
                      (e.time == XCB_CURRENT_TIME || e.time >= ownedSince_);
    const bool served = ours && serve(e.requestor, property, e.target);
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = e.time;
    notify.requestor = e.requestor;
    notify.selection = e.selection;
    notify.target = e.target;
    notify.property = served ? property : XCB_NONE;
    xcb_send_event(connection_->get(), 0, e.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
  }

  // MULTIPLE is refused: no client the host serves needs it, and each of its pairs would be one
  // more requester-controlled write.
  bool serve(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
    xcb_connection_t* c = connection_->get();
    if (target == atoms_.targets) {
      const std::array<xcb_atom_t, 5> targets{atoms_.targets, atoms_.utf8String, XCB_ATOM_STRING,
                                              atoms_.text, atoms_.timestamp};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          targets.size(), targets.data());
      return true;
    }
    if (target == atoms_.timestamp) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &ownedSince_);
      return true;
    }
    // TEXT lets the owner pick the encoding: UTF-8, said by the type.
    if (target == atoms_.utf8String || target == atoms_.text) {
      return sendText(requestor, property, atoms_.utf8String, owned_);
    }
    if (target == XCB_ATOM_STRING) {
      auto latin1 = utf8ToLatin1(*owned_);
      if (!latin1) return false;
      return sendText(requestor, property, XCB_ATOM_STRING,
                      std::make_shared<const std::string>(std::move(*latin1)));
    }
    return false;
  }

  bool sendText(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, Text data) {
    xcb_connection_t* c = connection_->get();
    if (data->size() <= chunkBytes_) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return true;
    }
    const SendKey key{requestor, property};
    if (requestor == window_ || (sends_.size() >= kMaxIncrementalSends && !sends_.contains(key))) {
      return false;
    }
    // INCR: announce a lower bound of the size, then one piece each time the requester deletes
    // the property, then an empty piece.
    const auto size = static_cast<std::uint32_t>(
        std::min<std::size_t>(data->size(), std::numeric_limits<std::uint32_t>::max()));
    const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &eventMask);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    sends_.insert_or_assign(key, IncrementalSend{type, std::move(data), 0, false,
                                                 Clock::now() + kIncrementStepTimeout});
    return true;
  }

  void sendNextPiece(std::map<SendKey, IncrementalSend>::iterator it) {
    IncrementalSend& send = it->second;
    if (send.ended) return endSend(it);
    const std::size_t n = std::min(chunkBytes_, send.data->size() - send.offset);
    xcb_change_property(connection_->get(), XCB_PROP_MODE_REPLACE, it->first.first,
                        it->first.second, send.type, 8, static_cast<std::uint32_t>(n),
                        send.data->data() + send.offset);
    send.offset += n;
    send.ended = n == 0;
    send.deadline = Clock::now() + kIncrementStepTimeout;
  }

  void endSend(std::map<SendKey, IncrementalSend>::iterator it) {
    const xcb_window_t requestor = it->first.first;
    sends_.erase(it);
    const bool stillSending = std::any_of(
        sends_.begin(), sends_.end(), [&](const auto& s) { return s.first.first == requestor; });
    if (!stillSending && connection_ && !connection_->hasError()) {
      // Our interest in the requester's window is ours alone (event masks are per client).
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(connection_->get(), requestor, XCB_CW_EVENT_MASK, &none);
    }
  }

  void handleEvents() {
    if (!connection_) return;
    xcb_connection_t* c = connection_->get();
    // Replies waited for while handling an event may queue further events: drain them all.
    while (const x11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      switch (event->response_type & 0x7F) {
        case 0:
          onError(*reinterpret_cast<const xcb_generic_error_t*>(event.get()));
          break;
        case XCB_SELECTION_REQUEST:
          onSelectionRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
          break;
        case XCB_SELECTION_NOTIFY:
          onSelectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event.get()));
          break;
        case XCB_SELECTION_CLEAR: {
          const auto& e = *reinterpret_cast<const xcb_selection_clear_event_t*>(event.get());
          if (e.selection == atoms_.clipboard && e.owner == window_) owned_.reset();
          break;
        }
        case XCB_PROPERTY_NOTIFY:
          onPropertyNotify(*reinterpret_cast<const xcb_property_notify_event_t*>(event.get()));
          break;
        default:
          break;
      }
      if (!connection_) return;
    }
  }

  // A requester window that vanished makes our next write to it fail: its transfers end there.
  void onError(const xcb_generic_error_t& error) {
    if (error.error_code != XCB_WINDOW) return;
    for (auto it = sends_.begin(); it != sends_.end();) {
      if (it->first.first == error.resource_id) {
        it = sends_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void expire(Clock::time_point now) {
    if (activeRead_ && now >= activeRead_->command.deadline) finishRead(std::nullopt);
    // Reads queued behind a slow one end at their own deadlines, not at its end.
    std::erase_if(reads_, [&](const ReadCommand& read) {
      if (now < read.deadline) return false;
      answer(read.reply, std::nullopt);
      return true;
    });
    for (auto it = sends_.begin(); it != sends_.end();) {
      auto next = std::next(it);
      if (now >= it->second.deadline) endSend(it);
      it = next;
    }
  }

  const std::string displayName_;
  Logger logger_{"com.quellbrook.host", "Clipboard"};
  std::array<int, 2> wake_{-1, -1};  // read end polled by the thread, write end rung by post()

  std::mutex inboxMutex_;  // guards inbox_, stopping_ and the start of thread_
  std::deque<Command> inbox_;
  bool stopping_ = false;
  std::thread thread_;

  // Everything below is touched by the thread only.
  std::optional<x11::Connection> connection_;
  Atoms atoms_{};
  xcb_window_t window_ = XCB_NONE;  // unmapped; owns the selection and receives conversions
  std::size_t chunkBytes_ = kMaxChunkBytes;
  Text pendingWrite_;            // written, waiting for the server time to take the selection with
  Text owned_;                   // served while we own the selection
  bool pendingIsRetry_ = false;  // the pending write is already the retry after a lost connection
  xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
  std::deque<ReadCommand> reads_;  // waiting behind activeRead_
  std::optional<ActiveRead> activeRead_;
  std::map<SendKey, IncrementalSend> sends_;
};

X11ClipboardService::X11ClipboardService(std::string displayName)
    : loop_(std::make_unique<Loop>(std::move(displayName))) {}

X11ClipboardService::~X11ClipboardService() = default;

std::optional<std::string> X11ClipboardService::readText(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = reply->get_future();
  if (!loop_->post(ReadCommand{deadline, std::move(reply)})) return std::nullopt;
  // The thread answers every read by its deadline; a server that stops answering holds only it.
  if (result.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return result.get();
}

void X11ClipboardService::writeText(std::string text) {
  loop_->post(WriteCommand{std::move(text)});
}

}  // namespace norvane
