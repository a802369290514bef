/*
 * Feeds blocks of samples into channel buffers, has the encoder turn them into 512-byte miniSEED
 * records, and reads the file back through libmseed helpers to compare codes, times, quality and
 * samples. The fixture ties one encoder, one channel group and one temporary directory together;
 * addChannel() and writeBlock() fill the buffers that poll() drains. A channel is met by one poll
 * and encoded by a later one, and a record still open reaches the file in finalize(). Tests
 * therefore poll more than once or end with finalize() before they read.
 */
#include "dataformats/encoders/miniseed/miniseedencoder.h"

#include "common/errors.h"
#include "support/libmseedpeer.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// 2021-03-14 15:09:26.37 UTC: sample 37 at 100 samples per second.
const ptime kStart = time_from_string("2021-03-14 15:09:26.370");
// The whole second of kStart. The remaining 0.37 s is handed to hptimeOf() separately, as 37 ticks
// at kRate.
constexpr int64_t kStartSeconds = 1615734566;
constexpr int kRate = 100;

// The rate is set before the channel joins the group, since polls pass by a channel without one.
// The group and the caller share the returned buffer, so a test can keep filling it and watch its
// size shrink.
ChannelBuffer::Ptr addChannel(ChannelGroup& group, const QString& name, const QString& location = "00") {
    auto buffer = std::make_shared<ChannelBuffer>(name);
    buffer->setLocation(location);
    buffer->setSamplingRate(kRate);
    group.addChannel(buffer);
    return buffer;
}

// Multiplying before dividing keeps the microseconds whole: sample 721 gives 7210000, that is
// 15:09:33.580.
ptime timeOfSample(size_t index) { return kStart + microseconds(static_cast<int64_t>(index) * 1000000 / kRate); }

// The block's time comes from its index in the signal, so a block whose from is the previous from
// + count joins on without a gap. The range must lie inside the signal.
void writeBlock(ChannelBuffer& buffer, const std::vector<int32_t>& signal, size_t from, size_t count) {
    buffer.write(QVector<int>(signal.begin() + from, signal.begin() + from + count), timeOfSample(from));
}

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

class MiniseedEncoderTest : public testing::Test {
protected:
    // Nothing is opened here. The output directory can still be replaced until the first poll,
    // which the test with the blocked directory relies on.
    MiniseedEncoderTest() {
        group->stationInfo().stationName = "TEST1";
        encoder.setOutputDirectory(dir.path());
        encoder.setFileNameScheme("out.seed");
        encoder.setChannelGroup(group);
    }

    QString path() const { return dir.filePath("out.seed"); }

    // Declared before the encoder and so destroyed after it: the encoder is gone by the time the
    // directory is removed.
    QTemporaryDir dir;
    ChannelGroup::Ptr group = std::make_shared<ChannelGroup>();
    MiniseedEncoder encoder;
};

