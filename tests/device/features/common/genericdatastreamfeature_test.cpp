/*
 * Drives GenericDatastreamFeature over a scripted line and checks what it writes, what it hands to
 * its sink and what it logs. A test installs a responder with bed.respond(), starts a request and
 * then waits on an event log, the requests written or the captured messages. The stream answer
 * names a stream number, and later stream packets find their request by that number. Plain streams
 * pass data on unchanged, while block streams carry a sequence number in front of it. Since the
 * work goes on after the calls return, assertions about results come after a wait.
 */
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/featuretestbed.h"
#include "device/features/morvel8/mdxfsettings/mdxftestbytes.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

const int kCommand = mmxp::command::kDatastream;
// 0x3D is 61, the packet type by which the tests below also pick out the requests that close a
// stream.
constexpr int kStreamPacketType = 0x3D;

byte_array answerFrame(const byte_array& payload) { return MmxpPacket(kCommand, payload).serialize(); }
// A refusal repeats the command with the NAK bit set and has no payload.
byte_array nakFrame() { return MmxpPacket(kCommand | mmxp::kNakBit, {}).serialize(); }
// The stream number is the second word; an answer that ends after the first one is a failure, as
// the ShortAnswer case shows.
byte_array streamAnswer(uint32_t stream) { return answerFrame(cat({le32(0), le32(stream)})); }

// A stream packet as recorders send it: unpadded, so that every byte after the 3-byte stream
// header is data.
byte_array streamFrame(int stream, const byte_array& data, bool last = false) {
    // The second header byte is 4 on the last packet of a stream and 1 on the others. Padding
    // would be taken for recorded data here, hence the unpadded form.
    return MmxpPacket(kStreamPacketType, cat({bytesOf({stream, last ? 4 : 1, 0}), data})).serializeUnpadded();
}

// Used for block mode alone: the number takes the first four bytes, low byte first, and the sink
// must not see it.
byte_array numberedBlock(uint32_t sqnum, const byte_array& data) { return cat({le32(sqnum), data}); }

bool isSubcode(const MmxpPacket& request, uint32_t subcode) {
    // The size is tested before the read, so that a request with a short or empty payload is
    // simply no match.
    return request.type() == kCommand && request.payload().size() >= 4 && ByteReader(request.payload()).readU32() == subcode;
}

// First block numbers and mode words of the stream requests written, in order.
struct StreamRequest {
    uint32_t sqnum;
    uint32_t mode;
    // Lets whole vectors of requests be compared with EXPECT_EQ.
    bool operator==(const StreamRequest&) const = default;
};
// A stream request is read as four words: the subcode 3 at offset 0, the first block number at 4,
// a word skipped here at 8 and the mode at 12. Other requests are passed over.
std::vector<StreamRequest> streamRequests(const std::vector<MmxpPacket>& requests) {
    std::vector<StreamRequest> out;
    for (const auto& request : requests) {
        if (!isSubcode(request, 3))
            continue;
        ByteReader reader(request.payload());
        reader.skip(4);
        const uint32_t sqnum = reader.readU32();
        reader.skip(4);
        out.push_back({sqnum, reader.readU32()});
    }
    return out;
}

std::vector<MmxpPacket> requestsOfType(const std::vector<MmxpPacket>& requests, int type) {
    std::vector<MmxpPacket> out;
    for (const auto& request : requests)
        if (request.type() == type)
            out.push_back(request);
    return out;
}

// Keeps every block it is given.
class RecordingSink : public DatastreamSink {
public:
    void process(const byte_array& bytes) override {
        {
            // The lock ends before the event is added, and the block is stored by then. A test
            // woken by waitForCount() therefore finds the block in blocks().
            std::lock_guard lock(lock_);
            blocks_.push_back(bytes);
        }
        events.add("block");
    }
    // Returns a copy made under the lock, so a test can compare it while the stream goes on
    // delivering.
    std::vector<byte_array> blocks() const {
        std::lock_guard lock(lock_);
        return blocks_;
    }
    EventLog events;

private:
    mutable std::mutex lock_;
    std::vector<byte_array> blocks_;
};

