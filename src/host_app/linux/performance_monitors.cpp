/*
 * Publishes the thermal state and Low Power Mode by pulling from a source: each service reads its
 * source once on creation, then installs a change handler. That handler carries no value; it posts
 * a task to the main executor, which reads the source again and assigns the result to the
 * service's observable. Several announcements before the task runs thus all end in the latest
 * reading.
 */
#include "host_app/linux/performance_monitors.h"

#include <utility>

#include <asio/post.hpp>

namespace norvane {

namespace {

// Reads the source now and again after every announcement, in a task of its own on the main
// executor that does nothing once the service is gone.
template <class Service, class Source>
void followSource(const std::shared_ptr<Service>& service, Source& source,
                  const asio::any_io_executor& executor, void (Service::*reread)()) {
  ((*service).*reread)();
  // The service holds the source and the source is handed this handler, so a strong pointer here
  // could form a cycle that keeps both alive. The lock is taken in the posted task, so the service
  // may go away between announcement and task.
  std::weak_ptr<Service> weak = service;
  source.setChangeHandler([weak, executor, reread] {
    asio::post(executor, [weak, reread] {
      if (auto self = weak.lock()) ((*self).*reread)();
    });
  });
}

}  // namespace

AppThermalState appThermalState(int platformValue) {
  switch (platformValue) {
    case 0:
      return AppThermalState::nominal;
    case 1:
      return AppThermalState::fair;
    case 2:
      return AppThermalState::serious;
    case 3:
      return AppThermalState::critical;
    default:
      return AppThermalState::fair;
  }
}

std::shared_ptr<ThermalMonitorService> ThermalMonitorService::create(
    std::shared_ptr<ThermalStateSource> source, asio::any_io_executor mainExecutor) {
  std::shared_ptr<ThermalMonitorService> service(
      new ThermalMonitorService(std::move(source), std::move(mainExecutor)));
  followSource(service, *service->source_, service->mainExecutor_, &ThermalMonitorService::refresh);
  // Set only after the handler is installed, so the destructor removes a handler only if this
  // service put one there.
  service->observing_ = true;
  return service;
}

ThermalMonitorService::ThermalMonitorService(std::shared_ptr<ThermalStateSource> source,
                                             asio::any_io_executor mainExecutor)
    : source_(std::move(source)), mainExecutor_(std::move(mainExecutor)) {}

ThermalMonitorService::~ThermalMonitorService() {
  if (observing_) source_->setChangeHandler({});
}

void ThermalMonitorService::refresh() {
  thermalState_.set(appThermalState(source_->currentThermalState()));
}

std::shared_ptr<LowPowerModeService> LowPowerModeService::create(
    std::shared_ptr<LowPowerModeSource> source, asio::any_io_executor mainExecutor) {
  std::shared_ptr<LowPowerModeService> service(
      new LowPowerModeService(std::move(source), std::move(mainExecutor)));
  followSource(service, *service->source_, service->mainExecutor_, &LowPowerModeService::reread);
  service->observing_ = true;
  return service;
}

LowPowerModeService::LowPowerModeService(std::shared_ptr<LowPowerModeSource> source,
                                         asio::any_io_executor mainExecutor)
    : source_(std::move(source)), mainExecutor_(std::move(mainExecutor)) {}

LowPowerModeService::~LowPowerModeService() {
  if (observing_) source_->setChangeHandler({});
}

void LowPowerModeService::reread() {
  enabled_.set(source_->isLowPowerModeEnabled());
}

}  // namespace norvane
