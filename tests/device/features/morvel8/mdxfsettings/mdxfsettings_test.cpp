/*
 * Checks how the settings map is written to and read from the recorder's chunk container. Values
 * go in by key, build() serializes them, and parse() merges a container into the map of another or
 * the same object. The expected bytes are put together by hand with the helpers of
 * mdxftestbytes.h, so the layout is tested apart from the code that writes it. The later tests
 * feed parse() damaged, unknown or repeated chunks and check both what stays in the map and what
 * is logged.
 */
#include "device/features/morvel8/mdxfsettings/mdxfparser.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettings.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "mdxftestbytes.h"
#include "support/logcapture.h"

#include <QByteArray>
#include <QDateTime>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the expected layout. The id alone does not identify a chunk: CORD and NTPC each
// appear in two versions with different sizes. The size leaves out the 12 header bytes that
// chunkBytes() puts before the data.
struct StandardChunk {
    const char* id;
    int version;
    size_t size;
};

// The standard set in its registration order, with the data size of each chunk.
const std::vector<StandardChunk> kStandardChunks = {
    {"NAME", 0, 48}, {"ETHR", 0, 24}, {"WIFI", 0, 80}, {"FLEN", 0, 4},   {"REGS", 0, 8},
    {"CHAN", 0, 64}, {"FTPC", 0, 32}, {"CORD", 2, 16}, {"CORD", 3, 24},  {"EVDT", 3, 24},
    {"LOGS", 1, 12}, {"TELN", 0, 36}, {"NTPC", 0, 32}, {"NTPC", 2, 132}, {"NLDS", 0, 36},
};

TEST(MdxfSettings, EmptyMapBuildsEveryStandardChunkZeroed) {
    byte_array expected = versionChunk();
    int chunks = 0;
    for (const StandardChunk& c : kStandardChunks) {
        // CHAN is written once per channel, so the total is 14 single chunks + 12 = 26.
        const int instances = std::string(c.id) == "CHAN" ? 12 : 1;
        for (int i = 0; i < instances; ++i, ++chunks) {
            byte_array data = zeros(c.size);
            if (instances > 1) {
                // A channel chunk is not all zero even for an empty map. It carries its index
                // twice and a flag word that is 8 for indices 6 to 11, the virtual channels, and 0
                // for 0 to 5. The parts add up to the 64 bytes of the table: 4 + 4 + 40 + 4 + 12.
                data = cat({le32(uint32_t(i)), le32(uint32_t(i)), zeros(40), le32(i > 5 ? 8 : 0), zeros(12)});
            }
            expected = cat({expected, chunkBytes(c.id, c.version, data)});
        }
    }
    expected = cat({expected, endMarker()});
    ASSERT_EQ(chunks, 26);

    EXPECT_EQ(createMorvel8MdxfSettings()->build(), expected);
}

TEST(MdxfSettings, ValuesSurviveARoundTripThroughTheContainer) {
    const QDateTime coordination(QDate(2025, 6, 30), QTime(23, 59, 59), Qt::UTC);
    const QMap<QString, QVariant> written = {
        {"station_name", "STA01"},
        {"network_name", "XX"},
        {"location_code", "00"},
        {"ethernet/ip", 0xC0A80102u},
        {"ethernet/dhcp_on", true},
        {"ethernet/mac", QByteArray::fromHex("0A0B0C0D0E0F0102")},
        {"wifi/ssid", "net"},
        {"filelength", 60u},
        {"frequency", 250u},
        {"calibration/delay", 200u},
        {"flags/trigger_mode", true},
        {"channel[0]/name", "N"},
        {"channel[5]/gain_index", 4u},
        {"channel[9]/base_channel", 5u},
        {"channel[9]/frequency_divisor", 10u},
        {"channel[3]/criterium", 0.0625},
        {"channel[4]/k", -0.001},
        {"ftp/login", "op"},
        {"gps/powersave", true},
        {"gps/ignore_leap_seconds", true},
        {"gps/next_coordination_second", coordination},
        {"gps/coordination_delta", -1},
        {"evdet/lta_length", 30.0},
        {"log/write_coord", true},
        {"telnet/login", "admin"},
        {"ethernet/ntp_server", "a-server-name-longer-than-28-bytes.example"},
        {"seedlink/auth_enable", true},
    };
    auto sent = createMorvel8MdxfSettings();
    for (auto it = written.begin(); it != written.end(); ++it)
        sent->setValue(it.key(), it.value());

    auto received = createMorvel8MdxfSettings();
    // The NTP server name has 42 characters and cannot fit in the 32 bytes of NTPC version 0. It
    // comes back whole because the 132-byte version 2 chunk follows and is applied later.
    ASSERT_TRUE(received->parse(sent->build()));
    for (auto it = written.begin(); it != written.end(); ++it)
        EXPECT_EQ(received->value(it.key()), it.value()) << it.key().toStdString();
    // Every channel is described, and keys no chunk carries stay absent.
    EXPECT_EQ(received->value("channel[11]/virtual"), QVariant(true));
    // Index 5 is the last channel without the virtual flag, so this guards the boundary.
    EXPECT_EQ(received->value("channel[5]/virtual"), QVariant(false));
    EXPECT_FALSE(received->value("no/such/key").isValid());
}

