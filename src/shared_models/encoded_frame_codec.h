#pragma once

#include "json/json.h"

namespace norvane {

// Codec of an encoded video frame; travels as its raw text.
enum class EncodedFrameCodec { h264, hevc };
NORVANE_STRING_ENUM(EncodedFrameCodec, h264, hevc)

}  // namespace norvane
