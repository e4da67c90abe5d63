/*
 * Runs two coroutine loops that turn thermal and low-power readings into changes of the streaming
 * profile. install() builds the object and starts both loops on the main executor; each waits for
 * a value, updates the shared performance controller, logs an event and awaits afterChange()
 * before it takes the next value.
 */
#include "host_app/shell/performance_monitoring_feature.h"

#include <string>

#include "diagnostics/event_log_store.h"
#include "host_app/linux/performance_monitors.h"
#include "host_app/session/host_performance_state_controller.h"
#include "host_app/session/session_task.h"

namespace norvane {

PerformanceMonitoringFeature::PerformanceMonitoringFeature(Deps deps) : deps_(std::move(deps)) {}

PerformanceMonitoringFeature::~PerformanceMonitoringFeature() = default;

// The object must exist in a shared_ptr before the loops start, because each is handed a weak
// reference to it. The constructor is private, so make_shared cannot be used here.
std::shared_ptr<PerformanceMonitoringFeature> PerformanceMonitoringFeature::install(Deps deps) {
  std::shared_ptr<PerformanceMonitoringFeature> feature(
      new PerformanceMonitoringFeature(std::move(deps)));
  // The lambda captures nothing on purpose: captures would live in the closure, which dies when
  // install() returns, whereas parameters are kept in the coroutine's own frame.
  auto thermal = [](std::weak_ptr<PerformanceMonitoringFeature> weak,
                    Observable<AppThermalState>::Subscription states) -> asio::awaitable<void> {
    for (;;) {
      auto state = co_await states.next();
      if (!state) co_return;
      // Locked only after the wait, so an idle loop does not keep the feature alive; self then
      // holds it until afterChange() has finished.
      auto self = weak.lock();
      if (!self) co_return;
      self->deps_.performance->setThermalState(*state);
      self->deps_.performance->recomputeProfile();
      const bool severe = *state == AppThermalState::serious || *state == AppThermalState::critical;
      self->deps_.eventLog->append(
          EventLogItem::make(severe ? EventSeverity::warning : EventSeverity::info, "Thermal",
                             "Thermal state changed to " + std::string(rawValue(*state))));
      co_await self->afterChange();
    }
  };
  auto power = [](std::weak_ptr<PerformanceMonitoringFeature> weak,
                  Observable<bool>::Subscription values) -> asio::awaitable<void> {
    for (;;) {
      auto enabled = co_await values.next();
      if (!enabled) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      // Either source is enough: if the system mode goes off while the manual setting is on, the
      // controller still gets true, although the event says "disabled".
      self->deps_.performance->setLowPowerModeEnabled(*enabled ||
                                                      self->deps_.manualLowPowerModeEnabled());
      self->deps_.performance->recomputeProfile();
      self->deps_.eventLog->append(EventLogItem::make(
          EventSeverity::info, "Power",
          std::string("System low-power mode ") + (*enabled ? "enabled" : "disabled")));
      co_await self->afterChange();
    }
  };
  const auto main = feature->deps_.main;
  feature->loops_.push_back(SessionTask::start(
      main, thermal(feature, feature->deps_.thermal->thermalStateUpdates()), "thermal"));
  feature->loops_.push_back(
      SessionTask::start(main, power(feature, feature->deps_.lowPower->systemLowPowerModeUpdates()),
                         "low power mode"));
  return feature;
}

void PerformanceMonitoringFeature::cancel() {
  for (auto& loop : loops_) loop->cancel();
}

// The profile is applied before the status goes out, and an exception from the first step skips
// the second.
asio::awaitable<void> PerformanceMonitoringFeature::afterChange() {
  co_await deps_.applyPerformanceProfile();
  co_await deps_.publishHostStatus();
}

}  // namespace norvane
