/*
 * Runs the built developer CLI as a separate process and compares the exact bytes it prints for
 * canonical JSON, so even a stray trailing newline fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs the developer CLI with `input` on stdin and returns its stdout.
std::string devtool(const std::string& args, const std::string& input) {
  const std::string path =
      std::string(NORVANE_BINARY_DIR) + "/tools/norvane-devtool/norvane-devtool";
  char name[] = "/tmp/norvane-devtool-inXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "w");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  std::string out;
  // popen gives a pipe in one direction only, so the input reaches the program from a temporary
  // file.
  FILE* pipe = popen((path + " " + args + " < " + name).c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  std::remove(name);
  return out;
}

TEST(DevtoolJson, CanonicalBytesWithoutTrailingNewline) {
  // Keys sort without regard to case: sdpMid comes before sdpMLineIndex, though L precedes i in
  // byte order.
  EXPECT_EQ(
      devtool("json canonical",
              R"({ "sdpMLineIndex": 0, "sdpMid": "a/b", "candidate": "é", "n": 5.0, "i": 7 })"),
      R"({"candidate":"é","i":7,"n":5,"sdpMid":"a\/b","sdpMLineIndex":0})");
  EXPECT_EQ(devtool("json canonical", "[1.50, {\"B\":1,\"a\":2}]"), R"([1.5,{"a":2,"B":1}])");
  EXPECT_EQ(devtool("json canonical", "{bad"), "");  // an error goes to stderr, nothing to stdout
}

}  // namespace
