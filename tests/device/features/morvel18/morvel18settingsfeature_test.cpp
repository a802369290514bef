/*
 * Tests the Morvel-18 settings first as a bare record and then through the feature that reads and
 * writes them. A record of 91 bytes, laid out by hand, serves as the reference for encoding and
 * decoding. For the feature, a simulated recorder starts with that record and answers the requests
 * sent over the in-memory line. A read merges decoded values into the feature, a write encodes
 * them again, and signals or log messages tell the test when each has ended.
 */
#include "common/errors.h"
#include "device/features/featuretestbed.h"
#include "device/features/morvel18/morvel18settingsfeature.h"
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/mdxfsettings/mdxftestbytes.h"
#include "device/features/settingsrecorder.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using Values = QMap<QString, QVariant>;

const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);

// Frame mode is on, because only then are the start time, frame count and point counts encoded;
// without it they could not come back.
const Values kFrameSettings = {
    {"sampling_rate", 256000u},
    {"frame_mode", true},
    {"station_name", "NORTH-7"},
    {"channel[0]/name", "HHZ"},
    {"channel[0]/gain_index", 3u},
    {"start_time", kStart},
    {"n_frames", 12u},
    {"points_before", 100u},
    {"points_on", 2000u},
    {"points_off", 50u},
    {"capture_interval", 600},
    {"ethernet/ip", 0xC0A80164u},
    {"ethernet/netmask", 0xFFFFFF00u},
    {"ethernet/gateway", 0xC0A80101u},
};

// The range must lie within the data; nothing is checked here.
byte_array slice(const byte_array& data, size_t offset, size_t length) {
    return byte_array(data.begin() + long(offset), data.begin() + long(offset + length));
}

int byteSum(const byte_array& bytes) {
    int sum = 0;
    for (std::byte b : bytes)
        sum += std::to_integer<int>(b);
    return sum;
}

// Returns the message of a format error for comparison. An exception of another type is not caught
// and fails the test.
std::string errorText(const byte_array& data) {
    try {
        Morvel18SettingsRecord::decode(data);
    } catch (const format_error& e) {
        return e.what();
    }
    return "no error";
}

// The record laid out by hand, field by field.
byte_array handMadeRecord() {
    // The offsets follow from the widths: flags at 8, station name at 12, channel name at 28,
    // start time at 52, capture interval at 72. The interval takes only two bytes, so the
    // addresses after it start at 74, off the four-byte grid. With the four zeros the body is 90
    // bytes. The value 0x10 in the flags is frame mode.
    byte_array body = cat({le32(1), le32(256000), le32(0x10), field("NORTH-7", 16), field("HHZ", 16), le32(3), le32(0),
                           le32(uint32_t(kStart.toSecsSinceEpoch())), le32(12), le32(100), le32(2000), le32(50), le16(600),
                           le32(0xC0A80164), le32(0xFFFFFF00), le32(0xC0A80101), zeros(4)});
    // The checksum brings the sum of all bytes to a multiple of 256. If the body added up to 1000,
    // which leaves 232, the byte would be 24.
    body.push_back(std::byte(uint8_t(-byteSum(body))));
    return body;
}

TEST(Morvel18SettingsRecord, EncodesEveryFieldAtItsOffset) {
    const byte_array record = Morvel18SettingsRecord::encode(kFrameSettings);
    ASSERT_EQ(record.size(), 91u);
    EXPECT_EQ(record, handMadeRecord());
    // Tests the checksum rule by itself, apart from the comparison with the hand-made bytes.
    EXPECT_EQ(byteSum(record) % 256, 0);
}

TEST(Morvel18SettingsRecord, DecodesTheRecordItEncodes) {
    expectSameValues(Morvel18SettingsRecord::decode(handMadeRecord()), kFrameSettings);
}

TEST(Morvel18SettingsRecord, OutsideFrameModeTheFrameFieldsStayZero) {
    Values values = kFrameSettings;
    values["frame_mode"] = false;
    const byte_array record = Morvel18SettingsRecord::encode(values);
    // Bytes 52 to 71 hold the start time, frame count and three point counts. They are zero
    // although the values are set, and the checksum has to match the zeroed record.
    EXPECT_EQ(slice(record, 52, 20), zeros(20));
    EXPECT_EQ(slice(record, 8, 4), zeros(4));
    EXPECT_EQ(byteSum(record) % 256, 0);
}

