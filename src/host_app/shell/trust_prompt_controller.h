#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "async/observable.h"
#include "async/resumer.h"
#include "discovery/signaling_stranger_budget.h"
#include "json/date.h"
#include "json/uuid.h"
#include "logging/logger.h"

namespace norvane {

// The one connection request the user must answer. Its id is the host's own random nonce for
// this prompt, never the client's id, which a second client can claim as well: an answer names
// the prompt it was given for.
struct TrustPrompt {
  Uuid id;
  std::string displayName;
  std::string fingerprint;
  // Raised shortly after a prompt that nobody answered ended (its client left, or it timed out):
  // the views say the earlier request was withdrawn and take no click for a moment, so that a
  // click meant for that one does not answer this one.
  bool followsWithdrawn = false;

  bool operator==(const TrustPrompt&) const = default;
};

// The trust gate's approval prompt: at most one request waits for the user at a time; whoever
// answers first (GUI button, widget file, URL action, the coordinator's time-out) decides it.
// Each prompt carries a fresh one-time code, shown only locally, without which an approval
// arriving by URL is refused: any local process can open a URL, so the code is what proves the
// approver has seen the prompt. Everything here runs on the main executor.
class TrustPromptController : public std::enable_shared_from_this<TrustPromptController> {
 public:
  // The longest a prompt waits; the coordinator's own time-out enforces it.
  static constexpr std::chrono::seconds promptLifetime =
      SignalingStrangerBudget::Pairing::kPromptTime;
  static constexpr std::size_t oneTimeCodeLength = 8;
  // A prompt raised within this long of an unanswered one's end follows a withdrawn request.
  static constexpr std::chrono::seconds replacementWindow{10};

  static std::shared_ptr<TrustPromptController> create(asio::any_io_executor main,
                                                       std::function<Date()> now);

  // The gate's approval handler body; runs on main. Answers false at once while another prompt
  // waits (that prompt is left as it is). Otherwise publishes the prompt, with a fresh id, and
  // its deadline, `answerWithin` from now (its caller's time-out: what is left of the requester's
  // minute for one that held the prompt lately), and waits for an answer; cancelling the caller
  // rejects and clears the prompt and answers false.
  asio::awaitable<bool> presentTrustPrompt(
      Uuid peerID, std::string displayName, std::string fingerprint,
      std::chrono::steady_clock::duration answerWithin = promptLifetime);

  // GUI buttons and the widget: no code needed, but the answer names the prompt it was given for.
  // False, changing nothing, unless that prompt is the one waiting: an answer meant for a prompt
  // that has ended never settles the next one.
  bool resolveTrustPrompt(bool approved, const Uuid& promptID);

  // What became of an answer by URL; the launch that handed the URL over reports it.
  enum class URLAnswer {
    answered,          // a waiting prompt was approved or rejected
    nothingWaiting,    // no prompt waits
    missingCode,       // an approval without a code
    wrongCode,         // a code that is not the waiting prompt's
    codeOfEndedPrompt  // the code of a prompt that has already ended (answered or timed out)
  };

  // URL actions. A rejection needs no code. An approval resolves only when `code` equals the
  // pending prompt's one-time code exactly; otherwise it is refused and logged (without the code)
  // and the prompt keeps waiting.
  URLAnswer resolveTrustPromptFromURL(bool approved, const std::optional<std::string>& code);

  Observable<std::optional<TrustPrompt>>& pendingTrustPrompt() { return pendingTrustPrompt_; }
  Observable<std::optional<Date>>& pendingTrustPromptDeadline() {
    return pendingTrustPromptDeadline_;
  }
  // The pending prompt's code, for the local GUI; none when no prompt waits.
  std::optional<std::string> oneTimeCode() const { return oneTimeCode_; }

 private:
  struct Continuation {
    std::shared_ptr<Resumer> resumer;
    std::shared_ptr<bool> answer;
  };

  TrustPromptController(asio::any_io_executor main, std::function<Date()> now);
  bool isPending(const Uuid& promptID) const;
  // Answers whatever waits (the user's answer, or a withdrawal), and clears the prompt even when
  // none waits.
  void answerPending(bool approved, bool byUser);
  void logHeadlessPrompt(const TrustPrompt& prompt, const std::string& code) const;

  asio::any_io_executor main_;
  std::function<Date()> now_;
  Observable<std::optional<TrustPrompt>> pendingTrustPrompt_;
  Observable<std::optional<Date>> pendingTrustPromptDeadline_;
  std::optional<Continuation> continuation_;  // set exactly while a prompt waits
  std::optional<std::string> oneTimeCode_;    // the waiting prompt's code
  std::optional<std::string> endedCode_;      // the code of the prompt that ended last
  std::optional<Date> withdrawnAt_;           // when the last prompt ended unanswered, if it did
  Logger logger_{"com.quellbrook.host", "Trust"};
};

}  // namespace norvane
