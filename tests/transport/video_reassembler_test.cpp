// Putting "VG"/"VH" packets back together: ordering, parity, expiry, limits and hostile input.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>

#include "json/base64.h"
#include "transport/video_frame_fragment.h"
#include "video_test_support.h"

namespace {
// Largest single allocation made while tracking is on (hostile headers must not size any).
std::atomic<bool> gTrackAllocations{false};
// operator new reads both variables, and it can run before main for other static objects. Their
// constant initialisers mean they already hold valid values by then.
std::atomic<std::size_t> gLargestAllocation{0};
}  // namespace

// Replaces the allocator for the whole test program. The library's default array form calls this
// one, so buffers made with new[] are measured as well as container storage.
void* operator new(std::size_t size) {
  if (gTrackAllocations.load(std::memory_order_relaxed)) {
    std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends either by storing `size` or by finding a
    // larger value. With size 64 and seen 40, another thread storing 80 makes the exchange fail,
    // seen becomes 80 and the loop stops.
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must give a non-null pointer even for size zero. Hence at least one byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc above, so both delete forms have to hand it to free; replacing new
// alone would mix two allocators.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace norvane {
namespace {

using namespace video_test;
using namespace std::chrono_literals;

// A "VG" header takes 24 of the 64 bytes, which leaves the 40.
constexpr std::int64_t kSmallPacket = 64;  // 40-byte chunks

// A frame whose "VF" packet is `wireLength` bytes; with kSmallPacket, 134 bytes make four
// chunks of 40, 40, 40 and 14 bytes.
VideoFrameData makeFrame(std::uint64_t seq, std::uint8_t display = 0, std::size_t wireLength = 134,
                         std::uint8_t salt = 0) {
  VideoFrameData frame;
  frame.codec = VideoFrameData::VideoCodec::h264;
  frame.isKeyframe = seq % 2 == 0;
  frame.presentationTimestamp = static_cast<double>(seq) / 60;
  frame.width = 320;
  frame.height = 240;
  frame.sequenceNumber = seq;
  frame.displayID = display;
  // `wireLength` must be at least headerSize: the subtraction is unsigned and would wrap to a huge
  // size.
  frame.data.resize(wireLength - VideoFrameData::headerSize);
  for (std::size_t i = 0; i < frame.data.size(); ++i) {
    // Sequence number, display and salt all shift the pattern, so bytes mixed up between two
    // frames show in a comparison. For sequence 0 and display 0, the first byte is 101 with salt 1
    // and 202 with salt 2.
    frame.data[i] = static_cast<std::uint8_t>(i * 13 + seq * 7 + display + salt * 101);
  }
  return frame;
}

// The clock has to stay declared before the reassembler, which is built from its source. That
// source points at this very clock, so a copied Fixture would still follow the clock of the
// original.
struct Fixture {
  ManualClock clock;
  VideoFrameReassembler reassembler{clock.source()};

  std::optional<VideoFrameData> feed(const Bytes& packet) { return reassembler.ingest(packet); }
  // A DecodeError passes straight through feed and fails the test; here it becomes a name to
  // compare, and "none" if the packet was accepted.
  std::string errorFeeding(const Bytes& packet) {
    return errorOf([&] { reassembler.ingest(packet); });
  }
};

TEST(VideoReassembler, AnyOrderCompletesOnTheLastPiece) {
  const VideoFrameData frame = makeFrame(77);
  const auto packets = frame.wirePackets(kSmallPacket, false);
  ASSERT_EQ(packets.size(), 4u);
  std::vector<std::size_t> order(4);
  // next_permutation walks through all 24 orders only when it starts from the sorted one.
  std::iota(order.begin(), order.end(), 0);
  do {
    Fixture f;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(f.feed(packets[order[i]]).has_value());
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 1u);
    const auto result = f.feed(packets[order[3]]);
    ASSERT_TRUE(result.has_value());
    expectSameFrame(*result, frame);
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 0u);
  } while (std::next_permutation(order.begin(), order.end()));
}

// Runs 16 deliveries: four choices of lost chunk times four places for the parity packet. Losing
// chunk 3 also checks the rebuilt length, since that chunk has 134 - 120 = 14 bytes and not 40.
TEST(VideoReassembler, ParityRebuildsAnySingleLostChunk) {
  const VideoFrameData frame = makeFrame(78);
  const auto packets = frame.wirePackets(kSmallPacket, true);
  ASSERT_EQ(packets.size(), 5u);  // four "VG", then "VH"
  for (std::size_t lost = 0; lost < 4; ++lost) {
    for (std::size_t parityAt = 0; parityAt < 4; ++parityAt) {
      SCOPED_TRACE(testing::Message() << "lost " << lost << ", parity at " << parityAt);
      std::vector<Bytes> delivery;
      for (std::size_t i = 0; i < 4; ++i) {
        if (i != lost) delivery.push_back(packets[i]);
      }
      // Position 0 puts parity ahead of the chunks, when no entry exists yet; position 3 puts it
      // after the three that arrived, so parity itself completes the frame.
      delivery.insert(delivery.begin() + static_cast<long>(parityAt), packets[4]);
      Fixture f;
      for (std::size_t i = 0; i + 1 < delivery.size(); ++i)
        EXPECT_FALSE(f.feed(delivery[i]).has_value());
      const auto result = f.feed(delivery.back());
      ASSERT_TRUE(result.has_value());
      expectSameFrame(*result, frame);
      EXPECT_EQ(f.reassembler.pendingFrameCount(), 0u);
    }
  }
}

TEST(VideoReassembler, TwoLostChunksWaitUntilExpiry) {
  Fixture f;
  const auto packets = makeFrame(1).wirePackets(kSmallPacket, true);
  EXPECT_FALSE(f.feed(packets[0]).has_value());
  EXPECT_FALSE(f.feed(packets[1]).has_value());
  // Chunks 2 and 3 are both missing, and one parity packet can stand in for just one of them.
  EXPECT_FALSE(f.feed(packets[4]).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 1u);

  const auto other = makeFrame(2).wirePackets(kSmallPacket, true);
  f.clock.now += VideoFrameReassembler::pendingFrameLifetime;  // exactly 2 s old: stays
  EXPECT_FALSE(f.feed(other[0]).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 2u);
  f.clock.now += 1ns;  // older than 2 s: dropped by the next fragment
  EXPECT_FALSE(f.feed(other[1]).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 1u);
  // Its remaining chunks now open a fresh entry that lacks the first two.
  EXPECT_FALSE(f.feed(packets[2]).has_value());
  // Had chunks 0 and 1 or the old parity survived the expiry, this packet would have completed the
  // frame.
  EXPECT_FALSE(f.feed(packets[3]).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 2u);
}

TEST(VideoReassembler, SingleChunkFrameAndDuplicates) {
  Fixture f;
  const VideoFrameData frame = makeFrame(5);
  const Bytes whole = frame.wireEncode();
  // With a count of 1 and a total equal to the whole encoded frame, the first packet is also the
  // last, so nothing stays pending.
  const Bytes single =
      VideoFrameFragment{5, 0, 1, static_cast<std::uint32_t>(whole.size()), whole, 0}.wireEncode();
  const auto result = f.feed(single);
  ASSERT_TRUE(result.has_value());
  expectSameFrame(*result, frame);

  // A duplicate chunk or a second parity packet keeps what was stored first.
  const auto packets = makeFrame(6).wirePackets(kSmallPacket, true);
  // The forgeries keep the genuine headers and change the payload alone. They therefore agree with
  // the pending frame in count and total and are treated as duplicates, not as a mismatch that
  // discards the entry.
  auto forged = VideoFrameFragment::wireDecode(packets[0]);
  std::fill(forged.payload.begin(), forged.payload.end(), 0xEE);
  auto forgedParity = VideoFrameParity::wireDecode(packets[4]);
  std::fill(forgedParity.payload.begin(), forgedParity.payload.end(), 0x55);
  EXPECT_FALSE(f.feed(packets[0]).has_value());
  EXPECT_FALSE(f.feed(forged.wireEncode()).has_value());
  // Chunk 0 has now come three times. If repeats counted as new chunks, the frame would be
  // finished too early and one of the following checks would fail.
  EXPECT_FALSE(f.feed(packets[0]).has_value());
  EXPECT_FALSE(f.feed(packets[4]).has_value());
  EXPECT_FALSE(f.feed(forgedParity.wireEncode()).has_value());
  EXPECT_FALSE(f.feed(packets[1]).has_value());
  const auto rebuilt = f.feed(packets[3]);  // chunk 2 comes from the first parity
  ASSERT_TRUE(rebuilt.has_value());
  expectSameFrame(*rebuilt, makeFrame(6));
}

// Chunk count and total size must be the same in all packets of a pending frame. Each case breaks
// one of them: 5 chunks against 4, 135 bytes against 134, and parity that covers 3 chunks.
TEST(VideoReassembler, DisagreeingPacketDiscardsThePendingFrame) {
  const VideoFrameData frame = makeFrame(9);
  const auto packets = frame.wirePackets(kSmallPacket, true);
  const auto first = VideoFrameFragment::wireDecode(packets[1]);
  auto otherCount = first;
  otherCount.fragmentCount = 5;
  auto otherTotal = first;
  otherTotal.totalByteCount += 1;
  auto parity = VideoFrameParity::wireDecode(packets[4]);
  parity.fragmentCount = 3;
  const std::pair<const char*, Bytes> cases[] = {
      {"other count", otherCount.wireEncode()},
      {"other total", otherTotal.wireEncode()},
      {"parity with other count", parity.wireEncode()},
  };
  for (const auto& [what, packet] : cases) {
    SCOPED_TRACE(what);
    Fixture f;
    EXPECT_FALSE(f.feed(packets[0]).has_value());
    EXPECT_EQ(f.errorFeeding(packet), "dataTooShort");
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 0u);
    // Neither the old chunk nor the disagreeing packet was kept: the frame needs all four again.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(f.feed(packets[i]).has_value());
    const auto result = f.feed(packets[0]);
    ASSERT_TRUE(result.has_value());
    expectSameFrame(*result, frame);
  }
}

