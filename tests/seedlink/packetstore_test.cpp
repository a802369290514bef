#include "seedlink/packetstore.h"

#include "seedlinkrecords.h"
#include "support/logcapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

PacketStore::Options ringOptions(const QTemporaryDir& dir, uint64_t slots) {
    PacketStore::Options options;
    options.ringPath = dir.filePath("seedlink.ring").toStdString();
    options.markPath = dir.filePath("seedlink.next").toStdString();
    options.ringBytes = slots * PacketRing::kSlotSize;
    options.memoryPackets = 4;
    return options;
}

std::vector<std::string> tagsFrom(const PacketStore& store) {
    std::vector<std::string> tags;
    for (uint64_t s = store.oldest(); s < store.next(); ++s) {
        const auto packet = store.read(s);
        tags.push_back(packet ? tagOf(*packet) : "missing");
    }
    return tags;
}

} // namespace

// Numbers run over all stations; a record that does not start after its stream's last is the
// archive writing it again, and is dropped.
TEST(PacketStore, NumbersRecordsOnceEach) {
    PacketStore store({});
    ASSERT_TRUE(store.open());
    EXPECT_TRUE(TestRecord("STA1", "HHZ", 0).appendTo(store));
    EXPECT_TRUE(TestRecord("STA1", "HHZ", 1).appendTo(store));
    EXPECT_TRUE(TestRecord("STA2", "HHZ", 0).appendTo(store));
    EXPECT_TRUE(TestRecord("STA1", "HHN", 0).appendTo(store));
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 1).appendTo(store));
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 0).appendTo(store));
    EXPECT_TRUE(TestRecord("STA1", "HHZ", 0, "10").appendTo(store)); // another location is another stream
    EXPECT_EQ(store.next(), 5u);
    EXPECT_EQ(tagsFrom(store), (std::vector<std::string>{"STA1.HHZ.0", "STA1.HHZ.1", "STA2.HHZ.0", "STA1.HHN.0", "STA1.HHZ.0"}));
    const auto packet = store.read(1);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->stationId(), "XX_STA1");
    EXPECT_EQ(packet->streamId(), "00_H_H_Z");
    EXPECT_EQ(packet->endNs - packet->startNs, 1000000000);
}

// Reopened (a restart, or a crash: the slots are written as they come), the ring has the same
// packets under the same numbers, goes on numbering after them, and still drops the records the
// archive writes again.
TEST(PacketStore, RingKeepsPacketsNumbersAndRepeatsAcrossRestarts) {
    QTemporaryDir dir;
    std::vector<std::string> before;
    {
        PacketStore store(ringOptions(dir, 100));
        ASSERT_TRUE(store.open()) << store.error();
        for (int second = 0; second < 10; ++second)
            ASSERT_TRUE(TestRecord(second % 2 ? "STA1" : "STA2", "HHZ", second).appendTo(store));
        before = tagsFrom(store);
    }
    PacketStore store(ringOptions(dir, 100));
    ASSERT_TRUE(store.open()) << store.error();
    EXPECT_EQ(store.oldest(), 0u);
    EXPECT_EQ(store.next(), 10u);
    EXPECT_EQ(tagsFrom(store), before);
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 9).appendTo(store));
    EXPECT_FALSE(TestRecord("STA2", "HHZ", 8).appendTo(store));
    EXPECT_TRUE(TestRecord("STA2", "HHZ", 10).appendTo(store));
    EXPECT_EQ(store.read(10).value().sequence, 10u);
    const auto stations = store.stations();
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].id(), "XX_STA1");
    EXPECT_EQ(stations[0].firstSequence, 1u);
    EXPECT_EQ(stations[0].nextSequence, 10u);
    EXPECT_EQ(stations[1].nextSequence, 11u);
}

// A full ring overwrites its oldest packets, in memory and on disk alike.
TEST(PacketStore, FullRingDropsTheOldest) {
    QTemporaryDir dir;
    {
        PacketStore store(ringOptions(dir, 6));
        ASSERT_TRUE(store.open());
        for (int second = 0; second < 20; ++second)
            ASSERT_TRUE(TestRecord("STA1", "HHZ", second).appendTo(store));
        EXPECT_EQ(store.oldest(), 14u);
        EXPECT_FALSE(store.read(13));
        EXPECT_EQ(tagsFrom(store).front(), "STA1.HHZ.14");
        EXPECT_EQ(store.stations().at(0).firstSequence, 14u);
    }
    PacketStore store(ringOptions(dir, 6));
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.oldest(), 14u);
    EXPECT_EQ(tagsFrom(store), (std::vector<std::string>{"STA1.HHZ.14", "STA1.HHZ.15", "STA1.HHZ.16", "STA1.HHZ.17",
                                                         "STA1.HHZ.18", "STA1.HHZ.19"}));
}

