#include "relay/stationarchiver.h"

#include "archivefiles.h"
#include "simrecordgenerator.h"
#include "support/libmseedpeer.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kRate = 100;
// 2026-03-01 23:58:30 UTC: two and a half minutes of recording cross midnight.
constexpr int64_t kStartUnix = 1772409510;
constexpr int64_t kSeconds = 150;

// A recorder's storage as it streams it: one 512-byte record per block, a metadata record first.
std::vector<byte_array> recorderBlocks() {
    SimRecordingConfig config;
    config.station = "SIM01";
    config.network = "MV";
    config.channels = {"HHZ", "HHN"};
    config.rate = kRate;
    const int64_t start = kStartUnix - MiniseedCoder::kGpsEpochOffset;
    SimRecordGenerator generator(config, start);
    std::vector<byte_array> blocks{generator.metadataRecord(start)};
    for (auto& record : generator.advanceTo(start + kSeconds))
        blocks.push_back(std::move(record));
    for (auto& record : generator.finish())
        blocks.push_back(std::move(record));
    return blocks;
}

const std::vector<byte_array>& blocks() {
    static const std::vector<byte_array> all = recorderBlocks();
    return all;
}

StationArchiver::Codes networkXX() { return {"XX", std::nullopt, std::nullopt}; }

struct Archive {
    QTemporaryDir dir;
    QString root() const { return dir.filePath("archive"); }
    QString checkpoint(const QString& name = "1001") const { return dir.filePath("state/" + name + ".checkpoint"); }
    std::unique_ptr<StationArchiver> archiver(StationArchiver::Codes codes = networkXX(), const QString& name = "1001") const {
        QDir().mkpath(dir.filePath("state"));
        auto archiver = std::make_unique<StationArchiver>(SdsArchive(root()), checkpoint(name), std::move(codes));
        // Checkpoints only when a test asks for one.
        archiver->setCommitInterval(std::chrono::hours(1));
        return archiver;
    }
    bool archive(StationArchiver& archiver, size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (!archiver.archiveBlock(uint32_t(i), blocks()[i]))
                return false;
        return true;
    }
    // The archive as one uninterrupted run makes it.
    std::map<QString, QByteArray> whole() const {
        auto archiver = this->archiver();
        EXPECT_TRUE(archiver->restore());
        EXPECT_TRUE(archive(*archiver, 0, blocks().size()));
        archiver->close();
        return filesUnder(root());
    }
};

// Blocks sent again under new numbers (a stale block count), to the same archiver, to one that
// opens the day files again, or to another recorder's: what a day file holds already is left out.
TEST(StationArchiver, TakesNoRecordWhoseTimeItsDayFileHoldsAlready) {
    enum class Again { SameArchiver, AfterARestart, ByAnotherCheckpoint };
    for (const Again again : {Again::SameArchiver, Again::AfterARestart, Again::ByAnotherCheckpoint}) {
        SCOPED_TRACE(int(again));
        Archive archive;
        const size_t half = blocks().size() / 2;
        auto first = archive.archiver();
        ASSERT_TRUE(first->restore());
        ASSERT_TRUE(archive.archive(*first, 0, half + 20));
        if (again != Again::SameArchiver)
            first->close();
        auto second = again == Again::SameArchiver ? std::move(first)
                                                   : archive.archiver(networkXX(), again == Again::ByAnotherCheckpoint ? "2002" : "1001");
        ASSERT_TRUE(second->restore());
        // The recorder's blocks from `half` on, numbered from 0 again.
        ASSERT_TRUE(second->renumber(std::nullopt));
        for (size_t i = half; i < blocks().size(); ++i)
            ASSERT_TRUE(second->archiveBlock(uint32_t(i - half), blocks()[i]));
        second->close();
        EXPECT_GT(second->counters().repeatedRecords, 0u);
        EXPECT_EQ(filesUnder(archive.root()), Archive().whole());
    }
}

