/*
 * Reports, requests and explains the host's permissions. Platform probes that may block run on the
 * background executor, while activation and URL opening go to the main executor; the coroutines
 * wait for the results. Screen recording takes a longer path than the rest: a preflight, then a
 * display query raced against a timer, with ScreenRecordingPermissionResolver turning the signals
 * into a state. A process-wide registry lets the system prompt for a kind be requested once,
 * however many services exist.
 */
#include "permissions/permission_service.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>

#include "async/invoke_on.h"
#include "async/resumer.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

using State = PermissionAuthorizationState;
using Resolver = ScreenRecordingPermissionResolver;

// Percent-encodes every byte outside the unreserved set and the slash, so a space (0x20) becomes
// %20 and a two-byte UTF-8 character becomes two escapes. The path should be absolute, since it
// directly follows the empty host part.
std::string fileURL(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, so that bytes from 0x80 up give c >> 4 between 8 and 15 and not a negative index.
  for (unsigned char c : path.string()) {
    // Explicit ranges keep the result independent of the locale, which isalnum would not.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace

asio::awaitable<std::vector<FriendlyPermissionStatus>>
PermissionServiceProtocol::friendlyStatuses() {
  // Builds on the virtual currentStates, so an implementation gets friendly statuses without
  // overriding this method.
  co_return defaultFriendlyStatuses(co_await currentStates());
}

asio::awaitable<void> PermissionServiceProtocol::openSettings(PermissionKind) {
  co_return;
}

// The order of the rules is their priority, and none means undecided, so keep waiting. A granted
// preflight wins over all other signals. A query error alone does not decide: with a denied
// preflight it gives denied, and with no preflight signal it stays open until the time-out turns
// it into unknown.
std::optional<State> Resolver::resolve(std::optional<PreflightSignal> preflight,
                                       std::optional<ShareableContentSignal> shareableContent,
                                       bool timedOut) {
  if (preflight == PreflightSignal::granted) return State::granted;
  if (shareableContent == ShareableContentSignal::granted) return State::granted;
  if (shareableContent == ShareableContentSignal::deniedEmptyDisplays) return State::denied;
  if (shareableContent == ShareableContentSignal::error && preflight == PreflightSignal::denied)
    return State::denied;
  if (timedOut && preflight == PreflightSignal::denied) return State::denied;
  if (timedOut) return State::unknown;
  return std::nullopt;
}

OsPromptRegistry& OsPromptRegistry::shared() {
  // A function-local static is created once even when several threads make the first call.
  static OsPromptRegistry registry;
  return registry;
}

bool OsPromptRegistry::claim(PermissionKind kind) {
  std::lock_guard guard(osPromptLock_);
  // insert reports whether the kind was new, so test and mark are one step under the lock: of two
  // simultaneous callers, exactly one gets true.
  return osPromptedKinds_.insert(kind).second;
}

bool OsPromptRegistry::hasPrompted(PermissionKind kind) const {
  std::lock_guard guard(osPromptLock_);
  return osPromptedKinds_.count(kind) > 0;
}

TovrickPermissionService::TovrickPermissionService(TovrickRuntimePolicy policy,
                                                   PermissionServiceContext context)
    : policy_(policy), context_(std::move(context)) {}

const char* TovrickPermissionService::helpFileName(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return "screen-recording.html";
    case PermissionKind::accessibility:
      return "accessibility.html";
    case PermissionKind::localNetwork:
      return "local-network.html";
    case PermissionKind::microphone:
      return "microphone.html";
  }
  return "";
}

// None without a help folder or when the kind's page is not a regular file; openSettings then does
// nothing.
std::optional<std::string> TovrickPermissionService::settingsURL(PermissionKind kind) const {
  if (!context_.helpDirectory) return std::nullopt;
  const fs::path page = *context_.helpDirectory / helpFileName(kind);
  std::error_code error;
  if (!fs::is_regular_file(page, error)) return std::nullopt;
  return fileURL(fs::absolute(page, error));
}

// Blocks on the display server, so the coroutines reach it through refreshedInBackground. For
// screen recording it reports the preflight alone, without the display query that
// screenRecordingState adds.
PermissionState TovrickPermissionService::refreshStateSync(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return state(kind,
                   context_.platform->screenCapturePreflight() ? State::granted : State::denied);
    case PermissionKind::accessibility:
      // Decided before the platform is asked: in a sandboxed distribution the answer is
      // restricted, whatever the display offers.
      if (policy_.isSandboxedDistribution) return state(kind, State::restricted);
      return state(kind,
                   context_.platform->isAccessibilityTrusted() ? State::granted : State::denied);
    case PermissionKind::localNetwork:
    case PermissionKind::microphone:
      break;
  }
  return state(kind, State::unknown);
}

