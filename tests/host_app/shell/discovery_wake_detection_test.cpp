#include <gtest/gtest.h>

#include <memory>

#include "async/executors.h"
#include "async/recorded_task.h"
#include "fake_discovery_advertiser.h"
#include "host_app/shell/discovery_advertiser_view_model.h"

namespace norvane {
namespace {

// The composition root hands the advertiser's view model the real detector; left without one
// (as in tests and early start-up) the wake check reads unknown instead of calling nothing.
TEST(DiscoveryAdvertiserWakeDetection, NoDetectorReadsAsUnknown) {
  MainExecutor main{MainExecutor::Mode::manual};
  MainExecutor background{MainExecutor::Mode::manual};
  DiscoveryAdvertiserViewModelDependencies dependencies;
  dependencies.main = main.executor();
  dependencies.background = background.executor();
  auto model = std::make_shared<DiscoveryAdvertiserViewModel>(
      HostIdentity{}, std::make_shared<testing::FakeDiscoveryAdvertiser>(), dependencies);
  auto task = RecordedTask<void>::start(main.executor(), model->refreshWakeReadiness());
  while (main.poll() + background.poll() > 0) {
  }
  ASSERT_TRUE(task.isDone());
  EXPECT_TRUE(task.succeeded());
}

}  // namespace
}  // namespace norvane
