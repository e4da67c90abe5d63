#include "discovery/signaling_replay_guard.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace norvane {

namespace {

using Duration = std::chrono::steady_clock::duration;

// Rounded up, so that an id is never let go before its time. Capped far beyond any real setting
// of the clock, so the sum cannot overflow.
Duration ceilSeconds(double seconds) {
  constexpr double kMaxSeconds = 1e9;
  return std::chrono::ceil<Duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, kMaxSeconds)));
}

crypto::SipHashKey keyOf(const SignalingReplayGuard::Filter& filter) {
  if (filter.key) return *filter.key;
  const Bytes random = crypto::randomBytes(sizeof(crypto::SipHashKey));
  crypto::SipHashKey key{};
  std::copy(random.begin(), random.end(), key.begin());
  return key;
}

constexpr std::size_t kBlockBits = 512;  // a cache line

std::uint64_t word(const crypto::SipHash128& hash, std::size_t at) {
  std::uint64_t out = 0;
  std::memcpy(&out, hash.data() + at, sizeof out);
  return out;
}

std::uint64_t splitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// The filter's bit positions of a hash, all in one block (one cache line, one page): the block
// from the low word, nine bits for each position from the high word and, past its seven, from
// words drawn from it. Every one is visited until `visit` returns false.
template <typename Visit>
bool everyPosition(const crypto::SipHash128& hash, std::size_t blockMask, int count, Visit visit) {
  const std::size_t block = static_cast<std::size_t>(word(hash, 0)) & blockMask;
  std::uint64_t state = word(hash, 8), bits = state;
  for (int i = 0, left = 7; i < count; ++i, --left) {
    if (left == 0) {
      bits = splitMix64(state);
      left = 7;
    }
    if (!visit(block * kBlockBits + static_cast<std::size_t>(bits % kBlockBits))) return false;
    bits /= kBlockBits;
  }
  return true;
}

}  // namespace

void SignalingReplayGuard::Unmap::operator()(std::uint64_t* words) const {
  ::munmap(words, bytes);
}

SignalingReplayGuard::SignalingReplayGuard() : SignalingReplayGuard(Filter{}) {}

SignalingReplayGuard::SignalingReplayGuard(Filter filter, Clocks clocks)
    : blockMask_(std::bit_ceil(std::max(filter.bits, kBlockBits)) / kBlockBits - 1),
      hashes_(std::max(filter.hashes, 1)),
      key_(keyOf(filter)),
      clocks_(std::move(clocks)) {
  if (!clocks_.wall) clocks_.wall = &Date::now;
  if (!clocks_.monotonic) clocks_.monotonic = [] { return std::chrono::steady_clock::now(); };
}

SignalingReplayGuard::~SignalingReplayGuard() = default;

SignalingReplayGuard::Hash SignalingReplayGuard::hash(std::string_view sender,
                                                      const Uuid& envelopeID) const {
  // The id has a fixed length, so no two (sender, id) pairs make the same text.
  const std::span<const std::uint8_t> parts[] = {crypto::asBytes(sender), envelopeID.bytes()};
  return crypto::sipHash128(key_, parts);
}

bool SignalingReplayGuard::holds(const Generation& generation, const Hash& hash) const {
  if (!generation.words) return false;
  const std::uint64_t* words = generation.words.get();
  return everyPosition(hash, blockMask_, hashes_, [words](std::size_t bit) {
    return (words[bit / 64] >> (bit % 64) & 1) != 0;
  });
}

void SignalingReplayGuard::insert(Generation& generation, const Hash& hash) {
  if (!generation.words) {
    // Mapped rather than allocated: pages stay unbacked until an id sets a bit in them, and go
    // back to the system whole when the generation is dropped.
    const std::size_t bytes = bitsPerGeneration() / 8;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    generation.words = {static_cast<std::uint64_t*>(mapped), Unmap{bytes}};
  }
  std::uint64_t* words = generation.words.get();
  everyPosition(hash, blockMask_, hashes_, [words](std::size_t bit) {
    words[bit / 64] |= std::uint64_t{1} << (bit % 64);
    return true;
  });
}

bool SignalingReplayGuard::remembers(std::string_view sender, const Uuid& envelopeID) const {
  const Hash h = hash(sender, envelopeID);
  return holds(current_, h) || holds(older_, h);
}

void SignalingReplayGuard::forgetExpired() {
  forgetExpired(clocks_.monotonic(), clocks_.wall());
}

void SignalingReplayGuard::forgetExpired(TimePoint now, Date wall) {
  const auto dropOlderIfDone = [&] {
    if (older_.ids == 0 || !(now > older_.keptUntil)) return;
    // Our wall clock set back since may let a sent time pass again: kept until it has left the
    // latest behind. (Written so that a NaN clock lets go.)
    const double passableFor =
        older_.latestSentAt.addingSeconds(kClockSkewAllowanceSeconds).secondsSince(wall);
    if (!(passableFor >= 0)) older_ = Generation{};
  };
  dropOlderIfDone();
  // While the older one is kept, the current one goes on taking ids: more new ones may be taken
  // for remembered ones, none is forgotten.
  if (current_.ids > 0 && older_.ids == 0 && now - current_.started >= kGenerationTime) {
    older_ = std::move(current_);
    current_ = Generation{};
    // Looked at again, as its ids may have passed their time long ago.
    dropOlderIfDone();
  }
}

SignalingReplayGuard::Verdict SignalingReplayGuard::admit(std::string_view sender,
                                                          const Uuid& envelopeID, Date sentAt) {
  const auto now = clocks_.monotonic();
  const Date wall = clocks_.wall();
  forgetExpired(now, wall);
  const Hash h = hash(sender, envelopeID);
  if (holds(current_, h) || holds(older_, h)) return Verdict::replayed;
  const double ahead = sentAt.secondsSince(wall);
  // Written so that a NaN time is refused too.
  if (!(std::fabs(ahead) <= kClockSkewAllowanceSeconds)) return Verdict::clockSkew;

  // The sent time passes until it is the allowance behind our clock: the allowance from now, and
  // as much again as the sender's clock runs ahead. A sender behind is still given the whole
  // allowance, so our wall clock running slow of the monotonic one cannot open a gap.
  const TimePoint keptUntil = now + ceilSeconds(kClockSkewAllowanceSeconds + std::max(ahead, 0.0));
  if (current_.ids == 0) {
    current_.started = now;
    current_.keptUntil = keptUntil;
    current_.latestSentAt = sentAt;
  }
  insert(current_, h);
  ++current_.ids;
  current_.keptUntil = std::max(current_.keptUntil, keptUntil);
  current_.latestSentAt = std::max(current_.latestSentAt, sentAt);
  return Verdict::accepted;
}

}  // namespace norvane
