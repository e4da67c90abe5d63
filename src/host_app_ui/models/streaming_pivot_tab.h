#pragma once

// The tab set of a streaming page, declared beside the diagnostics tabs. No page shows it yet.
// Identified by its raw value (rawValue), built back with enumFromRawValue, which takes the exact
// raw value only.

#include "json/json.h"

namespace norvane {

enum class StreamingPivotTab { capture, transport, diagnostics };

NORVANE_STRING_ENUM(StreamingPivotTab, capture, transport, diagnostics)

}  // namespace norvane
