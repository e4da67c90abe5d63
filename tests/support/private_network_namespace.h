#pragma once

// Moves the calling process (a test's forked child) into a user and network namespace of its own,
// as root of that namespace, so that it may add links and addresses without touching the machine.

#include <sched.h>
#include <unistd.h>

#include <fstream>

namespace norvane::test {

// False when this kernel or machine gives no such namespaces.
inline bool enterPrivateNetworkNamespace() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return true;
}

}  // namespace norvane::test
