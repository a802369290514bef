/*
 * Tests what a DataLink uplink needs in order to go on where it left off. The helper encodes
 * synthetic samples into real 512-byte records on disk, and the ArchiveDayFiles tests look up
 * offsets by the time of a record's last sample, read from them and list the days of each stream.
 * The checkpoint tests write the acknowledged state to a file, load it back and then feed in
 * damaged lines. The last test turns the ring's time texts into microseconds since 1970.
 */
#include "relay/channelrecordencoder.h"
#include "relay/datalink/archivedayfiles.h"
#include "relay/datalink/datalinkclient.h"
#include "relay/datalink/uplinkcheckpoint.h"
#include "relay/sdsarchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A day file of `seconds` of one 1000 Hz channel, as the archive writes it; the records' last samples.
std::vector<int64_t> writeDayFile(const QTemporaryDir& dir, const std::string& channel, int64_t startSecond, int seconds,
                                  QString* dayFile) {
    ChannelRecordEncoder encoder({"XX", "S001", "", channel}, 1000);
    std::vector<ChannelRecordEncoder::Record> filled;
    std::vector<int32_t> samples(1000);
    for (int s = 0; s < seconds; ++s) {
        // Neighbouring samples differ by 4674 or -15337 (104729 % 20011 = 4674), so the
        // differences stay large and a few seconds fill many records.
        for (int i = 0; i < 1000; ++i)
            samples[i] = (s * 7919 + i * 104729) % 20011 - 10000; // poorly compressible
        // The sample index and the time advance together, 1000 samples to a second, so the encoder
        // sees one run without gaps.
        encoder.add(samples, uint64_t(s) * 1000, SampleTime{startSecond + s, 0}, filled);
    }
    std::vector<int64_t> lasts;
    QByteArray bytes;
    // Each record overwrites the day file's name and all bytes go into one file, so the span asked
    // for must stay within one day and give at least one record.
    for (const auto& record : filled) {
        *dayFile = SdsArchive::dayFileOf(MiniseedRecordHeader::read(record.bytes));
        lasts.push_back(*ArchiveDayFiles::lastSampleOf(record.bytes.data()));
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), 512);
    }
    const QString path = dir.filePath("archive/" + *dayFile);
    // Opening a QFile for writing does not create missing directories.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return lasts;
}

} // namespace

// Where the uplink goes on in a day file: after the last record sent, whichever that is, and a
// partial record being written is not read.
TEST(ArchiveDayFiles, FindsTheFirstRecordAfterATime) {
    QTemporaryDir dir;
    QString dayFile;
    const int64_t start = 1799020800; // 2027-01-04 00:00:00
    const std::vector<int64_t> lasts = writeDayFile(dir, "HHZ", start, 20, &dayFile);
    // With few or no records the loop below would check next to nothing.
    ASSERT_GT(lasts.size(), 10u);
    const ArchiveDayFiles files(dir.filePath("archive"));
    // The lowest possible time stands before any record, so reading begins at offset 0.
    EXPECT_EQ(files.firstAfter(dayFile, INT64_MIN), 0u);
    EXPECT_EQ(files.firstAfter(dayFile, lasts.front() - 1), 0u);
    // The place after record i is (i + 1) * 512: after the third record it is 1536, and after the
    // last one it is the end of the file. A time just past a record's last sample still falls
    // before the next record's last sample and gives the same place.
    for (size_t i = 0; i < lasts.size(); ++i) {
        EXPECT_EQ(files.firstAfter(dayFile, lasts[i]), (i + 1) * 512) << i;
        EXPECT_EQ(files.firstAfter(dayFile, lasts[i] + 1), (i + 1) * 512) << i;
    }
    // Half a record more: it is being written.
    QFile file(dir.filePath("archive/" + dayFile));
    file.open(QIODevice::Append);
    file.write(QByteArray(256, 'x'));
    file.close();
    // The size counts whole records, so the 256 bytes appended do not show.
    EXPECT_EQ(files.size(dayFile), lasts.size() * 512);
    // From the last whole record on there are 768 bytes on disk but 512 come back. The limit of 1
    // MiB is far above both, so it is not what cuts the read.
    EXPECT_EQ(files.read(dayFile, (lasts.size() - 1) * 512, 1 << 20).size(), 512u);
    EXPECT_TRUE(files.read(dayFile, lasts.size() * 512, 1 << 20).empty());
    // A day file that does not exist reads as empty instead of throwing.
    EXPECT_TRUE(files.read("2027/XX/S001/HHZ.D/XX.S001..HHZ.D.2027.099", 0, 1 << 20).empty());
}