TEST(VideoReassembler, SixthFrameDropsTheOldestPending) {
  Fixture f;
  std::vector<std::vector<Bytes>> frames;
  for (std::uint64_t seq = 10; seq < 16; ++seq)
    frames.push_back(makeFrame(seq).wirePackets(kSmallPacket, false));
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(f.feed(frames[i][0]).has_value());
    // Distinct arrival times make the oldest entry unambiguous. The five steps add up to 50 ms,
    // far below the 2 s lifetime, so a frame lost here was pushed out and did not expire.
    f.clock.now += 10ms;
  }
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 5u);
  EXPECT_FALSE(f.feed(frames[5][0]).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 5u);

  // With the table full, chunks of a pending frame make no room: the second oldest, now the
  // oldest, is not pushed out by its own chunks and completes...
  for (std::size_t c = 1; c < 3; ++c) EXPECT_FALSE(f.feed(frames[1][c]).has_value());
  EXPECT_TRUE(f.feed(frames[1][3]).has_value());
  // ...while the first frame lost its first chunk.
  for (std::size_t c = 1; c < 4; ++c) EXPECT_FALSE(f.feed(frames[0][c]).has_value());
  // The count went from five to four when frames[1] completed, and back to five when the late
  // chunks of frames[0] opened a new entry.
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 5u);

  // A late parity packet of the completed frame neither makes an entry nor pushes one out.
  const auto withParity = makeFrame(11).wirePackets(kSmallPacket, true);
  EXPECT_FALSE(f.feed(withParity.back()).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 5u);
  for (std::size_t c = 1; c < 3; ++c) EXPECT_FALSE(f.feed(frames[2][c]).has_value());
  // frames[2] was the oldest entry when the late parity came in, so it would have been the one to
  // go. Its completion shows that its first chunk is still there.
  EXPECT_TRUE(f.feed(frames[2][3]).has_value());
}

