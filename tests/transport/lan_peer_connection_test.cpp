/*
 * Drives a LANPeerConnection over loopback TCP sockets and checks what it reports, what it sends
 * and which connection it serves. The fixture runs the connection's io_context on a background
 * thread, while the test thread blocks on client sockets and on futures of spawned coroutines.
 * Delegate callbacks store their arguments in a Recorder under its mutex and wake the waiting
 * test. A typical test starts a host, connects to the port from its answer, waits for the
 * connected state and then exchanges frames. The generation recorded with a received frame is the
 * handle for promoting, or replying to, the connection that sent it.
 */
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "../support/accept_failures.h"
#include "../support/eventually.h"
#include "../support/log_capture.h"
#include "../support/port_probe.h"
#include "async/accept_loop.h"
#include "transport/lan_peer_connection.h"
#include "transport/lan_session_descriptor.h"
#include "transport/webrtc_session_error.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Records what the connection and its channels report, so tests can wait for it.
class Recorder : public PeerConnectionDelegate, public DataChannelDelegate {
 public:
  // The generation names the connection the frame came in on. Tests feed it back into promote,
  // isPromoted and sendOnConnection.
  struct Frame {
    std::string label;
    Bytes data;
    std::uint64_t generation;
  };

  void peerConnectionDidChangeConnectionState(PeerConnectionProtocol&,
                                              PeerConnectionState s) override {
    push([&] { states.push_back(s); });
  }
  void peerConnectionDidChangeICEConnectionState(PeerConnectionProtocol&,
                                                 ICEConnectionState) override {}
  void peerConnectionDidChangeICEGatheringState(PeerConnectionProtocol&,
                                                ICEGatheringState) override {}
  void peerConnectionDidGenerateICECandidate(PeerConnectionProtocol&,
                                             const ICECandidate&) override {}
  void peerConnectionDidOpenDataChannel(PeerConnectionProtocol&,
                                        std::shared_ptr<DataChannelProtocol> c) override {
    push([&] { opened.push_back(c->label()); });
  }
  // Frames are recorded in dataChannelDidReceiveFrame, since that callback carries the generation
  // that promotion needs.
  void dataChannelDidReceiveData(DataChannelProtocol&, const Bytes&) override {}
  void dataChannelDidReceiveFrame(DataChannelProtocol& c, const Bytes& data,
                                  std::uint64_t generation) override {
    push([&] { frames.push_back(Frame{c.label(), data, generation}); });
  }
  void dataChannelDidChangeState(DataChannelProtocol& c, DataChannelState s) override {
    push([&] { channelStates.emplace_back(c.label(), s); });
  }

  // The predicate runs with the mutex held, so it may read the vectors directly but must not lock
  // the mutex again. It is checked at the start, after a wake-up and at the timeout, so a
  // condition on something outside this class is noticed when a later callback arrives or the time
  // runs out. The result is the predicate's last value.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return pred(); });
  }

  // Guards the vectors below, which callbacks extend while a test may be reading them. It is
  // public so that a test can hold it across a longer read, such as counting states.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PeerConnectionState> states;
  std::vector<std::string> opened;
  std::vector<Frame> frames;
  std::vector<std::pair<std::string, DataChannelState>> channelStates;

 private:
  // Changes the vectors under the lock and notifies after releasing it, so a woken test does not
  // run straight into a mutex that is still held.
  template <class F>
  void push(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    cv.notify_all();
  }
};

class LANPeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the work guard, run() would return as soon as the context had nothing to do, and
    // coroutines spawned later would not run. It therefore has to exist before the thread starts.
    work.emplace(io.get_executor());
    thread = std::thread([this] { io.run(); });
    recorder = std::make_shared<Recorder>();
  }
  void TearDown() override {
    // The connection is closed and dropped while the loop still runs, so its closing work has a
    // thread to run on. stop() then makes run() return even if handlers are pending, and the join
    // must follow because destroying a joinable std::thread terminates the process.
    if (connection) connection->close();
    connection.reset();
    work.reset();
    io.stop();
    thread.join();
  }

  // Runs the coroutine on the I/O thread and blocks the caller until it finishes; an exception
  // thrown inside comes out of get() and fails the test. Calling this from the I/O thread would
  // deadlock, as that thread would wait for itself.
  template <class T>
  T run(asio::awaitable<T> op) {
    auto future = asio::co_spawn(io, std::move(op), asio::use_future);
    return future.get();
  }

  // A host-side connection with "control" and "video" channels, listening on a free port.
  std::uint16_t startHost(std::optional<std::uint16_t> fixedPort = std::nullopt,
                          LANFrameLimits limits = {0}) {
    connection =
        LANPeerConnection::create(io.get_executor(), std::nullopt, fixedPort, recorder, limits);
    // Tests write the raw tags 0 and 1 and expect them to reach control and video. The descriptor
    // test checks that these two channels get exactly those tags.
    control = connection->createDataChannel(DataChannelConfiguration::controlChannel);
    video = connection->createDataChannel(DataChannelConfiguration::videoChannel);
    control->setDelegate(recorder);
    video->setDelegate(recorder);
    // The answer carries the port the listener ended up on, which is how a test learns it when no
    // fixed port was asked for.
    auto answer = run(connection->createAnswer(MediaConstraints::defaultAnswer));
    auto descriptor = LANSessionDescriptor::decoded(answer.sdp);
    EXPECT_TRUE(descriptor.has_value());
    return descriptor->dataPort.value();
  }

  // connect() returns once the kernel has finished the handshake, which can be before the host has
  // accepted. Tests that depend on the host knowing the client wait for its connected report
  // first. clientIo is not run by a thread, since blocking calls do not need one.
  asio::ip::tcp::socket connectClient(std::uint16_t port) {
    asio::ip::tcp::socket socket(clientIo);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
  }

  // A client whose first frame was promoted, as an authenticated control channel's is.
  void connectPromotedClient(std::uint16_t port, asio::ip::tcp::socket& client) {
    // The socket is an out parameter because ASSERT macros need a function returning void. A
    // failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. The
    // wait for exactly one frame means that the recorder must hold none beforehand.
    client = connectClient(port);
    ASSERT_TRUE(stateReached(PeerConnectionState::connected));
    writeFrame(client, 0, Bytes{'a'});
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
    ASSERT_TRUE(connection->promote(recorder->frames[0].generation));
  }

  static void writeFrame(asio::ip::tcp::socket& s, std::uint8_t tag, const Bytes& payload) {
    Bytes frame = encodeLANFrame(tag, payload.data(), payload.size());
    asio::write(s, asio::buffer(frame));
  }

  // Undoes the framing by hand: one tag byte, four length bytes with the highest first, then the
  // payload. A length of 70000 arrives as 00 01 11 70. The reads block without a timeout and throw
  // if the connection ends, so call it where a frame is due.
  static std::pair<std::uint8_t, Bytes> readFrame(asio::ip::tcp::socket& s) {
    std::uint8_t header[5];
    asio::read(s, asio::buffer(header));
    std::uint32_t len = (header[1] << 24) | (header[2] << 16) | (header[3] << 8) | header[4];
    Bytes payload(len);
    asio::read(s, asio::buffer(payload));
    return {header[0], payload};
  }

  // Compares the latest report alone: a state that another one has already followed does not
  // count. Tests that need to see a state come a second time count the entries instead.
  bool stateReached(PeerConnectionState s) {
    return recorder->waitFor(
        [&] { return !recorder->states.empty() && recorder->states.back() == s; });
  }
  // Takes the recorder's mutex, so it must not be used inside a waitFor predicate, which already
  // runs under it.
  std::size_t frameCount() {
    std::lock_guard lock(recorder->mutex);
    return recorder->frames.size();
  }

  // Declared before the connection and the channels, so it is destroyed after them and their
  // executor stays valid until they are gone.
  asio::io_context io;
  asio::io_context clientIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<LANPeerConnection> connection;
  std::shared_ptr<DataChannelProtocol> control, video;
};

