#include "seedlink/packetstore.h"

#include "seedlinkrecords.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

namespace {

PacketStore::Options ringOptions(const QTemporaryDir& dir, uint64_t slots) {
    PacketStore::Options options;
    options.ringPath = dir.filePath("seedlink.ring").toStdString();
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
