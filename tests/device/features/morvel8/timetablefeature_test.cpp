/*
 * Checks the reading and writing of the timetable as a memory area of the recorder. A simulated
 * recorder holds area 1 and answers the requests the feature sends, in pieces of at most 256
 * bytes. Reading goes on until an empty answer and then decodes the whole; writing sends the
 * pieces and then commits the total length. The tests wait for a signal or a warning before they
 * compare the frames sent, the recorder's memory and the feature's timetable.
 */
#include "device/features/featuretestbed.h"
#include "device/features/morvel8/timetablefeature.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "simmemoryareas.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

namespace {

// Starts and stops on consecutive days, all different.
Timetable timetableOf(int entries) {
    Timetable timetable;
    const QDateTime first(QDate(2027, 3, 1), QTime(8, 0), Qt::UTC);
    // Even entries are starts and odd ones stops: entry 0 has frequency 100, entry 2 has 300. The
    // values are chosen to survive the binary form, with channel 5 at 1 because only one bit of it
    // is stored, and stops without frequency or gains. A timetable read back can therefore be
    // compared for equality.
    for (int i = 0; i < entries; ++i) {
        const bool start = i % 2 == 0;
        timetable.append({first.addDays(i), start ? TimetableEntry::Start : TimetableEntry::Stop, uint16_t(start ? 100 * (i + 1) : 0),
                          start ? QVector<int>{i % 8, 1, 2, 3, 4, 1} : QVector<int>{}});
    }
    return timetable;
}

class TimetableExchange : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(bed.feature.get(), &TimetableFeature::timetableUpdated, [this] { emitted.add("updated"); });
        QObject::connect(bed.feature.get(), &TimetableFeature::timetableUploaded, [this] { emitted.add("uploaded"); });
    }
    // The recorder lives as long as the line may still call it.
    std::shared_ptr<SimMemoryAreas> play(byte_array area) {
        // Both the responder and the caller hold the simulated recorder, so a test can look into
        // its memory after the exchange.
        auto areas = std::make_shared<SimMemoryAreas>(std::map<int, byte_array>{{1, std::move(area)}});
        bed.respond([areas](const MmxpPacket& request) {
            std::vector<byte_array> frames;
            // One request may bring several packets, and each goes out as its own frame.
            for (const auto& packet : areas->handle(request))
                frames.push_back(packet.serialize());
            return frames;
        });
        return areas;
    }

    LogCapture log;
    FeatureTestbed<TimetableFeature> bed{std::make_shared<TimetableFeature>()};
    EventLog emitted;
    const MmxpPacketFactory factory;
};

TEST_F(TimetableExchange, ReadAsksPiecesUntilAnEmptyAnswerAndStopsDecodingAtTheEndMark) {
    // 20 records, the end mark, then leftovers of an older timetable up to 512 bytes.
    byte_array area = serializeTimetable(timetableOf(20));
    // 20 records take 320 bytes and the end mark 16. The 11 older records add 176, which makes
    // 512, exactly two pieces.
    area.resize(area.size() + 16, std::byte{0});
    const byte_array older = serializeTimetable(timetableOf(11));
    area.insert(area.end(), older.begin(), older.end());
    ASSERT_EQ(area.size(), 512u);
    play(area);

    bed.feature->readTimetable();
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_EQ(bed.feature->timetable(), timetableOf(20));
    // The end mark lies at offset 320, inside the second piece, yet a third request follows: only
    // an empty answer ends the reading, and the mark matters only to the decoder.
    EXPECT_EQ(bed.sentFrames(), (std::vector<byte_array>{factory.readAreaRequest(1, 0, 256).serialize(), factory.readAreaRequest(1, 256, 256).serialize(),
                                                     factory.readAreaRequest(1, 512, 256).serialize()}));
    EXPECT_EQ(log.count(el::Level::Debug, "Area request: 1/"), 3);
    EXPECT_TRUE(log.contains(el::Level::Debug, "Area request: 1/512/256"));
}