TEST_F(LANPeerConnectionTest, DescriptorsNameTheChannelsTheirTagsAndThePort) {
  // Neither a port nor a channel is given, so the offer shows what a descriptor looks like when
  // there is nothing to announce.
  auto offerOnly =
      LANPeerConnection::create(io.get_executor(), std::nullopt, std::nullopt, recorder);
  auto offer = run(offerOnly->createOffer(MediaConstraints::defaultOffer));
  EXPECT_EQ(offer.type, SessionDescription::SDPType::offer);
  auto empty = LANSessionDescriptor::decoded(offer.sdp);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->dataPort);
  EXPECT_TRUE(empty->channels.empty());
  ASSERT_TRUE(empty->channelTags);
  EXPECT_TRUE(empty->channelTags->empty());
  // The empty map is written out rather than left out. A reader can thus tell a peer with no
  // channels from one that does not state tags, which decodes to no value at the end of this test.
  EXPECT_NE(offer.sdp.find("\"channelTags\":{}"), std::string::npos);

  const std::uint16_t port = startHost();
  auto answer = LANSessionDescriptor::decoded(
      connection->localDescription().value_or(SessionDescription{}).sdp);
  EXPECT_FALSE(answer);  // createAnswer does not set the local description by itself
  auto remote = run(connection->createAnswer(std::nullopt));
  auto descriptor = LANSessionDescriptor::decoded(remote.sdp).value();
  EXPECT_NE(descriptor.dataPort.value(), 0);
  EXPECT_NE(port, 0);
  EXPECT_EQ(descriptor.channelTags->at("control"), 0);
  EXPECT_EQ(descriptor.channelTags->at("video"), 1);
  // Parsing the ID and printing it again gives the same text, so the descriptor holds the UUID in
  // its canonical spelling.
  EXPECT_EQ(Uuid::fromString(descriptor.sessionID).value().toString(), descriptor.sessionID);

  struct Bad {
    const char* text;
  };
  // In order: an object without the required keys, a port above 65535, a tag that does not fit in
  // one byte, and text that is not JSON. A bad optional field rejects the whole descriptor instead
  // of being dropped.
  for (const char* bad :
       {"{}", R"({"sessionID":"x","channels":[],"dataPort":70000})",
        R"({"sessionID":"x","channels":[],"channelTags":{"video":256}})", "not json"}) {
    EXPECT_FALSE(LANSessionDescriptor::decoded(bad)) << bad;
  }
  // Unknown keys are ignored and the absent channelTags becomes no value, so descriptors with more
  // or fewer fields than expected still decode.
  auto extra = LANSessionDescriptor::decoded(R"({"sessionID":"x","channels":["a"],"other":1})");
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->channelTags);
}

TEST_F(LANPeerConnectionTest, FramesFlowBothWaysInOrder) {
  const std::uint16_t port = startHost();
  EXPECT_FALSE(control->send(Bytes{1, 2, 3}));  // nobody connected yet
  EXPECT_EQ(control->bufferedAmount(), 0u);

  auto client = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  // The connected report and the channel's open state are separate events, so the test waits for
  // the second before sending.
  EXPECT_TRUE(recorder->waitFor([&] { return control->readyState() == DataChannelState::open; }));

  writeFrame(client, 0, Bytes{'h', 'i'});
  writeFrame(client, 0, Bytes{});  // empty payloads are delivered too
  // 70000 is more than 65535, so the length needs three of its four bytes and the payload will not
  // fit in a single 64 KiB read.
  writeFrame(client, 1, Bytes(70000, 7));
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 3; }));
  EXPECT_EQ(recorder->frames[0].label, "control");
  EXPECT_EQ(recorder->frames[0].data, (Bytes{'h', 'i'}));
  EXPECT_TRUE(recorder->frames[1].data.empty());
  EXPECT_EQ(recorder->frames[2].label, "video");
  EXPECT_EQ(recorder->frames[2].data.size(), 70000u);

  EXPECT_TRUE(control->send(Bytes{9, 8, 7}));
  auto [tag, payload] = readFrame(client);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(payload, (Bytes{9, 8, 7}));
  // The buffered amount falls when the write completes; nothing notifies, so poll.
  EXPECT_TRUE(test::eventually([&] { return control->bufferedAmount() == 0; }, 60s, 10ms));
}

TEST_F(LANPeerConnectionTest, APeerThatStopsReadingFailsAtTheQueueBoundAndNothingStaysCounted) {
  LANFrameLimits limits{0};
  // Room for about sixteen of the 256 KiB payloads below, as 4 MiB / 256 KiB = 16. The kernel's
  // socket buffers take some more, so the exact number of accepted sends is not predictable.
  limits.maxQueuedWriteBytes = 4 * 1024 * 1024;
  const std::uint16_t port = startHost(std::nullopt, limits);
  auto client = connectClient(port);  // never reads
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  const Bytes payload(256 * 1024, 'p');
  // Sends until one is refused. The cap of 1000 frames, 250 MiB in total, is far beyond the bound
  // plus socket buffers, and ends the loop if sends go on being accepted.
  int handed = 0;
  while (video->send(payload) && handed < 1000) ++handed;
  EXPECT_LT(handed, 1000) << "the queue bound never engaged";
  // Reaching the bound costs the peer its connection: the refused send is followed by a failed
  // state, not by a wait for the peer to read again.
  EXPECT_TRUE(stateReached(PeerConnectionState::failed));
  // The frame in flight and those that waited behind it are released with the connection.
  EXPECT_TRUE(test::eventually([&] { return video->bufferedAmount() == 0; }, 60s, 10ms));
  EXPECT_FALSE(video->send(payload));
}

TEST_F(LANPeerConnectionTest, UnknownTagOpensAChannelImplicitly) {
  connection = LANPeerConnection::create(io.get_executor(), std::nullopt, std::nullopt, recorder);
  auto answer = run(connection->createAnswer(std::nullopt));
  auto client = connectClient(LANSessionDescriptor::decoded(answer.sdp)->dataPort.value());
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  // No channel was created on this connection, so tag 7 matches nothing. The connection opens one
  // for it, and the label it picks is video.
  writeFrame(client, 7, Bytes{1});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->opened.size() == 1; }));
  EXPECT_EQ(recorder->opened[0], "video");
}

