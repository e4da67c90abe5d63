#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>

namespace norvane {

// The process's limit on open descriptors (RLIMIT_NOFILE). A desktop session starts programs
// with a soft limit of 1,024 and a far higher hard one, because select() cannot watch a
// descriptor above 1,023; a process in which nothing hands select() a descriptor may raise its
// soft limit itself. The host does, so that its room for strangers' connections is sized by
// descriptors rather than by the select() era's default.
struct DescriptorLimit {
  // RLIM_INFINITY as the kernel says it.
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;

  // getrlimit and setrlimit of RLIMIT_NOFILE: 0, or -1 with errno set. Tests give their own.
  struct Calls {
    std::function<int(rlimit&)> get;
    std::function<int(const rlimit&)> set;
    static Calls system();
  };

  // Raises the soft limit to `target`, or to the hard limit when that is lower; never lowers it,
  // and leaves the hard limit alone. Returns the limit in effect afterwards: the one found when a
  // call failed (errno in `error`, else 0), and the same again when called twice.
  static DescriptorLimit raise(std::uint64_t target, const Calls& calls, int& error);
  static DescriptorLimit raise(std::uint64_t target) {
    int error = 0;
    return raise(target, Calls::system(), error);
  }
  // The limit in effect; zeros when it cannot be read.
  static DescriptorLimit current(const Calls& calls = Calls::system());
};

}  // namespace norvane
