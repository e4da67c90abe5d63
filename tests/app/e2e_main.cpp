// The whole-host tests run inside a network namespace of their own (the host binds its fixed
// ports there) with a private system bus and avahi-daemon, which the sandbox script sets up and
// tears down.

#include "../support/sandbox_main.h"

int main(int argc, char** argv) {
  return norvane::test::runTestsInSandbox(argc, argv, "NORVANE_E2E_INSIDE_SANDBOX", true);
}
