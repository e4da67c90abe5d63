/*
 * Cuts an address after its first "://", returning a view into the caller's text.
 */
#include "host_app_ui/models/host_app_links.h"

namespace norvane {

std::string_view HostAppLinks::withoutScheme(std::string_view url) {
  const auto separator = url.find("://");
  return separator == std::string_view::npos ? url : url.substr(separator + 3);
}

}  // namespace norvane
