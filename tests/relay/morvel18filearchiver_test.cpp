#include "relay/morvel18filearchiver.h"

#include "archivefiles.h"
#include "simrecordgenerator.h"
#include "simstorage.h"

#include <gtest/gtest.h>

namespace {

constexpr int kRate = 100;
// 2026-03-01 23:59:00 UTC: the recording crosses midnight.
constexpr int64_t kStartUnix = 1772409540;
constexpr uint64_t kBlocks = 60; // 10200 samples, 102 s
const QString kFile = QStringLiteral("/2026-03-01/20260301_235900.m18");
const ChannelRecordEncoder::Codes kCodes{"XX", "SIM18", "", "HHZ"};

byte_array recording() {
    byte_array bytes = SimStorage::morvel18Header(kStartUnix - MiniseedCoder::kGpsEpochOffset, 0, kRate);
    for (uint64_t block = 0; block < kBlocks; ++block) {
        const byte_array data = SimStorage::morvel18Block(int64_t(block * 170));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

struct Archive {
    QTemporaryDir dir;
    QString root() const { return dir.filePath("archive"); }
    std::unique_ptr<StationArchiver> archiver() const {
        auto archiver = std::make_unique<StationArchiver>(SdsArchive(root()), dir.filePath("checkpoint"),
                                                          StationArchiver::Codes{"XX", std::nullopt, std::nullopt});
        // Checkpoints only when a test asks for one.
        archiver->setCommitInterval(std::chrono::hours(1));
        return archiver;
    }
    SampleRun samples() const { return continuousSamples(root(), "XX.SIM18..HHZ.D.*", kStartUnix, kRate); }
};

// Feeds `bytes` from `from` to `to` in pieces that cut blocks and samples apart.
bool feed(Morvel18FileArchiver& file, StationArchiver& archiver, const byte_array& bytes, size_t from, size_t to) {
    for (size_t at = from; at < to; at += 700) {
        const size_t end = std::min(to, at + 700);
        if (!file.feed(byte_array(bytes.begin() + long(at), bytes.begin() + long(end)), archiver))
            return false;
    }
    return true;
}

void expectEverySampleOnce(const SampleRun& run, uint64_t count) {
    EXPECT_TRUE(run.problem.isEmpty()) << run.problem.toStdString();
    EXPECT_EQ(run.first, 0);
    ASSERT_EQ(run.samples.size(), count);
    for (size_t i = 0; i < run.samples.size(); ++i)
        ASSERT_EQ(run.samples[i], SimRecordGenerator::sampleValue(0, int64_t(i))) << "sample " << i;
}

TEST(Morvel18FileArchiver, PlacesInAFile) {
    struct {
        uint64_t sample, offset;
    } const places[] = {{0, 512}, {1, 515}, {169, 1019}, {170, 1024}, {341, 1539}, {1700, 5632}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.sample);
        EXPECT_EQ(Morvel18FileArchiver::offsetOfSample(place.sample), place.offset);
        EXPECT_EQ(Morvel18FileArchiver::sampleAtOffset(place.offset), place.sample);
    }
    // The two bytes after a block's last sample belong to no sample: the next one starts after them.
    EXPECT_EQ(Morvel18FileArchiver::sampleAtOffset(1022), 170u);
    struct {
        uint64_t size, end;
    } const sizes[] = {{0, 0}, {511, 0}, {512, 512}, {1023, 512}, {1024, 1024}, {1500, 1024}};
    for (const auto& size : sizes)
        EXPECT_EQ(Morvel18FileArchiver::wholeBlocksEnd(size.size), size.end) << size.size;
}

// Fed in pieces as a growing file is fetched, every sample lands once, in Steim-2 records of the
// station and channel given, in the day files of both days; the place is the file's end.
TEST(Morvel18FileArchiver, ArchivesEverySampleOfAFileFedInPieces) {
    Archive archive;
    const byte_array bytes = recording();
    auto archiver = archive.archiver();
    ASSERT_TRUE(archiver->restore());
    Morvel18FileArchiver file(kFile, kCodes, 0);
    ASSERT_TRUE(feed(file, *archiver, bytes, 0, bytes.size()));
    EXPECT_EQ(file.fetched(), bytes.size());
    EXPECT_GT(file.pendingSamples(), 0);
    ASSERT_TRUE(file.flush(*archiver));
    EXPECT_EQ(file.pendingSamples(), 0);
    EXPECT_EQ(archiver->lastArchivedRecording(), (RecordingPosition{kFile, bytes.size()}));
    archiver->close();

    expectEverySampleOnce(archive.samples(), kBlocks * 170);
    const auto files = filesUnder(archive.root());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.count("2026/XX/SIM18/HHZ.D/XX.SIM18..HHZ.D.2026.060"));
    EXPECT_TRUE(files.count("2026/XX/SIM18/HHZ.D/XX.SIM18..HHZ.D.2026.061"));
    for (const auto& record : libmseedpeer::readRecords(archive.root().toStdString() + "/2026/XX/SIM18/HHZ.D/XX.SIM18..HHZ.D.2026.060")) {
        EXPECT_EQ(record.encoding, 11);
        EXPECT_EQ(record.reclen, 512);
    }
}

// A Morvel-18's own rates (128, 256 and 512 kHz), a rate only blockette 100 can tell, and the
// recorder's timing quality reach the archived records as libmseed reads them.
TEST(Morvel18FileArchiver, RecordsCarryTheTrueRateAndTheTimingQuality) {
    const struct {
        int rate;
        GpsTimingState timing;
        int quality;
        int flags;
    } cases[] = {{128000, {true, true, 9, 0}, 100, 0x20}, {256000, {false, false, 0, 5000}, 0, 0}, {512000, {true, false, 0, 1800}, 70, 0x20},
                 // No factor and multiplier pair gives it: blockette 100 does.
                 {32771, {true, true, 9, 0}, 100, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Archive archive;
        byte_array bytes = SimStorage::morvel18Header(kStartUnix - MiniseedCoder::kGpsEpochOffset, 0, c.rate);
        for (uint64_t block = 0; block < 20; ++block) {
            const byte_array data = SimStorage::morvel18Block(int64_t(block * 170));
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        auto archiver = archive.archiver();
        ASSERT_TRUE(archiver->restore());
        Morvel18FileArchiver file(kFile, kCodes, 0);
        file.setTiming(c.timing);
        ASSERT_TRUE(feed(file, *archiver, bytes, 0, bytes.size()));
        ASSERT_TRUE(file.flush(*archiver));
        archiver->close();
        const auto files = filesUnder(archive.root());
        ASSERT_EQ(files.size(), 1u);
        const auto records = libmseedpeer::readRecords(archive.root().toStdString() + "/" + files.begin()->first.toStdString());
        ASSERT_FALSE(records.empty());
        for (const auto& record : records) {
            EXPECT_EQ(record.rate, double(c.rate));
            EXPECT_EQ(record.timingQuality, c.quality);
            EXPECT_EQ(record.ioClockFlags, c.flags);
        }
    }
}

// The relay killed after any amount of the file: started again at its checkpoint's place and fed
// the file from its start, it archives the rest, and every sample is there once.
TEST(Morvel18FileArchiver, KilledAnywhereAndResumedAtTheCheckpointArchivesEverySampleOnce) {
    const byte_array bytes = recording();
    for (const size_t killedAt : {size_t(600), size_t(5000), size_t(17000), bytes.size()}) {
        SCOPED_TRACE(killedAt);
        Archive archive;
        {
            auto archiver = archive.archiver();
            ASSERT_TRUE(archiver->restore());
            Morvel18FileArchiver file(kFile, kCodes, 0);
            ASSERT_TRUE(feed(file, *archiver, bytes, 0, killedAt / 2));
            // A record that waited too long went out part full: the place is where no full
            // record from the file's start would end.
            ASSERT_TRUE(file.flush(*archiver));
            ASSERT_TRUE(archiver->commit());
            // Written after the checkpoint, and lost with the record in the making.
            ASSERT_TRUE(feed(file, *archiver, bytes, killedAt / 2, killedAt));
        }
        auto archiver = archive.archiver();
        ASSERT_TRUE(archiver->restore());
        const auto place = archiver->lastArchivedRecording();
        Morvel18FileArchiver file(kFile, kCodes, place ? place->offset : 0);
        ASSERT_TRUE(feed(file, *archiver, bytes, 0, bytes.size()));
        ASSERT_TRUE(file.flush(*archiver));
        archiver->close();
        expectEverySampleOnce(archive.samples(), kBlocks * 170);
    }
}

// A file that is not a Morvel-18 recording is left out, with the reason.
TEST(Morvel18FileArchiver, AFileThatIsNoRecordingIsLeftOut) {
    Archive archive;
    auto archiver = archive.archiver();
    ASSERT_TRUE(archiver->restore());
    Morvel18FileArchiver file(QStringLiteral("/log"), kCodes, 0);
    ASSERT_TRUE(file.feed(byte_array(2048, std::byte{'x'}), *archiver));
    ASSERT_TRUE(file.flush(*archiver));
    EXPECT_FALSE(file.refusal().isEmpty());
    EXPECT_FALSE(archiver->lastArchivedRecording());
    archiver->close();
    EXPECT_TRUE(filesUnder(archive.root()).empty());
}

} // namespace