TEST(MdxfSettings, ContainerWithoutVersionChunkIsRefusedAndChangesNothing) {
    LogCapture log;
    auto settings = createMorvel8MdxfSettings();
    settings->setValue("filelength", 10u);
    // The FLEN chunk itself is well formed. What is missing is the version chunk in front, and
    // without it the 99 must not replace the 10.
    EXPECT_FALSE(settings->parse(chunkBytes("FLEN", 0, le32(99))));
    EXPECT_EQ(settings->value("filelength"), QVariant(10u));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Mdxf parser failed"));
    EXPECT_FALSE(log.contains(el::Level::Warning, "Parsing chunks"));
}

TEST(MdxfSettings, ParseMergesAndTheLaterChunkWins) {
    auto settings = createMorvel8MdxfSettings();
    settings->setValue("station_name", "kept");
    settings->setValue("filelength", 10u);
    const byte_array container =
        cat({versionChunk(), chunkBytes("FLEN", 0, le32(20)), chunkBytes("FLEN", 0, le32(30)), endMarker()});
    // The file length goes from 10 to 20 to 30 as the chunks are applied in order, while the
    // station name has no chunk here and so keeps its value.
    ASSERT_TRUE(settings->parse(container));
    EXPECT_EQ(settings->value("filelength"), QVariant(30u));
    EXPECT_EQ(settings->value("station_name"), QVariant("kept"));
}

TEST(MdxfSettings, EachVersionGoesToItsOwnDefinitionAndUnknownOnesAreSkipped) {
    LogCapture log;
    auto settings = createMorvel8MdxfSettings();
    // Version 3 sets time source 1 and flags 0x8, then version 2 sets time source 2 and flags 0x4.
    // The result mixes both: source 2 and powersave from the later chunk, the leap-seconds flag
    // from the earlier one. FLEN stands last to show that reading goes on after the two unknown
    // chunks.
    const byte_array container = cat({
        versionChunk(),
        chunkBytes("CORD", 3, cat({le32(1), le32(0), le32(0), le32(0x8), le32(0), le32(0)})),
        chunkBytes("CORD", 2, cat({le32(2), le32(0), le32(0), le32(0x4)})),
        chunkBytes("CORD", 7, zeros(4)),
        chunkBytes("ABCD", 0, zeros(4)),
        chunkBytes("FLEN", 0, le32(77)),
        endMarker(),
    });
    ASSERT_TRUE(settings->parse(container));
    // The version-2 chunk came later and set the shared keys last; only version 3 carries the leap-seconds bit.
    EXPECT_EQ(settings->value("gps/time_source"), QVariant(2u));
    EXPECT_EQ(settings->value("gps/powersave"), QVariant(true));
    EXPECT_EQ(settings->value("gps/ignore_leap_seconds"), QVariant(true));
    EXPECT_EQ(settings->value("filelength"), QVariant(77u));

    // Only what is wrong is a warning; the parse's own steps are for debugging.
    EXPECT_EQ(log.messages(el::Level::Warning),
              (std::vector<std::string>{"Unknown chunk in settings: CORD", "Unknown chunk in settings: ABCD"}));
    EXPECT_TRUE(log.messages(el::Level::Info).empty());
    for (const char* step : {"Parsing chunks", "Parsing chunk: CORD", "Parsing chunk: FLEN", "Done"})
        EXPECT_TRUE(log.contains(el::Level::Debug, step)) << step;
    // The warning gives just the id, so this debug line is where the version that was looked up
    // can be seen.
    EXPECT_TRUE(log.contains(el::Level::Debug, "Searching chunk definition: CORD/7"));
    EXPECT_TRUE(log.contains(el::Level::Debug, "Searching chunk definition: ABCD/0"));
}