asio::awaitable<bool> TovrickPermissionService::preflight() {
  // The probe carries its own copy of the platform handle and does not refer to the service.
  auto probe = [platform = context_.platform] { return platform->screenCapturePreflight(); };
  co_return co_await runOn(context_.backgroundExecutor, std::move(probe));
}

asio::awaitable<bool> TovrickPermissionService::accessibilityTrusted() {
  auto probe = [platform = context_.platform] { return platform->isAccessibilityTrusted(); };
  co_return co_await runOn(context_.backgroundExecutor, std::move(probe));
}

asio::awaitable<PermissionState> TovrickPermissionService::refreshedInBackground(
    PermissionKind kind) {
  // Captures this, so the service must stay alive until the check has run on the background
  // executor.
  auto check = [this, kind] { return refreshStateSync(kind); };
  co_return co_await runOn(context_.backgroundExecutor, std::move(check));
}

// A denied preflight ends the check without a display query. Otherwise the coroutine suspends
// until the query or the timer produces a decision.
asio::awaitable<PermissionState> TovrickPermissionService::screenRecordingState() {
  if (!co_await preflight()) co_return state(PermissionKind::screenRecording, State::denied);

  // The display query races the time-out; whichever settles a decision first wakes the caller, and
  // a query that hangs costs at most the time-out.
  struct Race {
    std::mutex lock;
    bool resumed = false;
    std::optional<Resolver::ShareableContentSignal> probe;
    bool timedOut = false;
    State result = State::unknown;
  };
  // Shared ownership, because a slow query can finish after this coroutine has returned and still
  // writes its signal here.
  auto race = std::make_shared<Race>();
  TimerHandle timeout;
  std::function<void(const std::shared_ptr<Resumer>&)> arm =
      [&](const std::shared_ptr<Resumer>& resumer) {
        // Run by both the timer and the query. The signal is recorded first and then judged under
        // the same lock; resumed makes sure the caller is woken once, and the later side merely
        // leaves its signal behind.
        auto settle = [race, resumer](auto record) {
          std::lock_guard guard(race->lock);
          record(*race);
          if (race->resumed) return;
          auto decided =
              Resolver::resolve(Resolver::PreflightSignal::granted, race->probe, race->timedOut);
          if (!decided) return;
          race->resumed = true;
          race->result = *decided;
          resumer->resume();
        };
        // Armed before the query starts, so that `timeout` is set before anything can wake the
        // caller.
        timeout = context_.timers->schedule(
            kShareableContentTimeout, [settle] { settle([](Race& r) { r.timedOut = true; }); });
        asio::post(context_.backgroundExecutor, [platform = context_.platform, settle] {
          // Called outside the race lock, so that a hanging query cannot keep the timer from
          // settling.
          const std::optional<int> displays = platform->shareableDisplayCount();
          settle([&](Race& r) {
            r.probe = !displays        ? Resolver::ShareableContentSignal::error
                      : *displays == 0 ? Resolver::ShareableContentSignal::deniedEmptyDisplays
                                       : Resolver::ShareableContentSignal::granted;
          });
        });
      };
  co_await suspendUntilResumed(std::move(arm));
  // Harmless when the timer was the one that fired; otherwise it drops a time-out that is no
  // longer needed.
  timeout.cancel();
  State result;
  {
    // The lock is still needed after waking: settle resumes while holding it, and the losing side
    // may be recording at this moment.
    std::lock_guard guard(race->lock);
    result = race->result;
  }
  co_return state(PermissionKind::screenRecording, result);
}

