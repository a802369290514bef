/*
 * Checks the recorder's status feature in three layers. First, containers go straight into
 * parseStatus() and the resulting key map is compared by value and type. Then single requests run
 * against a scripted line, where a responder returns the frames for each request and the tests
 * wait for the statusUpdated signal or a log message. Last comes the periodic poll, which mixes
 * basic requests (answer id 2) with extended ones (answer id 3). Exchanges run asynchronously to
 * the test, so the responder is set before a request is started, and results are read after a
 * wait.
 */
#include "device/features/featuretestbed.h"
#include "device/features/morvel8/mdxfsettings/mdxftestbytes.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <bit>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using StatusMap = GenericStatusFeature::StatusMap;

namespace {

// Sends the float's bit pattern in little-endian order; converting the number to an integer
// instead would lose the fraction.
byte_array leFloat(float v) { return le32(std::bit_cast<uint32_t>(v)); }

// The time specification is fixed to UTC so that the expected instants do not shift with the time
// zone of the machine running the tests.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// A status container as the recorder sends it: the chunks, then the end marker.
byte_array container(std::initializer_list<byte_array> chunks) {
    byte_array out = cat(chunks);
    const byte_array end = endMarker();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// The four-byte answer id comes before the first chunk: 2 for a basic answer, 3 for an extended
// one. Calls to parseStatus() take the container without it.
byte_array statusPayload(uint32_t answerId, const byte_array& container) { return cat({le32(answerId), container}); }

// ---- Decoding -------------------------------------------------------------------------------

struct ChunkCase {
    // Becomes part of the test's name, so it must be unique in the list and consist of letters,
    // digits or underscores.
    const char* name;
    byte_array container;
    // The complete map after decoding. The types count as well: a state code is the int 5, an IP
    // address an unsigned value, and expectSameValues() tells them apart.
    StatusMap expected;
};

class StatusChunks : public ::testing::TestWithParam<ChunkCase> {};

// Each case gets a new feature, so a key that the chunks should not have produced fails the
// comparison just as a missing one does.
TEST_P(StatusChunks, DecodeIntoTheirKeys) {
    Morvel8StatusFeature feature;
    feature.parseStatus(GetParam().container);
    expectSameValues(feature.status(), GetParam().expected);
}

// Flags count from the lowest bit: 0b101 in STA2 sets the ADC and SD errors, and 0b110 in TIM2
// means not synchronized, valid, antenna connected. Both POWR values are a whole part plus
// hundredths: -1 + 50/100 = -0.5 V, and 120 + 25/100 = 120.25 tenths = 12.025. In the last case
// the 8 bytes cut off are the 4-byte end marker and half of the WIFI data, so no wifi key appears
// while the STAT chunk before it counts.
INSTANTIATE_TEST_SUITE_P(
    Morvel8StatusFeature, StatusChunks,
    ::testing::Values(
        // GPS time 0 is the GPS epoch.
        ChunkCase{"BasicStateTimeAndPosition",
                  container({chunkBytes("STAT", 1, le32(5)), chunkBytes("TIME", 1, le32(0)),
                             chunkBytes("LLA ", 1, cat({leFloat(55.75f), leFloat(37.625f), leFloat(-12.5f)}))}),
                  {{"current_state_code", 5},
                   {"current_time", utc(1980, 1, 6)},
                   {"latitude", 55.75f},
                   {"longitude", 37.625f},
                   {"altitude", -12.5f}}},
        ChunkCase{"ExtendedState",
                  container({chunkBytes("STA2", 1, cat({le16(3), le16(0b101)}))}),
                  {{"current_state_code", 3}, {"adc_error", true}, {"fpga_error", false}, {"sd_error", true}}},
        // The last valid time counts from 1970, the current time from 1980-01-06.
        ChunkCase{"ExtendedTime",
                  container({chunkBytes("TIM2", 1, cat({le32(1000000000), le32(0), le16(9), le16(0b110)}))}),
                  {{"current_time", utc(2011, 9, 14, 1, 46, 40)},
                   {"last_valid_time", utc(1970, 1, 1)},
                   {"satellites_number", 9},
                   {"gps_synchronized", false},
                   {"gps_valid", true},
                   {"gps_antenna_connected", true}}},
        ChunkCase{"Ethernet",
                  container({chunkBytes("ETHS", 1, cat({le32(0b1010), le32(0xC0A80001)}))}),
                  {{"ethernet/ip", 0xC0A80001u},
                   {"ethernet/link", false},
                   {"ethernet/ftp", true},
                   {"ethernet/seedlink", false},
                   {"ethernet/ptp_master", true}}},
        ChunkCase{"Wifi",
                  container({chunkBytes("WIFI", 1, cat({le32(0b1111), le32(0x0A000002)}))}),
                  {{"wifi/ip", 0x0A000002u}, {"wifi/link", true}}},
        ChunkCase{"LeapSecondFromGps",
                  container({chunkBytes("UTCC", 1, cat({le32(1167264018), le16(1), bytesOf({3, 0, 0, 0})}))}),
                  {{"time/leap_second", utc(2017, 1, 1, 0, 0, 18)}, {"time/leap_delta", 1}, {"time/leap_source", "GPS"}}},
        ChunkCase{"LeapSecondOfUnknownSourceAndNegativeDelta",
                  container({chunkBytes("UTCC", 1, cat({le32(0), le16(0xFFFF), bytesOf({7, 0, 0, 0})}))}),
                  {{"time/leap_second", utc(1980, 1, 6)}, {"time/leap_delta", -1}, {"time/leap_source", "Unknown"}}},
        // Whole parts are signed: 0xFFFF and 50 hundredths make -0.5; the current is in tenths.
        ChunkCase{"Power",
                  container({chunkBytes("POWR", 1, cat({le16(0xFFFF), le16(50), le16(120), le16(25)}))}),
                  {{"power/voltage", -0.5}, {"power/current", 12.025}}},
        // Whatever the order in the container, STA2 and TIM2 win over STAT and TIME.
        ChunkCase{"ExtendedChunksOverrideBasicOnes",
                  container({chunkBytes("TIM2", 1, cat({le32(0), le32(0), le16(0), le16(0)})),
                             chunkBytes("STA2", 1, cat({le16(2), le16(0)})), chunkBytes("STAT", 1, le32(1)),
                             chunkBytes("TIME", 1, le32(1000000000))}),
                  {{"current_state_code", 2},
                   {"adc_error", false},
                   {"fpga_error", false},
                   {"sd_error", false},
                   {"current_time", utc(1980, 1, 6)},
                   {"last_valid_time", utc(1970, 1, 1)},
                   {"satellites_number", 0},
                   {"gps_synchronized", false},
                   {"gps_valid", false},
                   {"gps_antenna_connected", false}}},
        // The first chunk of an id counts; unknown chunks, the version chunk included, are ignored.
        ChunkCase{"FirstChunkOfAnIdAndNothingElse",
                  container({versionChunk(), chunkBytes("STAT", 1, le32(7)), chunkBytes("XTRA", 1, le32(1)),
                             chunkBytes("STAT", 1, le32(8))}),
                  {{"current_state_code", 7}}},
        // A container cut inside a chunk is used up to that chunk.
        ChunkCase{"ContainerCutShort",
                  cutLast(container({chunkBytes("STAT", 1, le32(4)), chunkBytes("WIFI", 1, cat({le32(1), le32(2)}))}), 8),
                  {{"current_state_code", 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Status is merged, not replaced: the second answer changes both wifi keys and leaves the state
// code from the first.
TEST(Morvel8StatusFeature, KeepsKeysThatALaterAnswerDoesNotCarry) {
    Morvel8StatusFeature feature;
    feature.parseStatus(container({chunkBytes("STAT", 1, le32(1)), chunkBytes("WIFI", 1, cat({le32(0), le32(1)}))}));
    feature.parseStatus(container({chunkBytes("WIFI", 1, cat({le32(1), le32(2)}))}));
    expectSameValues(feature.status(), {{"current_state_code", 1}, {"wifi/ip", 2u}, {"wifi/link", true}});
}

TEST(Morvel8StatusFeature, AChunkShorterThanItsFieldsThrowsAndKeepsTheChunksReadBeforeIt) {
    Morvel8StatusFeature feature;
    // LLA holds two floats, 8 bytes, where three are needed. The expected map shows that the two
    // that could be read are not stored, so there is no half position, and that the complete WIFI
    // chunk is not decoded after the exception.
    const byte_array data = container({chunkBytes("STAT", 1, le32(6)), chunkBytes("LLA ", 1, cat({leFloat(1.0f), leFloat(2.0f)})),
                                       chunkBytes("WIFI", 1, cat({le32(1), le32(2)}))});
    EXPECT_THROW(feature.parseStatus(data), StreamEndException);
    expectSameValues(feature.status(), {{"current_state_code", 6}});
}

TEST(Morvel8StatusFeature, ReadersLogTheirNamesAndTheExtendedValues) {
    LogCapture log;
    Morvel8StatusFeature feature;
    feature.parseStatus(container({chunkBytes("STA2", 1, cat({le16(1), le16(0)})),
                                   chunkBytes("TIM2", 1, cat({le32(1000000000), le32(0), le16(0), le16(0)}))}));
    EXPECT_TRUE(log.contains(el::Level::Trace, "parseExtendedState"));
    EXPECT_TRUE(log.contains(el::Level::Trace, "parseExtendedTime"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "Current state code: 1"));
    // The expected text is built with QDateTime's own formatting, so the check rests on the
    // instant and not on a spelled-out date.
    EXPECT_TRUE(log.contains(el::Level::Debug, "Current time: " + utc(2011, 9, 14, 1, 46, 40).toString(Qt::TextDate).toStdString()));
}

TEST(Morvel8StatusFeatureFactory, MakesStatusForFeatureBitOneOfEveryMorvelType) {
    Morvel8StatusFeatureFactory factory;
    for (int type : {18, 202, 203, 204, 210})
        EXPECT_TRUE(factory.canCreate(1, type)) << type;
    EXPECT_FALSE(factory.canCreate(1, 120));
    // A matching device type is not enough: 202 is accepted above with feature id 1 and refused
    // here with the default id.
    EXPECT_FALSE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 202));
    const Feature::Ptr feature = factory.create(1, 202);
    // The name is the general one for a status feature; the implementation name tells the Morvel 8
    // variant apart.
    EXPECT_EQ(feature->name(), "status");
    EXPECT_EQ(feature->implementationName(), "morvel8_status");
}

// ---- Exchanges ------------------------------------------------------------------------------

const int kStateCommand = mmxp::command::kState;

byte_array answerFrame(const byte_array& payload) { return MmxpPacket(kStateCommand, payload).serialize(); }
// A refusal carries the same command with the NAK bit added and no payload.
byte_array nakFrame() { return MmxpPacket(kStateCommand | mmxp::kNakBit, {}).serialize(); }

// The first payload byte tells the two request kinds apart, with 3 for extended. The command is
// compared first, so the payload of another command is not touched; at() throws if a state request
// has an empty payload.
bool isExtendedRequest(const MmxpPacket& request) {
    return request.type() == kStateCommand && std::to_integer<int>(request.payload().at(0)) == 3;
}

// "b" for each basic status request, "x" for each extended one.
std::string requestKinds(const std::vector<MmxpPacket>& requests) {
    std::string kinds;
    for (const auto& r : requests)
        kinds += isExtendedRequest(r) ? 'x' : 'b';
    return kinds;
}

// Shared setup for the exchange tests. The testbed joins the feature to a line that records
// requests and answers them through respond(), and each statusUpdated signal adds one event, so
// the number of events is the number of updates.
class StatusExchange : public ::testing::Test {
protected:
    StatusExchange() {
        QObject::connect(bed.feature.get(), &GenericStatusFeature::statusUpdated, [this] { updates.add("updated"); });
    }

    // Declared before the testbed, so it is constructed first and destroyed after it, and also
    // captures what the feature logs while it starts and shuts down.
    LogCapture log;
    FeatureTestbed<Morvel8StatusFeature> bed{std::make_shared<Morvel8StatusFeature>()};
    EventLog updates;
};

TEST_F(StatusExchange, RequestStatusDecodesTheAnswerAndSignals) {
    bed.respond([](const MmxpPacket&) {
        return std::vector<byte_array>{answerFrame(statusPayload(2, container({chunkBytes("STAT", 1, le32(1))})))};
    });
    bed.feature->requestStatus();
    ASSERT_TRUE(updates.waitForCount(1));
    EXPECT_EQ(bed.feature->status().value("current_state_code"), 1);
    // Exactly one request must have gone out: a single call neither repeats it nor adds an
    // extended one.
    ASSERT_EQ(bed.line->requests().size(), 1u);
    EXPECT_EQ(bed.line->requests()[0].serialize(), MmxpPacketFactory().statusRequest().serialize());
}

// Only the periodic poll takes the extended answer id.
TEST_F(StatusExchange, RequestStatusRefusesAnyAnswerIdButTwo) {
    // The container is valid and the id 3 is the sole reason for the refusal. The empty status
    // below shows that nothing was decoded.
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(statusPayload(3, container({chunkBytes("STAT", 1, le32(1))})))}; });
    bed.feature->requestStatus();
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: Invalid status response id"));
    EXPECT_EQ(updates.events().size(), 0u);
    EXPECT_TRUE(bed.feature->status().isEmpty());
}

TEST_F(StatusExchange, ChangeStateSendsTheStateAndReportsNothing) {
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(le32(1))}; });
    bed.feature->changeState(1);
    // No signal follows a state change, so the test waits for the request on the line instead.
    ASSERT_TRUE(bed.line->waitForRequests(1));
    EXPECT_EQ(bed.line->requests()[0].serialize(), MmxpPacketFactory().changeStateRequest(1).serialize());
    // A missing event cannot be waited for, so the test leaves some time for a stray signal or a
    // failure to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(updates.events().size(), 0u);
    EXPECT_FALSE(log.contains(el::Level::Warning, "Error when executing task"));
}

