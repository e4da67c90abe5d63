/*
 * Lets one process hold a Unix stream socket and lets a second launch pass it a one-line message.
 * listen() takes an flock beside the socket, clears a leftover socket file, binds and starts an
 * accept loop; a connection from the same user becomes a coroutine that reads the line, runs the
 * handler on the host's executor and writes the answer. handOff() is the blocking client of that
 * exchange. Both sides rely on the same probe and peer-credential helpers, and close() removes the
 * socket file before it gives up the lock.
 */
#include "host_app/shell/host_instance_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "async/accept_loop.h"
#include "logging/logger.h"
#include "shared_utilities/private_files.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSocketName = "norvane-host.socket";
constexpr std::string_view kAccepted = "ok";
constexpr std::string_view kRefused = "refused";

using Socket = asio::local::stream_protocol::socket;

const Logger& channelLog() {
  static const Logger logger{"com.quellbrook.host", "InstanceChannel"};
  return logger;
}

// Reads errno, so call it right after the failing call, before another system call can overwrite
// the value.
std::system_error lastSystemError(const std::string& what) {
  return {errno, std::generic_category(), what};
}

// Without the flag a child process started by the host would inherit the descriptor and keep the
// connection open after the host closed it. The current flags are read first so that the others
// survive.
void setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Owns one descriptor; a negative value means none. It cannot be copied, so two objects do not
// close the same number.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must now close it; the destructor then finds -1 and
  // does nothing.
  int release() { return std::exchange(fd_, -1); }
  // Must not be given the descriptor already held: it would be closed first and then stored.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The name a socket at `path` is bound or reached by. A path longer than a socket address holds
// (a deep $XDG_RUNTIME_DIR or home folder) is reached through its folder's descriptor, which
// stays open while the name is in use.
class SocketName {
 public:
  explicit SocketName(const fs::path& path) : folder_(-1) {
    text_ = path.string();
    // Strictly less, because the address also needs the terminating zero: with Linux's 108-byte
    // sun_path, a path of up to 107 bytes is used as it is.
    if (text_.size() < sizeof(sockaddr_un{}.sun_path)) return;
    folder_.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // text_ keeps the long path here, so fits() stays false. A missing folder is told apart so
    // that the probe can report "nothing" instead of a failure.
    if (folder_.get() < 0) {
      folderMissing_ = errno == ENOENT;
      return;
    }
    // With the folder open as descriptor 7, a path of 150 bytes shrinks to
    // "/proc/self/fd/7/norvane-host.socket", 35 bytes.
    text_ = "/proc/self/fd/" + std::to_string(folder_.get()) + "/" + path.filename().string();
  }
  const std::string& text() const { return text_; }
  bool fits() const { return text_.size() < sizeof(sockaddr_un{}.sun_path); }
  // No folder, so certainly no socket in it.
  bool folderMissing() const { return folderMissing_; }

 private:
  Fd folder_;
  bool folderMissing_ = false;
  std::string text_;
};

// A non-blocking connect: answers at once, also when a live listener's backlog is full.
enum class Probe { nothing, refused, live, failed };
// Fills `out` only when the connection was made. A live result with `out` still empty means a
// listener exists but could not queue this connection, so a caller that wants to talk must check
// the descriptor as well.
Probe probeSocket(const fs::path& path, Fd& out) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const SocketName name(path);
  if (!name.fits()) return name.folderMissing() ? Probe::nothing : Probe::failed;
  const std::string& text = name.text();
  // The extra byte is the terminating zero; fits() has just made sure there is room for it.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Probe::failed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT) return Probe::nothing;
    // The file exists but nobody listens on it, as after a host that died without removing it.
    // listen() removes such a file; handOff() reports no host.
    if (errno == ECONNREFUSED) return Probe::refused;
    if (errno == EAGAIN) return Probe::live;  // backlog full
    return Probe::failed;
  }
  out.reset(fd.release());
  return Probe::live;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would by
    // default end the process. A send may take just part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The kernel records these ids, so the peer cannot choose them by what it sends. The accepting
