#include "host_app/services/tailscale_connection_info.h"

namespace norvane {

// Finds nothing until the detection lands with the host services.
std::optional<TailscaleConnectionInfo> getTailscaleConnectionInfo() {
  return std::nullopt;
}

}  // namespace norvane
