#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace norvane {

// SIGINT and SIGTERM as events of the Qt loop: read from a signalfd, so the loop ends cleanly
// and the host shuts down as the headless one does. The signals must already be blocked in every
// thread (the process blocks them before it starts any), or they would still kill the process.
class StopSignalNotifier : public QObject {
  Q_OBJECT

 public:
  // Throws std::system_error when the signalfd cannot be made.
  explicit StopSignalNotifier(QObject* parent = nullptr);
  ~StopSignalNotifier() override;

  // The signal that arrived, 0 while none has.
  int received() const { return received_; }

 signals:
  void stopRequested(int signal);

 private:
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  int received_ = 0;
};

}  // namespace norvane
