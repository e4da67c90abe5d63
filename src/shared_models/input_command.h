#pragma once

// InputCommand and its payloads live with the other input models.
#include "shared_models/input_command_models.h"
