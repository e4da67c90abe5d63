#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "logging/logger.h"
#include "logging/repeated_log_lines.h"

namespace norvane {

// Errors a peer's connection causes (undecodable or oversized control messages) are logged once
// per kind and connection and summarised when the connection ends. Thread-safe.
class InboundErrorLogs {
 public:
  // Only the current connection and one candidate are open at a time; an end report that never
  // came must not grow the table.
  static constexpr std::size_t maxTrackedConnections = 4;

  explicit InboundErrorLogs(Logger logger) : logger_(std::move(logger)) {}

  // The lines of this connection (generation).
  std::shared_ptr<RepeatedLogLines> of(std::uint64_t generation);
  // Summarises the lines of one connection, or of all when none is named.
  void summarize(std::optional<std::uint64_t> generation);

 private:
  const Logger logger_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<RepeatedLogLines>> logs_;
};

}  // namespace norvane