// ---- Periodic poll --------------------------------------------------------------------------

enum class Reply { Answer, Silent, Nak };

// The recorder's reply to each extended request in turn; later ones are answered.
struct PollCase {
    const char* name;
    // May be shorter than the number of extended requests in the case; an empty list means that
    // all of them are answered.
    std::vector<Reply> extendedReplies;
    // Per poll from the first: "b" basic, "x" extended, "-" nothing sent.
    std::string polls;
};

// Takes its line, log and event counter from StatusExchange and adds the poll pattern as the
// parameter.
class PeriodicPoll : public StatusExchange, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PeriodicPoll, AsksForExtendedStatusEveryTenthPollUnlessRefusedAtFirst) {
    // Shared and atomic because the responder keeps its own copy of the pointer and may run on
    // another thread than the test.
    auto extendedSeen = std::make_shared<std::atomic<size_t>>(0);
    bed.respond([extendedSeen, replies = GetParam().extendedReplies](const MmxpPacket& request) -> std::vector<byte_array> {
        if (!isExtendedRequest(request))
            return {answerFrame(statusPayload(2, container({chunkBytes("STAT", 1, le32(1))})))};
        // Counts extended requests alone, since basic ones have returned above, so n is the index
        // into the replies.
        const size_t n = (*extendedSeen)++;
        const Reply reply = n < replies.size() ? replies[n] : Reply::Answer;
        if (reply == Reply::Silent)
            return {};
        if (reply == Reply::Nak)
            return {nakFrame()};
        return {answerFrame(statusPayload(3, container({chunkBytes("STA2", 1, cat({le16(2), le16(0)}))})))};
    });

