/*
 * Checks the XX encoder, which merges the channels of a group into files of a fixed header, one
 * record per channel and then frames holding one 32-bit sample of each channel. poll() writes once
 * every channel holds enough frames and finalize() writes the rest; a file still open carries a
 * partial name. The tests compare one file byte for byte, then follow what starts a new file: a
 * length boundary, a gap, a changed rate or channel count, or a finalize(). The last group covers
 * refused rates, files that cannot be created and station names that look like paths.
 */
#include "dataformats/encoders/xx/xxencoder.h"

#include "common/errors.h"
#include "support/logcapture.h"
#include "support/partnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

// Bytes before the first channel record. The seconds of the day at which the file starts are a
// double at offset 56, which is kHeader - 64.
constexpr int kHeader = 120;
// Bytes per channel: 8 for the number and padding, 24 for the name, 24 for the location, 8 for the
// coefficient and 8 zeros.
constexpr int kChannelRecord = 72;

// Little-endian bytes appended by hand, field by field, to spell out expected files.
class Fixture {
public:
    Fixture& u16(uint16_t v) { return raw(&v, 2); }
    Fixture& u32(uint32_t v) { return raw(&v, 4); }
    Fixture& f64(double v) { return raw(&v, 8); }
    Fixture& zeros(size_t n) {
        bytes.append(QByteArray(static_cast<int>(n), '\0'));
        return *this;
    }
    // Cuts the text at the field's width and fills the rest with zeros. A text as long as the
    // field or longer therefore gets no terminating zero.
    Fixture& text(const char* s, size_t width) {
        const size_t n = std::min(std::strlen(s), width);
        bytes.append(s, static_cast<int>(n));
        return zeros(width - n);
    }
    QByteArray bytes;

private:
    // Copies the value as it lies in memory, which spells little-endian bytes just on a
    // little-endian host; the assertion stops the build elsewhere.
    Fixture& raw(const void* v, int n) {
        static_assert(std::endian::native == std::endian::little);
        bytes.append(static_cast<const char*>(v), n);
        return *this;
    }
};

// Each value tells its own position, so the first sample found in a file shows where in the input
// that file begins.
QVector<int> ramp(int count, int first, int step = 1) {
    QVector<int> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = first + i * step;
    return v;
}

// A file that cannot be opened gives an empty array. Check the size before reading at an offset.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frames in a file with `channels` channels.
qint64 frameCount(const QString& path, int channels) {
    // Takes the header and channel records off the size and divides by 4 bytes per sample and
    // channel. With one channel, 4288 bytes give (4288 - 120 - 72) / 4 = 1024 frames. A missing
    // file has size 0 and gives a negative count, which matches no expectation.
    return (QFileInfo(path).size() - kHeader - channels * kChannelRecord) / (4 * channels);
}

// Copied with memcpy because the offset need not be aligned for a double. The array must reach at
// least 8 bytes beyond the offset.
double doubleAt(const QByteArray& bytes, int offset) {
    double v;
    std::memcpy(&v, bytes.constData() + offset, 8);
    return v;
}

class XxEncoderTest : public testing::Test {
protected:
    // No file name scheme is set, so most tests see the default name made of start time and
    // station. Channels are added after the group is handed over, and the encoder finds them when
    // it polls.
    XxEncoderTest() {
        group->stationInfo().stationName = "ST01";
        encoder.setOutputDirectory(dir.path());
        encoder.setChannelGroup(group);
    }

    ChannelBuffer::Ptr addChannel(const QString& name, int rate = 100) {
        auto buffer = std::make_shared<ChannelBuffer>(name);
        buffer->setSamplingRate(rate);
        group->addChannel(buffer);
        return buffer;
    }

    // Lists the directory afresh on each call, so a name changes here once its file is finalized.
    // Default names begin with the time, which makes the order by name the order in time.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
    // value() gives an empty name for an index out of range, so a missing file fails an
    // expectation instead of stopping the run.
    QString file(int i) const { return dir.filePath(files().value(i)); }

    QTemporaryDir dir;
    ChannelGroup::Ptr group = std::make_shared<ChannelGroup>();
    XxEncoder encoder;
};

