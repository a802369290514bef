/*
 * Checks how a command line turns into simulator options, and how one set of options expands into
 * a list of recorders. Each argument list goes through parse(), which puts a program name in front
 * and calls parseSimOptions(); recorders() then derives address, serial number, name and station
 * code. Refused input must end in std::runtime_error, both for arguments and for the identity JSON
 * that RecorderIdentity::fromJson() reads. The two parameterised suites take their input from
 * tables, so a new case there needs only a new row.
 */
#include "simoptions.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

SimOptions parse(QStringList arguments) {
    // The program name takes the first place, as in a full argument list. The parameter is a copy,
    // so a suite's GetParam() list stays as it was.
    arguments.prepend("morvel-sim");
    return parseSimOptions(arguments);
}

TEST(SimOptions, DefaultsListenOnTheRecorderPort) {
    const SimOptions options = parse({});
    EXPECT_EQ(options.address, "127.0.0.1");
    EXPECT_EQ(options.port, 5513);
    EXPECT_TRUE(options.faults.empty());
    EXPECT_FALSE(options.dropAfterBytes);
    EXPECT_EQ(options.storedMinutes, 60);
    EXPECT_FALSE(options.rebootDowntime);
    EXPECT_EQ(options.bigFileMegabytes, 0u);
}

TEST(SimOptions, ReadsAddressIdentityAndFaults) {
    const SimOptions options = parse({"--address", "127.0.0.3", "--port", "6001", "--type", "18", "--serial", "77",
                                      "--features", "0x10", "--name", "M18", "--version-tag", "t1", "--silent", "7", "--nak",
                                      "any", "--late", "63:250", "--garbage", "00ff", "--drop-after-bytes", "100",
                                      "--stored-minutes", "5", "--reboot-downtime", "3", "--big-file", "256"});
    EXPECT_EQ(options.address, "127.0.0.3");
    EXPECT_EQ(options.port, 6001);
    EXPECT_EQ(options.identity.typeCode, 18u);
    EXPECT_EQ(options.identity.serialNumber, 77u);
    EXPECT_EQ(options.identity.features, 0x10u);
    EXPECT_EQ(options.identity.name, "M18");
    EXPECT_EQ(options.identity.versionTag, "t1");
    // The three fault options land in one list in command line order: silent, nak, late. Garbage
    // and the byte limit are kept outside it, so the size is 3. The assertion stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(options.faults.size(), 3u);
    EXPECT_EQ(options.faults[0].kind, FaultPlan::Kind::Silent);
    EXPECT_EQ(options.faults[0].command, 7);
    EXPECT_EQ(options.faults[1].command, FaultPlan::kAnyCommand);
    EXPECT_EQ(options.faults[2].delay, 250ms);
    EXPECT_EQ(options.garbage, bytesOf({0x00, 0xFF}));
    EXPECT_EQ(options.dropAfterBytes, 100u);
    EXPECT_EQ(options.storedMinutes, 5);
    EXPECT_EQ(options.rebootDowntime, 3s);
    EXPECT_EQ(options.bigFileMegabytes, 256u);
}

TEST(SimOptions, ConfigurationFileIsReadAndOptionsOverrideIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("recorder.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"type": 204, "serial": 9, "name": "FROM-FILE", "firmware": 1025, "version_tag": "f", "features": 3})");
    // Closing flushes the text to disk; the parser opens the file by its path and could otherwise
    // find it empty.
    file.close();
    const SimOptions options = parse({"--config", path, "--serial", "10"});
    EXPECT_EQ(options.identity.typeCode, 204u);
    // The serial number is given twice, 9 in the file and 10 on the command line, and the command
    // line wins. The other keys keep the file's values.
    EXPECT_EQ(options.identity.serialNumber, 10u);
    EXPECT_EQ(options.identity.name, "FROM-FILE");
    EXPECT_EQ(options.identity.firmwareVersion, 1025u);
    EXPECT_EQ(options.identity.features, 3u);
}

// A single recorder takes the given values untouched, with no number behind the name or in the
// station code.
TEST(SimOptions, OneRecorderIsExactlyWhatTheOptionsSay) {
    const auto recorders = parse({"--address", "127.0.0.4", "--serial", "50", "--station", "AB7"}).recorders();
    ASSERT_EQ(recorders.size(), 1u);
    EXPECT_EQ(recorders[0].address, "127.0.0.4");
    EXPECT_EQ(recorders[0].identity.serialNumber, 50u);
    EXPECT_EQ(recorders[0].identity.name, "MORVEL-SIM");
    EXPECT_EQ(recorders[0].recording.station, "AB7");
}