// A ring file of another size is emptied, but the numbers go on and repeats are still known.
TEST(PacketStore, ResizedRingKeepsNumbering) {
    QTemporaryDir dir;
    {
        PacketStore store(ringOptions(dir, 10));
        ASSERT_TRUE(store.open());
        for (int second = 0; second < 5; ++second)
            ASSERT_TRUE(TestRecord("STA1", "HHZ", second).appendTo(store));
    }
    PacketStore store(ringOptions(dir, 20));
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.next(), 5u);
    EXPECT_FALSE(store.read(4));
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 4).appendTo(store));
    EXPECT_TRUE(TestRecord("STA1", "HHZ", 5).appendTo(store));
    EXPECT_EQ(store.read(5).value().sequence, 5u);
}

// A slot torn by a crash (here: one byte changed) reads as empty; the others are intact.
TEST(PacketStore, TornSlotReadsAsEmpty) {
    QTemporaryDir dir;
    {
        PacketStore store(ringOptions(dir, 10));
        ASSERT_TRUE(store.open());
        for (int second = 0; second < 8; ++second)
            ASSERT_TRUE(TestRecord("STA1", "HHZ", second).appendTo(store));
    }
    {
        std::fstream file(dir.filePath("seedlink.ring").toStdString(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(PacketRing::kHeaderSize + 2 * PacketRing::kSlotSize + 100));
        file.put('!');
    }
    PacketStore store(ringOptions(dir, 10));
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.next(), 8u);
    // The newest four come from memory, the others from the file.
    EXPECT_FALSE(store.read(2));
    EXPECT_EQ(tagOf(*store.read(1)), "STA1.HHZ.1");
    EXPECT_EQ(tagOf(*store.read(3)), "STA1.HHZ.3");
}

// A recorder's clock set a day ahead and back: what comes after the step back is taken (and the
// step logged), also after a restart; only what the ring already holds is a repeat.
TEST(PacketStore, StepBackInTimeIsTakenRepeatsAreNot) {
    constexpr int kDay = 86400;
    QTemporaryDir dir;
    LogCapture log;
    struct Offer {
        int second;
        bool taken;
    };
    const std::vector<Offer> before{{0, true}, {1, true}, {kDay + 2, true}, {kDay + 3, true}, {kDay + 3, false},
                                    {4, true},   {5, true}, {1, false},       {kDay + 2, false}, {5, false}};
    const std::vector<Offer> afterRestart{{6, true}, {5, false}, {kDay + 3, false}, {0, false}, {7, true}};
    {
        PacketStore store(ringOptions(dir, 100));
        ASSERT_TRUE(store.open()) << store.error();
        for (const Offer& offer : before)
            EXPECT_EQ(TestRecord("STA1", "HHZ", offer.second).appendTo(store), offer.taken) << offer.second;
        EXPECT_EQ(log.count(el::Level::Warning, "SeedLink: XX_STA1 00_HHZ steps back in time"), 1);
    }
    PacketStore store(ringOptions(dir, 100));
    ASSERT_TRUE(store.open()) << store.error();
    for (const Offer& offer : afterRestart)
        EXPECT_EQ(TestRecord("STA1", "HHZ", offer.second).appendTo(store), offer.taken) << offer.second;
    EXPECT_EQ(tagsFrom(store).back(), "STA1.HHZ.7");
}

// The ring's newest slots lost (a power cut, a full disk): numbering goes on above every number
// handed out before, never below.
TEST(PacketStore, LostRingTailReusesNoNumber) {
    QTemporaryDir dir;
    {
        PacketStore store(ringOptions(dir, 100));
        ASSERT_TRUE(store.open()) << store.error();
        for (int second = 0; second < 30; ++second)
            ASSERT_TRUE(TestRecord("STA1", "HHZ", second).appendTo(store));
    }
    {
        std::fstream file(dir.filePath("seedlink.ring").toStdString(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(PacketRing::kHeaderSize + 10 * PacketRing::kSlotSize));
        const std::string zeros(20 * PacketRing::kSlotSize, '\0');
        file.write(zeros.data(), std::streamsize(zeros.size()));
    }
    PacketStore store(ringOptions(dir, 100));
    ASSERT_TRUE(store.open()) << store.error();
    EXPECT_GE(store.next(), 30u);
    EXPECT_FALSE(store.read(20));
    ASSERT_TRUE(TestRecord("STA1", "HHZ", 30).appendTo(store));
    EXPECT_GE(store.read(store.next() - 1)->sequence, 30u);
}

// While the numbering's mark cannot be written, no record is taken and no number handed out;
// once it can, numbering goes on where it stood.
TEST(PacketStore, UnwritableMarkStopsNumbering) {
    QTemporaryDir dir;
    LogCapture log;
    PacketStore store(ringOptions(dir, 100));
    ASSERT_TRUE(store.open()) << store.error();
    ASSERT_TRUE(QDir(dir.path()).mkdir("seedlink.next.new")); // the mark's new file cannot be made
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 0).appendTo(store));
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 1).appendTo(store));
    EXPECT_EQ(store.next(), 0u);
    EXPECT_EQ(log.count(el::Level::Error, "SeedLink: "), 1);
    ASSERT_TRUE(QDir(dir.path()).rmdir("seedlink.next.new"));
    EXPECT_TRUE(TestRecord("STA1", "HHZ", 1).appendTo(store));
    EXPECT_EQ(store.next(), 1u);
    EXPECT_EQ(tagOf(*store.read(0)), "STA1.HHZ.1");
}