TEST_F(LANPeerConnectionTest, StrayTagsCannotDisplaceTheSessionsChannels) {
  const std::uint16_t port = startHost();
  auto client = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  writeFrame(client, 9, Bytes{1});  // would be an implicit "video" channel
  writeFrame(client, 1, Bytes{2});
  // Both frames travel on one stream and are read in order, so once the second is recorded the
  // stray one has already been dealt with. Finding a single frame therefore shows that tag 9 was
  // dropped, not that it is late.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
  EXPECT_EQ(recorder->frames[0].data, Bytes{2});
  EXPECT_TRUE(recorder->opened.empty());
  // A fresh offer is built from the current channel table, so it would reveal a video entry that
  // had moved from tag 1 to tag 9.
  auto descriptor =
      LANSessionDescriptor::decoded(run(connection->createOffer(std::nullopt)).sdp).value();
  EXPECT_EQ(descriptor.channelTags->at("video"), 1);
}

TEST_F(LANPeerConnectionTest, OversizedLengthFailsAndTruncatedPayloadIsDropped) {
  {
    const std::uint16_t port = startHost();
    auto client = connectClient(port);
    ASSERT_TRUE(stateReached(PeerConnectionState::connected));
    // Exactly the limit is accepted as a header; announce one byte more.
    std::uint8_t header[5] = {0, 0x01, 0x00, 0x00, 0x01};
    // The length bytes 01 00 00 01 make 16777217, one above 16 MiB. No payload follows, so the
    // failure has to come from checking the header, before the host waits for the announced bytes.
    asio::write(client, asio::buffer(header));
    EXPECT_TRUE(stateReached(PeerConnectionState::failed));
    connection->close();
  }
  // The same recorder serves the second host, which starts here with an empty history.
  recorder->states.clear();
  {
    const std::uint16_t port = startHost();
    auto client = connectClient(port);
    ASSERT_TRUE(stateReached(PeerConnectionState::connected));
    // Announces ten bytes, of which three are sent before the sending side is shut down, so the
    // host meets the end of the stream in the middle of a payload.
    std::uint8_t header[5] = {0, 0, 0, 0, 10};
    asio::write(client, asio::buffer(header));
    asio::write(client, asio::buffer("abc", 3));
    client.shutdown(asio::ip::tcp::socket::shutdown_send);
    // An end of stream counts as closed and not as failed, even inside a frame. The three bytes
    // that did arrive are not handed on.
    EXPECT_TRUE(stateReached(PeerConnectionState::closed));
    EXPECT_EQ(frameCount(), 0u);
  }
}

TEST_F(LANPeerConnectionTest, LargeControlPayloadIsSkippedWithoutStoppingTheStream) {
  const std::uint16_t port = startHost();
  auto client = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  // 128 KiB plus one byte, 131073 in all, is too much for control. The host has to read past
  // exactly that many bytes; otherwise it would take payload for the next header and the small
  // frame after it would be lost.
  writeFrame(client, 0, Bytes(128 * 1024 + 1, 'x'));
  writeFrame(client, 0, Bytes{'o', 'k'});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
  EXPECT_EQ(recorder->frames[0].data, (Bytes{'o', 'k'}));
}

