#include <gtest/gtest.h>

#include <cerrno>

#include "host_app/linux/descriptor_limit.h"

namespace norvane {
namespace {

// A process's RLIMIT_NOFILE as the kernel would keep it: calls that read and set it, setrlimit
// refusing a soft limit above the hard one as the kernel does, or failing when told to.
struct FakeLimit {
  rlimit limit{};
  int sets = 0;
  bool setFails = false;

  DescriptorLimit::Calls calls() {
    return {[this](rlimit& out) {
              out = limit;
              return 0;
            },
            [this](const rlimit& in) {
              ++sets;
              if (setFails || in.rlim_cur > in.rlim_max || in.rlim_max != limit.rlim_max) {
                errno = setFails ? EPERM : EINVAL;
                return -1;
              }
              limit = in;
              return 0;
            }};
  }
};

TEST(DescriptorLimit, TheSoftLimitIsRaisedTowardTheHardOneAndNeverLowered) {
  constexpr std::uint64_t kTarget = 4608;
  const struct {
    const char* name;
    rlimit found;
    std::uint64_t soft;
  } cases[] = {
      {"a desktop session's 1,024 under a high hard limit", {1024, 524288}, kTarget},
      {"an unlimited hard limit", {1024, RLIM_INFINITY}, kTarget},
      {"a hard limit below the target", {1024, 2048}, 2048},
      {"soft already at the hard limit, below the target", {1024, 1024}, 1024},
      {"soft already above the target", {65536, 524288}, 65536},
      {"an unlimited soft limit", {RLIM_INFINITY, RLIM_INFINITY}, RLIM_INFINITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLimit fake{c.found};
    int error = -1;
    const DescriptorLimit first = DescriptorLimit::raise(kTarget, fake.calls(), error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(first.soft, c.soft);
    EXPECT_EQ(first.hard, c.found.rlim_max);
    EXPECT_EQ(fake.limit.rlim_cur, c.soft);
    EXPECT_EQ(fake.limit.rlim_max, c.found.rlim_max);
    // Again: the same limit, and no call to change it.
    const int setsBefore = fake.sets;
    const DescriptorLimit again = DescriptorLimit::raise(kTarget, fake.calls(), error);
    EXPECT_EQ(again.soft, c.soft);
    EXPECT_EQ(fake.sets, setsBefore);
  }
}

TEST(DescriptorLimit, AFailedRaiseLeavesTheLimitFoundAndSaysWhy) {
  FakeLimit fake{{1024, 524288}};
  fake.setFails = true;
  int error = 0;
  const DescriptorLimit limit = DescriptorLimit::raise(4608, fake.calls(), error);
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(limit.soft, 1024u);
  EXPECT_EQ(limit.hard, 524288u);
}

// The real call on this process: it raises what the hard limit allows, and what it reports is
// what getrlimit then reads.
TEST(DescriptorLimit, ThisProcessCanRaiseItsOwnSoftLimit) {
  const DescriptorLimit before = DescriptorLimit::current();
  ASSERT_GT(before.hard, 0u);
  const std::uint64_t target = before.soft + 64;
  const DescriptorLimit raised = DescriptorLimit::raise(target);
  EXPECT_EQ(raised.soft, std::min<std::uint64_t>(target, before.hard));
  EXPECT_EQ(raised.hard, before.hard);
  const DescriptorLimit read = DescriptorLimit::current();
  EXPECT_EQ(read.soft, raised.soft);
  EXPECT_EQ(read.hard, raised.hard);
}

}  // namespace
}  // namespace norvane