// The index a client's turn asks: the next packet of the streams it wants, and a time window's
// first packet, per stream and across a step back in time.
TEST(PacketStore, IndexFindsWantedStreamsAndTimes) {
    PacketStore store({});
    ASSERT_TRUE(store.open());
    // 0-9 STA1 HHZ seconds 10-19, 10 STA2 HHZ second 5, 11-13 STA1 10 HHZ seconds 2-4, 14 STA1
    // HHZ second 100, 15 the same stepped back to second 3.
    for (int second = 10; second < 20; ++second)
        ASSERT_TRUE(TestRecord("STA1", "HHZ", second).appendTo(store));
    ASSERT_TRUE(TestRecord("STA2", "HHZ", 5).appendTo(store));
    for (int second = 2; second < 5; ++second)
        ASSERT_TRUE(TestRecord("STA1", "HHZ", second, "10").appendTo(store));
    ASSERT_TRUE(TestRecord("STA1", "HHZ", 100).appendTo(store));
    ASSERT_TRUE(TestRecord("STA1", "HHZ", 3).appendTo(store));
    const auto station = [](const std::string& id) {
        return [id](const std::string& stationId, const std::string&) { return stationId == id; };
    };
    const auto stream = [](const std::string& id) {
        return [id](const std::string& stationId, const std::string& streamId) { return stationId == "XX_STA1" && streamId == id; };
    };
    EXPECT_EQ(store.nextWanted(0, station("XX_STA2")), 10u);
    EXPECT_EQ(store.nextWanted(11, station("XX_STA2")), store.next());
    EXPECT_EQ(store.nextWanted(3, stream("10_H_H_Z")), 11u);
    EXPECT_EQ(store.nextWanted(0, station("XX_NONE")), store.next());
    const auto at = [](int second) { return int64_t(1704067200 + second) * 1000000000; };
    struct Case {
        int start;
        std::optional<int> end;
        uint64_t from;
        uint64_t first;
    };
    // A packet of second s ends at s + 1: the first ending after `start` and starting before `end`.
    for (const Case& c : std::vector<Case>{{0, {}, 0, 0},
                                           {14, {}, 0, 4},
                                           {14, {}, 6, 6},
                                           {50, {}, 0, 14},
                                           {3, {}, 10, 14},
                                           {2, {}, 15, 15},
                                           {200, {}, 0, 16},
                                           {14, 16, 6, 16},
                                           {2, 4, 0, 15},
                                           {50, 60, 0, 16}})
        EXPECT_EQ(store.nextInWindow(c.from, stream("00_H_H_Z"), at(c.start) + 1,
                                     c.end ? std::optional<int64_t>(at(*c.end)) : std::nullopt),
                  c.first)
            << c.start << " " << c.from;
    EXPECT_EQ(store.nextInWindow(0, station("XX_STA2"), at(3) + 1, {}), 10u);
}

// Records of a stream whose time goes back and forth all the time (two sources interleaved): each
// is taken once, the newest repeats are still dropped, a window's look-up never starts after its
// first packet, and the log tells the first steps, not every one.
TEST(PacketStore, StreamSteppingBackAllTheTimeStaysBounded) {
    LogCapture log;
    PacketStore store({});
    ASSERT_TRUE(store.open());
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(TestRecord("STA1", "HHZ", i % 2 ? 100000 + i : i).appendTo(store)) << i;
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 100599).appendTo(store));
    EXPECT_FALSE(TestRecord("STA1", "HHZ", 598).appendTo(store));
    const auto all = [](const std::string&, const std::string&) { return true; };
    const int64_t second400 = int64_t(1704067200 + 400) * 1000000000;
    EXPECT_LE(store.nextInWindow(0, all, second400 + 1, second400 + 2000000000), 400u);
    EXPECT_EQ(log.count(el::Level::Warning, "SeedLink: XX_STA1 00_HHZ steps back in time"), 10);
}