TEST_F(XxEncoderTest, WritesTheLayoutByteForByte) {
    StationInfo& station = group->stationInfo();
    station.latitude = 47.5;
    station.longitude = -8.25;
    // 300 s without a valid fix, 9 satellites.
    station.gps = bytesOf({0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0x03});
    auto z = addChannel("HHZ");
    z->setLocation("00");
    z->setCoefficient(1.5);
    // 30 bytes: fills its 24-byte field without a terminating zero.
    auto longName = addChannel("A_VERY_LONG_CHANNEL_NAME_30CHR");
    longName->setCoefficient(-2.0);

    // 12:00:01 and sample 25 at 100 samples per second.
    const ptime start = time_from_string("2021-07-04 12:00:01.250");
    z->write(ramp(1024, -500), start);
    longName->write(ramp(1024, 1 << 30, -3), start);
    encoder.poll();
    encoder.finalize();

    Fixture expected;
    expected.u16(2).u16(0).u16(53).u16(4).u16(7).u16(2021).u16(9).u16(5);
    expected.u16(0).u16(24).u16(0).u16(13123).u16(39753).u16(800).u32(0);
    // 0.01 is the sample interval at 100 Hz, and 43201.25 the start in seconds since midnight: 12
    // * 3600 + 1.25. The station's latitude and longitude follow.
    expected.text("ST01", 16).f64(0.01).f64(43201.25).f64(0.0).f64(47.5).f64(-8.25).zeros(32);
    expected.u16(0).zeros(6).text("HHZ", 24).text("00", 24).f64(1.5).zeros(8);
    expected.u16(1).zeros(6).text("A_VERY_LONG_CHANNEL_NAME_30CHR", 24).text("", 24).f64(-2.0).zeros(8);
    // Frames interleave the channels, one sample of each in the order they were added. The cast to
    // unsigned keeps the bit pattern of negative samples.
    for (int j = 0; j < 1024; ++j)
        expected.u32(static_cast<uint32_t>(-500 + j)).u32(static_cast<uint32_t>((1 << 30) - 3 * j));

    ASSERT_EQ(files(), QStringList{"2021.07.04.12.00.01.ST01.xx"});
    const QByteArray written = readFile(file(0));
    ASSERT_EQ(written.size(), expected.bytes.size());
    // Compared as a bool so that a mismatch does not print two arrays of 8456 bytes.
    EXPECT_TRUE(written == expected.bytes);
    EXPECT_EQ(doubleAt(written, 56), 43201.25);
}

TEST_F(XxEncoderTest, WaitsUntilEveryChannelHoldsEnoughFrames) {
    const ptime start = time_from_string("2021-07-04 12:00:00");
    auto a = addChannel("HHZ");
    auto b = addChannel("HHN");
    a->write(ramp(1500, 0), start);
    b->write(ramp(900, 0), start);
    encoder.poll();
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(a->size(), 1500);

    // endTime() is where the next sample is due, so these 124 samples continue the channel and
    // bring it to 1024.
    b->write(ramp(124, 900), b->endTime());
    encoder.poll();
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(frameCount(file(0), 2), 1024);
    // Both channels give the same number of frames; the 476 samples that HHN has no partner for
    // yet stay in the buffer.
    EXPECT_EQ(a->size(), 476);
    EXPECT_EQ(b->size(), 0);

    // The end of a conversion writes what is left whatever its size.
    b->write(ramp(10, 1024), b->endTime());
    encoder.finalize();
    // HHN limits the last write to 10 frames, although HHZ still held 476 samples: 1024 + 10 =
    // 1034.
    EXPECT_EQ(frameCount(file(0), 2), 1034);
}