TEST(MdxfSettings, BadChecksumDropsOnlyThatChunk) {
    auto settings = createMorvel8MdxfSettings();
    byte_array bad = chunkBytes("LOGS", 1, cat({le32(3), le32(0), le32(0)}));
    // Byte 8 is the checksum, after four bytes of id and four of length. The data sum to 3, so
    // 0x55 does not match. The length stays correct, which lets the parser find the FLEN chunk
    // behind it.
    bad[8] = std::byte{0x55};
    ASSERT_TRUE(settings->parse(cat({versionChunk(), bad, chunkBytes("FLEN", 0, le32(5)), endMarker()})));
    EXPECT_FALSE(settings->value("log/level").isValid());
    EXPECT_EQ(settings->value("filelength"), QVariant(5u));
}

TEST(MdxfSettings, TruncatedContainersKeepWhatWasRead) {
    auto settings = createMorvel8MdxfSettings();
    const byte_array flen = chunkBytes("FLEN", 0, le32(5));
    const byte_array logs = chunkBytes("LOGS", 1, cat({le32(3), le32(0), le32(0)}));
    // Ending inside a chunk: the chunks before it still count.
    EXPECT_TRUE(settings->parse(cat({versionChunk(), flen, cutLast(logs, 2)})));
    // The cut leaves 22 of the 24 LOGS bytes. That chunk is dropped whole, so not even its
    // complete first field reaches the map.
    EXPECT_EQ(settings->value("filelength"), QVariant(5u));
    EXPECT_FALSE(settings->value("log/level").isValid());

    // Ending inside the version chunk, or chunk data shorter than its layout, reaches the caller.
    EXPECT_THROW(settings->parse(cutLast(versionChunk(), 1)), StreamEndException);
    // Here the chunk's length and checksum agree with its 8 bytes, so it is accepted and the
    // reading fails later, when the layout asks for 12.
    EXPECT_THROW(settings->parse(cat({versionChunk(), chunkBytes("LOGS", 1, cat({le32(3), le32(0)}))})), StreamEndException);
    // parse() does not roll back: the level was stored before the third field ran out of data. A
    // caller that catches the exception holds a partly updated map.
    EXPECT_EQ(settings->value("log/level"), QVariant(3u));
}

TEST(MdxfSettings, PasswordsNeverReachTheLog) {
    const QMap<QString, QString> passwords = {
        {"ftp/password", "Ftp-S3cret"},
        {"telnet/password", "Telnet-S3cret"},
        {"seedlink/password", "Slink-S3cret"},
        {"wifi/password", "Wifi-S3cret"},
    };
    // The capture starts before either settings object exists, so it covers setting, building and
    // parsing.
    LogCapture log;
    auto sent = createMorvel8MdxfSettings();
    for (auto it = passwords.begin(); it != passwords.end(); ++it)
        sent->setValue(it.key(), it.value());
    auto received = createMorvel8MdxfSettings();
    ASSERT_TRUE(received->parse(sent->build()));
    // Shows that the passwords really travelled. Otherwise their absence from the log would prove
    // nothing.
    for (auto it = passwords.begin(); it != passwords.end(); ++it)
        ASSERT_EQ(received->value(it.key()), QVariant(it.value()));

    // With no records at all the loop below would pass without checking anything.
    ASSERT_FALSE(log.records().empty());
    for (const auto& record : log.records()) {
        for (const QString& password : passwords)
            EXPECT_EQ(record.message.find(password.toStdString()), std::string::npos) << record.message;
    }
}

}  // namespace
