#pragma once

// The display layout lives with the rest of the desktop geometry.
#include "shared_models/display_models.h"