TEST_F(XxEncoderTest, AlignsChannelsOnTheLatestStart) {
    const ptime start = time_from_string("2021-07-04 12:00:00");
    auto early = addChannel("HHZ");
    auto late = addChannel("HHN");
    early->write(ramp(1200, 0), start);
    late->write(ramp(1200, 5000), start + boost::posix_time::milliseconds(500));
    encoder.poll();

    // Still being written: only its partial name exists.
    ASSERT_EQ(withPartialsAsNamePart(files()), QStringList{"2021.07.04.12.00.00.ST01.xx.part"});
    const QByteArray written = readFile(file(0));
    // The start keeps its half second in the header, while the file name drops it.
    EXPECT_EQ(doubleAt(written, kHeader - 64), 43200.5) << "the file starts at the later channel";
    // Half a second at 100 Hz is 50 samples. They are skipped in the early channel, which leaves
    // 1200 - 50 = 1150 frames common to both.
    EXPECT_EQ(frameCount(file(0), 2), 1150);
    int32_t first[2];
    // The first frame follows the header and two channel records, and its two samples take 8
    // bytes.
    std::memcpy(first, written.constData() + kHeader + 2 * kChannelRecord, 8);
    EXPECT_EQ(first[0], 50);
    EXPECT_EQ(first[1], 5000);
}

TEST_F(XxEncoderTest, SplitsFilesOnMultiplesOfTheFileLength) {
    encoder.setFileLength(3600);
    auto z = addChannel("HHZ");
    // Two seconds before the hour: the boundary comes after 200 samples, and a single poll stops
    // there with 1300 left.
    z->write(ramp(1500, 0), time_from_string("2021-07-04 10:59:58"));
    encoder.poll();
    EXPECT_EQ(z->size(), 1300) << "the rest waits for the next poll";
    encoder.finalize();

    ASSERT_EQ(files(), (QStringList{"2021.07.04.10.59.58.ST01.xx", "2021.07.04.11.00.00.ST01.xx"}));
    EXPECT_EQ(frameCount(file(0), 1), 200);
    EXPECT_EQ(frameCount(file(1), 1), 1300);
    const QByteArray second = readFile(file(1));
    // 11:00:00 is 11 * 3600 = 39600 s into the day. The split falls on the clock hour, not an hour
    // after the first sample.
    EXPECT_EQ(doubleAt(second, 56), 39600.0);
    int32_t firstSample;
    std::memcpy(&firstSample, second.constData() + kHeader + kChannelRecord, 4);
    EXPECT_EQ(firstSample, 200);
}