// side sees who connected, the connecting side who listens.
std::optional<uid_t> peerUid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

std::string octal(mode_t mode) {
  char text[8];
  // The mask drops the file-type bits: a folder's 040755 becomes "0755". Four digits and the zero
  // fit the buffer.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// "ok" or "refused", then the text when there is one, on one line within the limit.
std::string answerLine(const HostInstanceChannel::Answer& answer) {
  std::string line(answer.accepted ? kAccepted : kRefused);
  if (!answer.text.empty()) {
    // One byte is kept for the space: after "ok" 1024 - 2 - 1 = 1021 bytes of text remain, after
    // "refused" 1016.
    std::string text = answer.text.substr(0, HostInstanceChannel::maxAnswerBytes - line.size() - 1);
    // A line break inside the text would end the answer early for the client, which stops at the
    // first "\n".
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    line += ' ' + text;
  }
  return line + '\n';
}

// The handler's answer; a handler that throws has refused.
asio::awaitable<HostInstanceChannel::Answer> answerMessage(
    std::shared_ptr<HostInstanceChannel::MessageHandler> onMessage, std::string message) {
  try {
    co_return co_await (*onMessage)(std::move(message));
  } catch (const std::exception& e) {
    // The details go to the log; the client gets just the general sentence below.
    channelLog().error("A handed-over message failed: %s", e.what());
    co_return HostInstanceChannel::Answer{false, "the host failed to act on it"};
  }
}

// One line within the limits, then the host's answer to it. The deadline closes the socket,
// which ends a pending read or write; both run on the connection's strand. The line must come
// within exchangeLimit; the host then has actingLimit to act and exchangeLimit to answer.
asio::awaitable<void> serveConnection(
    std::shared_ptr<Socket> socket, asio::any_io_executor deliverTo,
    std::shared_ptr<HostInstanceChannel::MessageHandler> onMessage) {
  // The timer shares the socket's strand, so its close cannot run at the same moment as a read or
  // write step.
  asio::steady_timer deadline(socket->get_executor());
  // Calling it again replaces the running limit, since expires_after cancels the earlier wait. The
  // weak pointer keeps a pending wait from holding the socket open.
  const auto closeAfter = [&deadline, weak = std::weak_ptr<Socket>(socket)](auto limit) {
    deadline.expires_after(limit);
    deadline.async_wait([weak](std::error_code ec) {
      // Set when the wait was cancelled, by a new limit or at the end of the exchange; the socket
      // must then stay open.
      if (ec) return;
      if (auto s = weak.lock()) {
        std::error_code ignored;
        s->close(ignored);
      }
    });
  };
  closeAfter(HostInstanceChannel::exchangeLimit);
  std::string line;
  // Starts as accepted, which below means "not refused yet": an overlong message flips it, and the
  // handler is skipped.
  HostInstanceChannel::Answer answer;
  try {
    // The limit counts the newline, so a message of exactly 4096 bytes still passes.
    const std::size_t length = co_await asio::async_read_until(
        *socket, asio::dynamic_buffer(line, HostInstanceChannel::maxMessageBytes + 1), '\n',
        asio::use_awaitable);
    // `length` includes the newline, and the read may have fetched bytes after it. From "abc\nxy"
    // the length is 4 and "abc" is kept.
    line.resize(length - 1);
  } catch (const std::system_error& e) {
    // async_read_until reports not_found when the buffer is full without a newline. The client is
    // still there, so it gets a refusal; the other errors mean the connection is over, be it by a
    // disconnect or by the deadline's close.
    if (e.code() == asio::error::not_found) {
      channelLog().warning("Refused a message longer than %zu bytes",
                           HostInstanceChannel::maxMessageBytes);
      answer = {false, "the message is longer than " +
                           std::to_string(HostInstanceChannel::maxMessageBytes) + " bytes"};
    } else {
      channelLog().info("A connection ended before its message was complete (%s)",
                        e.code().message().c_str());
      co_return;
    }
  }
  if (answer.accepted) {
    // One limit of 20 + 5 = 25 seconds covers both the handler and the reply, counted from here.
    closeAfter(HostInstanceChannel::actingLimit + HostInstanceChannel::exchangeLimit);
    // The handler runs on deliverTo while this coroutine waits without blocking the strand. The
    // deadline closes the socket but does not stop the handler; a late answer then fails in the
    // write below.
    answer = co_await asio::co_spawn(deliverTo, answerMessage(onMessage, std::move(line)),
                                     asio::use_awaitable);
  }
  const std::string reply = answerLine(answer);
  std::error_code ignored;
  try {
    co_await asio::async_write(*socket, asio::buffer(reply), asio::use_awaitable);
  } catch (const std::system_error&) {
    // The client gave up; the message (if any) was carried out anyway.
  }
  deadline.cancel();
  socket->close(ignored);
}

// Connections run on the acceptor's strand; an accept error pauses the loop instead of ending or
// spinning it.
asio::awaitable<void> acceptLoop(std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor,
                                 asio::any_io_executor executor,
                                 std::shared_ptr<HostInstanceChannel::MessageHandler> onMessage) {
  const uid_t ownUid = ::getuid();
  AcceptLoopHooks hooks;
  hooks.onFailureBurst = [](const std::error_code& ec) {
    channelLog().error("Accepting a connection failed: %s", ec.message().c_str());
  };
  auto onAccepted = [executor, onMessage, ownUid](Socket accepted) {
    setCloseOnExec(accepted.native_handle());
    // Checked before a byte is read, so another user's message never reaches the handler.
    const auto uid = peerUid(accepted.native_handle());
    if (!uid || *uid != ownUid) {
      if (uid) {
        channelLog().warning("Closed a connection from user id %u: only user id %u may hand over",
                             static_cast<unsigned>(*uid), static_cast<unsigned>(ownUid));
      } else {
        channelLog().warning("Closed a connection whose peer credentials could not be read");
      }
      std::error_code ignored;
      accepted.close(ignored);
      return true;
    }
    auto socket = std::make_shared<Socket>(std::move(accepted));
    // Taken beforehand because function arguments are evaluated in no fixed order: inside the
    // co_spawn call, `socket` might already have been moved from.
    auto strand = socket->get_executor();
    // Detached, so accepting goes on while a handler works, and several messages can be in
    // progress at once.
    asio::co_spawn(strand, serveConnection(std::move(socket), executor, onMessage), asio::detached);
    return true;
  };
  co_await runAcceptLoop(std::move(acceptor), std::move(hooks), std::move(onAccepted));
}

}  // namespace