TEST_F(LANPeerConnectionTest, MediaWaitsForPromotionAndNewcomersCannotDisplaceIt) {
  const std::uint16_t port = startHost();
  // Puts video alone behind promotion. Control stays usable, because it carries the exchange that
  // leads to one.
  connection->requirePromotionForChannel("video");

  auto first = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  writeFrame(first, 0, Bytes{'a'});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
  const std::uint64_t firstGeneration = recorder->frames[0].generation;

  EXPECT_FALSE(video->send(Bytes{1}));  // not authenticated yet
  EXPECT_TRUE(control->send(Bytes{2}));
  EXPECT_EQ(readFrame(first).second, Bytes{2});

  EXPECT_FALSE(connection->isPromoted());
  EXPECT_FALSE(connection->currentPromotion());
  ASSERT_TRUE(connection->promote(firstGeneration));
  EXPECT_TRUE(connection->isPromoted(firstGeneration));
  const auto firstPromotion = connection->currentPromotion();
  ASSERT_TRUE(firstPromotion);
  EXPECT_EQ(firstPromotion->generation, firstGeneration);
  EXPECT_TRUE(video->send(Bytes{3}));
  EXPECT_EQ(readFrame(first), (std::pair<std::uint8_t, Bytes>{1, Bytes{3}}));

  // A newcomer is heard but does not take over until it authenticates.
  auto second = connectClient(port);
  // The second client speaks on control while the first holds the promotion. Its frame is
  // delivered with a generation of its own, which is what the test needs to promote it.
  writeFrame(second, 0, Bytes{'b'});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 2; }));
  const std::uint64_t secondGeneration = recorder->frames[1].generation;
  EXPECT_NE(secondGeneration, firstGeneration);
  // A send without a generation follows the promotion, so it still goes to the first client
  // although a newer connection exists.
  EXPECT_TRUE(video->send(Bytes{4}));
  EXPECT_EQ(readFrame(first).second, Bytes{4});

  ASSERT_TRUE(connection->promote(secondGeneration));
  // Each promotion moves the epoch, so decoders start afresh.
  EXPECT_EQ(connection->currentPromotion(),
            (MediaGate::Promotion{secondGeneration, firstPromotion->epoch + 1}));
  EXPECT_TRUE(video->send(Bytes{5}));
  EXPECT_EQ(readFrame(second).second, Bytes{5});
  std::uint8_t byte;
  asio::error_code ec;
  // The read must end in an error. Had the video frame with 5 gone to the first client as well, a
  // byte would be read here and the error would stay empty.
  asio::read(first, asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);  // the replaced connection was closed
  // A replaced generation cannot be promoted again, as its connection is gone.
  EXPECT_FALSE(connection->promote(firstGeneration));
}

TEST_F(LANPeerConnectionTest,
       LosingThePromotedConnectionIsADisconnectUntilACandidateAuthenticates) {
  const std::uint16_t port = startHost();
  connection->requirePromotionForChannel("video");
  asio::ip::tcp::socket client(clientIo);
  ASSERT_NO_FATAL_FAILURE(connectPromotedClient(port, client));

  // A stranger parks beside the client and speaks without authenticating.
  auto stranger = connectClient(port);
  writeFrame(stranger, 0, Bytes{'b'});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 2; }));
  const std::uint64_t strangerGeneration = recorder->frames[1].generation;
  EXPECT_FALSE(connection->isPromoted(strangerGeneration));

  // The client leaves: the session is disconnected, and the stranger does not inherit it.
  client.close();
  ASSERT_TRUE(stateReached(PeerConnectionState::closed));
  // Leaves time for a wrong takeover by the stranger to show up as a new state before the next
  // check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder->states.back(), PeerConnectionState::closed);
  EXPECT_FALSE(control->send(Bytes{1})) << "nothing but replies may reach a candidate";
  // Addressing a candidate directly does not lift the gate: video is refused until promotion,
  // while control replies to the same generation go through.
  EXPECT_FALSE(video->sendOnConnection(strangerGeneration, Bytes{2}));
  // A reply addressed to the stranger reaches it.
  EXPECT_TRUE(control->sendOnConnection(strangerGeneration, Bytes{3}));
  // This is the first frame the stranger reads, so it also shows that the two refused sends above
  // put nothing on its socket.
  EXPECT_EQ(readFrame(stranger), (std::pair<std::uint8_t, Bytes>{0, Bytes{3}}));

  // Authenticating is the recovery.
  ASSERT_TRUE(connection->promote(strangerGeneration));
  // Promotion itself brings the session back: the stranger was connected all along, yet connected
  // is reported again once it is promoted.
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  EXPECT_TRUE(video->send(Bytes{4}));
  EXPECT_EQ(readFrame(stranger), (std::pair<std::uint8_t, Bytes>{1, Bytes{4}}));
}

