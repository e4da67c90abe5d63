#pragma once

// Out-of-descriptors accept failures on demand: while an AcceptFailures lives, accept() fails with
// EMFILE, as it does once the process has no descriptor left, and counts the calls; otherwise it
// is the system's accept(). Descriptors are not used up for real because the sanitizers' memory
// probe needs a pipe: without one their vptr check reports every type it meets for the first time
// as invalid, and such a report ends the test.
// This defines accept() for the whole test program: include it in one source file of a program.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace norvane::test {

inline std::atomic<bool> acceptFailsWithEMFILE{false};
inline std::atomic<int> failedAccepts{0};

class AcceptFailures {
 public:
  AcceptFailures() {
    failedAccepts = 0;
    acceptFailsWithEMFILE = true;
  }
  ~AcceptFailures() { release(); }
  AcceptFailures(const AcceptFailures&) = delete;
  AcceptFailures& operator=(const AcceptFailures&) = delete;

  // Accepts failed so far.
  int attempts() const { return failedAccepts; }
  // Descriptors are free again.
  void release() { acceptFailsWithEMFILE = false; }
};

}  // namespace norvane::test

extern "C" int accept(int fd, sockaddr* __restrict address, socklen_t* __restrict length) {
  if (norvane::test::acceptFailsWithEMFILE) {
    ++norvane::test::failedAccepts;
    errno = EMFILE;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_accept, fd, address, length));
}
