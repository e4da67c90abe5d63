#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "json/bytes.h"
#include "shared_models/encoded_frame_codec.h"

namespace norvane::nal {

// The NAL units of an Annex B byte stream (start codes of three or four bytes), without their
// start codes and trailing zero bytes.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

bool isParameterSet(EncodedFrameCodec codec, std::span<const std::uint8_t> unit);
bool isAccessUnitDelimiter(EncodedFrameCodec codec, std::span<const std::uint8_t> unit);

// One encoder packet in the transport's form: the slice and SEI units each behind a 4-byte
// big-endian length, the parameter sets apart in Annex B with 00 00 00 01 start codes.
struct ConvertedAccessUnit {
  Bytes lengthPrefixed;
  Bytes parameterSets;
};
ConvertedAccessUnit convertAnnexB(EncodedFrameCodec codec, std::span<const std::uint8_t> stream);

// Back to a decodable Annex B access unit (parameter sets first); for files and outside decoders.
// Fails (gives nothing) when a length runs past the end.
std::optional<Bytes> annexBAccessUnit(std::span<const std::uint8_t> lengthPrefixed,
                                      std::span<const std::uint8_t> parameterSets);

}  // namespace norvane::nal
