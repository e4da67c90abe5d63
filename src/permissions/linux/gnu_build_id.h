#pragma once

#include <optional>

#include "json/bytes.h"

namespace norvane::linux_platform {

// The NT_GNU_BUILD_ID note of the running executable (not of a shared library), or none when the
// linker wrote no build-id. The bytes change whenever the linked program changes.
std::optional<Bytes> executableBuildId();

}  // namespace norvane::linux_platform