    // Requests as they should appear on the line, and the updates they bring.
    std::string expectedKinds;
    // Derived from the pattern: every "b" brings an update, an "x" does so if it is answered, and
    // a "-" adds neither a request nor an update. "Supported" thus expects 23 updates, and a first
    // extended request that times out 20 updates from 21 requests.
    size_t expectedUpdates = 0;
    size_t extendedIndex = 0;
    for (char poll : GetParam().polls) {
        if (poll == '-')
            continue;
        expectedKinds += poll;
        if (poll == 'b') {
            ++expectedUpdates;
        } else {
            // Must follow the same rule as the responder above, where requests past the end of the
            // list are answered.
            const auto& replies = GetParam().extendedReplies;
            if (extendedIndex >= replies.size() || replies[extendedIndex] == Reply::Answer)
                ++expectedUpdates;
            ++extendedIndex;
        }
    }

    bed.feature->startPeriodicStatusUpdate(5);
    // Every pattern ends with an answered basic poll, so once its update has arrived the requests
    // before it have been sent.
    ASSERT_TRUE(updates.waitForCount(expectedUpdates));
    bed.feature->stopPeriodicStatusUpdate();
    // Stopping is asynchronous, and this message marks its end. Before it, the list of requests
    // could still grow.
    ASSERT_TRUE(log.waitFor(el::Level::Debug, "Stopping periodic status requests"));