// Throws a plain logic_error, which the feature must tell apart from the stream errors that lead
// to a new request.
class ThrowingSink : public DatastreamSink {
public:
    void process(const byte_array&) override { throw std::logic_error("sink refused the block"); }
};

class DatastreamExchange : public ::testing::Test {
protected:
    DatastreamExchange() {
        // Without a context object the lambda runs directly in the thread that emits, so the
        // updates arrive although no event loop runs in the test.
        QObject::connect(bed.feature.get(), &GenericDatastreamFeature::currentSqnumUpdated,
                         [this](int sqnum) { updates.add(std::to_string(sqnum)); });
    }

    // Stands before the test bed so that messages from the construction of the feature are
    // captured as well.
    LogCapture log;
    FeatureTestbed<GenericDatastreamFeature> bed{std::make_shared<GenericDatastreamFeature>("morvel8_datastream")};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    EventLog updates;
};

// ---- Stream requests ------------------------------------------------------------------------

struct ModeCase {
    bool plainStream;
    bool secondFlag;
    uint32_t mode;
};

class StreamModeWord : public DatastreamExchange, public ::testing::WithParamInterface<ModeCase> {};

// The plain stream flag is bit 0 of the mode word and the second flag is bit 1, so both together
// give 3.
TEST_P(StreamModeWord, CarriesBothFlags) {
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{streamAnswer(1)}; });
    bed.feature->requestDatastreamFrom(1000, sink, GetParam().plainStream, GetParam().secondFlag);
    ASSERT_TRUE(bed.line->waitForRequests(1));
    EXPECT_EQ(streamRequests(bed.line->requests()), (std::vector<StreamRequest>{{1000, GetParam().mode}}));
    EXPECT_TRUE(log.waitFor(el::Level::Info, "Datastream request from: 1000"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "DatastreamFeature::requestDatastreamFrom: 1000"));
}

// The four values cover each combination of the two flags.
INSTANTIATE_TEST_SUITE_P(GenericDatastreamFeature, StreamModeWord,
                         ::testing::Values(ModeCase{true, false, 1}, ModeCase{true, true, 3}, ModeCase{false, false, 0},
                                           ModeCase{false, true, 2}));

// Four packets follow the answer, one of them empty. The empty one counts towards the position,
// which goes from 40 to 44, but is not handed over, so the sink gets three blocks.
TEST_F(DatastreamExchange, PlainStreamHandsEachBlockOverAsItIsUntilTheEndMark) {
    bed.respond([](const MmxpPacket& request) -> std::vector<byte_array> {
        if (!isSubcode(request, 3))
            return {};
        return {streamAnswer(7), streamFrame(7, bytesOf({1, 2, 3})), streamFrame(7, {}), streamFrame(7, bytesOf({4})),
                streamFrame(7, bytesOf({5, 6}), true)};
    });
    EventLog ended;
    QObject::connect(bed.feature.get(), &GenericDatastreamFeature::streamEnded,
                     [&ended](int request, const QString& failure) { ended.add(std::to_string(request) + " [" + failure.toStdString() + "]"); });
    // The returned number identifies this request in streamEnded, where an empty failure text
    // means an ordinary end.
    const int request = bed.feature->requestDatastreamFrom(40, sink, true, false);
    ASSERT_TRUE(sink->events.waitForCount(3));
    // The recorder's end is no failure.
    ASSERT_TRUE(ended.waitForCount(1));
    EXPECT_EQ(ended.events(), std::vector<std::string>{std::to_string(request) + " []"});
    // The task has ended: a further packet of its stream finds nobody.
    bed.line->deliver(streamFrame(7, bytesOf({9})));
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Unhandled stream packet: 7"));

    EXPECT_EQ(sink->blocks(), (std::vector<byte_array>{bytesOf({1, 2, 3}), bytesOf({4}), bytesOf({5, 6})}));
    EXPECT_EQ(bed.feature->streamPosition(), 44);
    EXPECT_EQ(bed.feature->streamNumber(), 7);
    EXPECT_EQ(log.count(el::Level::Debug, "Incoming block: "), 4);
    EXPECT_TRUE(log.contains(el::Level::Debug, "Incoming block: 0 / plainstream: 1"));
    EXPECT_EQ(streamRequests(bed.line->requests()).size(), 1u);
    EXPECT_EQ(log.count(el::Level::Warning, "Datastream"), 0);
}

