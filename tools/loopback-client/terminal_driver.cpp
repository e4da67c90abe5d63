/*
 * Runs scripted steps against one remote terminal, sending input as envelopes and checking what
 * comes back. Steps run strictly in order, and those that wait do so through readUntil, which
 * pulls messages from the reply stream and passes them to take. That updates the shared state: a
 * window of recent output, the close message and the counters. Steps then search the window and
 * erase what they matched, so each match is used once. A step that fails throws, which ends the
 * run.
 */
#include "terminal_driver.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "say.h"
#include "shared_utilities/quellbrook_constants.h"
#include "shared_utilities/with_timeout.h"

namespace norvane::loopback {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kExpectSeconds = 60;  // a flood through a sanitizer build takes its time
constexpr double kCloseSeconds = 15;
// What `expect` searches: the newest output only, so a flood does not grow the client.
constexpr std::size_t kWindowBytes = 1 << 20;

// "80x24" gives 80 columns and 24 rows. Text that does not start with a number on either side
// makes stoul throw.
std::pair<std::uint16_t, std::uint16_t> parseSize(const std::string& text) {
  const auto x = text.find('x');
  if (x == std::string::npos) throw std::runtime_error("terminal size must be COLSxROWS: " + text);
  return {static_cast<std::uint16_t>(std::stoul(text.substr(0, x))),
          static_cast<std::uint16_t>(std::stoul(text.substr(x + 1)))};
}

std::string optionalNumber(const std::optional<std::int32_t>& value) {
  return value ? std::to_string(*value) : "none";
}

}  // namespace

// The terminal id is drawn once per driver. It goes into each message sent and is what take uses
// to pick out this terminal's replies.
TerminalDriver::TerminalDriver(Send send, EventStream<ReceivedDataMessage>& replies,
                               TimerSource& timers, Uuid sessionID)
    : send_(std::move(send)),
      replies_(replies),
      timers_(timers),
      sessionID_(sessionID),
      terminalID_(Uuid::random()) {}

asio::awaitable<void> TerminalDriver::run(const std::vector<std::string>& steps) {
  for (const auto& step : steps) co_await runStep(step);
}

asio::awaitable<void> TerminalDriver::runStep(const std::string& step) {
  // Only the first space separates: "send ls -l" gives the verb "send" and the rest "ls -l".
  // Without a space the whole step is the verb and the rest is empty.
  const auto space = step.find(' ');
  const std::string verb = step.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
  if (verb == "open") {
    // In "80x24 xterm" the space at 5 ends the size and the remainder is the terminal type. With
    // no space the type stays unset.
    const auto sizeEnd = rest.find(' ');
    const auto [cols, rows] = parseSize(rest.substr(0, sizeEnd));
    std::optional<std::string> term;
    if (sizeEnd != std::string::npos) term = rest.substr(sizeEnd + 1);
    send_(DataChannelEnvelope::terminalOpen({sessionID_, terminalID_, cols, rows, term}));
    say("terminal opened at %ux%u", cols, rows);
  } else if (verb == "send") {
    // The added newline makes the shell run the line; a bare "send" therefore just presses return.
    sendText(rest + "\n");
  } else if (verb == "expect") {
    // A closed terminal also ends the wait, as no more output is expected and the full minute
    // would be lost.
    const std::function<bool()> seen = [&] {
      return window_.find(rest) != std::string::npos || closed_.has_value();
    };
    // The window is searched again because the wait may have ended through the close alone. Text
    // that arrived before the close still counts.
    if (!co_await readUntil(seen, kExpectSeconds) || window_.find(rest) == std::string::npos)
      throw std::runtime_error("terminal output never showed \"" + rest + "\"");
    // Everything up to the end of the match goes, so the next expect sees later output only. Two
    // equal expects need the text twice.
    window_.erase(0, window_.find(rest) + rest.size());
    say("terminal showed \"%s\" %.3f s after the last input", rest.c_str(),
        std::chrono::duration<double>(Clock::now() - lastInputAt_).count());
  } else if (verb == "resize") {
    const auto [cols, rows] = parseSize(rest);
    send_(DataChannelEnvelope::terminalResize({sessionID_, terminalID_, cols, rows}));
    say("terminal resized to %ux%u", cols, rows);
  } else if (verb == "close") {
    send_(DataChannelEnvelope::terminalClose(
        {sessionID_, terminalID_, std::nullopt, std::nullopt, std::string("client-requested")}));
    say("terminal close sent");
  } else if (verb == "wait-close") {
    // closed_ stays set once a close has arrived, so this returns immediately if an earlier step
    // already read it.
    const std::function<bool()> ended = [&] { return closed_.has_value(); };
    if (!co_await readUntil(ended, kCloseSeconds))
      throw std::runtime_error("the host did not close the terminal");
    say("terminal closed: reason=%s exitCode=%s signal=%s",
        closed_->reason.value_or("none").c_str(), optionalNumber(closed_->exitCode).c_str(),
        optionalNumber(closed_->signal).c_str());
  } else if (verb == "drain") {
    // Never being done makes readUntil take in output for the whole time. Its false result is the
    // normal outcome here and is ignored.
    const std::function<bool()> never = [] { return false; };
    co_await readUntil(never, std::stod(rest));
    say("terminal output: %s", figures().c_str());
  } else if (verb == "round-trips") {
    const int count = std::stoi(rest);
    std::vector<double> millis;
    for (int i = 0; i < count; ++i) {
      // The typed command echoes "r%sq"; only the shell's output holds the number between r and q.
      const std::string marker = "r" + std::to_string(i) + "q";
      const auto start = Clock::now();
      sendText("printf 'r%sq\\n' " + std::to_string(i) + "\n");
      const std::function<bool()> seen = [&] {
        return window_.find(marker) != std::string::npos || closed_.has_value();
      };
      if (!co_await readUntil(seen, kExpectSeconds) || window_.find(marker) == std::string::npos)
        throw std::runtime_error("no output for round trip " + std::to_string(i));
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // Removing the match keeps the window small for the next search. The closing q keeps "r1q"
      // from matching inside "r10q".
      window_.erase(0, window_.find(marker) + marker.size());
    }
    std::sort(millis.begin(), millis.end());
    // Picks from the sorted times by rank: with 10 of them, 0.5 gives index 5 and 0.99 gives 9.9,
    // cut to 9. The min keeps the index within the list.
    const auto at = [&](double q) {
      return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
    };
    say("terminal round trip: p50 %.2f ms, p99 %.2f ms over %d", at(0.5), at(0.99), count);
  } else {
    throw std::runtime_error("unknown terminal step: " + step);
  }
}