    // Further polls may go out between the last expected update and the stop, so just the
    // beginning of the sequence is compared.
    EXPECT_EQ(requestKinds(bed.line->requests()).substr(0, expectedKinds.size()), expectedKinds);
    EXPECT_EQ(log.count(el::Level::Debug, "startPeriodicStatusUpdate"), 1);
    // A silent or refused request is handled within the poll and must not surface as a failed
    // task.
    EXPECT_FALSE(log.contains(el::Level::Warning, "Error when executing task"));
}

// Extended requests fall on polls 2, 12, 22 and so on. If the first one times out or is refused,
// polls 12 and 22 send nothing, not even a basic request. In the last case poll 2 is answered, so
// the timeout at poll 12 and the refusal at poll 22 do not end the series, and poll 32 asks again.
INSTANTIATE_TEST_SUITE_P(
    GenericStatusFeature, PeriodicPoll,
    ::testing::Values(PollCase{"Supported", {}, "bxbbbbbbbbbxbbbbbbbbbxb"},
                      PollCase{"FirstExtendedRequestTimesOut", {Reply::Silent}, "bxbbbbbbbbb-bbbbbbbbb-b"},
                      PollCase{"FirstExtendedRequestRefused", {Reply::Nak}, "bxbbbbbbbbb-bbbbbbbbb-b"},
                      // Once seen to work, a failure does not stop the extended requests.
                      PollCase{"LaterFailureKeepsAsking", {Reply::Answer, Reply::Silent, Reply::Nak}, "bxbbbbbbbbbxbbbbbbbbbxbbbbbbbbbxb"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusExchange, PollLogsEachFailureAndGoesOn) {
    // Polls 1, 3, 4, 5 fail in different ways; poll 2 (extended) and poll 6 succeed.
    auto polls = std::make_shared<std::atomic<int>>(0);
    // Each poll sends one request, so the request count is also the poll number used in the cases
    // below.
    bed.respond([polls](const MmxpPacket&) -> std::vector<byte_array> {
        switch (++*polls) {
        case 1:
            return {nakFrame()};
        case 2:
            // Id 3 is accepted here because the second poll is the extended one. The chunk inside
            // may still be a basic STAT.
            return {answerFrame(statusPayload(3, container({chunkBytes("STAT", 1, le32(2))})))};
        case 3:
            return {answerFrame(statusPayload(9, container({chunkBytes("STAT", 1, le32(3))})))};
        case 4:
            // STAT needs four bytes and gets two, so decoding throws. The exception brings no
            // text, which is why the third warning below ends after the colon.
            return {answerFrame(statusPayload(2, container({chunkBytes("STAT", 1, le16(4))})))};
        case 5:
            // No frame at all, so the request runs into its timeout.
            return {};
        default:
            return {answerFrame(statusPayload(2, container({chunkBytes("STAT", 1, le32(6))})))};
        }
    });
    bed.feature->startPeriodicStatusUpdate(5);
    // The two updates come from polls 2 and 6, so by then all four failures have been logged.
    ASSERT_TRUE(updates.waitForCount(2));
    bed.feature->stopPeriodicStatusUpdate();
    ASSERT_TRUE(log.waitFor(el::Level::Debug, "Stopping periodic status requests"));

    EXPECT_EQ(log.messages(el::Level::Warning),
              (std::vector<std::string>{"Status request error: NAK packet received", "Status request error: Invalid status response id",
                                        "Status request error: ", "Status request error: Timeout"}));
    // Later polls also answer 6, so the value does not depend on how many run before the stop.
    EXPECT_EQ(bed.feature->status().value("current_state_code"), 6);
    EXPECT_GE(log.count(el::Level::Debug, "Requesting status"), 6);
    // The size counts the whole payload: 4 bytes of answer id, 16 of the STAT chunk (12 header, 4
    // data) and 4 of the end marker.
    EXPECT_TRUE(log.contains(el::Level::Debug, "Got status, 24 bytes"));
}

TEST_F(StatusExchange, StoppedPollSendsNothingMore) {
    // A container with nothing but the end marker is a valid answer and still brings an update, so
    // the wait below can count polls without any status values.
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(statusPayload(2, container({})))}; });
    bed.feature->startPeriodicStatusUpdate(5);
    ASSERT_TRUE(updates.waitForCount(3));
    bed.feature->stopPeriodicStatusUpdate();
    ASSERT_TRUE(log.waitFor(el::Level::Debug, "Stopping periodic status requests"));
    // Taken after the stop has been logged, so a request sent while stopping is not mistaken for
    // one sent afterwards.
    const size_t sent = bed.line->requests().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bed.line->requests().size(), sent);
}

// A page opened again starts the poll again: it stays one poll, and one stopped can start anew.
TEST_F(StatusExchange, StartingAgainKeepsOnePoll) {
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{answerFrame(statusPayload(2, container({})))}; });
    for (int round = 1; round <= 2; ++round) {
        // Clearing per round lets the count at the end of the loop refer to this round's stop
        // alone.
        log.clear();
        bed.feature->startPeriodicStatusUpdate(5);
        bed.feature->startPeriodicStatusUpdate(5);
        // The events are not cleared between rounds, so the target grows: 4 in the first round, 8
        // in the second.
        ASSERT_TRUE(updates.waitForCount(size_t(4 * round)));
        bed.feature->stopPeriodicStatusUpdate();
        ASSERT_TRUE(log.waitFor(el::Level::Debug, "Stopping periodic status requests"));
        // A second poll would have stopped by now too.
        const size_t sent = bed.line->requests().size();
        // Gives a second poll, if there were one, time to send a request or log its own stop
        // before the two checks below.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(bed.line->requests().size(), sent);
        EXPECT_EQ(log.count(el::Level::Debug, "Stopping periodic status requests"), 1);
    }
}

} // namespace