// Once a stream is open, silence is not an error: the request stays in place and a late packet
// still reaches its sink.
TEST_F(DatastreamExchange, SilentStreamIsWaitedForWithoutANewRequest) {
    bed.respond([](const MmxpPacket& request) -> std::vector<byte_array> {
        if (isSubcode(request, 3))
            return {streamAnswer(2)};
        return {};
    });
    bed.feature->requestDatastreamFrom(5, sink, true, false);
    ASSERT_TRUE(bed.line->waitForRequests(1));
    // Several stream time-outs of the test bed.
    std::this_thread::sleep_for(300ms);
    bed.line->deliver(streamFrame(2, bytesOf({8, 8})));
    ASSERT_TRUE(sink->events.waitForCount(1));
    EXPECT_EQ(streamRequests(bed.line->requests()).size(), 1u);
    EXPECT_FALSE(log.contains(el::Level::Warning, "Datastream error"));
}

// ---- Block mode -----------------------------------------------------------------------------

TEST_F(DatastreamExchange, BlockModeChecksSequenceNumbersAndPassesOnlyTheData) {
    // Block 9 is left out to cause a mismatch. The data of block 10 is passed on all the same and
    // 10 becomes the new reference, so 11 and 12 bring no further warning.
    bed.respond([](const MmxpPacket& request) -> std::vector<byte_array> {
        if (!isSubcode(request, 3))
            return {};
        return {streamAnswer(3), streamFrame(3, numberedBlock(7, bytesOf({0xA7}))), streamFrame(3, numberedBlock(8, bytesOf({0xA8, 1}))),
                streamFrame(3, numberedBlock(10, bytesOf({0xAA}))),
                // Only a number: nothing for the sink.
                streamFrame(3, numberedBlock(11, {})), streamFrame(3, numberedBlock(12, bytesOf({0xAC})), true)};
    });
    bed.feature->requestDatastreamFrom(7, sink, false, false);
    ASSERT_TRUE(sink->events.waitForCount(4));
    // The position counts packets, not block numbers: 7 plus five packets is 12. It is polled
    // because the sink's last event may come before the position is updated.
    ASSERT_TRUE(waitUntil([&] { return bed.feature->streamPosition() == 12; }));

    EXPECT_EQ(sink->blocks(), (std::vector<byte_array>{bytesOf({0xA7}), bytesOf({0xA8, 1}), bytesOf({0xAA}), bytesOf({0xAC})}));
    // The first block is always compared with the initial -1, so starting at 7 gives a warning of
    // its own.
    EXPECT_EQ(log.messages(el::Level::Warning), (std::vector<std::string>{"Datastream sequence number mismatch: 7 <- -1",
                                                                           "Datastream sequence number mismatch: 10 <- 8"}));
    EXPECT_EQ(bed.feature->lastBlockSqnum(), 12);
    EXPECT_TRUE(log.contains(el::Level::Debug, "Blockette: "));
}

// A block too short for its number breaks the stream like any other failure; it counts as received,
// so neither it nor the blocks before it are asked for again.
TEST_F(DatastreamExchange, BlockShorterThanItsNumberIsAskedForAgainFromThePositionReached) {
    auto requests = std::make_shared<std::atomic<int>>(0);
    bed.respond([requests](const MmxpPacket& request) -> std::vector<byte_array> {
        if (!isSubcode(request, 3))
            return {};
        // The first request gets one good block and then two bytes, too few for a four-byte
        // number. The request after it gets a healthy stream.
        if (++*requests == 1)
            return {streamAnswer(4), streamFrame(4, numberedBlock(0, bytesOf({1}))), streamFrame(4, bytesOf({0, 0}))};
        return {streamAnswer(5), streamFrame(5, numberedBlock(2, bytesOf({3})))};
    });
    bed.feature->requestDatastreamFrom(0, sink, false, false);
    ASSERT_TRUE(sink->events.waitForCount(2));
    // Two packets were received from position 0, so the second request starts at 2. The last good
    // number remains 0 across the retry, which is why block 2 is reported as a mismatch.
    EXPECT_EQ(streamRequests(bed.line->requests()), (std::vector<StreamRequest>{{0, 0}, {2, 0}}));
    EXPECT_EQ(log.messages(el::Level::Warning),
              (std::vector<std::string>{"Datastream error: ", "Datastream sequence number mismatch: 2 <- 0"}));
    EXPECT_EQ(sink->blocks(), (std::vector<byte_array>{bytesOf({1}), bytesOf({3})}));
}

