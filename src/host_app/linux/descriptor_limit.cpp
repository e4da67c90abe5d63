#include "host_app/linux/descriptor_limit.h"

#include <cerrno>

namespace norvane {

DescriptorLimit::Calls DescriptorLimit::Calls::system() {
  return {[](rlimit& limit) { return ::getrlimit(RLIMIT_NOFILE, &limit); },
          [](const rlimit& limit) { return ::setrlimit(RLIMIT_NOFILE, &limit); }};
}

DescriptorLimit DescriptorLimit::current(const Calls& calls) {
  rlimit limit{};
  if (calls.get(limit) != 0) return {};
  return {limit.rlim_cur, limit.rlim_max};
}

DescriptorLimit DescriptorLimit::raise(std::uint64_t target, const Calls& calls, int& error) {
  error = 0;
  rlimit limit{};
  if (calls.get(limit) != 0) {
    error = errno;
    return {};
  }
  const DescriptorLimit found{limit.rlim_cur, limit.rlim_max};
  // RLIM_INFINITY is the largest value: as a hard limit it lets any target through, as a soft
  // one it is never lowered.
  const std::uint64_t wanted = limit.rlim_max < target ? limit.rlim_max : target;
  if (limit.rlim_cur >= wanted) return found;
  limit.rlim_cur = wanted;
  if (calls.set(limit) != 0) {
    error = errno;
    return found;
  }
  return {limit.rlim_cur, limit.rlim_max};
}

}  // namespace norvane