std::optional<fs::path> HostInstanceChannel::socketPath() {
  // An unset, empty or relative value falls through to the data folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return fs::path(runtime) / kSocketName;
  if (auto support = private_files::applicationSupportDirectory())
    return *support / "run" / kSocketName;
  return std::nullopt;
}

std::optional<std::string> HostInstanceChannel::folderProblem(const fs::path& socket) {
  const fs::path folder = socket.parent_path();
  struct stat info {};
  // stat follows symbolic links, so it is the link's target that has to be private.
  if (::stat(folder.c_str(), &info) != 0) {
    // A missing folder is no problem, because listen() creates it as a private one.
    if (errno == ENOENT) return std::nullopt;
    return folder.string() + " cannot be read: " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode))
    return folder.string() + " should hold the host's socket but is not a folder";
  const uid_t uid = ::geteuid();
  // The permission bits must match exactly: 0750 is refused for being too open, and 0500 as well,
  // though it is narrower.
  if (info.st_uid == uid && (info.st_mode & 0777) == 0700) return std::nullopt;
  return folder.string() +
         " should hold the host's socket but is not private: it must belong to user id " +
         std::to_string(uid) + " with mode 0700, and it belongs to user id " +
         std::to_string(info.st_uid) + " with mode " + octal(info.st_mode) +
         ". Set XDG_RUNTIME_DIR to a folder of your own with mode 0700 (or unset it to use a "
         "folder in your data folder); the host does not change the mode of a folder it is given";
}