// One rule for every length: a one-minute file splits every minute, as the miniSEED files do.
TEST_F(XxEncoderTest, FileLengthOfOneMinuteSplitsEveryMinute) {
    encoder.setFileLength(60);
    auto z = addChannel("HHZ");
    ptime t = time_from_string("2021-07-04 10:59:00");
    // Three minutes in blocks of 20 s, polled after each.
    for (int block = 0; block < 9; ++block) {
        z->write(ramp(2000, block * 2000), t);
        t += seconds(20);
        encoder.poll();
    }
    encoder.finalize();
    // Nine blocks of 2000 samples fill three files of 6000 exactly. Data ending on a boundary must
    // not leave an empty fourth file.
    ASSERT_EQ(files(), (QStringList{"2021.07.04.10.59.00.ST01.xx", "2021.07.04.11.00.00.ST01.xx", "2021.07.04.11.01.00.ST01.xx"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frameCount(file(i), 1), 6000);
}

TEST_F(XxEncoderTest, StartsNewFilesWhenRateCountOrTimingChange) {
    LogCapture log;
    auto z = addChannel("HHZ");
    const ptime t0 = time_from_string("2021-07-04 12:00:00");
    z->write(ramp(1024, 0), t0);
    encoder.poll();

    // The handler clears a channel after a time error; it comes back at another rate.
    z->clear();
    z->setSamplingRate(200);
    z->write(ramp(2048, 0), t0 + seconds(100));
    encoder.poll();
    EXPECT_TRUE(log.contains(el::Level::Info, "Sampling rate changed, starting new file"));

    // ...or at the same rate after a pause.
    z->clear();
    z->setSamplingRate(200);
    z->write(ramp(1024, 0), t0 + seconds(200));
    encoder.poll();
    // The times read as seconds and sample within the second. The last file began at 1625400100
    // and held 2048 samples at 200 Hz, or 10.24 s, so the next was due at second 110, sample 48.
    EXPECT_TRUE(log.contains(el::Level::Info, "Time discrepancy: 1625400110/48 -> 1625400200/0 (HHZ)"));

    // A channel joins exactly where the others stand.
    auto n = addChannel("HHN", 200);
    // HHZ has to be written first: its startTime() then gives the start of the new block, and HHN
    // gets exactly the same one.
    z->write(ramp(1024, 0), z->endTime());
    n->write(ramp(1024, 0), z->startTime());
    encoder.poll();
    EXPECT_TRUE(log.contains(el::Level::Debug, "Channels number changed, starting new file"));

    // 1024 samples at 200 Hz last 5.12 s, so the two-channel file starts at 12:03:25. It is the
    // one still open and keeps its partial name.
    ASSERT_EQ(withPartialsAsNamePart(files()), (QStringList{"2021.07.04.12.00.00.ST01.xx", "2021.07.04.12.01.40.ST01.xx",
                                    "2021.07.04.12.03.20.ST01.xx", "2021.07.04.12.03.25.ST01.xx.part"}));
    EXPECT_EQ(frameCount(file(0), 1), 1024);
    EXPECT_EQ(frameCount(file(1), 1), 2048);
    EXPECT_EQ(frameCount(file(2), 1), 1024);
    EXPECT_EQ(frameCount(file(3), 2), 1024);
}

TEST_F(XxEncoderTest, DataAfterFinalizeGoesToANewFile) {
    auto z = addChannel("HHZ");
    z->write(ramp(100, 0), time_from_string("2021-07-04 12:00:00"));
    // Without any poll before it, finalize() writes the 100 samples by itself, few as they are.
    encoder.finalize();
    // The data continues without a gap, yet a finalized file is not reopened. One second on, a new
    // one begins.
    z->write(ramp(1024, 100), z->endTime());
    encoder.poll();
    ASSERT_EQ(withPartialsAsNamePart(files()), (QStringList{"2021.07.04.12.00.00.ST01.xx", "2021.07.04.12.00.01.ST01.xx.part"}));
    EXPECT_EQ(frameCount(file(0), 1), 100);
    EXPECT_EQ(frameCount(file(1), 1), 1024);
}

// Channels of several rates cannot share one sample clock: told once, naming them, and nothing is
// written; the caller's stream goes on.
TEST_F(XxEncoderTest, RefusesChannelsOfDifferentRatesWithoutThrowing) {
    QList<RecordingFailure> failures;
    encoder.setFailureHandler([&](const RecordingFailure& f) { failures << f; });
    const ptime t0 = time_from_string("2021-07-04 12:00:00");
    auto z = addChannel("HHZ", 100);
    auto n = addChannel("HHN", 200);
    for (int i = 0; i < 2; ++i) {
        // 2000 samples at 100 Hz and 4000 at 200 Hz both last 20 s, so the two channels agree in
        // time and differ in rate alone.
        z->write(ramp(2000, 0), t0 + seconds(20 * i));
        n->write(ramp(4000, 0), t0 + seconds(20 * i));
        EXPECT_NO_THROW(encoder.poll());
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].reason, "Channels have different sampling rates (HHZ 100 Hz, HHN 200 Hz); an XX file holds channels of one rate");
    EXPECT_EQ(encoder.writeError(), failures[0].reason);
    // The report names the file that would have been written, although it is never created.
    EXPECT_EQ(failures[0].file, dir.filePath("2021.07.04.12.00.00.ST01.xx"));
    EXPECT_EQ(failures[0].time, t0);
    EXPECT_TRUE(files().isEmpty());
}

// A file that cannot be created, the first or the next at a split (its folder became unusable),
// is told with its name, the time and the reason; its frames are dropped, the first file keeps
// what it got, and a file is tried again with the next poll.
TEST_F(XxEncoderTest, FileThatCannotBeCreatedIsToldAndTheNextIsTried) {
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* name;
        bool firstFileWritten;
    } cases[] = {{"first file", false}, {"at a split", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        XxEncoder encoder;
        ChannelGroup::Ptr channels = std::make_shared<ChannelGroup>();
        channels->stationInfo().stationName = "ST01";
        encoder.setChannelGroup(channels);
        encoder.setFileLength(60);
        QList<RecordingFailure> failures;
        encoder.setFailureHandler([&](const RecordingFailure& f) { failures << f; });
        auto z = std::make_shared<ChannelBuffer>("HHZ");
        z->setSamplingRate(100);
        channels->addChannel(z);
        // Ten seconds before the minute: with 1100 samples the boundary comes after 1000, so the
        // second case has one file written and the next one due at 12:01:00.
        const ptime t0 = time_from_string("2021-07-04 12:00:50");
        encoder.setOutputDirectory(c.firstFileWritten ? out.path() : blocker.fileName());
        z->write(ramp(1100, 0), t0);
        EXPECT_NO_THROW(encoder.poll());
        encoder.setOutputDirectory(blocker.fileName());
        z->write(ramp(1100, 1100), z->endTime());
        EXPECT_NO_THROW(encoder.poll());
        // The first case has polled twice with the blocked directory by now and still expects one
        // report: a failure that goes on is not told again.
        ASSERT_EQ(failures.size(), 1);
        const ptime failedAt = c.firstFileWritten ? time_from_string("2021-07-04 12:01:00") : t0;
        EXPECT_EQ(failures[0].file, blocker.fileName() + "/" +
                                        QString::fromStdString(c.firstFileWritten ? "2021.07.04.12.01.00.ST01.xx" : "2021.07.04.12.00.50.ST01.xx"));
        EXPECT_EQ(failures[0].time, failedAt);
        EXPECT_FALSE(failures[0].reason.isEmpty());

        encoder.setOutputDirectory(out.path());
        z->write(ramp(1100, 2200), z->endTime());
        encoder.poll();
        encoder.finalize();
        EXPECT_EQ(failures.size(), 1);
        QStringList expected;
        if (c.firstFileWritten)
            expected << "2021.07.04.12.00.50.ST01.xx";
        // Blocks one and two cover 2200 samples, or 22 s, so the third starts at 12:01:12. The
        // file beginning there shows that the frames of the failed files were dropped and not
        // carried over.
        expected << "2021.07.04.12.01.12.ST01.xx";
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name), expected);
        if (c.firstFileWritten)
            EXPECT_EQ(frameCount(out.filePath(expected[0]), 1), 1000);
        EXPECT_EQ(frameCount(out.filePath(expected.last()), 1), 1100);
    }
}

