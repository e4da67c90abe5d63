#pragma once

// The two ends of a signaling exchange.

#include "json/json.h"

namespace norvane {

enum class QuellbrookRole { host, client };
NORVANE_STRING_ENUM(QuellbrookRole, host, client)

}  // namespace norvane