// ---- Failures and retries -------------------------------------------------------------------

struct RetryCase {
    const char* name;
    std::vector<byte_array> firstReply;
    std::string warning;
};

class BrokenStreamRequest : public DatastreamExchange, public ::testing::WithParamInterface<RetryCase> {};

// Each first reply fails before a single block has arrived, so the position has not moved and the
// second request repeats 1000 with the same mode.
TEST_P(BrokenStreamRequest, IsLoggedAndAskedForAgain) {
    auto requests = std::make_shared<std::atomic<int>>(0);
    // The reply is copied into the handler, which then does not depend on the test parameter when
    // the line calls it.
    bed.respond([requests, first = GetParam().firstReply](const MmxpPacket& request) -> std::vector<byte_array> {
        if (!isSubcode(request, 3))
            return {};
        if (++*requests == 1)
            return first;
        return {streamAnswer(9), streamFrame(9, bytesOf({1}))};
    });
    bed.feature->requestDatastreamFrom(1000, sink, true, false);
    ASSERT_TRUE(sink->events.waitForCount(1));
    EXPECT_EQ(streamRequests(bed.line->requests()), (std::vector<StreamRequest>{{1000, 1}, {1000, 1}}));
    EXPECT_EQ(log.messages(el::Level::Warning), (std::vector<std::string>{GetParam().warning}));
    EXPECT_EQ(bed.feature->streamNumber(), 9);
}

// An empty reply list means that nothing is sent at all, and that case ends by the timeout. The
// last argument uses the name field as the test's suffix, so names must be made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    GenericDatastreamFeature, BrokenStreamRequest,
    ::testing::Values(RetryCase{"Refused", {nakFrame()}, "Datastream error: NAK packet received"},
                      RetryCase{"Unanswered", {}, "Datastream error: Timeout"},
                      RetryCase{"EmptyAnswer", {MmxpPacket(kCommand, {}).serialize()}, "Datastream error: Truncated datastream response"},
                      // No stream number after the first word.
                      RetryCase{"ShortAnswer", {answerFrame(le32(0))}, "Datastream error: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The sink's own failure (an encoder that cannot open its file) is not asked for again: the
// stream is closed on the recorder and its end reported with the reason.
TEST_F(DatastreamExchange, SinkFailureOutsideTheStreamErrorsEndsAndClosesTheStream) {
    bed.respond([](const MmxpPacket& request) -> std::vector<byte_array> {
        if (isSubcode(request, 3))
            return {streamAnswer(6), streamFrame(6, bytesOf({1}))};
        // Any other request, here the one that closes the stream, is answered with an empty packet
        // of its own type.
        return {MmxpPacket(request.type(), {}).serialize()};
    });
    EventLog ended;
    QObject::connect(bed.feature.get(), &GenericDatastreamFeature::streamEnded,
                     [&ended](int request, const QString& failure) { ended.add(std::to_string(request) + " " + failure.toStdString()); });
    const int request = bed.feature->requestDatastreamFrom(0, std::make_shared<ThrowingSink>(), true, false);
    // The close request is looked up below without a further wait, so the test also fixes the
    // order: the stream is closed on the recorder first and its end is reported afterwards.
    ASSERT_TRUE(ended.waitForCount(1));
    EXPECT_EQ(ended.events(), std::vector<std::string>{std::to_string(request) + " sink refused the block"});
    EXPECT_EQ(streamRequests(bed.line->requests()).size(), 1u);
    const auto closes = requestsOfType(bed.line->requests(), 61);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].serialize(), MmxpPacketFactory().closeStreamRequest(6).serialize());
    EXPECT_EQ(log.messages(el::Level::Warning), std::vector<std::string>{"Datastream stopped: sink refused the block"});
}

