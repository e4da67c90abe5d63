#pragma once

#include <cstdint>
#include <vector>

namespace norvane {

// Raw bytes as they travel: payloads, keys, digests. JSON carries them as padded Base64.
using Bytes = std::vector<std::uint8_t>;

}  // namespace norvane
