/*
 * Checks that the website link is a complete https address and that a scheme can be cut off an
 * address.
 */
#include "host_app_ui/models/host_app_links.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace norvane {
namespace {

TEST(HostAppLinksTest, WebsiteIsAnAbsoluteHttpsAddress) {
  const std::string url(HostAppLinks::websiteURL);
  EXPECT_TRUE(
      std::regex_match(url, std::regex(R"(https://[a-z0-9.-]+\.[a-z]+(/[A-Za-z0-9._~/-]*)?)")))
      << url;
}

TEST(HostAppLinksTest, WithoutSchemeKeepsHostAndPath) {
  struct Case {
    const char* url;
    const char* expected;
  };
  for (const Case& c :
       {Case{"https://norvane.app/host/agents", "norvane.app/host/agents"},
        Case{"https://example.org", "example.org"}, Case{"http://a.b/c?d=1", "a.b/c?d=1"},
        Case{"no scheme here", "no scheme here"}, Case{"", ""}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HostAppLinks::withoutScheme(c.url), c.expected);
  }
}

}  // namespace
}  // namespace norvane
