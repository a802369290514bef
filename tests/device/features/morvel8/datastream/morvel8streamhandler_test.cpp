#include "device/features/morvel8/datastream/morvel8streamhandler.h"

#include "device/features/morvel8/datastream/streamrecords.h"
#include "support/logcapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using namespace streamrecords;

namespace {

const ptime kT0 = time_from_string("2026-12-13 10:00:00");

// Remembers what the handler hands to raw writers instead of writing files.
class RecordingRawWriter : public RawStreamWriter {
public:
    struct Call {
        byte_array bytes;
        std::string name;
        ptime time;
    };

    explicit RecordingRawWriter(const QString& dir) : RawStreamWriter(dir, 600) {}
    void write(const byte_array& bytes, const std::string& name, const ptime& time) override { calls.push_back({bytes, name, time}); }
    void close() override { ++closes; }

    std::vector<Call> calls;
    int closes = 0;
};

class Morvel8StreamHandlerTest : public testing::Test {
protected:
    Morvel8StreamHandlerTest() {
        handler.addGroup(group);
        handler.addRawWriter(raw);
    }

    // Takes the samples out of the buffer, so a second call for the same channel returns nothing;
    // check size() first. An unknown channel also gives an empty vector, so use findChannel() to
    // tell the two apart.
    QVector<int> samplesOf(const QString& channel) {
        auto buffer = group->findChannel(channel);
        return buffer ? buffer->take(buffer->size()) : QVector<int>{};
    }

    // Must stay declared before raw, whose initializer calls dir.path(): members are initialized
    // in declaration order.
    QTemporaryDir dir;
    Morvel8StreamHandler handler;
    ChannelGroup::Ptr group = std::make_shared<ChannelGroup>();
    std::shared_ptr<RecordingRawWriter> raw = std::make_shared<RecordingRawWriter>(dir.path());
};

QVector<int> ramp(int count, int first = 0) {
    QVector<int> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = first + i;
    return v;
}

} // namespace

TEST_F(Morvel8StreamHandlerTest, RecordSplitAcrossCallsIsParsedWhenComplete) {
    const byte_array record = dataRecord("ST01", "HHZ", 100, kT0, 100);
    // 300 of the record's 512 bytes: the handler has to keep them until the other 212 arrive, and
    // neither receiver may hear of them before.
    handler.process(byte_array(record.begin(), record.begin() + 300));
    EXPECT_EQ(group->channelCount(), 0);
    EXPECT_TRUE(raw->calls.empty());

    handler.process(byte_array(record.begin() + 300, record.end()));
    ASSERT_EQ(group->channelCount(), 1);
    auto buffer = group->channel(0);
    EXPECT_EQ(buffer->name(), "HHZ");
    EXPECT_EQ(buffer->samplingRate(), 100);
    EXPECT_EQ(buffer->startTime(), kT0);
    // The end is one sample period past the last sample: 100 samples at 100 Hz run from 0 to 0.99
    // s, and the end is 1 s.
    EXPECT_EQ(buffer->endTime(), kT0 + seconds(1));
    EXPECT_EQ(group->stationInfo().stationName, "ST01");
    // The raw file gets the whole record, though it came in two calls.
    ASSERT_EQ(raw->calls.size(), 1u);
    EXPECT_EQ(raw->calls[0].bytes, record);
    EXPECT_EQ(raw->calls[0].name, "ST01");
    EXPECT_EQ(raw->calls[0].time, kT0);
    EXPECT_EQ(samplesOf("HHZ"), ramp(100));
}

TEST_F(Morvel8StreamHandlerTest, AllRecordsOfOneCallAreWrittenAndRawWritersFedOnce) {
    std::vector<int32_t> samples(1200);
    // Neighbouring values differ by 7919, or by -92081 where the remainder wraps, so Steim-2 packs
    // them poorly and 1200 samples need several records.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(i * 7919 % 100000) - 50000;
    const auto records = dataRecords("ST01", "HHZ", 200, kT0, samples, "00");
    ASSERT_GE(records.size(), 3u);
    const byte_array input = concat(records);

    handler.process(input);
    const QVector<int> written = samplesOf("HHZ");
    EXPECT_EQ(std::vector<int32_t>(written.begin(), written.end()), samples);
    EXPECT_EQ(group->channel(0)->location(), "00");
    ASSERT_EQ(raw->calls.size(), 1u);
    EXPECT_EQ(raw->calls[0].bytes, input);
    EXPECT_EQ(raw->calls[0].time, kT0); // the first record's time names the file

    handler.finalize();
    EXPECT_EQ(raw->closes, 1);
}

TEST_F(Morvel8StreamHandlerTest, ChannelsAreKeptApartByNameInPositionOrder) {
    ChannelOrder order;
    order.setPosition(0, "HHZ");
    order.setPosition(1, "HHN");
    group->setOrder(order);
    // HHN arrives first but has position 1, so arrival order would give a different channel 0. The
    // ramps start at 1000 and 2000 to expose mixed-up samples.
    handler.process(concat({dataRecord("ST01", "HHN", 100, kT0, 50, 1000), dataRecord("ST01", "HHZ", 100, kT0, 50, 2000)}));
    ASSERT_EQ(group->channelCount(), 2);
    EXPECT_EQ(group->channel(0)->name(), "HHZ");
    EXPECT_EQ(samplesOf("HHN"), ramp(50, 1000));
    EXPECT_EQ(samplesOf("HHZ"), ramp(50, 2000));
}

