/*
 * Builds the exceptions for failed JSON reads and writes. Both put the failing value's path into
 * the what() text, with "<root>" standing in for an empty path, and also keep it apart for
 * callers. For decoding errors, summary() gives the same text without the description.
 */
#include "json/json_errors.h"

namespace norvane::json {

namespace {
std::string describe(DecodingErrorKind kind, const std::string& path, const std::string& text) {
  std::string out = toString(kind);
  out += " at ";
  out += path.empty() ? std::string("<root>") : path;
  out += ": ";
  out += text;
  return out;
}
}  // namespace

const char* toString(DecodingErrorKind kind) {
  switch (kind) {
    case DecodingErrorKind::typeMismatch:
      return "typeMismatch";
    case DecodingErrorKind::keyNotFound:
      return "keyNotFound";
    case DecodingErrorKind::valueNotFound:
      return "valueNotFound";
    case DecodingErrorKind::dataCorrupted:
      return "dataCorrupted";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "unknown";
}

// The base class is initialized first, so describe() reads the path and description before they
// are moved into the members.
DecodingError::DecodingError(DecodingErrorKind kind, std::string codingPath,
                             std::string description)
    : std::runtime_error(describe(kind, codingPath, description)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      description_(std::move(description)) {}

std::string DecodingError::summary() const {
  return std::string(toString(kind_)) + " at " +
         (codingPath_.empty() ? std::string("<root>") : codingPath_);
}

EncodingError::EncodingError(std::string codingPath, std::string description)
    : std::runtime_error("cannot encode value at " +
                         (codingPath.empty() ? std::string("<root>") : codingPath) + ": " +
                         description),
      codingPath_(std::move(codingPath)) {}

}  // namespace norvane::json
