/*
 * Turns a stream snapshot into two answers: whether frames have stopped arriving, and one line of
 * text with its counters, state and first frame time.
 */
#include "transport/stream_diagnostics.h"

#include <cmath>
#include <ctime>

namespace norvane {

namespace {

// The local time of day in the C library's current locale, without the date.
std::string localTimeText(Date date) {
  // floor rounds down even before 1970, so -0.5 becomes -1, where a plain cast would give 0.
  const auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return {};
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &parts);
  return std::string(buffer, length);
}

}  // namespace

bool StreamDiagnostics::isStalled(double threshold, Date now) const {
  // Other states answer false, stalled included, and an unset time is ruled out before it is
  // dereferenced. A gap equal to the threshold does not count.
  if (receivingState != VideoReceivingState::receiving || !lastFrameReceivedAt) return false;
  return now.secondsSince(*lastFrameReceivedAt) > threshold;
}

std::string StreamDiagnostics::summaryText() const {
  static constexpr const char* kSeparator = " \u00B7 ";
  std::string text = "Sent: " + std::to_string(framesSent);
  text += kSeparator;
  text += "Recv: " + std::to_string(framesReceived);
  text += kSeparator;
  text += "State: " + std::string(rawValue(receivingState));
  if (firstFrameReceivedAt) {
    text += kSeparator;
    text += "First: " + localTimeText(*firstFrameReceivedAt);
  }
  return text;
}

}  // namespace norvane