TEST_F(Morvel8StreamHandlerTest, MetadataRecordSetsChannelAndStationInfo) {
    // The log line expected below shows the layout: byte 0 is the valid value (0x10 = 16), byte 6
    // the satellites (9), byte 7 the leading GPS number (3).
    byte_array gps = bytesOf({0x10, 0x00, 0x00, 0x00, 0, 0, 9, 3});
    // XTRA is an id to be skipped, with an odd length of 3. The handler must step over exactly 12
    // + 3 bytes, without padding, to find GPSS at payload offset 63.
    const byte_array payload = concat({channelChunk("HHZ", 2.5e-3, 7), chunk("XTRA", bytesOf({1, 2, 3})), chunk("GPSS", gps),
                                       stationChunk(48.25f, 16.5f, 180.0f), byte_array(4), channelChunk("NEVER", 9.0, 0)});
    LogCapture log;
    handler.process(concat({metadataRecord("MV01", payload), dataRecord("MV01", "HHZ", 100, kT0, 100),
                            dataRecord("MV01", "HHE", 100, kT0, 100)}));

    ASSERT_EQ(group->channelCount(), 2); // nothing after the id 0
    EXPECT_DOUBLE_EQ(group->findChannel("HHZ")->coefficient(), 2.5e-3);
    EXPECT_DOUBLE_EQ(group->findChannel("HHE")->coefficient(), 1.0);
    EXPECT_EQ(group->findChannel("HHZ")->size(), 100);
    const StationInfo& station = group->stationInfo();
    EXPECT_EQ(station.stationName, "MV01");
    EXPECT_DOUBLE_EQ(station.latitude, 48.25);
    EXPECT_DOUBLE_EQ(station.longitude, 16.5);
    EXPECT_DOUBLE_EQ(station.elevation, 180.0);
    EXPECT_EQ(station.gps, gps);
    EXPECT_TRUE(log.contains(el::Level::Debug, "Channel HHZ/7/0.0025"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "GPS: 3; valid: 16; satellites: 9"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "File LLA: 48.25/16.5/180"));
}

TEST_F(Morvel8StreamHandlerTest, MetadataEndingInsideAChunkKeepsWhatCameBefore) {
    byte_array payload = concat({channelChunk("HHZ", 4.0, 1), channelChunk("HHN", 5.0, 2)});
    payload.erase(payload.end() - 10, payload.end());
    byte_array record = metadataRecord("MV01", payload);
    // The cut chunk says it is longer than the rest of the record.
    const size_t lengthAt = 64 + 48 + 4;
    record[lengthAt] = std::byte{0xff};
    record[lengthAt + 1] = std::byte{0x7f};
    LogCapture log;
    handler.process(record);
    EXPECT_DOUBLE_EQ(group->findChannel("HHZ")->coefficient(), 4.0);
    EXPECT_EQ(group->findChannel("HHN"), nullptr);
    EXPECT_TRUE(log.contains(el::Level::Warning, "DatastreamListener::parseMetadata: StreamEndException"));
}

// A record after a gap (a recorder restart) keeps what came before, in its channel and the
// others, and its samples start a run of their own at their own time.
TEST_F(Morvel8StreamHandlerTest, GapKeepsBothSidesAtTheirOwnTimes) {
    // A second group fed from the same stream (an encoder's): the gap is still logged once.
    auto copy = std::make_shared<ChannelGroup>();
    handler.addGroup(copy);
    handler.process(concat({dataRecord("ST01", "HHZ", 100, kT0, 100), dataRecord("ST01", "HHN", 100, kT0, 100)}));
    LogCapture log;
    const ptime late = kT0 + seconds(1) + seconds(61);
    handler.process(dataRecord("ST01", "HHZ", 100, late, 100, 500));
    EXPECT_EQ(log.count(el::Level::Warning, "Channel HHZ: gap of 00:01:01"), 1);
    const auto hhz = group->findChannel("HHZ");
    EXPECT_EQ(group->findChannel("HHN")->size(), 100);
    EXPECT_EQ(hhz->startTime(), kT0);
    EXPECT_EQ(hhz->take(1000), ramp(100));
    EXPECT_EQ(hhz->startTime(), late);
    EXPECT_EQ(hhz->take(1000), ramp(100, 500));
    EXPECT_EQ(copy->findChannel("HHZ")->runSize(), 100);
    EXPECT_TRUE(copy->findChannel("HHZ")->runEnded());
}

TEST_F(Morvel8StreamHandlerTest, UndecodableRecordIsDroppedAndTheRestOfTheCallStillDecoded) {
    byte_array bad = dataRecord("ST01", "HHZ", 100, kT0, 100);
    bad[46] = std::byte{0}; // first blockette now at offset 48 -> 0: the header itself
    // The big-endian offset is now 20, where the header holds the year of the start time, so 2026
    // is taken for a blockette id.
    bad[47] = std::byte{20};
    LogCapture log;
    handler.process(concat({bad, dataRecord("ST01", "HHZ", 100, kT0 + seconds(1), 100, 7)}));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Unable to parse blockette: Unknown blockette id: "));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Error info: Unknown blockette id: "));
    EXPECT_EQ(samplesOf("HHZ"), ramp(100, 7));
    // The raw writer is still fed once for the call, although one of its records could not be
    // decoded.
    EXPECT_EQ(raw->calls.size(), 1u);
}

TEST_F(Morvel8StreamHandlerTest, LogsEachRecord) {
    LogCapture log;
    handler.process(dataRecord("ST01", "HHZ", 100, kT0 + milliseconds(250), 100));
    EXPECT_TRUE(log.contains(el::Level::Debug, "Blockette: "));
    // 1797156000 is kT0 in seconds since 1970; the 250 ms appear as 25.
    EXPECT_TRUE(log.contains(el::Level::Debug, "Blockette time: 1797156000/25(100)"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "Blockette points: 100"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "Creating new channel: HHZ); channels before add: 0"));
}
