#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace norvane {

// The desktop clipboard as plain text: what a client's clipboard request reads and its clipboard
// sync writes.
class ClipboardServicing {
 public:
  virtual ~ClipboardServicing() = default;
  // The CLIPBOARD selection's text as UTF-8, or none (no owner, no text target, time-out, not
  // UTF-8 after conversion). Blocks up to `timeout`; call it off the main executor.
  virtual std::optional<std::string> readText(
      std::chrono::milliseconds timeout = std::chrono::seconds(2)) = 0;
  // Takes the CLIPBOARD selection with this text (replacing whatever was there) and serves it to
  // every requester until another client takes the selection. Never blocks on other clients.
  virtual void writeText(std::string text) = 0;
};

// The X11 CLIPBOARD selection, owned and read through one X connection and an unmapped window on
// a thread of its own. Goals: other X clients are served while a read waits; no other client can
// stall or grow this one without bound; a server restart costs nothing but the held text.
// The connection opens on first use and is opened again after the server closed it. Serves
// TARGETS, TIMESTAMP, UTF8_STRING, TEXT and STRING (Latin-1 where representable); texts above one
// request go by INCR. Texts are never logged.
class X11ClipboardService final : public ClipboardServicing {
 public:
  // The largest text taken from another client, whole or by INCR.
  static constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
  // An INCR transfer to a requester that takes no step for this long is dropped: it went away.
  static constexpr std::chrono::seconds kIncrementStepTimeout{5};

  // `displayName`: the X display (empty: $DISPLAY). Connects nothing yet.
  explicit X11ClipboardService(std::string displayName = {});
  // Joins the thread; a read still waiting returns none.
  ~X11ClipboardService() override;
  X11ClipboardService(const X11ClipboardService&) = delete;
  X11ClipboardService& operator=(const X11ClipboardService&) = delete;

  // Any thread. Our own text comes back without asking the server.
  std::optional<std::string> readText(
      std::chrono::milliseconds timeout = std::chrono::seconds(2)) override;
  // Any thread; returns at once. Writes and reads are handled in the order they were made, so a
  // read after a write gives the written text unless another client took the selection since.
  void writeText(std::string text) override;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;  // the X connection and everything only its thread touches
};

}  // namespace norvane
