#pragma once

#include <cstdio>
#include <string>

namespace norvane::testing {

// Runs a shell command line (test-only: fixed commands with test-made arguments) and returns what
// it wrote to standard output.
inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace norvane::testing
