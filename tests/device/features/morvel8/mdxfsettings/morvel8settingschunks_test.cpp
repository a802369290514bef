/*
 * Checks the byte layout of the single chunk definitions, without the container around them. A
 * table of cases pairs a map of values with the exact data it must encode to and the map that
 * decoding must give, and one parameterized suite runs each case through make() and parse(). The
 * plain tests after it cover what the table cannot show: how a channel's index decides its
 * meaning, which indexes are refused, and how text and fixed-point fields treat awkward input.
 * Decoded values are compared with their stored types, so a change from unsigned to signed fails
 * here.
 */
#include "common/errors.h"
#include "device/features/morvel8/mdxfsettings/genericuint32settingschunk.h"
#include "device/features/morvel8/mdxfsettings/mdxffields.h"
#include "device/features/morvel8/mdxfsettings/morvel8channelchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ethernetchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8evdetchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ftpchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8gpschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8gpschunkv3.h"
#include "device/features/morvel8/mdxfsettings/morvel8logchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8nameschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ntpsettingschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ntpsettingschunk_v2.h"
#include "device/features/morvel8/mdxfsettings/morvel8registrationchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8seedlinkchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8telnetchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8wifichunk.h"
#include "mdxftestbytes.h"

#include <QByteArray>
#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Values = QMap<QString, QVariant>;

// One chunk definition with a map to encode, the bytes it must give, and what reading those bytes
// must store (with the stored types).
struct ChunkCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    // Shared, because the test framework copies the cases; the copies use the same definition
    // object.
    MdxfSettingsChunk::Ptr definition;
    // Passed to make() only. parse() takes no index, so a channel has to be recognised from its
    // data.
    int index;
    // May hold keys that the chunk has to ignore, such as those of another channel, and values too
    // long for their field.
    Values values;
    // The data alone, without the id, length, checksum and version that precede it in a container.
    byte_array data;
    // Often differs from the input map: flags that were not set come back as false, cut texts come
    // back short, and ignored keys are missing.
    Values parsed;
};

// Found by the test framework through argument-dependent lookup; without it a failure would dump
// the raw bytes of the structure.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