TEST_F(MiniseedEncoderTest, LibmseedReadsInterleavedChannelsBackUnchanged) {
    using namespace libmseedpeer;
    constexpr size_t n = 6000;
    const std::vector<std::pair<QString, std::vector<int32_t>>> signals{
        {"HHZ", randomSignal(n, 1 << 20)},
        {"HHN", constantSignal(n, -77)},
        {"HHE", stepSignal(n, -400000, 600000, 300)},
        {"HH1", fullRangeSignal(n)},
        {"HH2", mixedWidthSignal(n)},
    };
    std::vector<ChannelBuffer::Ptr> buffers;
    for (const auto& [name, signal] : signals)
        buffers.push_back(addChannel(*group, name, name == "HH2" ? "" : "00"));

    // Blocks of uneven sizes, as records arrive from a recorder, each followed by a poll.
    size_t at = 0;
    for (size_t block = 0; at < n; ++block) {
        // Sizes vary between 50 and 449: block 0 has 50 samples, block 1 has 87, and block 11
        // wraps round to 57. The min shortens the last block so that the loop ends exactly at n.
        const size_t count = std::min(n - at, 50 + (block * 37) % 400);
        for (size_t c = 0; c < buffers.size(); ++c)
            writeBlock(*buffers[c], signals[c].second, at, count);
        encoder.poll();
        at += count;
    }
    encoder.finalize();

    // Records are written whole, so a remainder would mean a truncated one.
    EXPECT_EQ(fileSize(path()) % 512, 0);
    bool ok = false;
    const auto records = readRecords(path().toStdString(), &ok);
    ASSERT_TRUE(ok);
    // Records of the channels alternate as they fill instead of coming channel by channel.
    int switches = 0;
    for (size_t i = 1; i < records.size(); ++i)
        switches += records[i].channel != records[i - 1].channel;
    // Five channels written one after the other would give just 4 switches; the test wants more
    // than 10.
    EXPECT_GT(switches, 2 * static_cast<int>(signals.size()));

    const auto traces = readTraces(path().toStdString(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(traces.size(), signals.size());
    for (const auto& [name, signal] : signals) {
        SCOPED_TRACE(name.toStdString());
        // Looked up by channel code, so the order in which libmseed lists the traces does not
        // matter.
        const auto trace = std::find_if(traces.begin(), traces.end(),
                                        [&](const Trace& t) { return t.channel == name.toStdString(); });
        ASSERT_NE(trace, traces.end());
        EXPECT_EQ(trace->station, "TEST1");
        EXPECT_EQ(trace->location, name == "HH2" ? "" : "00");
        // No network code is set in this test, so the field reads back empty.
        EXPECT_EQ(trace->network, "");
        EXPECT_EQ(trace->rate, kRate);
        EXPECT_EQ(trace->start, hptimeOf(kStartSeconds, 37, kRate));
        // Compares length and values together: a sample lost, repeated or altered at a record
        // boundary fails here.
        EXPECT_EQ(trace->samples, signal);
    }
}

// Every record says how good its time is: the source's own timing quality where it gave one,
// otherwise what the recorder's GPS status record says, with the clock-locked bit (0x20) only
// for a synchronised recorder.
TEST(MiniseedEncoderTiming, RecordsCarryTheTimingQualityOfTheRecordersState) {
    // The seconds go into the first four bytes with the lowest first: 4000 is 0x0FA0 and becomes
    // A0 0F 00 00. The satellite count sits in byte 6.
    const auto gpsRecord = [](uint32_t secondsWithoutFix, uint8_t satellites) {
        byte_array gps(8, std::byte{0});
        for (int i = 0; i < 4; ++i)
            gps[static_cast<size_t>(i)] = static_cast<std::byte>(secondsWithoutFix >> (8 * i));
        gps[6] = std::byte{satellites};
        gps[7] = std::byte{3};
        return gps;
    };
    // A sourceQuality of -1 stands for a source that gives none, so the GPS record decides. In the
    // last row 73 wins over a GPS record that gives 0 by itself, while the clock flag still
    // follows the GPS and stays clear.
    struct Case {
        const char* name;
        byte_array gps;
        int sourceQuality;
        int quality;
        int flags;
    } cases[] = {
        {"synchronised", gpsRecord(0, 9), -1, 100, 0x20},
        {"unsynchronised", gpsRecord(4000, 0), -1, 0, 0},
        {"no GPS status", {}, -1, 0, 0},
        {"the source's own", gpsRecord(4000, 0), 73, 73, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto group = std::make_shared<ChannelGroup>();
        group->stationInfo().stationName = "TEST1";
        group->stationInfo().gps = c.gps;
        MiniseedEncoder encoder;
        encoder.setOutputDirectory(dir.path());
        encoder.setFileNameScheme("out.seed");
        encoder.setChannelGroup(group);
        auto buffer = addChannel(*group, "HHZ");
        buffer->setTimingQuality(c.sourceQuality);
        const auto signal = libmseedpeer::randomSignal(1000, 1 << 20);
        for (size_t at = 0; at < signal.size(); at += 100) {
            writeBlock(*buffer, signal, at, 100);
            encoder.poll();
        }
        encoder.finalize();
        bool ok = false;
        const auto records = libmseedpeer::readRecords(dir.filePath("out.seed").toStdString(), &ok);
        ASSERT_TRUE(ok);
        // With several records the loop below also covers those after the first.
        ASSERT_GT(records.size(), 1u);
        for (const auto& record : records) {
            EXPECT_EQ(record.timingQuality, c.quality);
            EXPECT_EQ(record.ioClockFlags, c.flags);
        }
    }
}

// Meeting a channel already creates the file, yet leaves all 1000 samples in the buffer; the
// second poll takes them.
TEST_F(MiniseedEncoderTest, FirstPollOnlyMeetsTheChannels) {
    auto buffer = addChannel(*group, "HHZ");
    const auto signal = libmseedpeer::randomSignal(2000, 1000);
    writeBlock(*buffer, signal, 0, 1000);

    encoder.poll();
    EXPECT_EQ(buffer->size(), 1000) << "nothing is taken when the channel is met";
    EXPECT_TRUE(QFile::exists(path()));

    encoder.poll();
    EXPECT_EQ(buffer->size(), 0);
    // An empty buffer does not mean the samples are on disk, as the last record may still be open.
    // It has to be finalized before counting.
    encoder.finalize();
    size_t written = 0;
    for (const auto& record : libmseedpeer::readRecords(path().toStdString()))
        written += record.samples.size();
    EXPECT_EQ(written, 1000u);
}

// A record filled exactly stays open until the next sample comes, which starts the next record.
TEST_F(MiniseedEncoderTest, AFullRecordEndsWhenTheNextSampleComes) {
    auto buffer = addChannel(*group, "HHZ");
    // Where 721 comes from: after 64 bytes of headers a record has 7 frames of 15 data words, less
    // 2 for the integration constants, so 103 words. Each holds 7 of the tiny differences, and 103
    // * 7 = 721.
    const auto signal = libmseedpeer::constantSignal(800, 5);
    // A constant signal fills a record with exactly 721 samples.
    writeBlock(*buffer, signal, 0, 721);
    // The first poll meets the channel, the second encodes it.
    encoder.poll();
    encoder.poll();
    EXPECT_EQ(buffer->size(), 0);

    writeBlock(*buffer, signal, 721, 1);
    encoder.poll();

    encoder.finalize();
    // Two records of 512 bytes: the full one and the one holding the single extra sample.
    EXPECT_EQ(fileSize(path()), 1024);
    const auto records = libmseedpeer::readRecords(path().toStdString());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].samples.size(), 721u);
    EXPECT_EQ(records[1].samples, std::vector<int32_t>{5});
    // Sample 721 lies 7.21 s after the start, and 26.37 + 7.21 = 33.58: seven seconds on, tick 58.
    EXPECT_EQ(records[1].start, libmseedpeer::hptimeOf(kStartSeconds + 7, 58, kRate));
}

TEST_F(MiniseedEncoderTest, FinalizeWritesTheHalfFilledRecordOfEveryChannel) {
    auto polled = addChannel(*group, "HHZ");
    const auto signal = libmseedpeer::randomSignal(100, 1000);
    writeBlock(*polled, signal, 0, 100);
    encoder.poll();
    // Met by the first poll inside finalize(), encoded by the next.
    auto late = addChannel(*group, "HHN");
    // Both channels end with far too few samples to fill a record, so each one in the file is
    // there because finalize() closed it.
    writeBlock(*late, signal, 0, 60);

    encoder.finalize();
    const auto records = libmseedpeer::readRecords(path().toStdString());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].channel, "HHZ");
    EXPECT_EQ(records[0].samples, signal);
    EXPECT_EQ(records[1].channel, "HHN");
    EXPECT_EQ(records[1].samples, std::vector<int32_t>(signal.begin(), signal.begin() + 60));
}