// The media path reads the promotion and sends under it without the connection's lock: whatever
// ends a promotion must end what that path sees of it too.
TEST_F(LANPeerConnectionTest, WhatEndsAPromotionEndsTheSendsAddressedToIt) {
  // Each way of ending a promotion waits until it has taken effect: for promote to return, for the
  // closed state, or for close() to return. The checks after the call can therefore run at once.
  struct Case {
    const char* name;
    // Ends the promotion of `client`; returns the generation promoted instead, if any.
    std::function<std::optional<std::uint64_t>(asio::ip::tcp::socket&, std::uint16_t port)> end;
  };
  std::optional<asio::ip::tcp::socket> successor;  // open until the checks are done
  const std::vector<Case> cases{
      {"another connection promoted",
       [this, &successor](asio::ip::tcp::socket&, std::uint16_t port) {
         successor = connectClient(port);
         writeFrame(*successor, 0, Bytes{'b'});
         // The promoted client's frame is the first in this round's recorder, so the second one
         // belongs to the successor.
         EXPECT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 2; }));
         const std::uint64_t generation = recorder->frames.back().generation;
         EXPECT_TRUE(connection->promote(generation));
         return std::optional<std::uint64_t>(generation);
       }},
      {"the promoted connection left",
       [this](asio::ip::tcp::socket& client, std::uint16_t) {
         client.close();
         EXPECT_TRUE(stateReached(PeerConnectionState::closed));
         return std::optional<std::uint64_t>();
       }},
      {"the connection closed",
       [this](asio::ip::tcp::socket&, std::uint16_t) {
         connection->close();
         return std::optional<std::uint64_t>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (connection) connection->close();
    // A new recorder per round lets the frame counts start from zero, and late reports from the
    // previous round's connection cannot reach it.
    recorder = std::make_shared<Recorder>();
    const std::uint16_t port = startHost();
    connection->reserveMediaChannel("video");
    asio::ip::tcp::socket client(clientIo);
    ASSERT_NO_FATAL_FAILURE(connectPromotedClient(port, client));
    const std::uint64_t generation = recorder->frames[0].generation;
    // Kept from before the ending, because the epoch afterwards is judged against it. If it was 4,
    // a successor's promotion must carry 5.
    const auto promotion = connection->currentPromotion();
    ASSERT_TRUE(promotion);
    EXPECT_EQ(promotion->generation, generation);
    EXPECT_TRUE(video->sendOnConnection(generation, Bytes{1}));
    EXPECT_EQ(readFrame(client), (std::pair<std::uint8_t, Bytes>{1, Bytes{1}}));

    const auto promotedInstead = c.end(client, port);
    const auto after = connection->currentPromotion();
    EXPECT_EQ(after.has_value(), promotedInstead.has_value());
    EXPECT_EQ(connection->isPromoted(), promotedInstead.has_value());
    if (after && promotedInstead) {
      EXPECT_EQ(*after, (MediaGate::Promotion{*promotedInstead, promotion->epoch + 1}));
    }
    // The generation was good a moment ago. It must be refused now, whether nobody is promoted or
    // a successor is, and must not be redirected to that successor.
    EXPECT_FALSE(video->sendOnConnection(generation, Bytes{2}));
  }
}

