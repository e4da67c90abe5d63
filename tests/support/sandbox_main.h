#pragma once

// For test programs that run inside the private namespaces of the sandbox script (a network
// namespace of their own, a private system bus, avahi-daemon or not): the program re-runs itself
// through the script once, then runs its tests there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace norvane::test {

// Re-runs the program through the sandbox script once; inside it, runs `inside`.
template <class Inside>
int runInSandbox(int argc, char** argv, const char* marker, bool withAvahi, Inside inside) {
  if (!std::getenv(marker)) {
    setenv(marker, "1", 1);
    const std::string sandbox = std::string(NORVANE_FIXTURES_DIR) + "/../support/avahi_sandbox.sh";
    std::vector<char*> args = {const_cast<char*>(sandbox.c_str())};
    if (!withAvahi) args.push_back(const_cast<char*>("--no-avahi"));
    args.push_back(const_cast<char*>("--"));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(sandbox.c_str(), args.data());
    std::perror("cannot run the sandbox script");
    return 1;
  }
  return inside(argc, argv);
}

inline int runTestsInSandbox(int argc, char** argv, const char* marker, bool withAvahi) {
  return runInSandbox(argc, argv, marker, withAvahi, [](int count, char** values) {
    ::testing::InitGoogleTest(&count, values);
    return RUN_ALL_TESTS();
  });
}

}  // namespace norvane::test