// The order matters: the folder is checked before anything is created in it, and the lock is taken
// before the socket file is probed or removed. Whatever throws before the channel exists releases
// the lock through its Fd.
std::shared_ptr<HostInstanceChannel> HostInstanceChannel::listen(asio::any_io_executor executor,
                                                                 fs::path path,
                                                                 MessageHandler onMessage) {
  // A missing folder is made private; an existing one is checked, never narrowed: it may be a
  // folder others rely on.
  const fs::path folder = path.parent_path();
  if (!fs::exists(folder)) {
    if (auto ec = private_files::ensurePrivateDirectory(folder))
      throw std::system_error(ec, "cannot create " + folder.string());
  }
  if (auto problem = folderProblem(path)) throw FolderNotPrivate(*problem);

  // The lock needs a file of its own, since the socket file is deleted and recreated. It is left
  // in place on close: if it were deleted, two hosts could each lock a different file of the same
  // name.
  fs::path lockPath = path;
  lockPath += ".lock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) throw lastSystemError("cannot open " + lockPath.string());
  // Fails at once instead of waiting. The kernel drops the lock when its last descriptor closes,
  // so a crashed host does not block the next one.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw AlreadyRunning("norvane-host is already running");
    throw lastSystemError("cannot lock " + lockPath.string());
  }

  // With the lock held a socket file is a dead host's, unless something that does not take the
  // lock answers on it.
  Fd connected(-1);
  switch (probeSocket(path, connected)) {
    case Probe::live:
      throw AlreadyRunning("another process listens on " + path.string());
    case Probe::refused:
      // ENOENT is fine: the file is gone, which is what was wanted.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw lastSystemError("cannot remove the stale socket " + path.string());
      break;
    case Probe::nothing:
    // An unclear probe removes nothing; if a file is in the way, the bind below fails and reports
    // it.
    case Probe::failed:
      break;
  }

  auto acceptor = std::make_shared<Acceptor>(asio::make_strand(executor));
  // Made by hand so that close-on-exec is set at creation, leaving no gap in which a child process
  // could inherit it.
  Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listening.get() < 0) throw lastSystemError("cannot create a socket");
  acceptor->assign(asio::local::stream_protocol(), listening.release());
  // Must live until bind is done: for a long path the address goes through the folder descriptor
  // it holds.
  const SocketName name(path);
  if (!name.fits()) throw std::system_error(ENAMETOOLONG, std::generic_category(), path.string());
  const asio::local::stream_protocol::endpoint endpoint(name.text());
  std::error_code ec;
  // No moment in which the socket file is open to others: the umask covers the creation, the
  // chmod any filesystem that ignores it.
  const mode_t previousMask = ::umask(077);
  // The umask belongs to the whole process, so it is put back straight after the bind, before the
  // error check can throw.
  acceptor->bind(endpoint, ec);
  ::umask(previousMask);
  if (ec) throw std::system_error(ec, "cannot bind " + path.string());
  if (::chmod(path.c_str(), 0600) != 0) {
    // Built before the unlink, which could overwrite errno.
    auto error = lastSystemError("cannot restrict " + path.string());
    ::unlink(path.c_str());
    throw error;
  }
  // Until this call a client is refused and takes it that there is no host; if it then tries to
  // become one, the lock stops it.
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ::unlink(path.c_str());
    throw std::system_error(ec, "cannot listen on " + path.string());
  }

  // The lock passes to the channel here, which closes it in close().
  auto channel =
      std::shared_ptr<HostInstanceChannel>(new HostInstanceChannel(path, lock.release(), acceptor));
  auto handler = std::make_shared<MessageHandler>(std::move(onMessage));
  // The loop holds the acceptor and the handler but not the channel, so dropping the last
  // reference to the channel still destroys it and ends the listening.
  asio::co_spawn(acceptor->get_executor(), acceptLoop(acceptor, executor, std::move(handler)),
                 asio::detached);
  return channel;
}

