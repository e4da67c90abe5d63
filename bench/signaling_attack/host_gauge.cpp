#include "host_gauge.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace norvane::bench {

using namespace std::chrono_literals;

HostGauge::HostGauge(pid_t pid, std::filesystem::path log, std::chrono::seconds timeline,
                     std::function<std::string()> extra)
    : pid_(pid), log_(std::move(log)), timeline_(timeline), extra_(std::move(extra)) {
  first_ = latest_ = peak_ = take(pid_, log_);
  thread_ = std::thread([this] { run(); });
}

HostGauge::~HostGauge() {
  stop();
}

void HostGauge::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

HostGauge::Sample HostGauge::take(pid_t pid, const std::filesystem::path& log) {
  Sample sample;
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++sample.descriptors;
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) sample.residentKiB = std::atol(line.c_str() + 6);
  }
  sample.logBytes = std::filesystem::file_size(log, ec);
  if (ec) sample.logBytes = 0;
  // Fields 14 and 15 of stat, after the command name in parentheses (which may hold spaces).
  std::ifstream stat(proc / "stat");
  std::string line;
  std::getline(stat, line);
  if (const auto end = line.rfind(')'); end != std::string::npos) {
    std::istringstream fields(line.substr(end + 2));
    std::string skipped;  // state (field 3) to cmajflt (field 13)
    for (int field = 3; field <= 13; ++field) fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    sample.cpuSeconds =
        static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return sample;
}

double HostGauge::coreShare() const {
  std::lock_guard lock(mutex_);
  const double seconds = std::chrono::duration<double>(latestAt_ - start_).count();
  return seconds > 0 ? (latest_.cpuSeconds - first_.cpuSeconds) / seconds : 0;
}

double HostGauge::logBytesAMinute() const {
  std::lock_guard lock(mutex_);
  const double seconds = std::chrono::duration<double>(latestAt_ - start_).count();
  return seconds > 0 ? static_cast<double>(latest_.logBytes - first_.logBytes) * 60 / seconds : 0;
}

HostGauge::Sample HostGauge::first() const {
  std::lock_guard lock(mutex_);
  return first_;
}

HostGauge::Sample HostGauge::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

HostGauge::Sample HostGauge::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::string HostGauge::summary() const {
  const Sample a = first(), b = peak(), c = latest();
  char text[256];
  std::snprintf(text, sizeof text,
                "descriptors %d at the start, %d at most, %d at the end; resident %.1f MB, %.1f "
                "MB at most, %.1f MB at the end; %.2f of a core; log +%.0f KB a minute",
                a.descriptors, b.descriptors, c.descriptors, a.residentKiB / 1024.0,
                b.residentKiB / 1024.0, c.residentKiB / 1024.0, coreShare(),
                logBytesAMinute() / 1000);
  return text;
}

void HostGauge::run() {
  auto nextLine = start_ + timeline_;
  while (!stop_) {
    std::this_thread::sleep_for(250ms);
    const Sample sample = take(pid_, log_);
    {
      std::lock_guard lock(mutex_);
      latest_ = sample;
      latestAt_ = std::chrono::steady_clock::now();
      peak_.descriptors = std::max(peak_.descriptors, sample.descriptors);
      peak_.residentKiB = std::max(peak_.residentKiB, sample.residentKiB);
      peak_.logBytes = std::max(peak_.logBytes, sample.logBytes);
    }
    const auto now = std::chrono::steady_clock::now();
    if (timeline_.count() > 0 && now >= nextLine) {
      nextLine += timeline_;
      std::printf("  %5.1f s: host %4d descriptors, %6.1f MB resident, log %8ju bytes%s%s\n",
                  std::chrono::duration<double>(now - start_).count(), sample.descriptors,
                  sample.residentKiB / 1024.0, sample.logBytes, extra_ ? "; " : "",
                  extra_ ? extra_().c_str() : "");
      std::fflush(stdout);
    }
  }
}

}  // namespace norvane::bench