// Screen recording comes first. Accessibility is left out entirely in a sandboxed distribution, so
// callers should look entries up by kind and not assume two of them.
asio::awaitable<std::vector<PermissionState>> TovrickPermissionService::currentStates() {
  std::vector<PermissionState> states;
  states.push_back(co_await screenRecordingState());
  if (!policy_.isSandboxedDistribution) {
    const bool trusted = co_await accessibilityTrusted();
    states.push_back(
        state(PermissionKind::accessibility, trusted ? State::granted : State::denied));
  }
  co_return states;
}

asio::awaitable<PermissionState> TovrickPermissionService::refreshState(PermissionKind kind) {
  // Screen recording needs the timed query; the other kinds use the direct check.
  if (kind == PermissionKind::screenRecording) co_return co_await screenRecordingState();
  co_return co_await refreshedInBackground(kind);
}

// Prompts only when the permission is missing and this process has not yet prompted for the kind.
// The state is then read again, so the result reflects what the platform says afterwards and not
// whether a prompt was shown.
asio::awaitable<PermissionState> TovrickPermissionService::requestPermission(PermissionKind kind) {
  auto platform = context_.platform;
  auto activate = [platform] { platform->activateApplication(); };
  auto promptScreen = [platform] { platform->requestScreenCaptureAccess(); };
  auto promptTrust = [platform] { platform->requestAccessibilityTrust(); };
  switch (kind) {
    case PermissionKind::localNetwork:
    case PermissionKind::microphone:
      co_return state(kind, State::unknown);

    case PermissionKind::screenRecording:
      // The claim is spent only while the permission is missing, so a later revocation can still
      // prompt.
      if (!co_await preflight() && context_.prompts->claim(kind)) {
        // Awaited in turn, so the application is brought forward before the prompt is requested.
        co_await runOn(context_.mainExecutor, std::move(activate));
        co_await runOn(context_.backgroundExecutor, std::move(promptScreen));
      }
      co_return co_await screenRecordingState();

    case PermissionKind::accessibility:
      if (policy_.isSandboxedDistribution) co_return state(kind, State::restricted);
      // The claim stands second so that short-circuiting leaves it unspent while access is already
      // trusted.
      if (!co_await accessibilityTrusted() && context_.prompts->claim(kind)) {
        co_await runOn(context_.backgroundExecutor, std::move(promptTrust));
      }
      co_return co_await refreshedInBackground(kind);
  }
  co_return state(kind, State::unknown);
}

asio::awaitable<std::vector<FriendlyPermissionStatus>>
TovrickPermissionService::friendlyStatuses() {
  const PermissionState screen = co_await screenRecordingState();
  // Stays empty in a sandboxed distribution, which keeps "not checked" apart from "checked and
  // missing".
  std::optional<bool> accessibility;
  bool inputExtensionMissing = false;
  if (!policy_.isSandboxedDistribution) {
    accessibility = co_await accessibilityTrusted();
    // The extra probe opens another connection, so it runs only when there is a missing permission
    // to explain.
    if (!*accessibility) {
      auto probe = [platform = context_.platform] { return platform->lacksInputExtension(); };
      inputExtensionMissing = co_await runOn(context_.backgroundExecutor, std::move(probe));
    }
  }
  co_return hostFriendlyStatuses(screen.authorizationState, accessibility, inputExtensionMissing);
}

// Opens the help page for the kind, and quietly does nothing when there is no page or when
// accessibility is asked for in a sandboxed distribution.
asio::awaitable<void> TovrickPermissionService::openSettings(PermissionKind kind) {
  if (kind == PermissionKind::accessibility && policy_.isSandboxedDistribution) co_return;
  auto url = settingsURL(kind);
  if (!url) co_return;
  // The URL is copied into the closure, and the call goes to the main executor because openURL
  // belongs on the main thread.
  auto open = [platform = context_.platform, target = *url] { platform->openURL(target); };
  co_await runOn(context_.mainExecutor, std::move(open));
}

}  // namespace norvane