// ---- Stopping -------------------------------------------------------------------------------

TEST_F(DatastreamExchange, StopBeforeAnyStreamClosesStreamFF) {
    bed.respond([](const MmxpPacket& request) { return std::vector<byte_array>{MmxpPacket(request.type(), {}).serialize()}; });
    bed.feature->stopStream();
    ASSERT_TRUE(bed.line->waitForRequests(1));
    EXPECT_EQ(bed.line->requests()[0].serialize(), MmxpPacketFactory().closeStreamRequest(0xFF).serialize());
    EXPECT_TRUE(log.contains(el::Level::Debug, "DatastreamFeature::stopStream: -1"));
}

TEST_F(DatastreamExchange, StopCancelsTheLatestStreamAndClosesItsNumber) {
    // The counter is raised before use, so the first request gets stream 11 and the second gets
    // 12.
    auto streams = std::make_shared<std::atomic<int>>(10);
    bed.respond([streams](const MmxpPacket& request) -> std::vector<byte_array> {
        if (isSubcode(request, 3))
            return {streamAnswer(uint32_t(++*streams))};
        return {MmxpPacket(request.type(), {}).serialize()};
    });
    auto older = std::make_shared<RecordingSink>();
    bed.feature->requestDatastreamFrom(0, older, true, false);
    // The second request waits until the first has its number. If both were under way together, it
    // would not be certain which one got 11.
    ASSERT_TRUE(waitUntil([&] { return bed.feature->streamNumber() == 11; }));
    bed.feature->requestDatastreamFrom(500, sink, true, false);
    ASSERT_TRUE(waitUntil([&] { return bed.feature->streamNumber() == 12; }));
    EXPECT_EQ(bed.feature->sink(), sink);

    // Each running stream feeds the sink of its own request.
    bed.line->deliver(cat({streamFrame(11, bytesOf({0x11})), streamFrame(12, bytesOf({0x12}))}));
    ASSERT_TRUE(older->events.waitForCount(1));
    ASSERT_TRUE(sink->events.waitForCount(1));

    // Stopping affects the latest request alone, so stream 11 has to go on.
    bed.feature->stopStream();
    ASSERT_TRUE(waitUntil([&] { return requestsOfType(bed.line->requests(), 61).size() == 1; }));
    EXPECT_EQ(requestsOfType(bed.line->requests(), 61)[0].serialize(), MmxpPacketFactory().closeStreamRequest(12).serialize());
    // The packet for the stopped stream comes first. Once the older sink has its second block and
    // the warning is logged, that packet has been dealt with, and the unchanged content of the
    // other sink is conclusive.
    bed.line->deliver(cat({streamFrame(12, bytesOf({0x13})), streamFrame(11, bytesOf({0x14}))}));
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Unhandled stream packet: 12"));
    ASSERT_TRUE(older->events.waitForCount(2));
    EXPECT_EQ(sink->blocks(), (std::vector<byte_array>{bytesOf({0x12})}));
    EXPECT_EQ(older->blocks(), (std::vector<byte_array>{bytesOf({0x11}), bytesOf({0x14})}));
}

// ---- Sequence number ------------------------------------------------------------------------

TEST_F(DatastreamExchange, CurrentSqnumIsReadOnceAndSignalled) {
    // A valid answer repeats the subcode 4 and then gives the current number.
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(cat({le32(4), le32(48213)}))}; });
    bed.feature->requestCurrentSqnum();
    ASSERT_TRUE(updates.waitFor("48213"));
    EXPECT_EQ(bed.feature->currentSqnum(), 48213);
    EXPECT_EQ(bed.line->requests()[0].serialize(), MmxpPacketFactory().sqnumRequest().serialize());
    EXPECT_TRUE(log.contains(el::Level::Debug, "DatastreamFeature::requestCurrentSqnum"));
}

