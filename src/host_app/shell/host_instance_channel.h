#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

namespace norvane {

// One host per user. The running host listens on a Unix socket that only this user can reach;
// a second `norvane-host <url>` hands its URL over that socket and exits instead of starting a
// second host. Protocol: one line (the message, then "\n") from the client; once the host has
// acted on it, one line back: "ok" or "refused", then, when the host has something to say, a
// space and its words for the user of the second launch.
class HostInstanceChannel {
 public:
  enum class HandOffResult {
    delivered,  // the running host carried the message out
    refused,    // the running host took the message but would not or could not carry it out
    noHost,     // nothing listens: the caller may become the host
    failed,     // a host answered wrongly or not at all, or the message cannot be sent
    foreign,    // a process of another user listens: nothing was sent to it
  };

  // The host's answer to a message.
  struct Answer {
    bool accepted = true;
    std::string text;  // one line for the user; may be empty
  };
  // Acts on a message and answers once it has acted (a start or a stop of the host may take a
  // while), within actingLimit.
  using MessageHandler = std::function<asio::awaitable<Answer>(std::string)>;

  struct HandOff {
    HandOffResult result;
    std::string text;  // the host's words, when it answered with any; foreign: why not sent
  };

  // Thrown by listen() when another host holds the socket.
  struct AlreadyRunning : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  static constexpr std::size_t maxMessageBytes = 4096;  // without the newline
  // Longest answer line a client reads (without the newline); longer words are cut.
  static constexpr std::size_t maxAnswerBytes = 1024;
  // How long a connection may take to send its line, and the host to send its answer once it
  // has acted.
  static constexpr std::chrono::seconds exchangeLimit{5};
  // How long the host may take to act on a message: a client waits this long beyond
  // exchangeLimit for the answer, and the host closes a connection it has not answered by then.
  static constexpr std::chrono::seconds actingLimit{20};

  // $XDG_RUNTIME_DIR/norvane-host.socket, else <application support>/run/norvane-host.socket;
  // none when neither folder is known.
  static std::optional<std::filesystem::path> socketPath();

  // Why the folder that holds `socket` cannot hold it: it exists but is not a folder of this
  // user with mode 0700 (a shared /tmp given as XDG_RUNTIME_DIR, say). None when it is private
  // or does not exist yet. Its mode is never changed: a folder that others share stays shared.
  static std::optional<std::string> folderProblem(const std::filesystem::path& socket);

  // Thrown by listen() when the socket's folder is not private (folderProblem).
  struct FolderNotPrivate : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Creates the socket's folder (0700) when missing, refuses one that is not private
  // (FolderNotPrivate), and binds the socket (0600). Two hosts
  // starting together are decided by an flock'ed lock file next to the socket, held for the
  // channel's life. A socket file nobody listens on is removed first. Throws AlreadyRunning when
  // another host holds the lock or answers on the socket, std::system_error for other failures.
  // Each message accepted from a connection of this user is given to `onMessage` on `executor`,
  // and its answer goes back to the client; connections of other users are closed and logged.
  static std::shared_ptr<HostInstanceChannel> listen(asio::any_io_executor executor,
                                                     std::filesystem::path path,
                                                     MessageHandler onMessage);

  // Blocking client for the process's start, before any executor runs. The message goes only
  // to a listener of this user (its peer credentials say so); a listener of another user is
  // `foreign`. A message holding a newline or longer than maxMessageBytes is not sent (failed).
  static HandOff handOff(const std::filesystem::path& path, const std::string& message);

  ~HostInstanceChannel();
  HostInstanceChannel(const HostInstanceChannel&) = delete;
  HostInstanceChannel& operator=(const HostInstanceChannel&) = delete;

  // Stops accepting, removes the socket file and releases the lock. Idempotent; any thread.
  void close();

  const std::filesystem::path& path() const { return path_; }

 private:
  using Acceptor = asio::local::stream_protocol::acceptor;
  HostInstanceChannel(std::filesystem::path path, int lockFd, std::shared_ptr<Acceptor> acceptor);

  std::filesystem::path path_;
  int lockFd_;
  std::shared_ptr<Acceptor> acceptor_;
  std::atomic<bool> closed_{false};
};

}  // namespace norvane
