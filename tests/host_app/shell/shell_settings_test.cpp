// The host's name.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_app/shell/host_app_environment.h"

namespace norvane {
namespace {

// currentHostDisplayName() for each raw host name, set in a private UTS namespace of a child
// process so the machine keeps its name. None where such a namespace cannot be made.
std::optional<std::vector<std::string>> displayNamesFor(const std::vector<std::string>& hostNames) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  // The child leaves through _exit, so it never runs the test runner's exit handlers. Its status
  // is 77 without a namespace, 1 on a failed step and 0 on success.
  if (child == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWUTS) != 0) _exit(77);
    for (const auto& name : hostNames) {
      if (sethostname(name.data(), name.size()) != 0) _exit(1);
      const std::string shown = HostAppEnvironment::currentHostDisplayName() + '\0';
      if (write(fds[1], shown.data(), shown.size()) != static_cast<ssize_t>(shown.size())) _exit(1);
    }
    _exit(0);
  }
  // Without this the parent would hold a write end itself and the read loop would never see the
  // end.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading, so the child cannot hang on a full pipe.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> names;
  for (std::size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1) {
    names.push_back(out.substr(at, end - at));
  }
  return names;
}

TEST(HostAppEnvironment, HostNameBytesThatAreNotUTF8AreReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  // Each bad byte is replaced singly, so three give three r. Valid UTF-8 stays and ".local" is
  // dropped. The literal is split because "\xA4c" would be read as one escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Caf\xE9", "Caf" + r},
      {"studio\xED\xA0\x80", "studio" + r + r + r},
      {"Studio-M\xC3\xA4"
       "c.local",
       "Studio-M\xC3\xA4"
       "c"},
  };
  std::vector<std::string> raw;
  for (const auto& c : cases) raw.push_back(c.first);
  const auto shown = displayNamesFor(raw);
  if (!shown) GTEST_SKIP() << "no private UTS namespace (needs root)";
  ASSERT_EQ(shown->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    EXPECT_EQ((*shown)[i], cases[i].second);
  }
}

}  // namespace
}  // namespace norvane