TEST_F(DatastreamExchange, SqnumAnswerWithAnotherEchoSignalsNothing) {
    // An echo of 5 instead of 4 makes the whole answer invalid, so the number 1 behind it must not
    // be used.
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(cat({le32(5), le32(1)}))}; });
    bed.feature->requestCurrentSqnum();
    // Waiting for the warning first shows that the answer has been handled; otherwise the checks
    // for no update and for the initial -1 could pass too early.
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: Invalid response for datastream sqnum request"));
    EXPECT_TRUE(updates.events().empty());
    EXPECT_EQ(bed.feature->currentSqnum(), -1);
}

// A failed poll must not end the series, whether by a wrong echo, a refusal or silence. The first
// three polls fail in these ways, one after the other.
TEST_F(DatastreamExchange, PeriodicSqnumLogsFailuresAndGoesOnUntilStopped) {
    auto polls = std::make_shared<std::atomic<int>>(0);
    bed.respond([polls](const MmxpPacket&) -> std::vector<byte_array> {
        switch (++*polls) {
        case 1:
            return {answerFrame(cat({le32(5), le32(1)}))};
        case 2:
            return {nakFrame()};
        case 3:
            return {};
        default:
            // The counter has already been raised, so the fourth poll answers 104 and the fifth
            // 105, the two values expected below.
            return {answerFrame(cat({le32(4), le32(uint32_t(100 + *polls))}))};
        }
    });
    bed.feature->startPeriodicSqnumUpdate(5);
    ASSERT_TRUE(updates.waitForCount(2));
    bed.feature->stopPeriodicSqnumUpdate();
    // The first pause lets a poll that was already under way finish. The number of requests is
    // then taken and must not grow during the second pause.
    std::this_thread::sleep_for(50ms);
    const size_t sent = bed.line->requests().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bed.line->requests().size(), sent);

    EXPECT_EQ(updates.events()[0], "104");
    EXPECT_EQ(updates.events()[1], "105");
    // The whole list is compared, so each failure has to be logged exactly once and in order.
    EXPECT_EQ(log.messages(el::Level::Warning),
              (std::vector<std::string>{"Datastream sqnum periodic request failure: Invalid response for datastream sqnum request",
                                        "Datastream sqnum periodic request failure: NAK packet received",
                                        "Datastream sqnum periodic request failure: Timeout"}));
}

TEST_F(DatastreamExchange, ResetSendsTheRequestAndReportsNothing) {
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(le32(5))}; });
    bed.feature->resetDatastorage();
    ASSERT_TRUE(bed.line->waitForRequests(1));
    EXPECT_EQ(bed.line->requests()[0].serialize(), MmxpPacketFactory().resetDatastorageRequest().serialize());
    EXPECT_TRUE(log.contains(el::Level::Debug, "DatastreamFeature::resetDatastorage"));
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // signal or warning time to appear.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(updates.events().empty());
    EXPECT_FALSE(log.contains(el::Level::Warning, "Error when executing task"));
}

// ---- Factory --------------------------------------------------------------------------------

TEST(DatastreamFeatureFactory, MakesTheStreamForFeatureBitNineOfTheMorvel8Family) {
    // The bit number alone does not decide: types 18 and 120 are refused for the same bit 9 that
    // is accepted for the four other types.
    DatastreamFeatureFactory factory;
    for (int type : {202, 203, 204, 210})
        EXPECT_TRUE(factory.canCreate(9, type)) << type;
    for (int type : {18, 120})
        EXPECT_FALSE(factory.canCreate(9, type)) << type;
    // The datastream depends on its bit, so it must not be made as a default feature either.
    EXPECT_FALSE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 202));
    const Feature::Ptr feature = factory.create(9, 202);
    EXPECT_EQ(feature->name(), "datastream");
    EXPECT_EQ(feature->implementationName(), "morvel8_datastream");
    // The status pages reach it by name.
    const QMetaObject* meta = feature->metaObject();
    for (const char* method : {"startPeriodicSqnumUpdate(int)", "stopPeriodicSqnumUpdate()", "resetDatastorage()"})
        EXPECT_GE(meta->indexOfMethod(method), 0) << method;
    EXPECT_GE(meta->indexOfSignal("currentSqnumUpdated(int)"), 0);
}

} // namespace
