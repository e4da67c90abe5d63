/*
 * Runs calls that may throw and turns their exceptions into results. The free functions report
 * through a bool and an optional out parameter; the PlatformExceptionCatcher functions wrap them,
 * one handing the exception back, the other throwing a PlatformErrorException. Only exceptions
 * derived from std::exception are caught; others pass through to the caller.
 */
#include "shared_utilities/platform_exception_catcher.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace norvane {

namespace {

// The exception's dynamic type, as readable as the runtime can make it: the closest thing a
// C++ exception has to a name.
std::string exceptionName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. The returned string
  // copies the text before the buffer is released.
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? readable.get() : mangled;
}

PlatformError guardError(std::int64_t code, std::string description) {
  return PlatformError{AudioPlayerNodeErrors::domain, code, std::move(description), {}};
}

}  // namespace

bool QBExecuteIgnoringExceptions(const std::function<void()>& block, std::exception_ptr* caught) {
  try {
    block();
    return true;
  } catch (const std::exception&) {
    // The exception_ptr keeps the exception alive after this handler ends. On success the caller's
    // pointer is left untouched.
    if (caught) *caught = std::current_exception();
    return false;
  }
}

bool QBAudioPlayerNodeStart(AudioPlayerNode* node, std::optional<PlatformError>* error) {
  if (!node) {
    if (error) *error = guardError(AudioPlayerNodeErrors::missingNode, "AVAudioPlayerNode is nil");
    return false;
  }
  try {
    // A node that can report its own errors is asked to, and its result and error pass through
    // unchanged.
    if (auto* reporting = dynamic_cast<ErrorReportingAudioPlayerNode*>(node))
      return reporting->playAndReturnError(error);
    node->play();
    return true;
  } catch (const std::exception& e) {
    if (error) {
      const std::string reason = e.what();
      PlatformError made = guardError(AudioPlayerNodeErrors::startThrew,
                                      reason.empty() ? "AVAudioPlayerNode play failed" : reason);
      made.userInfo[AudioPlayerNodeErrors::exceptionNameKey] = exceptionName(e);
      *error = std::move(made);
    }
    return false;
  }
}

std::exception_ptr PlatformExceptionCatcher::execute(const std::function<void()>& block) {
  std::exception_ptr caught;
  if (QBExecuteIgnoringExceptions(block, &caught)) return nullptr;
  return caught;
}

void PlatformExceptionCatcher::startAudioPlayerNode(AudioPlayerNode* node) {
  std::optional<PlatformError> error;
  if (QBAudioPlayerNodeStart(node, &error)) return;
  // A reporting node may return false without filling in an error; the general startFailed error
  // below covers that, so a failed start is not silent.
  if (error) throw PlatformErrorException(std::move(*error));
  throw PlatformErrorException(
      guardError(AudioPlayerNodeErrors::startFailed, "AVAudioPlayerNode failed to start"));
}

}  // namespace norvane