TEST(VideoReassembler, WholeFramePacketLeavesPendingFramesAlone) {
  Fixture f;
  const auto packets = makeFrame(20).wirePackets(kSmallPacket, false);
  EXPECT_FALSE(f.feed(packets[0]).has_value());
  f.clock.now += 1h;  // expired, but only a fragment or parity packet evicts
  // The complete packet carries the same sequence number as the pending chunk, yet it is returned
  // directly and neither finishes nor removes that entry.
  const auto whole = f.feed(makeFrame(20).wireEncode());
  ASSERT_TRUE(whole.has_value());
  expectSameFrame(*whole, makeFrame(20));
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 1u);
}

TEST(VideoReassembler, RejectsMalformedPacketsWithoutTouchingTheTable) {
  const Bytes parityWithoutPayload = VideoFrameParity{1, 2, 100, {}, 0}.wireEncode();
  // These 24 zero bytes with a wrong magic are used twice. Cut to 23 bytes they give dataTooShort,
  // at full length invalidMagic, which pins that the length is checked before the magic.
  Bytes notVg(24, 0);
  notVg[0] = 'X';
  notVg[1] = 'Y';
  const std::pair<Bytes, const char*> cases[] = {
      {{}, "dataTooShort"},
      {{'V'}, "dataTooShort"},
      {Bytes(notVg.begin(), notVg.begin() + 23), "dataTooShort"},
      {notVg, "invalidMagic"},
      {Bytes{'V', 'F', 2}, "dataTooShort"},
      {Bytes{'V', 'H', 1}, "dataTooShort"},
      {parityWithoutPayload, "dataTooShort"},
      {VideoFrameFragment{1, 0, 4097, 100, {1}, 0}.wireEncode(), "dataTooShort"},
  };
  for (const auto& [packet, error] : cases) {
    SCOPED_TRACE(hexEncode(packet));
    Fixture f;
    // The pending chunk is made an hour old before the bad packet comes. If expiry ran ahead of
    // validation, the entry would be gone and the count below would be 0.
    EXPECT_FALSE(f.feed(makeFrame(30).wirePackets(kSmallPacket, false)[0]).has_value());
    f.clock.now += 1h;
    EXPECT_EQ(f.errorFeeding(packet), error);
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 1u);  // nothing evicted
  }
}

