/*
 * Checks how the runtime policy follows from one environment variable, what that policy then
 * allows, and how the code identity is formed from the running executable. The first test changes
 * the process environment, clearing the variable before it starts and again at the end, while the
 * derived properties are tested on policies built by hand that do not depend on it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "permissions/runtime_policy.h"
#include "test_support.h"

namespace norvane {
namespace {

TEST(TovrickRuntimePolicy, SandboxIsThePresenceOfTheContainerVariable) {
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_FALSE(TovrickRuntimePolicy::current().isSandboxedDistribution);
  ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);  // an empty value still counts
  EXPECT_TRUE(TovrickRuntimePolicy::current().isSandboxedDistribution);
  ::setenv("APP_SANDBOX_CONTAINER_ID", "com.example", 1);
  EXPECT_TRUE(TovrickRuntimePolicy::current().isSandboxedDistribution);
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_FALSE(TovrickRuntimePolicy::current().isSandboxedDistribution);  // read afresh each time
}

TEST(TovrickRuntimePolicy, DerivedProperties) {
  const TovrickRuntimePolicy direct{false}, sandboxed{true};
  // The four answers move together: all are true for the direct build and all false for the
  // sandboxed one.
  for (auto [policy, allowed] : {std::pair{direct, true}, std::pair{sandboxed, false}}) {
    EXPECT_EQ(policy.supportsRemoteInput(), allowed);
    EXPECT_EQ(policy.supportsRemoteUnlock(), allowed);
    EXPECT_EQ(policy.requiresAccessibilityPermission(), allowed);
    EXPECT_EQ(policy.canRequestAccessibilityPermission(), allowed);
  }
  EXPECT_EQ(direct.enforcedSessionMode(), std::nullopt);  // none, not fullControl
  // Goes with the refused remote input above: a sandboxed host may only show its screen.
  EXPECT_EQ(sandboxed.enforcedSessionMode(), SessionControlMode::viewOnly);
  EXPECT_EQ(direct.distributionTitle(), "Direct Distribution Build");
  EXPECT_EQ(sandboxed.distributionTitle(), "Sandboxed Build");
  EXPECT_EQ(direct, TovrickRuntimePolicy{false});
  EXPECT_NE(direct, sandboxed);
}

TEST(AppCodeIdentity, IsTheExecutablesBuildIdAsReadelfReportsIt) {
  const std::string identity = AppCodeIdentity::current();
  EXPECT_EQ(AppCodeIdentity::current(), identity);
  // Whole bytes as two lower-case digits each. The fallback form, which begins with bundle-, would
  // not match, so the test executable must carry a build ID.
  EXPECT_TRUE(std::regex_match(identity, std::regex("([0-9a-f]{2})+"))) << identity;

  // Resolved here because /proc/self/exe inside the readelf process would name readelf itself, not
  // this test.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string notes = test::run("readelf -n '" + exe + "'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)"))) << notes;
  EXPECT_EQ(identity, m[1].str());
}

TEST(AppCodeIdentity, Forms) {
  // Each byte keeps both digits, so the leading zero byte gives 00 and is not dropped.
  EXPECT_EQ(AppCodeIdentity::signedForm(Bytes{0x00, 0xab, 0x7f}), "00ab7f");
  EXPECT_EQ(AppCodeIdentity::fallbackForm("2.0", "15"), "bundle-2.0-15");
  // A missing version or build number is replaced by 0, each independently of the other.
  EXPECT_EQ(AppCodeIdentity::fallbackForm(std::nullopt, "15"), "bundle-0-15");
  EXPECT_EQ(AppCodeIdentity::fallbackForm(std::nullopt, std::nullopt), "bundle-0-0");
}

}  // namespace
}  // namespace norvane
