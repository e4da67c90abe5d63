#include "host_app/streaming/allocator_tuning.h"

#include <malloc.h>

namespace norvane {

namespace {
constexpr int kMmapThresholdBytes = 8 * 1024 * 1024;
constexpr int kTrimThresholdBytes = 32 * 1024 * 1024;
}  // namespace

void tuneAllocatorForVideoBuffers() {
  // Setting either value also stops glibc from adjusting them on its own.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

}  // namespace norvane
