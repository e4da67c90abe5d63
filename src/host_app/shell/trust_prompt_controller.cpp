/*
 * Holds one pairing request open until it is answered or its caller gives up. Presenting a prompt
 * makes a code and an id, publishes them and suspends the calling coroutine; an answer by id, an
 * answer by URL or a cancellation then goes through one shared step that stores the result,
 * resumes the coroutine and clears the published state. That step also remembers the ended code
 * and whether the prompt went unanswered, which shapes how the next prompt and late URL approvals
 * are treated.
 */
#include "host_app/shell/trust_prompt_controller.h"

#include <cstdint>
#include <exception>
#include <span>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "crypto/crypto.h"
#include "json/utf8.h"
#include "shared_protocol/quoted_display_name.h"

namespace norvane {

namespace {

// RFC 4648 base32: it leaves out 0, 1, 8 and 9, which are easily misread as O, I/L and B.
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Eight symbols of five random bits each (40 bits); throws when the random source fails.
std::string makeOneTimeCode() {
  static_assert(TrustPromptController::oneTimeCodeLength * 5 == 40);
  const Bytes random = crypto::randomBytes(5);
  std::uint64_t bits = 0;
  // The first byte ends up highest; five bytes fill 40 of the 64 bits, so none is shifted out.
  for (std::uint8_t b : random) bits = (bits << 8) | b;
  std::string code(TrustPromptController::oneTimeCodeLength, ' ');
  // Filled from the right, the lowest five bits giving the last symbol. Bits worth 33 (binary 1
  // 00001) give index 1 twice, then zeros: "AAAAAABB".
  for (std::size_t i = 0; i < code.size(); ++i)
    code[code.size() - 1 - i] = kBase32Alphabet[(bits >> (5 * i)) & 0x1F];
  return code;
}

// A view without a copy: `text` must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The constructor is private, so every controller is owned by a shared_ptr; weak_from_this() in
// the cancel handler depends on that.
std::shared_ptr<TrustPromptController> TrustPromptController::create(asio::any_io_executor main,
                                                                     std::function<Date()> now) {
  return std::shared_ptr<TrustPromptController>(
      new TrustPromptController(std::move(main), std::move(now)));
}

TrustPromptController::TrustPromptController(asio::any_io_executor main, std::function<Date()> now)
    : main_(std::move(main)), now_(std::move(now)) {}

asio::awaitable<bool> TrustPromptController::presentTrustPrompt(
    Uuid /*peerID*/, std::string displayName, std::string fingerprint,
    std::chrono::steady_clock::duration answerWithin) {
  if (continuation_) co_return false;

  std::string code;
  Uuid promptID;
  // Made before anything is published, so a failure here refuses the request without showing a
  // prompt.
  try {
    code = makeOneTimeCode();
    promptID = Uuid::random();
  } catch (const std::exception& e) {
    logger_.error("Pairing request refused: no one-time code or prompt id could be made (%s)",
                  e.what());
    co_return false;
  }

  // Starts as a rejection and is shared with the continuation, so whoever answers writes where
  // this coroutine reads after it resumes.
  auto answer = std::make_shared<bool>(false);
  const Date raised = now_();
  // The window's end is exclusive: after a withdrawal at second 100, a prompt raised at 109
  // follows it and one raised at 110 does not.
  const bool followsWithdrawn = withdrawnAt_ && raised.secondsSince(*withdrawnAt_) <
                                                    static_cast<double>(replacementWindow.count());
  TrustPrompt prompt{promptID, std::move(displayName), std::move(fingerprint), followsWithdrawn};
  // Published from inside the suspension, so a caller cancelled before it suspends leaves no
  // prompt behind that nobody waits for.
  const Date deadline = raised.addingSeconds(std::chrono::duration<double>(answerWithin).count());
  // Prompt and code are captured by reference, which holds because they live in this coroutine's
  // frame while it is suspended.
  auto arm = [this, &prompt, &code, answer, deadline,
              promptID](const std::shared_ptr<Resumer>& resumer) {
    oneTimeCode_ = code;
    pendingTrustPrompt_.set(prompt);
    pendingTrustPromptDeadline_.set(deadline);
    logHeadlessPrompt(prompt, code);
    continuation_ = Continuation{resumer, answer};
    // Runs on the cancelling thread; the rejection itself happens on main, after this
    // continuation has been stored.
    resumer->onCancel([weak = weak_from_this(), main = main_, promptID] {
      // The id is checked again on main: by then the prompt may have been answered and another may
      // be waiting, which this late cancellation must not reject.
      asio::post(main, [weak, promptID] {
        auto self = weak.lock();
        if (self && self->isPending(promptID)) self->answerPending(false, false);
      });
    });
  };
  try {
    co_await suspendUntilResumed(arm);
  } catch (const std::system_error& e) {
    // Only a cancellation counts as a rejection; any other error goes on to the caller.
    if (e.code() != asio::error::operation_aborted) throw;
    co_return false;
  }
  co_return *answer;
}

bool TrustPromptController::isPending(const Uuid& promptID) const {
  const auto pending = pendingTrustPrompt_.get();
  return continuation_ && pending && pending->id == promptID;
}

bool TrustPromptController::resolveTrustPrompt(bool approved, const Uuid& promptID) {
  if (!isPending(promptID)) {
    logger_.warning("An answer to a pairing request that no longer waits was ignored");
    return false;
  }
  answerPending(approved, true);
  return true;
}

void TrustPromptController::answerPending(bool approved, bool byUser) {
  // An ending without the user starts the replacement window; an answer from the user clears it,
  // so the next prompt is not marked as following a withdrawn one.
  if (continuation_ && !byUser) withdrawnAt_ = now_();
  if (continuation_ && byUser) withdrawnAt_.reset();
  // The answer is stored before the resume, since the coroutine returns whatever it finds there.
  if (continuation_) {
    *continuation_->answer = approved;
    continuation_->resumer->resume();
  }
  continuation_.reset();
  // Kept so that a late approval can be told apart from a mistyped one.
  if (oneTimeCode_) endedCode_ = std::exchange(oneTimeCode_, std::nullopt);
  pendingTrustPrompt_.set(std::nullopt);
  pendingTrustPromptDeadline_.set(std::nullopt);
}

TrustPromptController::URLAnswer TrustPromptController::resolveTrustPromptFromURL(
    bool approved, const std::optional<std::string>& code) {
  // Taken before answerPending(), which clears both values and would make every rejection report
  // that nothing waited.
  const bool waiting = continuation_ && oneTimeCode_;
  if (!approved) {
    answerPending(false, true);
    return waiting ? URLAnswer::answered : URLAnswer::nothingWaiting;
  }
  // An absent code on either side never matches. The comparison takes constant time, so its
  // duration does not show how much of a guess was right.
  const auto matches = [&code](const std::optional<std::string>& expected) {
    return code && expected && crypto::constantTimeEquals(bytesOf(*code), bytesOf(*expected));
  };
  // Checked ahead of the waiting prompt, so an approval that comes too late is named as such
  // whether or not a new request is waiting. Only the code of the last ended prompt is remembered.
  if (matches(endedCode_)) {
    logger_.warning(
        "Approval by URL refused: its code belongs to a pairing request that has already ended");
    return URLAnswer::codeOfEndedPrompt;
  }
  if (!waiting) {
    logger_.warning("Approval by URL ignored: no pairing request is waiting");
    return URLAnswer::nothingWaiting;
  }
  if (!code) {
    logger_.warning("Approval by URL refused: it carries no code; the request keeps waiting");
    return URLAnswer::missingCode;
  }
  if (!matches(oneTimeCode_)) {
    logger_.warning(
        "Approval by URL refused: its code does not match the waiting request's; the request "
        "keeps waiting");
    return URLAnswer::wrongCode;
  }
  answerPending(true, true);
  return URLAnswer::answered;
}

// Writes both answers as complete commands, so the request can be settled without a window. Only
// the approval carries the code, as a rejection by URL needs none.
void TrustPromptController::logHeadlessPrompt(const TrustPrompt& prompt,
                                              const std::string& code) const {
  const std::string line =
      "Pairing request from \"" + escapedNameForLog(prompt.displayName) + "\" (fingerprint " +
      escapedForLog(prompt.fingerprint) +
      "); approve: norvane-host 'orlendo://action/approve-pairing?code=" + code +
      "'; reject: norvane-host 'orlendo://action/reject-pairing'";
  logger_.log(LogLevel::warning, line);
}

}  // namespace norvane