// Day files that another recorder's checkpoint counts are never cut below that count.
TEST(StationArchiver, CutsNoDayFileBelowWhatAnotherCheckpointCounts) {
    Archive archive;
    const size_t half = blocks().size() / 2;
    auto first = archive.archiver();
    ASSERT_TRUE(first->restore());
    ASSERT_TRUE(archive.archive(*first, 0, half));
    ASSERT_TRUE(first->commit());
    ASSERT_TRUE(archive.archive(*first, half, half + 10)); // not in its checkpoint: cut when it starts again
    first.reset();
    auto second = archive.archiver(networkXX(), "2002");
    ASSERT_TRUE(second->restore());
    ASSERT_TRUE(second->renumber(std::nullopt));
    for (size_t i = half; i < blocks().size(); ++i)
        ASSERT_TRUE(second->archiveBlock(uint32_t(i - half), blocks()[i]));
    second->close();
    const auto written = filesUnder(archive.root());
    EXPECT_EQ(written, Archive().whole());
    EXPECT_TRUE(archive.archiver()->restore());
    EXPECT_EQ(filesUnder(archive.root()), written);
}

TEST(StationArchiver, PutsEveryDataRecordInItsDayFileWithTheNetworkCode) {
    Archive archive;
    const auto files = archive.whole();
    std::vector<QString> names;
    for (const auto& [name, bytes] : files)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QString>{"2026/XX/SIM01/HHN.D/XX.SIM01..HHN.D.2026.060",
                                           "2026/XX/SIM01/HHN.D/XX.SIM01..HHN.D.2026.061",
                                           "2026/XX/SIM01/HHZ.D/XX.SIM01..HHZ.D.2026.060",
                                           "2026/XX/SIM01/HHZ.D/XX.SIM01..HHZ.D.2026.061"}));

    // Read back by the reference library: every sample once, in order, each record in the file of
    // the day it starts.
    for (int channel = 0; channel < 2; ++channel) {
        const QString code = channel == 0 ? "HHZ" : "HHN";
        std::vector<int32_t> samples;
        for (const char* day : {"060", "061"}) {
            const QString path = archive.root() + QString("/2026/XX/SIM01/%1.D/XX.SIM01..%1.D.2026.%2").arg(code, day);
            bool ok = false;
            for (const auto& record : libmseedpeer::readRecords(path.toStdString(), &ok)) {
                EXPECT_EQ(record.network, "XX");
                EXPECT_EQ(record.station, "SIM01");
                EXPECT_EQ(record.reclen, 512);
                const int64_t startDay = (record.start / HPTMODULUS) / 86400;
                EXPECT_EQ(startDay, std::string(day) == "060" ? 20513 : 20514);
                samples.insert(samples.end(), record.samples.begin(), record.samples.end());
            }
            EXPECT_TRUE(ok);
        }
        ASSERT_EQ(samples.size(), size_t(kRate * kSeconds));
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], SimRecordGenerator::sampleValue(channel, int64_t(i))) << code.toStdString() << " " << i;
    }
}

// However often the relay stops without a goodbye, the blocks after its last checkpoint are cut
// from the archive and written again when they come again: the archive ends up as if nothing had
// happened.
TEST(StationArchiver, AfterACrashTheArchiveHoldsEveryBlockOnce) {
    Archive reference;
    const auto expected = reference.whole();

    Archive archive;
    const size_t n = blocks().size();
    size_t committed = 0;
    for (const size_t crashAt : {n / 5, n / 3, n / 2, n - 3}) {
        auto archiver = archive.archiver();
        ASSERT_TRUE(archiver->restore());
        ASSERT_EQ(archiver->lastArchivedBlock(), committed == 0 ? std::nullopt : std::optional<uint32_t>(committed - 1));
        // The recorder sends from a little before the checkpoint: those blocks are skipped.
        const size_t from = committed > 2 ? committed - 2 : 0;
        ASSERT_TRUE(archive.archive(*archiver, from, crashAt));
        ASSERT_TRUE(archiver->commit());
        committed = crashAt;
        ASSERT_TRUE(archive.archive(*archiver, crashAt, std::min(n, crashAt + 7)));
        // Gone without close(): what came after the checkpoint is on disk but not in it.
    }
    auto archiver = archive.archiver();
    ASSERT_TRUE(archiver->restore());
    ASSERT_TRUE(archive.archive(*archiver, committed, n));
    archiver->close();
    EXPECT_EQ(filesUnder(archive.root()), expected);
}