// A gap ends the file; the next starts at the gap's end with the recorder's samples only.
TEST_F(XxEncoderTest, GapEndsTheFileAndTheNextStartsAtItsEnd) {
    auto z = addChannel("HHZ");
    auto n = addChannel("HHN");
    const ptime t0 = time_from_string("2021-07-04 12:00:00");
    // Each block lasts 10 s, which leaves gaps of 5 s and then 120 s. The 1000 frames expected in
    // each file leave no room for filler samples.
    for (const auto& [start, first] : {std::pair{t0, 0}, std::pair{t0 + seconds(15), 1000}, std::pair{t0 + seconds(145), 2000}}) {
        z->write(ramp(1000, first), start);
        n->write(ramp(1000, first), start);
        encoder.poll();
    }
    encoder.finalize();
    ASSERT_EQ(files(), (QStringList{"2021.07.04.12.00.00.ST01.xx", "2021.07.04.12.00.15.ST01.xx", "2021.07.04.12.02.25.ST01.xx"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frameCount(file(i), 2), 1000);
        int32_t firstSample;
        // The array from readFile() is a temporary that lives until the end of this statement,
        // long enough for the copy.
        std::memcpy(&firstSample, readFile(file(i)).constData() + kHeader + 2 * kChannelRecord, 4);
        EXPECT_EQ(firstSample, 1000 * i);
    }
}

TEST_F(XxEncoderTest, StationFromTheRecorderStaysInsideTheOutputDirectory) {
    // The six characters of "../../" become six underscores, so the name makes one folder below
    // the output directory instead of climbing out of it.
    group->stationInfo().stationName = "../../evil";
    encoder.setFileNameScheme("${STATION}/${YEAR}.xx");
    addChannel("HHZ")->write(ramp(1024, 0), time_from_string("2021-07-04 12:00:00"));
    encoder.poll();
    encoder.finalize();
    EXPECT_TRUE(QFile::exists(dir.filePath("______evil/2021.xx")));
    // Folders are listed as well, to show that nothing else was created beside the expected one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"______evil"});
}

} // namespace
