#pragma once

namespace norvane {

// Video frames and their packets are buffers of a few hundred kilobytes, allocated and freed
// sixty times a second on different threads. With glibc's defaults such buffers are mapped and
// unmapped (or the arena is trimmed) every frame, and the page faults of touching them again
// cost about 1 ms of CPU per 600 kB frame, more than all the packetising and sending. The host
// calls this once at start-up, before its threads start: buffers up to 8 MiB come from the
// arenas, and up to 32 MiB of free arena memory is kept for reuse.
void tuneAllocatorForVideoBuffers();

}  // namespace norvane
