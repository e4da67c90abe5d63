#pragma once

// The product's web page, opened from the agent-commands panel and the permissions page.

#include <string_view>

namespace norvane {

struct HostAppLinks {
  HostAppLinks() = delete;

  static constexpr std::string_view websiteURL = "https://norvane.app/host/agents";

  // An absolute address written without its scheme: "host/path" for "https://host/path". Text
  // without "://" comes back unchanged.
  static std::string_view withoutScheme(std::string_view url);
};

}  // namespace norvane