// Out of descriptors, the data listener pauses and logs the burst once; the authenticated session
// carries on, and newcomers are served again once descriptors are free.
TEST_F(LANPeerConnectionTest, AcceptErrorsPauseTheListenerAndNeverEndTheSession) {
  LogCapture log;
  const std::uint16_t port = startHost();
  connection->requirePromotionForChannel("video");
  asio::ip::tcp::socket client(clientIo);
  ASSERT_NO_FATAL_FAILURE(connectPromotedClient(port, client));

  // Holds the client ends open, so the connections stay pending on the listener while accepting
  // fails.
  std::vector<asio::ip::tcp::socket> burst;
  {
    // Accepting fails while this object lives. Leaving the block ends that, which the newcomer
    // further down depends on.
    test::AcceptFailures outOfDescriptors;
    const auto since = std::chrono::steady_clock::now();
    // These connects succeed although the host cannot accept, because the kernel completes the
    // handshake for a listening socket by itself.
    for (int i = 0; i < 3; ++i) burst.push_back(connectClient(port));
    ASSERT_TRUE(test::eventually([&] { return !log.starting("LAN listener failed").empty(); }));
    // Time for a loop without a pause to fail thousands of times.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(video->send(Bytes{7}));
    EXPECT_EQ(readFrame(client), (std::pair<std::uint8_t, Bytes>{1, Bytes{7}}));
    // At most one attempt per pause (and the one that started the burst).
    const auto pauses = (std::chrono::steady_clock::now() - since) / kAcceptRetryPause;
    // Dividing two durations rounds down to whole pauses, hence the one extra attempt. With a
    // pause of 100 ms, for example, 350 ms would give 3 and allow 4 attempts.
    EXPECT_LE(outOfDescriptors.attempts(), pauses + 1);
  }
  const auto lines = log.starting("LAN listener failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "LAN listener failed: Too many open files");

  auto newcomer = connectClient(port);
  writeFrame(newcomer, 0, Bytes{'b'});
  // The burst clients send nothing, so the second recorded frame has to be the newcomer's. Its
  // arrival shows that the listener resumed after the pause.
  ASSERT_TRUE(recorder->waitFor(
      [&] { return recorder->frames.size() == 2 && recorder->frames[1].data == Bytes{'b'}; }));
  {
    // Counting walks the whole vector, so it holds the lock against a state being appended
    // meanwhile.
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(
        std::count(recorder->states.begin(), recorder->states.end(), PeerConnectionState::failed),
        0);
  }
  EXPECT_TRUE(video->send(Bytes{8}));
  EXPECT_EQ(readFrame(client), (std::pair<std::uint8_t, Bytes>{1, Bytes{8}}));
}

TEST_F(LANPeerConnectionTest, ConnectionsThatDoNotAuthenticateInTimeAreClosed) {
  LANFrameLimits limits{0};
  limits.authenticationDeadline = 300ms;
  const std::uint16_t port = startHost(std::nullopt, limits);
  auto client = connectClient(port);
  writeFrame(client, 0, Bytes{'a'});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
  ASSERT_TRUE(connection->promote(recorder->frames[0].generation));
  auto stranger = connectClient(port);

  // The stranger is cut off at the deadline; the authenticated client stays.
  std::uint8_t byte;
  asio::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  asio::read(stranger, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // The deadline is 300 ms, but the host's timer and this clock do not start together, so the test
  // allows 50 ms less.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // At least 650 ms have now passed since the client connected, more than twice the deadline. A
  // timer still running for the promoted client would have cut it off by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(control->send(Bytes{5}));
  EXPECT_EQ(readFrame(client).second, Bytes{5});
  EXPECT_EQ(recorder->states.back(), PeerConnectionState::connected);
}

TEST_F(LANPeerConnectionTest, AFirstConnectionThatNeverAuthenticatesIsClosedAsAFailure) {
  LANFrameLimits limits{0};
  limits.authenticationDeadline = 300ms;
  const std::uint16_t port = startHost(std::nullopt, limits);
  auto silent = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  std::uint8_t byte;
  asio::error_code ec;
  asio::read(silent, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // With nobody authenticated before it, the loss of this connection is reported as failed. A
  // stranger cut off beside a promoted client leaves the state at connected.
  EXPECT_TRUE(stateReached(PeerConnectionState::failed));
}

TEST_F(LANPeerConnectionTest, FramesOnAnIgnoredChannelAreReadAndThrownAway) {
  const std::uint16_t port = startHost();
  connection->ignoreInboundFramesOnChannel("video");
  auto client = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  // The host has to read all 4 MiB off the stream to find the header of the control frame behind
  // it. Ignoring a channel drops its payloads but does not stop the reading.
  writeFrame(client, 1, Bytes(4 * 1024 * 1024, 'v'));
  writeFrame(client, 0, Bytes{'c'});
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(frameCount(), 1u);
  EXPECT_EQ(recorder->frames[0].label, "control");
}

TEST_F(LANPeerConnectionTest, WithoutPromotionTheNewestConnectionWins) {
  const std::uint16_t port = startHost();
  auto first = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  auto second = connectClient(port);
  // Counts the connected reports, because the latest state is already connected from the first
  // client and would not show that the second has taken over.
  ASSERT_TRUE(recorder->waitFor([&] {
    return std::count(recorder->states.begin(), recorder->states.end(),
                      PeerConnectionState::connected) == 2;
  }));
  // Reports of the replaced connection are ignored: no closed state follows.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder->states.back(), PeerConnectionState::connected);
  EXPECT_TRUE(control->send(Bytes{6}));
  EXPECT_EQ(readFrame(second).second, Bytes{6});
}

TEST_F(LANPeerConnectionTest, BusyFixedPortIsRetriedUntilReleased) {
  asio::ip::tcp::acceptor blocker(clientIo, {asio::ip::tcp::v4(), 0});
  const std::uint16_t port = blocker.local_endpoint().port();
  // startHost blocks this thread until the port is bound, so the blocker has to be released from
  // another one. The join comes before the blocker goes out of scope.
  std::thread release([&] {
    std::this_thread::sleep_for(250ms);
    blocker.close();
  });
  const std::uint16_t bound = startHost(port);
  release.join();
  EXPECT_EQ(bound, port);
}

TEST_F(LANPeerConnectionTest, CloseReportsClosedAndForgetsChannels) {
  startHost();
  connection->close();
  EXPECT_TRUE(stateReached(PeerConnectionState::closed));
  // The fixture still holds the channel after the connection has closed, so it must answer as
  // closed and refuse sends.
  EXPECT_EQ(control->readyState(), DataChannelState::closed);
  EXPECT_FALSE(control->send(Bytes{1}));
}

TEST_F(LANPeerConnectionTest, ReleasingTheConnectionClosesListenerAndConnectionQuietly) {
  const std::uint16_t port = startHost();
  auto client = connectClient(port);
  ASSERT_TRUE(stateReached(PeerConnectionState::connected));
  std::weak_ptr<LANPeerConnection> weak = connection;
  // The fixture keeps control and video, so the weak pointer expiring below also shows that
  // channels do not keep their connection alive.
  connection.reset();
  // An accept may still hold it for a moment; nothing else may.
  ASSERT_TRUE(test::eventually([&] { return weak.expired(); }, 60s, 10ms));

  std::uint8_t byte;
  asio::error_code ec;
  asio::read(client, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_TRUE(test_support::waitUntilPortRefuses(port));
  std::lock_guard lock(recorder->mutex);
  // One connected report and nothing after it: letting go of the connection says nothing to the
  // delegate, whereas close() reports closed.
  EXPECT_EQ(recorder->states, std::vector<PeerConnectionState>{PeerConnectionState::connected});
}

TEST_F(LANPeerConnectionTest, ClientAdoptsTheHostsTagsConnectsAndReconnects) {
  const std::uint16_t port = startHost();
  auto clientRecorder = std::make_shared<Recorder>();
  LANPeerConnectionProvider provider(io.get_executor());
  provider.setRemoteHost("127.0.0.1");
  auto client = provider.makeLANConnection(clientRecorder);
  ASSERT_TRUE(client);

  // The channel list names video first while the map gives control tag 0, so the tags have to be
  // taken from the map and not from the position in the list.
  LANSessionDescriptor answer{port,
                              Uuid::random().toString(),
                              {"video", "control"},
                              std::map<std::string, std::uint8_t>{{"control", 0}, {"video", 1}}};
  run(client->setRemoteDescription(
      SessionDescription{SessionDescription::SDPType::answer, answer.encoded()}));
  ASSERT_TRUE(clientRecorder->waitFor([&] { return clientRecorder->opened.size() == 2; }));
  EXPECT_EQ(client->createDataChannel({"extra", true, std::nullopt, std::nullopt}) != nullptr,
            true);
  auto offer = LANSessionDescriptor::decoded(run(client->createOffer(std::nullopt)).sdp).value();
  // Tags 0 and 1 are taken by the adopted channels, so a channel created locally gets the next
  // one, 2.
  EXPECT_EQ(offer.channelTags->at("extra"), 2);
  EXPECT_EQ(offer.channelTags->at("video"), 1);

  ASSERT_TRUE(stateReached(PeerConnectionState::connected));  // the host saw the client arrive
  EXPECT_TRUE(clientRecorder->waitFor([&] {
    return !clientRecorder->states.empty() &&
           clientRecorder->states.back() == PeerConnectionState::connected;
  }));
  std::shared_ptr<DataChannelProtocol> clientControl;
  {
    // Called with an empty list, just to get hold of the channels the client already has.
    auto [channels, delegate] = client->ensureChannelsFromRemote({}, std::nullopt);
    for (auto& c : channels) {
      if (c->label() == "control") clientControl = c;
    }
  }
  ASSERT_TRUE(clientControl);
  ASSERT_TRUE(clientRecorder->waitFor(
      [&] { return clientControl->readyState() == DataChannelState::open; }));
  EXPECT_TRUE(clientControl->send(Bytes{'x'}));
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->frames.size() == 1; }));
  EXPECT_EQ(recorder->frames[0].label, "control");

  // The host goes away; the client reports the loss and comes back once a listener is there again.
  connection->close();
  ASSERT_TRUE(clientRecorder->waitFor([&] {
    return std::count(clientRecorder->states.begin(), clientRecorder->states.end(),
                      PeerConnectionState::closed) >= 1;
  }));
  // Uses the same fixed port, because the client goes on dialling the one it learned from the
  // answer. This host has no channels; the test asks just for the connection to come back.
  connection =
      LANPeerConnection::create(io.get_executor(), std::nullopt, port, recorder, LANFrameLimits{0});
  run(connection->createAnswer(std::nullopt));
  // The first connected report dates from before the loss, so the second proves the reconnect. The
  // longer limit leaves room for the client's retries.
  EXPECT_TRUE(clientRecorder->waitFor(
      [&] {
        return std::count(clientRecorder->states.begin(), clientRecorder->states.end(),
                          PeerConnectionState::connected) >= 2;
      },
      5s));
  // TearDown closes the host side, so the test has to close the client itself.
  client->close();
}

TEST_F(LANPeerConnectionTest, AnswerWithoutPortOpensNothing) {
  auto client = LANPeerConnection::create(io.get_executor(), std::string("127.0.0.1"), std::nullopt,
                                          recorder);
  // The descriptor names a channel but gives no port, so there is nothing to dial. The client then
  // opens no channel and its state stays new.
  LANSessionDescriptor answer{std::nullopt, "id", {"control"}, std::nullopt};
  run(client->setRemoteDescription(
      SessionDescription{SessionDescription::SDPType::answer, answer.encoded()}));
  EXPECT_TRUE(recorder->opened.empty());
  EXPECT_EQ(client->connectionState(), PeerConnectionState::new_);
}

}  // namespace
}  // namespace norvane
