#pragma once

#include <cstdint>

namespace norvane {

// RLIMIT_RTTIME, how long a real-time thread may run without sleeping, is one limit for the whole
// process, and every child inherits it. The host lowers it only for the real-time class one of
// its threads gets, and the programs it starts (shells, openers, helpers) get the limit the host
// was given back, as far as the kernel lets an unprivileged process raise it again. Process-wide
// and thread-safe.
class RealtimeRunLimit {
 public:
  // Lowers the soft limit to three quarters of `microseconds` (of the hard limit, when that is
  // lower), and with `hardToo` the hard limit to `microseconds`: RealtimeKit requires that, and
  // an unprivileged process cannot raise it again. A real-time thread that reaches the soft limit
  // is put back in the ordinary class (SIGXCPU) before the kernel would end the process at the
  // hard one. The first call records the limit and SIGXCPU's disposition it finds. 0, or the
  // errno of getrlimit, setrlimit or sigaction.
  static int lower(std::uint64_t microseconds, bool hardToo);

  // Puts back the limit and SIGXCPU's disposition the first lower() found, for a process none of
  // whose threads is in a real-time class: the hard limit only where the process may raise it.
  static void restore();

  // For the life of the scope, the soft limit is the one the process was given, so that a child
  // started meanwhile inherits that rather than the real-time threads' (where a lowered hard limit
  // still permits it; a process that RealtimeKit made lower it cannot give its children more).
  // Meanwhile a runaway real-time thread is demoted only once the scope has ended, which is as
  // long as a fork and exec take.
  class ForChildren {
   public:
    ForChildren();
    ~ForChildren();
    ForChildren(const ForChildren&) = delete;
    ForChildren& operator=(const ForChildren&) = delete;
  };
};

}  // namespace norvane