TEST(ArchiveDayFiles, ListsEachStreamsDaysInOrder) {
    QTemporaryDir dir;
    QString late, early, other;
    // The latest day is written first, so the order in the list cannot come from the order of
    // creation.
    writeDayFile(dir, "HHZ", 1799020800, 2, &late);           // 2027 day 4
    writeDayFile(dir, "HHZ", 1798848000, 2, &early);          // 2027 day 2
    writeDayFile(dir, "HHN", 1798848000, 2, &other);
    writeDayFile(dir, "HHZ", 1767225600, 2, &early);          // 2026 day 1
    // A stray file in the archive's root must not turn up as a stream.
    QFile(dir.filePath("archive/README")).open(QIODevice::WriteOnly);
    const auto list = ArchiveDayFiles(dir.filePath("archive")).list();
    ASSERT_EQ(list.size(), 2u);
    ASSERT_EQ(list.at("XX.S001..HHZ").size(), 3u);
    EXPECT_TRUE(list.at("XX.S001..HHZ")[0].endsWith(".2026.001"));
    EXPECT_TRUE(list.at("XX.S001..HHZ")[1].endsWith(".2027.002"));
    EXPECT_TRUE(list.at("XX.S001..HHZ")[2].endsWith(".2027.004"));
    EXPECT_EQ(ArchiveDayFiles::streamOf("2027/XX/S001/HHZ.D/XX.S001..HHZ.D.2027.004"), "XX.S001..HHZ");
    EXPECT_EQ(ArchiveDayFiles::streamOf("2027/XX/S001/HHZ.D/notes.txt"), std::nullopt);
}

TEST(UplinkCheckpoint, KeepsWhatWasAcknowledgedAndRefusesWhatIsNoCheckpoint) {
    QTemporaryDir dir;
    const QString path = dir.filePath("datalink-central.checkpoint");
    // A missing file is an empty checkpoint, not an error.
    EXPECT_TRUE(UplinkCheckpoint::load(path).streams.empty());
    UplinkCheckpoint checkpoint;
    checkpoint.streams["XX.S001..HHZ"] = {1799020800123456, 42};
    checkpoint.streams["XX.S001.00.HHN"] = {-5, 0};
    QString error;
    ASSERT_TRUE(checkpoint.save(path, &error)) << error.toStdString();
    EXPECT_EQ(UplinkCheckpoint::load(path), checkpoint);
    // A number missing, a word in place of a number, and a stream name without its dots.
    for (const char* bad : {"XX.S001..HHZ 12\n", "XX.S001..HHZ twelve 3\n", "XXS001HHZ 1 2\n"}) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QByteArray("XX.S001..HHN 1 1\n") + bad);
        file.close();
        try {
            UplinkCheckpoint::load(path);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

// The ring's times in INFO STREAMS, as microseconds.
TEST(DataLinkClient, ReadsTheRingsTimes) {
    struct Case {
        const char* text;
        std::optional<int64_t> micros;
    };
    // Digits past the microsecond are cut, not rounded: .123456789 gives 123456. The Z may be
    // missing, but a blank in place of the T or a day the month does not have gives no time.
    for (const Case& c : {Case{"1970-01-01T00:00:00Z", 0}, Case{"2027-01-04T00:00:01.5Z", 1799020801500000},
                          Case{"2027-01-04T00:00:00.123456789Z", 1799020800123456}, Case{"2027-01-04T00:00:00.000001", 1799020800000001},
                          Case{"-", std::nullopt}, Case{"2027-02-30T00:00:00Z", std::nullopt}, Case{"2027-01-04 00:00:00Z", std::nullopt}})
        EXPECT_EQ(DataLinkClient::parseTime(c.text), c.micros) << c.text;
}