// Several recorders are told apart everywhere: address, serial number, name and station code.
TEST(SimOptions, SeveralRecordersGetConsecutiveAddressesSerialsAndNumberedNames) {
    const auto recorders = parse({"--address", "127.0.0.254", "--serial", "900", "--count", "3", "--channels",
                                  "HHZ,HNZ", "--rate", "1000"})
                               .recorders();
    ASSERT_EQ(recorders.size(), 3u);
    const char* addresses[] = {"127.0.0.254", "127.0.0.255", "127.0.1.0"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorders[i].address, addresses[i]);
        EXPECT_EQ(recorders[i].identity.serialNumber, 900u + i);
        EXPECT_EQ(recorders[i].identity.name, QString("MORVEL-SIM-0%1").arg(i + 1));
        EXPECT_EQ(recorders[i].recording.station, "SIM0" + std::to_string(i + 1));
        EXPECT_EQ(recorders[i].recording.channels, (std::vector<std::string>{"HHZ", "HNZ"}));
        EXPECT_EQ(recorders[i].recording.rate, 1000);
    }
    // Past 99 the numbers take three digits, and a long station code gives way to them.
    const auto many = parse({"--count", "120", "--station", "LONG1", "--name", "SIXTEEN-BYTES-XX"}).recorders();
    // The last of 120 recorders has index 119 and number 120. The station code stays at five
    // characters, so LONG1 is cut to LO before 120; the name stays at 16 bytes, so its first 12
    // remain and "-120" fills the rest.
    EXPECT_EQ(many[119].recording.station, "LO120");
    EXPECT_EQ(many[119].identity.name, "SIXTEEN-BYTE-120");
}

class BadSimOptions : public testing::TestWithParam<QStringList> {};

TEST_P(BadSimOptions, AreRefused) {
    EXPECT_THROW(parse(GetParam()), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadSimOptions,
                         testing::Values(QStringList{"--address", "10.0.0.5"}, QStringList{"--address", "localhost"},
                                         QStringList{"--port", "65536"}, QStringList{"--port", "x"},
                                         QStringList{"--type", "-1"}, QStringList{"--revision", "70000"},
                                         QStringList{"--late", "63"}, QStringList{"--silent", "300"},
                                         QStringList{"--garbage", "0g"}, QStringList{"--config", "/nonexistent.json"},
                                         QStringList{"--stored-minutes", "-1"}, QStringList{"--stored-minutes", "20000"},
                                         QStringList{"--frobnicate"}, QStringList{"stray"}, QStringList{"--big-file", "4096"},
                                         QStringList{"--count", "0"}, QStringList{"--count", "257"},
                                         QStringList{"--address", "127.255.255.254", "--count", "3"},
                                         QStringList{"--address", "::1", "--count", "2"},
                                         QStringList{"--station", "TOOLONG"}, QStringList{"--station", "ab"},
                                         QStringList{"--channels", "HHZ,HH"}, QStringList{"--rate", "0"},
                                         QStringList{"--rate", "20000"}));

struct JsonCase {
    const char* json;
    bool valid;
};

class RecorderIdentityJson : public testing::TestWithParam<JsonCase> {};

TEST_P(RecorderIdentityJson, IsCheckedKeyByKey) {
    if (GetParam().valid)
        EXPECT_NO_THROW(RecorderIdentity::fromJson(GetParam().json));
    else
        EXPECT_THROW(RecorderIdentity::fromJson(GetParam().json), std::runtime_error);
}

// The empty object passes because no key is required. The revision rows mark the upper limit,
// 65535 accepted and 65536 refused, and a number written as a string is refused rather than
// converted.
INSTANTIATE_TEST_SUITE_P(Documents, RecorderIdentityJson,
                         testing::Values(JsonCase{"{}", true}, JsonCase{R"({"revision": 65535})", true},
                                         JsonCase{"[]", false}, JsonCase{"{", false}, JsonCase{R"({"type": "202"})", false},
                                         JsonCase{R"({"serial": -1})", false}, JsonCase{R"({"revision": 65536})", false},
                                         JsonCase{R"({"features": 1.5})", false}, JsonCase{R"({"name": 5})", false}));

} // namespace