void TerminalDriver::sendText(const std::string& text) {
  lastInputAt_ = Clock::now();
  send_(DataChannelEnvelope::terminalInput(
      {sessionID_, terminalID_, Bytes(text.begin(), text.end())}));
}

// Takes in replies until done holds or the time is up, and returns whether it held. The end of the
// stream throws instead, so callers can tell it from a timeout.
asio::awaitable<bool> TerminalDriver::readUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = Clock::now() + durationFromSeconds(seconds);
  auto next = [this]() -> asio::awaitable<std::optional<ReceivedDataMessage>> {
    co_return co_await replies_.next();
  };
  // Tested before reading, so output already in the window satisfies a step without a wait.
  while (!done()) {
    // What is queued is taken at once: a wait per message (a timer race, several hand-offs) falls
    // behind a flood on the reading thread, and the subscription drops the oldest.
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    // Checked on each pass, queued messages included, so a steady flood cannot hold the loop
    // beyond the deadline.
    if (left <= 0) co_return false;
    if (auto queued = replies_.tryNext()) {
      take(queued->envelope);
      continue;
    }
    std::optional<ReceivedDataMessage> item;
    try {
      item = co_await withTimeout(timers_, left, next);
    } catch (const QuellbrookError&) {
      co_return done();
    }
    if (!item) throw std::runtime_error("the control channel ended");
    take(item->envelope);
  }
  co_return true;
}

// Messages of other kinds, or for another terminal, are consumed and dropped.
void TerminalDriver::take(const DataChannelEnvelope& envelope) {
  if (envelope.kind == DataChannelMessageKind::terminalOutput) {
    const auto output = envelope.decodeTerminalOutput();
    if (output.terminalID != terminalID_) return;
    ++messages_;
    bytes_ += output.data.size();
    // Only the first gap is kept. If 6 follows 4, the gap is noted after 4, and counting goes on
    // from 6 so that 7 is no new gap.
    if (output.sequence != lastSequence_ + 1 && !firstGapAfter_) firstGapAfter_ = lastSequence_;
    lastSequence_ = output.sequence;
    window_.append(output.data.begin(), output.data.end());
    // Drops the oldest bytes: at 1048600 bytes the first 24 go. The byte and message counters are
    // not reduced.
    if (window_.size() > kWindowBytes) window_.erase(0, window_.size() - kWindowBytes);
  } else if (envelope.kind == DataChannelMessageKind::terminalClose) {
    const auto close = envelope.decodeTerminalClose();
    if (close.terminalID == terminalID_) closed_ = close;
  }
}

std::string TerminalDriver::figures() const {
  std::string text = std::to_string(bytes_) + " bytes in " + std::to_string(messages_) +
                     " messages, sequences 1.." + std::to_string(lastSequence_);
  text += firstGapAfter_ ? ", gap after " + std::to_string(*firstGapAfter_) : ", no gap";
  return text;
}

}  // namespace norvane::loopback
