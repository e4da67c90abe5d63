#pragma once

// The client's report lines on stdout, each prefixed with the program's name and flushed at once
// so that a test watching the output sees every line as it happens. Any thread.

#include <cstdarg>
#include <cstdio>

namespace norvane::loopback {

inline void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The decoder threads report too: one line must not be cut by another's.
  flockfile(stdout);
  std::fputs("loopback-client: ", stdout);
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  funlockfile(stdout);
  va_end(args);
}

}  // namespace norvane::loopback
