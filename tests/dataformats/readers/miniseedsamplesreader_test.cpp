/*
 * Packs generated signals into miniSEED records, writes them to a temporary folder and checks that
 * the reader gives back the same samples, split at gaps and cut to the requested span. The
 * expected side comes from a reference packer, so an error in the reader cannot cancel itself out.
 * One test goes from an archive folder through file lookup to runs and on into a Ppsd. The other
 * reads one file directly, with a damaged record behind good ones, and then a path that does not
 * exist.
 */
#include "core/noise/ppsd.h"
#include "dataformats/miniseedrecordheader.h"
#include "dataformats/readers/miniseedsamplesreader.h"
#include "support/libmseedpeer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

constexpr int kRate = 20;
// January and February 2026 have 31 + 28 days, so 1 March is day 60, the number the file names
// below must end in.
const ptime kDayStart = time_from_string("2026-03-01 00:00:00"); // day 060
// The same instant as kDayStart in seconds since 1970. The packer is given this number and the
// reader the ptime, so both must name one moment.
const int64_t kDayStartUnix = (kDayStart - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();

// Records of one channel as the reference library packs them, with the network code put in.
QByteArray records(const char* channel, int64_t startSecond, const std::vector<int32_t>& samples) {
    QByteArray bytes;
    for (auto& record : libmseedpeer::pack("SIM01", "", channel, libmseedpeer::hptimeOf(startSecond, 0, kRate), kRate, samples)) {
        MiniseedRecordHeader::writeCodes(record, "XX", "SIM01", "", channel);
        bytes.append(reinterpret_cast<const char*>(record.data()), int(record.size()));
    }
    return bytes;
}

// A failed ASSERT returns from this helper only, so the calling test still runs on. The file is
// closed when it goes out of scope, which puts the bytes on disk before the reader opens it.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(MiniseedSamplesReader, AnSdsDayWithAGapReadsAsTwoRunsOfExactlyTheRecordedSamples) {
    // 500 s, a gap of 60 s, 500 s of HHZ; a second channel beside it that is not asked for.
    QTemporaryDir root;
    const std::vector<int32_t> first = libmseedpeer::randomSignal(500 * kRate, 5000, 1);
    const std::vector<int32_t> second = libmseedpeer::randomSignal(500 * kRate, 5000, 2);
    const QString folder = root.filePath("2026/XX/SIM01/HHZ.D/");
    // The second block starts 500 + 60 = 560 s into the day.
    write(folder + "XX.SIM01..HHZ.D.2026.060", records("HHZ", kDayStartUnix, first) + records("HHZ", kDayStartUnix + 560, second));
    write(root.filePath("2026/XX/SIM01/HHN.D/XX.SIM01..HHN.D.2026.060"), records("HHN", kDayStartUnix, first));
    // A day outside the span asked for is not read at all.
    write(folder + "XX.SIM01..HHZ.D.2026.070", records("HHZ", kDayStartUnix + 10 * 86400, first));

    MiniseedSamplesReader reader(ChannelCode{"XX", "SIM01", "", "HHZ"}, kDayStart, kDayStart + boost::posix_time::hours(24));
    const QStringList files = reader.filesFor({root.path()});
    ASSERT_EQ(files, QStringList{folder + "XX.SIM01..HHZ.D.2026.060"});
    // The two values start unequal, so their equality afterwards also proves that the progress
    // callback ran.
    qint64 lastDone = -1, lastTotal = 0;
    ASSERT_TRUE(reader.readAll(files, [&](qint64 done, qint64 total) { lastDone = done, lastTotal = total; }));
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(reader.skippedRecords(), 0);

    const auto channels = reader.channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].code.toString(), "XX.SIM01..HHZ");
    const auto& runs = channels[0].runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, kDayStart);
    EXPECT_EQ(runs[1].start, kDayStart + seconds(560));
    EXPECT_EQ(runs[0].samples, std::vector<int>(first.begin(), first.end()));
    EXPECT_EQ(runs[1].samples, std::vector<int>(second.begin(), second.end()));

    // 400 s windows: one in each run, none across the gap.
    Ppsd ppsd(kRate, InstrumentResponse::flat(1e9), 400);
    // A 500 s run holds one 400 s window with 100 s left over, so the second window has to start
    // with the second run, at 560 s.
    for (const auto& run : runs)
        ASSERT_TRUE(ppsd.add(run));
    ASSERT_EQ(ppsd.windows().size(), 2u);
    EXPECT_EQ(ppsd.windows()[1].start, kDayStart + seconds(560));
}

TEST(MiniseedSamplesReader, KeepsOnlyTheSpanAskedForAndSkipsWhatCannotBeDecoded) {
    QTemporaryDir dir;
    const std::vector<int32_t> samples = libmseedpeer::randomSignal(100 * kRate, 5000, 3);
    QByteArray bytes = records("HHZ", kDayStartUnix, samples);
    QByteArray broken = records("HHZ", kDayStartUnix + 200, samples).left(512);
    // With both bytes set the year field reads 65535 in either byte order.
    broken[20] = char(0xff); // an impossible year
    broken[21] = char(0xff);
    const QString path = dir.filePath("piece.mseed");
    write(path, bytes + broken);

    // No channel is named here, so the code in the result comes from the records themselves.
    MiniseedSamplesReader reader(std::nullopt, kDayStart + seconds(10), kDayStart + seconds(30));
    ASSERT_TRUE(reader.read(path));
    EXPECT_EQ(reader.skippedRecords(), 1);
    EXPECT_TRUE(reader.firstSkipReason().contains("XX.SIM01..HHZ")) << reader.firstSkipReason().toStdString();
    const auto channels = reader.channels();
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(channels[0].runs.size(), 1u);
    EXPECT_EQ(channels[0].runs[0].start, kDayStart + seconds(10));
    // At 20 samples per second the span of 10 s to 30 s is samples 200 to 599: the start is
    // included and the end is not.
    EXPECT_EQ(channels[0].runs[0].samples, std::vector<int>(samples.begin() + 10 * kRate, samples.begin() + 30 * kRate));

    EXPECT_FALSE(reader.read(dir.filePath("missing.mseed")));
    EXPECT_TRUE(reader.error().startsWith("cannot read ")) << reader.error().toStdString();
}