TEST(VideoReassembler, InconsistentChunksFailAndLeaveNothing) {
  auto vg = [](std::uint32_t index, std::uint32_t count, std::uint32_t total, Bytes payload) {
    return VideoFrameFragment{40, index, count, total, std::move(payload), 0}.wireEncode();
  };
  // The encoded frame is exactly 40 bytes long and is split 20 + 20 below. The pieces fit the
  // declared total, so the error can come only from decoding the joined bytes.
  Bytes badMagic = makeFrame(40, 0, 40).wireEncode();
  badMagic[0] = 'X';
  struct Case {
    const char* what;
    std::vector<Bytes> packets;
    const char* lastError;
  };
  // The sizes decide the first three cases: 8 + 5 = 13 bytes exceed a total of 10, 11 bytes exceed
  // it with a single chunk, and 10 + 10 = 20 bytes fall short of 40 once both chunks are present.
  const Case cases[] = {
      {"chunks beyond the total",
       {vg(0, 2, 10, Bytes(8, 1)), vg(1, 2, 10, Bytes(5, 1))},
       "dataTooShort"},
      {"one chunk beyond the total", {vg(0, 2, 10, Bytes(11, 1))}, "dataTooShort"},
      {"joined shorter than the total",
       {vg(0, 2, 40, Bytes(10, 1)), vg(1, 2, 40, Bytes(10, 1))},
       "dataTooShort"},
      {"joined bytes are not a frame",
       {vg(0, 2, 40, Bytes(badMagic.begin(), badMagic.begin() + 20)),
        vg(1, 2, 40, Bytes(badMagic.begin() + 20, badMagic.end()))},
       "invalidMagic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // The packets before the last must be accepted quietly. For a case with one packet the loop
    // does not run.
    for (std::size_t i = 0; i + 1 < c.packets.size(); ++i)
      EXPECT_FALSE(f.feed(c.packets[i]).has_value());
    EXPECT_EQ(f.errorFeeding(c.packets.back()), c.lastError);
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 0u);
  }
}

TEST(VideoReassembler, ParityThatIsNoChunkLongRebuildsNothing) {
  // Three chunks of 40, 40 and 14 bytes; parity claiming 60-byte chunks would make the last
  // one 94 - 120 bytes long, so nothing is rebuilt and the frame waits.
  Fixture f;
  const auto packets = makeFrame(50, 0, 94).wirePackets(kSmallPacket, true);
  ASSERT_EQ(packets.size(), 4u);
  auto parity = VideoFrameParity::wireDecode(packets[3]);
  // Count and total in the parity header still match the chunks, so the packet is not refused as
  // disagreeing; its payload length alone makes it unusable.
  parity.payload.resize(60, 0);
  EXPECT_FALSE(f.feed(packets[0]).has_value());
  EXPECT_FALSE(f.feed(packets[1]).has_value());
  EXPECT_FALSE(f.feed(parity.wireEncode()).has_value());
  EXPECT_EQ(f.reassembler.pendingFrameCount(), 1u);
}

TEST(VideoReassembler, DisplaysWithEqualSequenceNumbersStayApart) {
  Fixture f;
  const auto a = makeFrame(60, 0).wirePackets(kSmallPacket, true);
  const auto b = makeFrame(60, 1).wirePackets(kSmallPacket, true);
  std::vector<VideoFrameData> done;
  for (std::size_t i = 0; i < 4; ++i) {
    // Chunks alternate between the displays, so both frames are pending together under sequence
    // number 60. The parity packets at index 4 are not fed, and display 0 finishes first because
    // its chunk leads each round.
    for (const auto* packets : {&a, &b}) {
      if (auto frame = f.feed((*packets)[i])) done.push_back(*frame);
    }
  }
  ASSERT_EQ(done.size(), 2u);
  expectSameFrame(done[0], makeFrame(60, 0));
  expectSameFrame(done[1], makeFrame(60, 1));
}

