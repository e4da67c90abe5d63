#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "async/timer_source.h"
#include "host_app/linux/network_path_monitor.h"

namespace norvane {

// The network path from the kernel's routing notifications. Goals: follow every link, address
// and route change without polling; answer a burst (an interface coming up sends a dozen
// messages) with one re-read; never trust a length the socket hands over. Messages only say
// "something changed": the path itself is always recomputed from the interface list.
class RtnetlinkPathMonitor final : public NetworkPathMonitoring {
 public:
  // A change arriving while no re-read is pending schedules one this much later; the changes that
  // follow within the delay ride on it.
  static constexpr std::chrono::milliseconds kCoalesceDelay{100};
  // Datagrams drained per wake-up before the strand is given back to other work.
  static constexpr int kMaxDatagramsPerWake = 64;

  using EntryReader = std::function<std::vector<InterfaceEntry>()>;
  // Returns a descriptor that receives netlink datagrams (the monitor takes ownership), or -1
  // with errno set.
  using SocketOpener = std::function<int()>;

  // Real time, the machine's interfaces and its route socket.
  RtnetlinkPathMonitor();
  // `timers` must outlive the monitor.
  explicit RtnetlinkPathMonitor(TimerSource& timers, EntryReader readEntries = readInterfaceEntries,
                                SocketOpener openSocket = openRouteSocket);
  // Cancels. Destroy the monitor before the execution context of the executor it was started on.
  ~RtnetlinkPathMonitor() override;
  RtnetlinkPathMonitor(const RtnetlinkPathMonitor&) = delete;
  RtnetlinkPathMonitor& operator=(const RtnetlinkPathMonitor&) = delete;

  // Opens the socket and reads the first path on `executor`. Without a socket the first path is
  // still delivered, and the failure is logged; no later change is followed then.
  void start(asio::any_io_executor executor, std::function<void(NetworkPath)> handler) override;
  void cancel() override;

  // A NETLINK_ROUTE socket (close-on-exec) bound to the link, IPv4/IPv6 address and IPv4/IPv6
  // route groups; -1 with errno set on failure.
  static int openRouteSocket();
  // Whether one datagram announces a change: it holds a whole link, address or route message
  // before the first message whose length does not fit (the rest is then ignored).
  static bool announcesChange(const std::uint8_t* data, std::size_t size);

 private:
  struct State;

  TimerSource* timers_;  // null: a real-time source is made on start's executor
  EntryReader readEntries_;
  SocketOpener openSocket_;
  std::shared_ptr<State> state_;  // shared with pending completions, which outlive cancel()
};

}  // namespace norvane
