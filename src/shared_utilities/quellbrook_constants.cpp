/*
 * Builds the text of the common error once, at construction, so that what() can return a pointer
 * into a stored string.
 */
#include "shared_utilities/quellbrook_constants.h"

namespace norvane {

namespace {

std::string_view prefix(QuellbrookError::Kind kind) {
  switch (kind) {
    case QuellbrookError::Kind::timeout:
      return "Timeout: ";
    case QuellbrookError::Kind::connectionFailed:
      return "Connection failed: ";
    case QuellbrookError::Kind::signalingFailed:
      return "Signaling failed: ";
    case QuellbrookError::Kind::negotiationFailed:
      return "Negotiation failed: ";
    case QuellbrookError::Kind::pipelineFailed:
      return "Pipeline failed: ";
  }
  return {};
}

}  // namespace

// The text is made from kind_ and detail_, not from the moved-from parameter; both must stay
// declared before description_.
QuellbrookError::QuellbrookError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), description_(std::string(prefix(kind_)) + detail_) {}

}  // namespace norvane