// Parity comes last on the wire, so with nothing lost it arrives after its frame completed.
// It must not linger where a later frame with the same key (sequence numbers restart with
// every start of encoding) would be "rebuilt" from it.
TEST(VideoReassembler, LateParityDoesNotCorruptALaterFrameWithTheSameKey) {
  struct Case {
    const char* what;
    std::size_t laterWireLength;
  };
  for (const Case c : {Case{"same size", 134}, Case{"other size", 150}}) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const auto first = makeFrame(0, 0, 134, 1).wirePackets(kSmallPacket, true);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(f.feed(first[i]).has_value());
    ASSERT_TRUE(f.feed(first[3]).has_value());
    EXPECT_FALSE(f.feed(first[4]).has_value());  // the late parity
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 0u);

    // The pause is far shorter than the 2 s lifetime, so a parity entry left behind would still be
    // there when the later frame starts.
    f.clock.now += 100ms;
    const VideoFrameData later = makeFrame(0, 0, c.laterWireLength, 2);
    const auto packets = later.wirePackets(kSmallPacket, true);
    // Both sizes give four chunks, 150 bytes being 40 + 40 + 40 + 30. The second case therefore
    // differs from the first frame in total size but not in chunk count.
    const std::size_t chunks = packets.size() - 1;
    std::optional<VideoFrameData> result;
    for (std::size_t i = 0; i < chunks; ++i) {
      // Looks at the result of the previous chunk, before it is overwritten, so a frame rebuilt
      // too early from old parity is caught. The result of the last chunk is checked after the
      // loop.
      EXPECT_FALSE(result.has_value()) << "completed early at chunk " << i;
      result = f.feed(packets[i]);
    }
    ASSERT_TRUE(result.has_value());
    expectSameFrame(*result, later);
    EXPECT_FALSE(f.feed(packets.back()).has_value());
    EXPECT_EQ(f.reassembler.pendingFrameCount(), 0u);
  }
}

TEST(VideoReassembler, LaterFrameWithTheSameKeyStillUsesItsOwnParity) {
  Fixture f;
  const auto first = makeFrame(0, 0, 134, 1).wirePackets(kSmallPacket, true);
  // The fourth packet completes the first frame and the fifth is its late parity; the results are
  // covered by the test above. Ignoring that parity must not make the reassembler ignore parity
  // for the next frame under this key.
  for (const auto& packet : first) (void)f.feed(packet);
  const VideoFrameData later = makeFrame(0, 0, 134, 2);
  const auto packets = later.wirePackets(kSmallPacket, true);
  EXPECT_FALSE(f.feed(packets[0]).has_value());
  EXPECT_FALSE(f.feed(packets[2]).has_value());
  EXPECT_FALSE(f.feed(packets[3]).has_value());
  const auto result = f.feed(packets[4]);  // chunk 1 lost, rebuilt from this frame's parity
  ASSERT_TRUE(result.has_value());
  expectSameFrame(*result, later);
}

TEST(VideoReassembler, HostileHeadersNeitherAllocateNorAccumulate) {
  Fixture f;
  constexpr std::uint32_t kMaxTotal = VideoFragmentLimits::maxTotalByteCount;
  // Reset after the Fixture is built and before tracking starts, so its set-up does not count.
  gLargestAllocation = 0;
  gTrackAllocations = true;
  // The 50 rounds open 100 different keys, because the parity numbers start at 1000 and never meet
  // a fragment's. Each packet claims 4096 chunks and the largest permitted total while carrying
  // three bytes.
  for (std::uint64_t seq = 0; seq < 50; ++seq) {
    const Bytes tiny{1, 2, 3};
    (void)f.feed(VideoFrameFragment{seq, 4095, 4096, kMaxTotal, tiny, 0}.wireEncode());
    (void)f.feed(VideoFrameParity{seq + 1000, 4096, kMaxTotal, tiny, 9}.wireEncode());
    EXPECT_LE(f.reassembler.pendingFrameCount(), VideoFrameReassembler::maxPendingFrames);
  }
  gTrackAllocations = false;
  // Even one byte reserved per claimed chunk would make 4096 bytes and fail this bound.
  EXPECT_LT(gLargestAllocation.load(), 4096u);
}

}  // namespace
}  // namespace norvane
