/*
 * Runs queued jobs one after another on the executor, with at most one drain at a time. enqueue
 * appends a job and starts a drain if none is active; drain takes jobs from the front until the
 * queue is empty and hands each command to inject. A job carries the generation that was current
 * when it was queued, and discardPending raises that number, which is how a job already running
 * learns that it was dropped.
 */
#include "input_control/input_injection_queue.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "async/executors.h"
#include "shared_protocol/grapheme_clusters.h"

namespace norvane {

std::shared_ptr<InputInjectionQueue> InputInjectionQueue::create(
    std::shared_ptr<InputInjectionServiceProtocol> service, asio::any_io_executor executor) {
  // make_shared cannot reach the private constructor, and enqueue needs a shared owner for
  // shared_from_this.
  return std::shared_ptr<InputInjectionQueue>(
      new InputInjectionQueue(std::move(service), std::move(executor)));
}

InputInjectionQueue::InputInjectionQueue(std::shared_ptr<InputInjectionServiceProtocol> service,
                                         asio::any_io_executor executor)
    : service_(std::move(service)), executor_(std::move(executor)) {}

InputInjectionQueue::Admission InputInjectionQueue::submit(InputCommand command,
                                                           FailureHandler onFailure) {
  return enqueue(Job{std::move(command), std::move(onFailure)}, true);
}

void InputInjectionQueue::discardPending() {
  std::lock_guard lock(mutex_);
  // This also drops a release that is still waiting, so a release meant to follow a discard must
  // be queued after it.
  pending_.clear();
  ++generation_;
}

void InputInjectionQueue::releaseHeldPointerButton() {
  enqueue(Job{}, false);
}

InputInjectionQueue::Admission InputInjectionQueue::enqueue(Job job, bool bounded) {
  {
    std::lock_guard lock(mutex_);
    // The command being injected has already left pending_, so it does not count; waiting releases
    // do.
    if (bounded && pending_.size() >= kMaxQueuedCommands) return Admission::full;
    // Stamped under the same lock as the push, so a discard either clears this job or came before
    // it.
    job.generation = generation_;
    pending_.push_back(std::move(job));
    if (std::exchange(draining_, true)) return Admission::queued;
  }
  // Posted: co_spawn alone would start injecting right here when called on the executor.
  asio::post(executor_, [self = shared_from_this()] {
    spawnDetached(self->executor_, drain(self), "input injection");
  });
  return Admission::queued;
}

asio::awaitable<void> InputInjectionQueue::drain(std::shared_ptr<InputInjectionQueue> self) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(self->mutex_);
      // The check and the flag change share one lock. Otherwise a job queued between them would
      // see draining_ still true and stay behind with no drain to take it.
      if (self->pending_.empty()) {
        self->draining_ = false;
        co_return;
      }
      job = std::move(self->pending_.front());
      self->pending_.pop_front();
    }
    if (!job.command) {
      self->service_->releaseHeldPointerButton();
      continue;
    }
    const std::optional<std::string> failure = co_await self->inject(job);
    // Called without the lock held, so the handler may submit or discard without deadlocking.
    if (failure && job.onFailure && self->isCurrent(job.generation)) job.onFailure(*failure);
  }
}

namespace {

std::size_t codePointCount(std::string_view utf8) {
  std::size_t count = 0;
  // UTF-8 continuation bytes start with the bits 10, so counting the other bytes counts code
  // points: the two bytes 0xc3 0xa9 count as one.
  for (unsigned char byte : utf8) count += (byte & 0xc0) != 0x80;
  return count;
}

// Byte offsets where the text's pieces start and end: whole characters, as many as fit in
// maxCodePoints (a longer character goes alone).
std::vector<std::size_t> pieceBoundaries(std::string_view text, std::size_t maxCodePoints) {
  const std::vector<std::size_t> characters = unicode::graphemeBoundaries(text);
  std::vector<std::size_t> pieces{0};
  std::size_t codePoints = 0;
  for (std::size_t i = 0; i + 1 < characters.size(); ++i) {
    const std::size_t size =
        codePointCount(text.substr(characters[i], characters[i + 1] - characters[i]));
    // With a limit of 32, characters of 20, 10 and 5 code points split before the third, as 35
    // would be too many. The first test keeps an overlong character from leaving an empty piece
    // before it.
    if (codePoints > 0 && codePoints + size > maxCodePoints) {
      pieces.push_back(characters[i]);
      codePoints = 0;
    }
    codePoints += size;
  }
  pieces.push_back(text.size());
  return pieces;
}

}  // namespace

asio::awaitable<std::optional<std::string>> InputInjectionQueue::inject(Job& job) {
  InputCommand& command = *job.command;
  const auto* text = std::get_if<TextInputCommand>(&command);
  // A text is typed in pieces, so that a discard stops it between two of them: a long one would
  // otherwise type on for minutes into whoever connects next.
  const auto pieces =
      text ? pieceBoundaries(text->text, kTextPieceCodePoints) : std::vector<std::size_t>{};
  try {
    // No boundaries means the command is not a text, two mean a text of a single piece; both go to
    // the service whole.
    if (pieces.size() <= 2) {
      co_await service_->inject(std::move(command));
      co_return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < pieces.size() && isCurrent(job.generation); ++i) {
      // Named: g++ 12 destroys a temporary in a co_await operand twice.
      InputCommand piece =
          TextInputCommand{text->text.substr(pieces[i], pieces[i + 1] - pieces[i])};
      co_await service_->inject(std::move(piece));
    }
  } catch (const std::exception& e) {
    // The try surrounds the whole loop, so the first piece that fails ends the text and the rest
    // is not typed.
    co_return e.what();
  }
  co_return std::nullopt;
}

bool InputInjectionQueue::isCurrent(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return generation == generation_;
}

}  // namespace norvane
