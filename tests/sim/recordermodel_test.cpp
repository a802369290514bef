/*
 * Checks the simulated recorder's answers and the faults laid over them, in memory and without a
 * connection. Requests go to RecorderModel::handle(), and the answers are read with the program's
 * own answer classes, so both sides must agree on the layout. FaultPlan::shape() turns answers
 * into byte frames with a delay; parse() feeds these to the program's parser to show what a
 * receiver would make of them. Faults can be used up, so the order of the shape() calls within a
 * test matters.
 */
#include "faultplan.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpparser.h"
#include "recordermodel.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

MmxpPacket request(int type, std::initializer_list<int> payload) {
    return MmxpPacket(type, bytesOf(payload));
}

// For commands with exactly one answer. When there is none the expectation fails, and an empty
// packet is returned so that front() is not called on an empty vector.
MmxpPacket answerTo(RecorderModel& model, const MmxpPacket& request) {
    const auto answers = model.handle(request);
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? MmxpPacket() : answers.front();
}

// The bytes of the serial number all differ, so a wrong byte order shows: 0x01020304 would come
// back as 0x04030201.
RecorderIdentity sampleIdentity() {
    RecorderIdentity id;
    id.typeCode = 210;
    id.serialNumber = 0x01020304;
    id.typeRevision = 3;
    id.firmwareVersion = 0x0412;
    id.name = "M8L-FIELD";
    id.versionTag = "v4.18";
    id.features = 0x15;
    return id;
}

// The program's own requests and answer readers, against the simulated recorder.
TEST(RecorderModel, AnswersEachIdentificationQueryAsTheProgramReadsIt) {
    RecorderModel model(sampleIdentity());
    const MmxpPacketFactory requests;

    EXPECT_EQ(FeaturesAnswer::read(answerTo(model, requests.featuresRequest()).data()).featureBits, 0x15u);

    const IdAnswer id = IdAnswer::read(answerTo(model, requests.idRequest()).data());
    EXPECT_EQ(id.deviceType, 210u);
    EXPECT_EQ(id.serialNumber, 0x01020304u);
    EXPECT_EQ(id.typeRevision, 3u);
    EXPECT_EQ(id.firmwareVersion, 0x0412u);
    EXPECT_EQ(id.deviceName, "M8L-FIELD");

    EXPECT_EQ(VersionNameAnswer::read(answerTo(model, requests.versionNameRequest()).data()).versionTag, "v4.18");
    EXPECT_EQ(answerTo(model, requests.lineCapabilitiesRequest()).type(), 63);
    EXPECT_EQ(answerTo(model, requests.rebootRequest()).type(), 62);
    const MmxpPacket closed = answerTo(model, requests.closeStreamRequest(0));
    EXPECT_EQ(closed.type(), 61);
    EXPECT_EQ(model.rebootCount(), 1);
    EXPECT_EQ(model.closedStreamCount(), 1);
}

// The name has 26 characters and its field holds 16, so "AN-SIXTEEN" is lost. A name that fills
// the field must also be read without running into what follows it.
TEST(RecorderModel, LongNameIsCutToItsField) {
    RecorderIdentity identity;
    identity.name = "A-NAME-LONGER-THAN-SIXTEEN";
    RecorderModel model(identity);
    EXPECT_EQ(IdAnswer::read(answerTo(model, MmxpPacketFactory().idRequest()).data()).deviceName, "A-NAME-LONGER-TH");
}

// What the recorder answers with: type byte and payload size.
struct AnswerCase {
    const char* what;
    MmxpPacket request;
    int type;
    size_t payloadSize;
};

// Each case gets a model of its own, so no case depends on what another one sent.
class RecorderAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(RecorderAnswers, HaveTheExpectedTypeAndSize) {
    RecorderModel model;
    const MmxpPacket answer = answerTo(model, GetParam().request);
    EXPECT_EQ(answer.type(), GetParam().type);
    EXPECT_EQ(answer.payload().size(), GetParam().payloadSize);
}