HostInstanceChannel::HandOff HostInstanceChannel::handOff(const fs::path& path,
                                                          const std::string& message) {
  // A newline would cut the message in two at the host, which reads just the first line.
  if (message.size() > maxMessageBytes || message.find('\n') != std::string::npos)
    return {HandOffResult::failed, {}};
  Fd fd(-1);
  switch (probeSocket(path, fd)) {
    case Probe::nothing:
    case Probe::refused:
      return {HandOffResult::noHost, {}};
    case Probe::failed:
      return {HandOffResult::failed, {}};
    case Probe::live:
      break;
  }
  if (fd.get() < 0) return {HandOffResult::failed, {}};  // live but its backlog is full
  // Approval codes travel here: only a listener of this user may read them.
  const auto uid = peerUid(fd.get());
  if (!uid) return {HandOffResult::failed, {}};
  if (*uid != ::geteuid()) {
    return {HandOffResult::foreign, "a process of user id " + std::to_string(*uid) +
                                        ", not this user, listens on " + path.string() +
                                        "; nothing was sent to it"};
  }
  // The probe's socket is non-blocking; the exchange below blocks with a time limit instead.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  const timeval sendLimit{static_cast<time_t>(exchangeLimit.count()), 0};
  // 5 + 20 = 25 seconds for each wait in recv, so that the host has time to act before it answers.
  const timeval answerLimit{static_cast<time_t>((exchangeLimit + actingLimit).count()), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &answerLimit, sizeof answerLimit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  if (!sendAll(fd.get(), message + "\n")) return {HandOffResult::failed, {}};
  std::string reply;
  char buffer[256];
  // Stops at the first newline or once more than 1024 bytes have come without one, so a listener
  // that keeps sending cannot hold the client here.
  while (reply.size() <= maxAnswerBytes && reply.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the host closed the connection, a negative value a timeout or error. Without a
    // full line both end as failed.
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = reply.find('\n');
  if (end == std::string::npos) return {HandOffResult::failed, {}};
  const std::string_view line = std::string_view(reply).substr(0, end);
  for (const auto& [word, result] : {std::pair{kAccepted, HandOffResult::delivered},
                                     std::pair{kRefused, HandOffResult::refused}}) {
    if (line == word) return {result, {}};
    // The line starts with the word but is not equal to it, so it is longer and the index is
    // valid. "refused not now" gives the text "not now", while "okay" matches neither word and
    // ends as failed.
    if (line.starts_with(word) && line[word.size()] == ' ')
      return {result, std::string(line.substr(word.size() + 1))};
  }
  return {HandOffResult::failed, {}};
}

HostInstanceChannel::HostInstanceChannel(fs::path path, int lockFd,
                                         std::shared_ptr<Acceptor> acceptor)
    : path_(std::move(path)), lockFd_(lockFd), acceptor_(std::move(acceptor)) {}

HostInstanceChannel::~HostInstanceChannel() {
  close();
}

void HostInstanceChannel::close() {
  // The exchange lets one caller through, so an explicit close followed by the destructor does not
  // close the lock's descriptor twice.
  if (closed_.exchange(true)) return;
  // The socket file goes while the lock is still held, so a starting host never removes a
  // newer host's socket.
  ::unlink(path_.c_str());
  // The acceptor is not safe to use from two threads, so it is closed on its strand. The copied
  // pointer keeps it alive if the channel is gone by then. Connections already being served have
  // their own sockets and finish normally.
  asio::dispatch(acceptor_->get_executor(), [acceptor = acceptor_] {
    std::error_code ignored;
    acceptor->close(ignored);
  });
  ::close(lockFd_);
}

}  // namespace norvane