TEST(StationArchiver, CountsSkippedBlocksAndGaps) {
    Archive archive;
    auto archiver = archive.archiver();
    ASSERT_TRUE(archiver->restore());
    ASSERT_TRUE(archive.archive(*archiver, 0, 10));
    ASSERT_TRUE(archive.archive(*archiver, 5, 10));
    ASSERT_TRUE(archiver->archiveBlock(14, blocks()[14]));
    EXPECT_EQ(archiver->counters().blocks, 11u);
    EXPECT_EQ(archiver->counters().skippedBlocks, 5u);
    EXPECT_EQ(archiver->counters().gaps, 1u);
    EXPECT_EQ(archiver->lastArchivedBlock(), 14u);
    // A recorder whose storage was reset numbers from 0 again.
    ASSERT_TRUE(archiver->renumber(std::nullopt));
    ASSERT_TRUE(archiver->archiveBlock(0, blocks()[20]));
    EXPECT_EQ(archiver->lastArchivedBlock(), 0u);
}

TEST(StationArchiver, ConfiguredCodesReplaceTheRecordersAndBadOnesAreLeftOut) {
    Archive archive;
    auto archiver = archive.archiver({"NT", "ALP03", "00"});
    ASSERT_TRUE(archiver->restore());
    ASSERT_TRUE(archive.archive(*archiver, 0, 4));
    archiver->close();
    EXPECT_TRUE(QFile::exists(archive.root() + "/2026/NT/ALP03/HHZ.D/NT.ALP03.00.HHZ.D.2026.060"));

    Archive refused;
    auto lowercase = refused.archiver({"nt", std::nullopt, std::nullopt});
    ASSERT_TRUE(lowercase->restore());
    ASSERT_TRUE(refused.archive(*lowercase, 0, 4));
    EXPECT_EQ(lowercase->counters().records, 0u);
    EXPECT_TRUE(filesUnder(refused.root()).empty());
}

TEST(StationArchiver, CutsAPartialLastRecordOfADayFileItFinds) {
    Archive archive;
    const QString dayFile = archive.root() + "/2026/XX/SIM01/HHZ.D/XX.SIM01..HHZ.D.2026.060";
    QDir().mkpath(QFileInfo(dayFile).path());
    QFile file(dayFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(512 + 100, 'x'));
    file.close();
    auto archiver = archive.archiver();
    ASSERT_TRUE(archiver->restore());
    ASSERT_TRUE(archive.archive(*archiver, 0, 2));
    archiver->close();
    EXPECT_EQ(QFileInfo(dayFile).size(), 1024);
}