// A refusal is the command with its top bit set and no payload: for 63 the type is 0x80 | 63 =
// 191. A known command with an unknown or missing subcode is refused in the same way as an unknown
// command.
INSTANTIATE_TEST_SUITE_P(
    Commands, RecorderAnswers,
    testing::Values(
        // An "=" answer with a payload would be taken for stream data, so it carries none.
        AnswerCase{"stream close", request(61, {0, 4, 0, 0}), 61, 0}, AnswerCase{"reboot", request(62, {1, 0, 0, 0}), 62, 4},
        AnswerCase{"unknown subcode", request(63, {2, 0, 0, 0}), 0x80 | 63, 0},
        AnswerCase{"truncated request", request(63, {}), 0x80 | 63, 0},
        AnswerCase{"unknown command", request(7, {2}), 0x80 | 7, 0}),
    [](const testing::TestParamInfo<AnswerCase>& info) {
        // GoogleTest does not accept blanks in parameter names, so "stream close" becomes
        // "stream_close".
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The two close requests name different streams, neither of which was opened here; both are
// counted all the same.
TEST(RecorderModel, CountsRebootsAndClosedStreams) {
    RecorderModel model;
    model.handle(request(62, {1, 0, 0, 0}));
    model.handle(request(61, {0, 4, 0, 0}));
    model.handle(request(61, {2, 4, 0, 0}));
    EXPECT_EQ(model.rebootCount(), 1);
    EXPECT_EQ(model.closedStreamCount(), 2);
}

// Command 7 is refused by a plain model, as the cases above show, so the answer of type 7 can come
// only from the added handler.
TEST(RecorderModel, HandlersCanBeAddedForFurtherCommands) {
    RecorderModel model;
    model.setHandler(7, [](const MmxpPacket&) { return std::vector<MmxpPacket>{MmxpPacket(7, bytesOf({2, 0, 0, 0}))}; });
    EXPECT_EQ(answerTo(model, request(7, {2})).type(), 7);
}

// Feeds the frames to one parser in order and ignores their delays. Packets the parser rejects are
// missing from the result, so an empty vector can mean no frames or only damaged ones.
std::vector<MmxpPacket> parse(const std::vector<FaultPlan::Outgoing>& frames) {
    MmxpParser parser;
    for (const auto& frame : frames)
        parser.feed(frame.bytes);
    std::vector<MmxpPacket> packets;
    for (; parser.packetCount() > 0; parser.popPacket())
        packets.push_back(parser.frontPacket());
    return packets;
}

class FaultPlanTest : public testing::Test {
protected:
    // Shapes one answer of the same command as the request. Passing a command other than 63 shows
    // whether a fault set for 63 leaves it alone.
    std::vector<FaultPlan::Outgoing> shape(int command = 63) {
        const MmxpPacket req = request(command, {4, 0, 0, 0});
        return plan.shape(req, {MmxpPacket(command, bytesOf({4, 0, 0, 0}))});
    }
    FaultPlan plan;
};

TEST_F(FaultPlanTest, WithoutFaultsTheAnswerGoesOutAsIs) {
    const auto frames = shape();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].delay, 0ms);
    EXPECT_EQ(parse(frames), std::vector<MmxpPacket>{MmxpPacket(63, bytesOf({4, 0, 0, 0}))});
}

// The count of 2 is used up only by matching requests: the first 63 is silent, 62 is answered and
// takes nothing from the count, the second 63 is silent and the third is answered.
TEST_F(FaultPlanTest, SilenceAppliesToItsCommandForTheGivenNumberOfTimes) {
    plan.add(FaultPlan::Kind::Silent, 63, 2);
    EXPECT_TRUE(shape().empty());
    EXPECT_EQ(shape(62).size(), 1u);
    EXPECT_TRUE(shape().empty());
    EXPECT_EQ(shape().size(), 1u);
}

TEST_F(FaultPlanTest, NakReplacesTheAnswer) {
    plan.add(FaultPlan::Kind::Nak, FaultPlan::kAnyCommand);
    EXPECT_EQ(parse(shape(62)), std::vector<MmxpPacket>{MmxpPacket(0x80 | 62, {})});
}

// The capture has to exist before parsing, since the parser's warning is part of what is checked.
// With a count of 1 the next frame is intact again.
TEST_F(FaultPlanTest, CorruptedChecksumIsRejectedByTheReceiver) {
    LogCapture log;
    plan.add(FaultPlan::Kind::CorruptChecksum, 63, 1);
    EXPECT_TRUE(parse(shape()).empty());
    EXPECT_TRUE(log.contains(el::Level::Warning, "Received packet with invalid checksum"));
    EXPECT_EQ(parse(shape()).size(), 1u);
}

// A payload of 4 bytes makes a frame of 10, and the 4 bytes of garbage travel in the same outgoing
// piece, which makes 14. The parser must still find the packet.
TEST_F(FaultPlanTest, GarbageBetweenFramesIsSkippedByTheReceiver) {
    plan.setGarbage(bytesOf({0x00, 0xFF, 0x13, 0x37}));
    const auto frames = shape();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes.size(), 4u + 10u);
    EXPECT_EQ(parse(frames).size(), 1u);
}

TEST_F(FaultPlanTest, LateAnswerCarriesItsDelay) {
    plan.add(FaultPlan::Kind::Late, 63, FaultPlan::kAlways, 250ms);
    EXPECT_EQ(shape().at(0).delay, 250ms);
    EXPECT_EQ(shape(62).at(0).delay, 0ms);
}

// Of the 10 bytes the first call takes 6, so the second gets only the 4 that are left and is told
// to drop the connection. The fault is then spent. A limit of 0 asks for the drop at the next
// send.
TEST_F(FaultPlanTest, DropComesAfterTheGivenNumberOfBytesOnce) {
    plan.dropAfterBytes(10);
    EXPECT_EQ(plan.takeSendBudget(6).bytes, 6u);
    const auto last = plan.takeSendBudget(6);
    EXPECT_EQ(last.bytes, 4u);
    EXPECT_TRUE(last.dropAfter);
    EXPECT_FALSE(plan.takeSendBudget(6).dropAfter);
    plan.dropAfterBytes(0);
    EXPECT_TRUE(plan.takeSendBudget(5).dropAfter);
}

// The frame is back to its bare 10 bytes, so neither silence nor garbage is left, and a send far
// beyond the old limit of 1 byte no longer drops.
TEST_F(FaultPlanTest, ClearSwitchesEveryFaultOff) {
    plan.add(FaultPlan::Kind::Silent, FaultPlan::kAnyCommand);
    plan.setGarbage(bytesOf({1}));
    plan.dropAfterBytes(1);
    plan.clear();
    EXPECT_EQ(shape().at(0).bytes.size(), 10u);
    EXPECT_FALSE(plan.takeSendBudget(100).dropAfter);
}

} // namespace
