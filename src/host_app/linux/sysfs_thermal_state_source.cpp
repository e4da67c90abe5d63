/*
 * Turns the kernel's thermal zone files into one level and keeps it current from a polling thread.
 * A pass over the root folder compares each readable zone with its own trip points, and the
 * highest level reached wins. The constructor takes the first reading itself, so a level exists
 * before the thread starts. The destructor detaches the handler, then stops and joins the thread.
 */
#include "host_app/linux/sysfs_thermal_state_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace norvane {

namespace {

// None when the file cannot be opened or is empty; zoneLevel() takes that as the end of the trip
// list.
std::optional<std::string> readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// Millidegrees as the files hold them; none for anything that is not a plain integer.
std::optional<long> readMillidegrees(const std::filesystem::path& path) {
  const auto text = readLine(path);
  if (!text || text->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  // Overflow, no digits and trailing text are all refused: "45000" gives 45000, "45 C" gives none.
  if (errno != 0 || end == text->c_str() || *end != '\0') return std::nullopt;
  return value;
}

// An unknown type maps to 0, so reaching such a trip leaves the level alone.
int levelForTripType(const std::string& type) {
  if (type == "critical" || type == "hot") return 3;
  if (type == "passive") return 2;
  if (type == "active") return 1;
  return 0;
}

int zoneLevel(const std::filesystem::path& zone) {
  const auto temperature = readMillidegrees(zone / "temp");
  if (!temperature) return 0;
  int level = 0;
  // The first missing type file ends the search, while an unreadable limit skips just that trip.
  // At 72000, with passive at 70000 and critical at 100000, the result is 2.
  for (int trip = 0;; ++trip) {
    const std::string prefix = "trip_point_" + std::to_string(trip);
    const auto type = readLine(zone / (prefix + "_type"));
    if (!type) break;
    const auto limit = readMillidegrees(zone / (prefix + "_temp"));
    // Disabled trips read as 0 or below on many machines.
    if (!limit || *limit <= 0 || *temperature < *limit) continue;
    level = std::max(level, levelForTripType(*type));
  }
  return level;
}

}  // namespace

int SysfsThermalStateSource::thermalLevel(const std::filesystem::path& root) {
  std::error_code ec;
  int level = 0;
  // The error_code forms keep a missing or vanishing folder from throwing, which on the polling
  // thread would end the process.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    level = std::max(level, zoneLevel(it->path()));
  }
  return level;
}

// level_ is computed from root_, so root_ must stay declared before it. The thread starts in the
// body, once the members it uses exist.
SysfsThermalStateSource::SysfsThermalStateSource(std::filesystem::path root,
                                                 std::chrono::milliseconds pollInterval)
    : root_(std::move(root)), pollInterval_(pollInterval), level_(thermalLevel(root_)) {
  thread_ = std::thread([this] { pollLoop(); });
}

SysfsThermalStateSource::~SysfsThermalStateSource() {
  // No announcement starts once destruction has begun.
  level_.setChangeHandler({});
  {
    // Set under the mutex, so the thread cannot test the flag, miss the notification and sleep out
    // another interval.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SysfsThermalStateSource::pollLoop() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, pollInterval_, [this] { return stopping_; })) {
    // Files are read without the mutex, so the destructor can set the flag meanwhile; the next
    // wait tests it before sleeping.
    lock.unlock();
    level_.update(thermalLevel(root_));
    lock.lock();
  }
}

}  // namespace norvane
