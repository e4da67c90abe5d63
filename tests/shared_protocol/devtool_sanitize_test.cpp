/*
 * Runs the built devtool as a child process and compares its standard output and exit code with
 * recorded file-name cases. The tests go through run, which forks, executes the tool and gathers
 * its output through a pipe.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"

namespace norvane {
namespace {

const char* const kDevtool = NORVANE_BINARY_DIR "/tools/norvane-devtool/norvane-devtool";

struct RunResult {
  // Stays -1 when no pipe could be made, and is also -1 when a signal ended the child.
  int exitCode = -1;
  std::string output;
};

// Runs the tool with argv as given (no shell, so any bytes reach it unchanged) and collects stdout.
RunResult run(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(kDevtool)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDevtool, argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stream buffers inherited from
    // the test process.
    _exit(127);
  }
  // While the parent holds the write end open, the read loop would never see end of file.
  close(fds[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting before reading could hang, with the child blocked on a full pipe.
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(DevtoolSanitizeFilename, PrintsTheSafeNameForEveryInteropCase) {
  std::ifstream in(NORVANE_FIXTURES_DIR "/interop/sanitizer.jsonl");
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto c = json::parse(line);
    const auto result = run({"sanitize-filename", c.at("input").get<std::string>()});
    EXPECT_EQ(result.exitCode, 0) << c.at("name");
    EXPECT_EQ(result.output, c.at("expected").get<std::string>()) << c.at("name");
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

TEST(DevtoolSanitizeFilename, RefusesAMissingName) {
  const auto result = run({"sanitize-filename"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace norvane
