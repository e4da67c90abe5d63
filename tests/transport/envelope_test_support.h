/*
 * Runs child programs and converts between files, text, hex and byte vectors for the envelope
 * tests. Setup errors and bad hex throw std::runtime_error, while a child's own failure is only
 * reported in its ProcessResult, so callers must check exitCode. Functions and constants are
 * inline so that several test files can include the header.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/base64.h"
#include "json/uuid.h"

namespace norvane::testing {

// The session and token the envelope tests bind their channels to.
inline const std::string kToken =
    "5f0e3c9a1b7d2e48a6c4f1093b8d7e2a4c6f8e1d3b5a79c0e2f4a6b8d0c1e3f5";
inline const Uuid kSession = Uuid::fromString("3F2504E0-4F89-41D3-9A0C-0305E82C3301").value();

struct ProcessResult {
  // Stays -1 when the child did not exit normally, for example when a signal ended it.
  int exitCode = -1;
  std::string output;  // stdout only
};

// Runs argv directly (no shell, so token texts with spaces and newlines pass unchanged).
inline ProcessResult runProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 marks a failed
    // exec.
    _exit(127);
  }
  // While the parent holds a write end, read would never see end of file.
  close(fds[1]);
  ProcessResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after draining, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Strips the end only; leading blanks and tabs stay.
inline std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

inline std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline Bytes hexBytes(const std::string& hex) {
  auto bytes = hexDecode(hex);
  if (!bytes) throw std::runtime_error("bad hex: " + hex);
  return *bytes;
}

}  // namespace norvane::testing