// The first answer is already empty. That counts as a successful read of no entries, so the three
// entries set before are replaced and the signal is still sent.
TEST_F(TimetableExchange, ReadOfAnEmptyAreaReplacesTheTimetable) {
    play({});
    bed.feature->setTimetable(timetableOf(3));
    bed.feature->readTimetable();
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_TRUE(bed.feature->timetable().isEmpty());
}

struct WriteCase {
    const char* name;
    int entries;
    std::vector<std::pair<int, int>> pieces; // offset, length
};

class TimetableWrite : public TimetableExchange, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TimetableWrite, SendsPiecesThenCommitsTheLength) {
    // The area starts with other contents, so the later comparison shows that they were fully
    // replaced.
    const auto areas = play(SimMemoryAreas::defaultTimetable());
    bed.feature->setTimetable(timetableOf(GetParam().entries));
    bed.feature->writeTimetable();
    ASSERT_TRUE(emitted.waitFor("uploaded"));

    const byte_array data = serializeTimetable(timetableOf(GetParam().entries));
    std::vector<byte_array> expected;
    // Each piece is cut from the serialised data at its offset. The commit comes last and names
    // the whole size, for example 272 for 17 records sent as 256 + 16.
    for (const auto& [offset, length] : GetParam().pieces)
        expected.push_back(factory.writeAreaRequest(1, offset, byte_array(data.begin() + offset, data.begin() + offset + length)).serialize());
    expected.push_back(factory.commitAreaRequest(1, int(data.size())).serialize());
    EXPECT_EQ(bed.sentFrames(), expected);
    // Equality covers the length too, so nothing of the former contents remains after the
    // committed size.
    EXPECT_EQ(areas->area(1), data);
    EXPECT_EQ(areas->commitCount(), 1);
}

// An empty timetable still sends one write of no bytes at offset 0, followed by a commit of length
// 0. 32 records fill two pieces exactly, and no empty third piece follows.
INSTANTIATE_TEST_SUITE_P(TimetableFeature, TimetableWrite,
                         ::testing::Values(WriteCase{"EmptyAsOneEmptyPiece", 0, {{0, 0}}}, WriteCase{"OneRecord", 1, {{0, 16}}},
                                           WriteCase{"WholePieces", 32, {{0, 256}, {256, 256}}},
                                           WriteCase{"ShortLastPiece", 17, {{0, 256}, {256, 16}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimetableExchange, RefusedPieceEndsTheWriteWithoutCommit) {
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{MmxpPacket(5 | mmxp::kNakBit, {}).serialize()}; });
    bed.feature->setTimetable(timetableOf(20));
    bed.feature->writeTimetable();
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: NAK packet received"));
    // 20 entries take 320 bytes, which would need two pieces and a commit. One request on the line
    // shows that the refusal stopped both.
    EXPECT_EQ(bed.line->requests().size(), 1u);
    EXPECT_FALSE(emitted.contains("uploaded"));
}

// No responder is set, so the request goes unanswered until it times out. The stored timetable is
// replaced only after a complete read, so the three entries stay.
TEST_F(TimetableExchange, SilentRecorderLeavesTheTimetable) {
    bed.feature->setTimetable(timetableOf(3));
    bed.feature->readTimetable();
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: Timeout"));
    EXPECT_FALSE(emitted.contains("updated"));
    EXPECT_EQ(bed.feature->timetable(), timetableOf(3));
}

// The timetable is offered under the default feature id, not under bit 1, which is the status
// feature's. Types 18 and 210 have a status but no timetable, and type 120 the reverse.
TEST(TimetableFeatureFactory, DefaultFeatureOfTheTimetableTypes) {
    TimetableFeatureFactory factory;
    for (int type : {120, 202, 203, 204})
        EXPECT_TRUE(factory.canCreate(FeatureFactory::kDefaultFeatureId, type)) << type;
    for (int type : {18, 210, 0})
        EXPECT_FALSE(factory.canCreate(FeatureFactory::kDefaultFeatureId, type)) << type;
    EXPECT_FALSE(factory.canCreate(1, 202));
    const auto feature = factory.create(FeatureFactory::kDefaultFeatureId, 202);
    EXPECT_EQ(feature->name(), "timetable");
    EXPECT_EQ(feature->implementationName(), "morvel8-timetable");
}

} // namespace