TEST(Morvel18SettingsRecord, CutsNamesToTheirFieldsWithoutSplittingACharacter) {
    Values values;
    // Twenty letters for a field of 16 bytes; the channel name below has ten for a limit of 8.
    values["station_name"] = "ABCDEFGHIJKLMNOPQRST";
    values["channel[0]/name"] = "CHANNEL-10";
    EXPECT_EQ(Morvel18SettingsRecord::decode(Morvel18SettingsRecord::encode(values)).value("station_name"), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(Morvel18SettingsRecord::decode(Morvel18SettingsRecord::encode(values)).value("channel[0]/name"), "CHANNEL-");
    // "é" takes two bytes: the seventh character would end past byte 8.
    values["channel[0]/name"] = QString::fromUtf8("ABCDEFG\xC3\xA9");
    // Seven letters and the two-byte character make 9 bytes, so the character is dropped whole and
    // the name ends after 7. Half a character would decode as garbage.
    const byte_array record = Morvel18SettingsRecord::encode(values);
    EXPECT_EQ(slice(record, 28, 16), field("ABCDEFG", 16));
}

// An empty map still gives a complete record. Only the sampling rate has a default other than
// zero, and using it is logged.
TEST(Morvel18SettingsRecord, MissingValuesAreZeroAndTheRateFallsBack) {
    LogCapture log;
    const byte_array record = Morvel18SettingsRecord::encode({});
    EXPECT_TRUE(log.contains(el::Level::Warning, "No sampling frequency data, using default: 512KHz"));
    const Values decoded = Morvel18SettingsRecord::decode(record);
    EXPECT_EQ(decoded.value("sampling_rate"), QVariant(512000u));
    EXPECT_EQ(decoded.value("station_name"), QVariant(""));
    // A stored zero is read as the start of 1970, not as a missing date.
    EXPECT_EQ(decoded.value("start_time"), QVariant(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
    EXPECT_EQ(decoded.value("capture_interval"), QVariant(0));
}

TEST(Morvel18SettingsRecord, RefusesShortRecordsAndOtherVersions) {
    // One byte short of the record. The length is checked before the version, which would be 0
    // here.
    EXPECT_EQ(errorText(zeros(90)), "Invalid settings structure");
    EXPECT_EQ(errorText({}), "Invalid settings structure");
    byte_array version2 = handMadeRecord();
    // The version is stored lowest byte first, so changing byte 0 is enough to make it 2.
    version2[0] = std::byte{2};
    EXPECT_EQ(errorText(version2), "Unknown setup version: 2");
    // The checksum is not checked, and bytes after the record (frame padding) are ignored.
    byte_array padded = handMadeRecord();
    // Byte 90 is the checksum.
    padded[90] = std::byte{0};
    padded.push_back(std::byte{0});
    EXPECT_EQ(errorText(padded), "no error");
}

TEST(Morvel18SettingsFeatureFactory, MakesSettingsForTheMorvel18Only) {
    Morvel18SettingsFeatureFactory factory;
    EXPECT_TRUE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 18));
    EXPECT_FALSE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 202));
    const Feature::Ptr feature = factory.create(FeatureFactory::kDefaultFeatureId, 18);
    EXPECT_EQ(feature->name(), "settings");
    EXPECT_EQ(feature->implementationName(), "morvel18_settings");
}

// Connects the feature to the simulated recorder and notes its signals by name, so that tests can
// wait for them.
class Morvel18Settings : public ::testing::Test {
protected:
    Morvel18Settings() {
        bed.respond([this](const MmxpPacket& r) { return recorder.answer(r); });
        QObject::connect(bed.feature.get(), &GenericSetupFeature::settingsUpdated, [this] { emitted.add("updated"); });
        QObject::connect(bed.feature.get(), &GenericSetupFeature::settingsUploaded, [this] { emitted.add("uploaded"); });
    }

    LogCapture log;
    // Declared before the testbed and so destroyed after it: the testbed stops the reactor first,
    // and the responder cannot run on a recorder that is gone.
    SettingsRecorder recorder{handMadeRecord()};
    FeatureTestbed<Morvel18SettingsFeature> bed{std::make_shared<Morvel18SettingsFeature>()};
    EventLog emitted;
};

// The odd-length record arrives with a byte of frame padding.
TEST_F(Morvel18Settings, ReadChangeAndWriteBack) {
    EXPECT_FALSE(bed.feature->value("station_name").isValid());
    // A key the record does not know must survive the read, which adds to the values and does not
    // replace the whole map.
    bed.feature->setValue("unrelated", 5);
    bed.feature->readSettings();
    // The read runs on the reactor after the call returns, so values are compared only once the
    // signal has come.
    ASSERT_TRUE(emitted.waitFor("updated"));
    for (auto it = kFrameSettings.begin(); it != kFrameSettings.end(); ++it)
        EXPECT_EQ(bed.feature->value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(bed.feature->value("unrelated"), QVariant(5));
    EXPECT_TRUE(bed.feature->channelOrder().isEmpty());

    bed.feature->setValue("station_name", "SOUTH-2");
    // Turning frame mode off makes the written record lose its frame fields, which is why they are
    // expected as zero below.
    bed.feature->setValue("frame_mode", false);
    bed.feature->writeSettings();
    ASSERT_TRUE(emitted.waitFor("uploaded"));

    Values expected = kFrameSettings;
    expected["station_name"] = "SOUTH-2";
    expected["frame_mode"] = false;
    for (const char* key : {"n_frames", "points_before", "points_on", "points_off"})
        expected[key] = 0u;
    expected["start_time"] = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // The stored record has exactly the record's length, without the padding that frames carry.
    ASSERT_EQ(recorder.stored().size(), 91u);
    expectSameValues(Morvel18SettingsRecord::decode(recorder.stored()), expected);
}

TEST_F(Morvel18Settings, UnreadableRecordEndsTheReadAndKeepsTheValues) {
    // 4 + 87 bytes give the full 91, so the record passes the length check and fails on its
    // version. The responder shares ownership and keeps this recorder alive.
    auto version2 = std::make_shared<SettingsRecorder>(cat({le32(2), zeros(87)}));
    bed.respond([version2](const MmxpPacket& r) { return version2->answer(r); });
    bed.feature->setValue("station_name", "KEEP");
    bed.feature->readSettings();
    // No signal follows a failed read, so the log message marks its end; only after it does the
    // missing "updated" mean anything.
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: Unknown setup version: 2"));
    EXPECT_FALSE(emitted.contains("updated"));
    EXPECT_EQ(bed.feature->value("station_name"), QVariant("KEEP"));
}

} // namespace
