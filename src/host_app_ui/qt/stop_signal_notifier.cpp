/*
 * Makes a signalfd for two signals, watches it with a socket notifier and emits stopRequested()
 * for each signal read.
 */
#include "host_app_ui/qt/stop_signal_notifier.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace norvane {

StopSignalNotifier::StopSignalNotifier(QObject* parent) : QObject(parent) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  fd_ = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    signalfd_siginfo info{};
    // Several signals may be waiting; once all are read, the non-blocking descriptor makes read()
    // fail, which ends the loop.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      received_ = static_cast<int>(info.ssi_signo);
      emit stopRequested(received_);
    }
  });
}

StopSignalNotifier::~StopSignalNotifier() {
  // The notifier goes first, so it never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0) close(fd_);
}

}  // namespace norvane