TEST_F(MiniseedEncoderTest, FinalizeSkipsChannelsNeverMet) {
    LogCapture log;
    group->addChannel(std::make_shared<ChannelBuffer>("HHZ")); // no rate: polls pass it by
    group->addChannel(std::make_shared<ChannelBuffer>("HHN"));
    encoder.poll();
    encoder.finalize();
    // One warning for each channel. As neither was met, no file was opened either.
    EXPECT_EQ(log.count(el::Level::Warning, "MiniseedEncoder: unable to find channel entry in finalize"), 2);
    EXPECT_FALSE(QFile::exists(path()));
}

// Takes an encoder through each state that has nothing to write: no group, a group without
// channels, and a channel without a rate. The final finalize() must not create a file either.
TEST_F(MiniseedEncoderTest, WritesNothingWithoutGroupChannelsOrRate) {
    MiniseedEncoder idle;
    idle.setOutputDirectory(dir.path());
    idle.poll();
    idle.setChannelGroup(group);
    idle.poll();
    auto buffer = std::make_shared<ChannelBuffer>("HHZ");
    group->addChannel(buffer);
    idle.poll();
    idle.finalize();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(MiniseedEncoderTest, NamesFilesAfterTheFirstSampleAndCreatesDirectories) {
    struct Case {
        QString scheme;
        QString station;
        QString expected;
    };
    // An empty scheme falls back to the time and station name. Slashes in the scheme make folders,
    // but dots and slashes in the station name become underscores one by one: "../.." turns into
    // five of them.
    const Case cases[] = {
        {"", "TEST1", "2021.03.14.15.09.26.TEST1.seed"},
        {"${YEAR}/${MONTH}/${STATION}.seed", "TEST1", "2021/03/TEST1.seed"},
        {"${YEAR}/${STATION}/${DAY}.seed", "../..", "2021/_____/14.seed"},
        {"", "../../x", "2021.03.14.15.09.26.______x.seed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        QTemporaryDir root;
        // None of these three levels exists, so the encoder has to create the whole path.
        const QString outDir = root.filePath("not/yet/there");
        auto channels = std::make_shared<ChannelGroup>();
        channels->stationInfo().stationName = c.station;
        auto buffer = addChannel(*channels, "HHZ");
        writeBlock(*buffer, libmseedpeer::constantSignal(10, 1), 0, 10);

        MiniseedEncoder named;
        named.setOutputDirectory(outDir);
        named.setFileNameScheme(c.scheme);
        named.setChannelGroup(channels);
        named.poll();
        named.finalize();
        EXPECT_TRUE(QFile::exists(outDir + "/" + c.expected));
    }
}

TEST_F(MiniseedEncoderTest, FileThatCannotBeOpenedIsAnEncodingError) {
    // The output directory is a plain file: neither the directory nor the file can be made.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    encoder.setOutputDirectory(blocker.fileName());
    auto buffer = addChannel(*group, "HHZ");
    writeBlock(*buffer, libmseedpeer::constantSignal(10, 1), 0, 10);
    // Caught by hand instead of with EXPECT_THROW because the message is checked too. The first
    // poll already throws, since meeting a channel opens the file.
    try {
        encoder.poll();
        FAIL() << "no error";
    } catch (const encoding_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open file: " + blocker.fileName().toStdString() + "/out.seed");
    }
}

} // namespace