// As seconds since 1970 in UTC this is 1767323045, or 0x695735A5, the word expected in the version
// 3 GPS case. It has no milliseconds, because the field holds whole seconds.
const QDateTime kCoordinationTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Text fields need no terminator: a 16-character station name fills its field, and a 17-character
// network name loses its last character. Numbers are little-endian, and several come back with
// another sign or size than they went in. A GPS sync offset of -5 is read as 0xFFFFFFFB, while the
// coordination delta and the channel offset stay signed. A 6-byte MAC is padded with zeros and
// read back as 8 bytes.
std::vector<ChunkCase> chunkCases() {
    // Some words pack several keys. In the registration case 0xC8002411 holds the calibration
    // delay of 200 (0xC8) in its top byte and four set flags in bits 0, 4, 10 and 13. In the
    // Ethernet case 0x80000112 is four flags in bits 1, 4, 8 and 31. Fractions are scaled: the
    // channel criterium by 16, so 2.5 gives 40, and the detector lengths by 65536, so 10.25 gives
    // 0xA4000.
    return {
        {"names",
         std::make_shared<Morvel8NamesChunk>(),
         0,
         {{"station_name", "ABCDEFGHIJKLMNOP"},
          {"network_name", "0123456789abcdefg"},
          {"location_code", QString::fromUtf8("L\xC3\xA9")}},
         cat({toByteArray("ABCDEFGHIJKLMNOP"), toByteArray("0123456789abcdef"), field("L\xC3\xA9", 16)}),
         {{"station_name", "ABCDEFGHIJKLMNOP"},
          {"network_name", "0123456789abcdef"},
          {"location_code", QString::fromUtf8("L\xC3\xA9")}}},
        {"ethernet",
         std::make_shared<Morvel8EthernetChunk>(),
         0,
         {{"ethernet/ip", 0xC0A80102u},
          {"ethernet/gateway", 0xC0A80101u},
          {"ethernet/netmask", 0xFFFFFF00u},
          {"ethernet/dhcp_on", true},
          {"ethernet/disable_seedlink", true},
          {"ethernet/disable_ntp_client", true},
          {"ethernet/disable", true},
          {"ethernet/mac", QByteArray::fromHex("001A2B3C4D5E")}},
         cat({le32(0xC0A80102), le32(0xC0A80101), le32(0xFFFFFF00), le32(0x80000112),
              bytesOf({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0})}),
         {{"ethernet/ip", 0xC0A80102u},
          {"ethernet/gateway", 0xC0A80101u},
          {"ethernet/netmask", 0xFFFFFF00u},
          {"ethernet/dhcp_on", true},
          {"ethernet/disable_ftp", false},
          {"ethernet/disable_seedlink", true},
          {"ethernet/disable_ptp_server", false},
          {"ethernet/disable_seedlink_selectors", false},
          {"ethernet/disable_ntp_client", true},
          {"ethernet/disable", true},
          {"ethernet/mac", QByteArray::fromHex("001A2B3C4D5E0000")}}},
        {"wifi",
         std::make_shared<Morvel8WifiChunk>(),
         0,
         {{"wifi/ip", 0x0A000002u},
          {"wifi/gateway", 0x0A000001u},
          {"wifi/netmask", 0xFF000000u},
          {"wifi/disable", true},
          {"wifi/ssid", "field-net"},
          {"wifi/password", "w1f1-secret"}},
         cat({le32(0x0A000002), le32(0x0A000001), le32(0xFF000000), le32(0x100), field("field-net", 32),
              field("w1f1-secret", 32)}),
         {{"wifi/ip", 0x0A000002u},
          {"wifi/gateway", 0x0A000001u},
          {"wifi/netmask", 0xFF000000u},
          {"wifi/dhcp_on", false},
          {"wifi/disable", true},
          {"wifi/ssid", "field-net"},
          {"wifi/password", "w1f1-secret"}}},
        {"fileLength",
         std::make_shared<GenericUint32SettingsChunk>(mdxfChunkId("FLEN"), 0, "filelength"),
         0,
         {{"filelength", 3600}},
         le32(3600),
         {{"filelength", 3600u}}},
        {"registration",
         std::make_shared<Morvel8RegistrationChunk>(),
         0,
         {{"frequency", 500},
          {"flags/start_on_power", true},
          {"flags/write_logs", true},
          {"calibration/emit", true},
          {"flags/enable_auxpw", true},
          {"calibration/delay", 200}},
         cat({le32(500), le32(0xC8002411)}),
         {{"frequency", 500u},
          {"flags/start_on_power", true},
          {"flags/extended_band", false},
          {"flags/ignore_low_power_check", false},
          {"flags/write_metadata", false},
          {"flags/write_logs", true},
          {"flags/auto_erase_files", false},
          {"flags/trigger_mode", false},
          {"flags/timetable_mode", false},
          {"flags/write_on_sync", false},
          {"flags/write_coordinate_blockette", false},
          {"calibration/emit", true},
          {"flags/do_not_align_files", false},
          {"flags/enable_timecon", false},
          {"flags/enable_auxpw", true},
          {"calibration/delay", 200u}}},
        {"physicalChannel",
         std::make_shared<Morvel8ChannelChunk>(),
         2,
         {{"channel[2]/k", 1.5},
          {"channel[2]/name", "Z"},
          {"channel[2]/type", "geophone"},
          {"channel[2]/inverted", true},
          {"channel[2]/detect_events", true},
          {"channel[2]/criterium", 2.5},
          {"channel[2]/gain_index", 3},
          {"channel[2]/offset", -100},
          {"channel[2]/frequency_divisor", 4},
          {"channel[1]/name", "other"}},
         cat({le32(2), le32(2), bytesOf({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), field("Z", 16), field("geophone", 16), le32(6), le32(40),
              le32(3), le32(0xFFFFFF9C)}),
         {{"channel[2]/k", 1.5},
          {"channel[2]/name", "Z"},
          {"channel[2]/type", "geophone"},
          {"channel[2]/disabled", false},
          {"channel[2]/inverted", true},
          {"channel[2]/detect_events", true},
          {"channel[2]/virtual", false},
          {"channel[2]/criterium", 2.5},
          {"channel[2]/gain_index", 3u},
          {"channel[2]/offset", -100}}},
        // Bit 3 and the divisor pair follow from the index; /virtual and /gain_index are not read.
        {"virtualChannel",
         std::make_shared<Morvel8ChannelChunk>(),
         6,
         {{"channel[6]/name", "Z/4"},
          {"channel[6]/disabled", true},
          {"channel[6]/frequency_divisor", 4},
          {"channel[6]/base_channel", 1},
          {"channel[6]/gain_index", 9},
          {"channel[6]/virtual", false}},
         cat({le32(6), le32(6), zeros(8), field("Z/4", 16), zeros(16), le32(9), le32(0), bytesOf({4, 0, 1, 0}), le32(0)}),
         {{"channel[6]/k", 0.0},
          {"channel[6]/name", "Z/4"},
          {"channel[6]/type", ""},
          {"channel[6]/disabled", true},
          {"channel[6]/inverted", false},
          {"channel[6]/detect_events", false},
          {"channel[6]/virtual", true},
          {"channel[6]/criterium", 0.0},
          {"channel[6]/frequency_divisor", 4u},
          {"channel[6]/base_channel", 1u},
          {"channel[6]/offset", 0}}},
        {"ftp",
         std::make_shared<Morvel8FtpChunk>(),
         0,
         {{"ftp/login", "operator"}, {"ftp/password", "ftp-pass-1"}},
         cat({field("operator", 16), field("ftp-pass-1", 16)}),
         {{"ftp/login", "operator"}, {"ftp/password", "ftp-pass-1"}}},
        // Version 2 has no leap-seconds bit even when the key is set.
        {"gpsV2",
         std::make_shared<Morvel8GpsChunk>(),
         0,
         {{"gps/time_source", 2},
          {"gps/sync_offset", -5},
          {"gps/off_period", 600},
          {"gps/powersave", true},
          {"gps/3_phase_method", true},
          {"gps/ignore_leap_seconds", true}},
         cat({le32(2), le32(0xFFFFFFFB), le32(600), le32(5)}),
         {{"gps/time_source", 2u},
          {"gps/sync_offset", 0xFFFFFFFBu},
          {"gps/off_period", 600u},
          {"gps/powersave", true},
          {"gps/3_phase_method", true}}},
        {"gpsV3",
         std::make_shared<Morvel8GpsChunkV3>(),
         0,
         {{"gps/time_source", 1},
          {"gps/sync_offset", 7},
          {"gps/off_period", 0},
          {"gps/powersave", false},
          {"gps/3_phase_method", true},
          {"gps/ignore_leap_seconds", true},
          {"gps/next_coordination_second", kCoordinationTime},
          {"gps/coordination_delta", -30}},
         cat({le32(1), le32(7), le32(0), le32(9), le32(0x695735A5), le32(0xFFFFFFE2)}),
         {{"gps/time_source", 1u},
          {"gps/sync_offset", 7u},
          {"gps/off_period", 0u},
          {"gps/powersave", false},
          {"gps/3_phase_method", true},
          {"gps/ignore_leap_seconds", true},
          {"gps/next_coordination_second", kCoordinationTime},
          {"gps/coordination_delta", -30}}},
        {"eventDetector",
         std::make_shared<Morvel8EvdetChunk>(),
         0,
         {{"evdet/sta_length", 0.5},
          {"evdet/lta_length", 10.25},
          {"evdet/pre_event", 5},
          {"evdet/post_event", 10},
          {"evdet/min_event", 2}},
         cat({le32(0), le32(32768), le32(0xA4000), le32(5), le32(10), le32(2)}),
         {{"evdet/sta_length", 0.5},
          {"evdet/lta_length", 10.25},
          {"evdet/pre_event", 5u},
          {"evdet/post_event", 10u},
          {"evdet/min_event", 2u}}},
        {"log",
         std::make_shared<Morvel8LogChunk>(),
         0,
         {{"log/level", -1}, {"log/write_time_corr", true}, {"log/coord_write_period", 60}},
         cat({le32(0xFFFFFFFF), le32(2), le32(60)}),
         {{"log/level", 0xFFFFFFFFu},
          {"log/write_coord", false},
          {"log/write_time_corr", true},
          {"log/coord_write_period", 60u}}},
        {"telnet",
         std::make_shared<Morvel8TelnetChunk>(),
         0,
         {{"telnet/login", "root"}, {"telnet/password", "telnet-pw"}},
         cat({field("root", 16), field("telnet-pw", 16), le32(0)}),
         {{"telnet/login", "root"}, {"telnet/password", "telnet-pw"}}},
        {"ntpV0",
         std::make_shared<Morvel8NtpSettingsChunk>(),
         0,
         {{"ethernet/ntp_server", "time.seismic-observatory.example"}},
         cat({le32(0), toByteArray("time.seismic-observatory.exa")}),
         {{"ethernet/ntp_server", "time.seismic-observatory.exa"}}},
        {"ntpV2",
         std::make_shared<Morvel8NtpSettingsChunk_v2>(),
         0,
         {{"ethernet/ntp_server", "time.seismic-observatory.example"}},
         cat({le32(0), field("time.seismic-observatory.example", 128)}),
         {{"ethernet/ntp_server", "time.seismic-observatory.example"}}},
        {"seedlink",
         std::make_shared<Morvel8SeedlinkChunk>(),
         0,
         {{"seedlink/auth_enable", true}, {"seedlink/login", "slink"}, {"seedlink/password", "slink-pw"}},
         cat({le32(1), field("slink", 16), field("slink-pw", 16)}),
         {{"seedlink/auth_enable", true}, {"seedlink/login", "slink"}, {"seedlink/password", "slink-pw"}}},
    };
}

// Adds no state of its own; it ties the five tests below to the table, so a new case in
// chunkCases() gets all of them.
class SettingsChunkLayoutTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(SettingsChunkLayoutTest, MakeWritesTheLayout) {
    const ChunkCase& c = GetParam();
    // An exact comparison, so the padding and reserved bytes must be zero as well.
    EXPECT_EQ(c.definition->make(c.index, c.values), c.data);
}

TEST_P(SettingsChunkLayoutTest, ParseReadsTheLayout) {
    const ChunkCase& c = GetParam();
    Values values;
    // Starts from an empty map, so the comparison below also notices a key that should not have
    // been stored.
    c.definition->parse(c.data, values);
    expectSameValues(values, c.parsed);
}

TEST_P(SettingsChunkLayoutTest, ParseIgnoresSurplusBytesAndLeavesOtherKeys) {
    const ChunkCase& c = GetParam();
    Values values{{"unrelated", 42}};
    // Four bytes of 0xEE follow the complete data. If a definition read past its layout, or took
    // its last field from the end, these would show up in a value.
    c.definition->parse(cat({c.data, bytesOf({0xEE, 0xEE, 0xEE, 0xEE})}), values);
    // take() also removes the key, which leaves just the chunk's own keys to compare with the
    // expected map.
    EXPECT_EQ(values.take("unrelated"), QVariant(42));
    expectSameValues(values, c.parsed);
}

TEST_P(SettingsChunkLayoutTest, ShortDataThrowsAndKeepsWhatWasRead) {
    const ChunkCase& c = GetParam();
    Values values;
    // Less than half of the data remains. Of the 48 bytes of names 25 are cut and 23 stay, enough
    // for the first 16-byte text but not for the second. For the 4-byte file length a single byte
    // stays.
    EXPECT_THROW(c.definition->parse(cutLast(c.data, c.data.size() / 2 + 1), values), StreamEndException);
    // Every key stored before the failing read holds its final value.
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_EQ(it.value(), c.parsed.value(it.key())) << it.key().toStdString();
}

TEST_P(SettingsChunkLayoutTest, EmptyMapGivesZeroFieldsOfTheRightSize) {
    const ChunkCase& c = GetParam();
    // A missing key must encode as zero rather than fail or shorten the data, since later fields
    // are found by their position.
    const byte_array data = c.definition->make(c.index, {});
    EXPECT_EQ(data.size(), c.data.size());
    // The channel chunk names its index twice and marks virtual channels; nothing else is set.
    const bool isChannel = c.definition->chunkId() == mdxfChunkId("CHAN");
    // Index 2 expects a flags word of 0 and index 6 expects 8. The parts add up to 64 bytes: 8 for
    // the indexes, 40 of zeros, 4 for the flags and 12 for the last three words.
    const byte_array expected =
        isChannel ? cat({le32(uint32_t(c.index)), le32(uint32_t(c.index)), zeros(40), le32(c.index > 5 ? 8 : 0), zeros(12)})
                  : zeros(c.data.size());
    EXPECT_EQ(data, expected);
}

// The generator supplies the last part of each test name, so a failing case reads as its name, for
// example gpsV3, instead of a number.
INSTANTIATE_TEST_SUITE_P(Morvel8, SettingsChunkLayoutTest, testing::ValuesIn(chunkCases()),
                         [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST(Morvel8ChannelChunk, VirtualityFollowsTheIndexReadNotTheBit) {
    const Morvel8ChannelChunk chunk;
    // Builds the 64 bytes of a channel with just the parts under test open. The word at offset 56
    // has two meanings: the gain index of a physical channel, or the divisor and base channel of a
    // virtual one.
    auto channelData = [](uint32_t index, uint32_t flags, uint32_t word) {
        return cat({le32(index), le32(index), zeros(40), le32(flags), le32(0), le32(word), le32(0)});
    };

    // Index 7 without bit 3 is still virtual; its gain index stays as it was.
    Values values{{"channel[7]/gain_index", 9u}};
    // The word splits into 2 in its low half, the divisor, and 3 in its high half, the base
    // channel.
    chunk.parse(channelData(7, 0, 0x00030002), values);
    EXPECT_EQ(values["channel[7]/virtual"], QVariant(true));
    EXPECT_EQ(values["channel[7]/frequency_divisor"], QVariant(2u));
    EXPECT_EQ(values["channel[7]/base_channel"], QVariant(3u));
    // The 9 set beforehand is still there, so reading a virtual channel neither overwrites nor
    // removes this key.
    EXPECT_EQ(values["channel[7]/gain_index"], QVariant(9u));

    // A physical channel reports bit 3 as it is and keeps the whole word as gain index.
    values.clear();
    // The same word with a physical index and the virtual flag set: the flag is reported, but it
    // does not change how the word is read.
    chunk.parse(channelData(1, 8, 0x00030002), values);
    EXPECT_EQ(values["channel[1]/virtual"], QVariant(true));
    EXPECT_EQ(values["channel[1]/gain_index"], QVariant(0x00030002u));
    // The map was cleared above, so a divisor found here could only come from this second parse.
    EXPECT_FALSE(values.contains("channel[1]/frequency_divisor"));
}

TEST(Morvel8ChannelChunk, DivisorAndBaseChannelKeepTheirLow16Bits) {
    const byte_array data =
        Morvel8ChannelChunk().make(11, {{"channel[11]/frequency_divisor", 0x12345}, {"channel[11]/base_channel", 0x10002}});
    // Bytes 56 to 59 hold both numbers. 0x12345 is cut to 0x2345 and 0x10002 to 0x0002. Without
    // the cut, bit 16 of the divisor would spill into the base channel and turn its 2 into 3.
    EXPECT_EQ(byte_array(data.begin() + 56, data.begin() + 60), bytesOf({0x45, 0x23, 0x02, 0x00}));
}

TEST(SettingsChunkIndex, SingleInstanceChunksRefuseOtherIndexes) {
    // The exact texts are part of the check, and each names its chunk. The channel chunk is listed
    // too, although it has twelve instances.
    const std::vector<std::pair<MdxfSettingsChunk::Ptr, std::string>> refusing = {
        {std::make_shared<Morvel8NamesChunk>(), "M8NamesChunk: invalid index requested"},
        {std::make_shared<Morvel8EthernetChunk>(), "M8EthernetChunk: invalid index requested"},
        {std::make_shared<Morvel8WifiChunk>(), "M8WifiChunk: invalid index requested"},
        {std::make_shared<Morvel8FtpChunk>(), "M8FtpChunk: invalid index requested"},
        {std::make_shared<Morvel8GpsChunk>(), "M8GpsChunk: invalid index requested"},
        {std::make_shared<Morvel8GpsChunkV3>(), "M8GpsChunkV3: invalid index requested"},
        {std::make_shared<Morvel8RegistrationChunk>(), "M8RegistrationChunk: invalid index requested"},
        {std::make_shared<Morvel8ChannelChunk>(), "M8ChannelChunk: invalid index requested"},
    };
    for (const auto& [chunk, text] : refusing) {
        // The first index past the valid range: 1 for a chunk with one instance, 12 for the
        // channels.
        const int badIndex = chunk->instanceCount();
        // Caught by hand because the message has to be compared as well as the type. An exception
        // of another type is not caught here and fails the test.
        try {
            chunk->make(badIndex, {});
            // Reached only if make() accepted the index. It records a failure without leaving the
            // loop, so the remaining chunks are still checked.
            ADD_FAILURE() << text;
        } catch (const morvel_control_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    // The lower end of the range; the loop above tried just the upper one.
    EXPECT_THROW(Morvel8ChannelChunk().make(-1, {}), morvel_control_error);

    // The others take any index as their only one.
    const Values values{{"log/level", 4}, {"evdet/pre_event", 3}};
    // Index 1 must give the same bytes as index 0, so these definitions neither check the index
    // nor write it into their data.
    for (const MdxfSettingsChunk::Ptr& chunk :
         std::vector<MdxfSettingsChunk::Ptr>{std::make_shared<Morvel8LogChunk>(), std::make_shared<Morvel8EvdetChunk>(),
                                             std::make_shared<GenericUint32SettingsChunk>(mdxfChunkId("FLEN"), 0, "filelength")})
        EXPECT_EQ(chunk->make(1, values), chunk->make(0, values));
}

TEST(MdxfFields, TextStopsAtAnEmbeddedZero) {
    ByteWriter writer;
    // The explicit length of 5 keeps the zero inside the string; without it the text would end at
    // "ab" before the function under test saw it.
    writeMdxfText(writer, QString::fromLatin1("ab\0cd", 5), 6);
    // The "cd" after the zero is dropped, and the rest of the 6-byte field is filled with zeros.
    EXPECT_EQ(writer.data(), bytesOf({'a', 'b', 0, 0, 0, 0}));
}

TEST(MdxfFields, FixedPointTruncatesTowardZeroAndStaysDefined) {
    struct Case {
        QVariant value;
        // Field steps per unit: with 16, one step is 0.0625.
        double factor;
        // The raw 32-bit word, in which a negative number appears as two's complement.
        uint32_t field;
    };
    // The limits are not symmetric: large positive results stop at the highest unsigned value,
    // large negative ones at the lowest signed value. For example, 1e12 times 16 is far beyond 32
    // bits, and C++ leaves a direct conversion of such a double, or of a NaN, undefined.
    // Truncation shows at 2.99, where 47.84 becomes 47.
    const Case cases[] = {
        {2.5, 16, 40},
        {0.5, 65536, 32768},
        {2.99, 16, 47},          // truncated, not rounded
        {-2.5, 16, 0xFFFFFFD8},  // two's complement of -40
        {QVariant(), 16, 0},     // missing key
        {"3.25", 16, 52},        // text that reads as a number
        {1e12, 16, 0xFFFFFFFF},  // beyond the field saturates
        {-1e12, 16, 0x80000000},
        {std::numeric_limits<double>::quiet_NaN(), 16, 0},
        {std::numeric_limits<double>::infinity(), 16, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toMdxfFixedPoint(c.value, c.factor), c.field) << c.value.toString().toStdString();
    // 0xFFFFFFD8 is 4294967256 as an unsigned number, and a sixteenth of that is 268435453.5. The
    // word written for -2.5 therefore does not come back as -2.5.
    EXPECT_EQ(fromMdxfFixedPoint(0xFFFFFFD8, 16), 268435453.5);  // read back unsigned
}

}  // namespace