// A full disk, made with the file size limit in a child process: the write that hits it undoes
// everything after the checkpoint; once there is room, archiving from the checkpoint ends with the
// archive an uninterrupted run makes.
TEST(StationArchiver, AFullDiskLeavesNothingPartialAndLosesNothingOnceThereIsRoom) {
    Archive reference;
    const auto expected = reference.whole();

    Archive archive;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit tight = limit;
        tight.rlim_cur = 10 * 512;
        setrlimit(RLIMIT_FSIZE, &tight);
        auto archiver = archive.archiver();
        archiver->setCommitInterval(std::chrono::milliseconds(0));
        if (!archiver->restore())
            _exit(10);
        size_t failedAt = 0;
        for (size_t i = 0; i < blocks().size() && failedAt == 0; ++i)
            if (!archiver->archiveBlock(uint32_t(i), blocks()[i]))
                failedAt = i;
        if (failedAt == 0)
            _exit(11);
        if (!archiver->error().contains("File too large") || !archiver->error().contains(".D.2026.06"))
            _exit(12);
        // Nothing partial: every day file holds whole records, and blocks are taken only again
        // after a restore.
        for (const auto& [name, bytes] : filesUnder(archive.root()))
            if (bytes.size() % 512 != 0)
                _exit(13);
        if (archiver->archiveBlock(uint32_t(failedAt), blocks()[failedAt]))
            _exit(14);
        setrlimit(RLIMIT_FSIZE, &limit);
        if (!archiver->restore() || !archiver->lastArchivedBlock())
            _exit(15);
        for (size_t i = *archiver->lastArchivedBlock() + 1; i < blocks().size(); ++i)
            if (!archiver->archiveBlock(uint32_t(i), blocks()[i]))
                _exit(16);
        archiver->close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(filesUnder(archive.root()), expected);
}

// Records are taken by the place in the recording files they end at: a place at or before the
// archived one (an earlier file, or an earlier offset of the same file) is there already.
TEST(StationArchiver, RecordsEndingAtOrBeforeTheArchivedPlaceAreSkipped) {
    Archive archive;
    auto archiver = archive.archiver();
    ASSERT_TRUE(archiver->restore());
    const QString file = QStringLiteral("/2026-03-01/b.m18");
    ASSERT_TRUE(archiver->archiveRecords({file, 1000}, blocks()[1]));
    for (const RecordingPosition& place : {RecordingPosition{file, 1000}, RecordingPosition{file, 900},
                                           RecordingPosition{QStringLiteral("/2026-03-01/a.m18"), 5000}})
        ASSERT_TRUE(archiver->archiveRecords(place, blocks()[2]));
    ASSERT_TRUE(archiver->archiveRecords({file, 1200}, blocks()[2]));
    ASSERT_TRUE(archiver->archiveRecords({QStringLiteral("/2026-03-02/a.m18"), 512}, blocks()[3]));
    EXPECT_EQ(archiver->counters().skippedBlocks, 3u);
    EXPECT_EQ(archiver->counters().records, 3u);
    archiver->close();
    const auto checkpoint = ArchiveCheckpoint::load(archive.checkpoint());
    EXPECT_EQ(checkpoint.recording, (RecordingPosition{QStringLiteral("/2026-03-02/a.m18"), 512}));
    EXPECT_FALSE(checkpoint.lastBlock);
}

TEST(ArchiveCheckpoint, SavesAndLoadsAndRefusesWhatIsNotOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("7.checkpoint");
    EXPECT_EQ(ArchiveCheckpoint::load(path), ArchiveCheckpoint());
    ArchiveCheckpoint checkpoint;
    checkpoint.lastBlock = 4000000000u;
    checkpoint.lastBlockStart = 1767225600123456;
    checkpoint.dayFiles["2026/XX/A/HHZ.D/XX.A..HHZ.D.2026.001"] = 5368709120ull;
    QString error;
    ASSERT_TRUE(checkpoint.save(path, &error)) << error.toStdString();
    EXPECT_EQ(ArchiveCheckpoint::load(path), checkpoint);
    checkpoint.recording = RecordingPosition{QStringLiteral("/2026-12-15/20261215_101500 a.m18"), 4294967808ull};
    ASSERT_TRUE(checkpoint.save(path, &error)) << error.toStdString();
    EXPECT_EQ(ArchiveCheckpoint::load(path), checkpoint);

    for (const char* text : {"block=x\n", "block=4294967296\n", "file=12\n", "file=12 /etc/passwd\n",
                             "file=12 ../../x\n", "what=1\n",
                             "recording=12\n", "recording=12 a.m18\n", "recording=x /a.m18\n"}) {
        SCOPED_TRACE(text);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_THROW(ArchiveCheckpoint::load(path), std::runtime_error);
    }
}

} // namespace
