/*
 * Checks that the threads a software encoder session starts run at nice value -10 while the thread
 * that opens the session ends up with the value it had before. The workers are found as the
 * difference between two listings of /proc/self/task, one taken before the session is created and
 * one after.
 */
#include "encode_engine/libav_codec_session.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::set<int> threadIDs() {
  std::set<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stoi(entry.path().filename().string()));
  return ids;
}

std::vector<int> startedSince(const std::set<int>& before) {
  std::vector<int> started;
  for (int id : threadIDs())
    if (!before.count(id)) started.push_back(id);
  return started;
}

int niceOf(int threadID) {
  // On Linux the nice value belongs to a thread, and PRIO_PROCESS accepts a thread id.
  return getpriority(PRIO_PROCESS, static_cast<id_t>(threadID));
}

EncoderConfiguration fullHD() {
  return EncoderConfiguration::forPreset(StreamQualityPreset::balanced, EncodedFrameCodec::h264,
                                         1920, 1080, StreamDynamicRange::sdr);
}

TEST(LibavCodecSession, EncoderWorkersRunRaisedAndTheOpeningThreadGetsItsValueBack) {
  if (geteuid() != 0) GTEST_SKIP() << "a lower nice value needs root here";
  LibavCodecSessionFactory factory({.allowHardware = false, .threads = 3});
  const int self = static_cast<int>(gettid());
  const int before = niceOf(self);
  // Must be taken before create, or the workers would count as existing threads.
  const auto existing = threadIDs();
  auto created = factory.create(fullHD());
  ASSERT_TRUE(created.session) << created.reason;
  const auto workers = startedSince(existing);
  // Without this check an empty list would let the loop below pass untested.
  ASSERT_FALSE(workers.empty());
  for (int id : workers) EXPECT_EQ(niceOf(id), -10) << "thread " << id;
  EXPECT_EQ(niceOf(self), before);
}

}  // namespace
}  // namespace norvane
