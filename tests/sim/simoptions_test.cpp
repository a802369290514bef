/*
 * Checks the simulator's option parsing in-process, without starting the program or opening a
 * port. A command line goes through parse() into a SimOptions, whose recorders() then expands it
 * into one entry per simulated recorder with address, identity, recording settings and faults. The
 * tests cover the plain values first, then the expansion into fleets, and then two parameterized
 * suites of input: command lines that must be refused, and identity documents in JSON that are
 * accepted or refused. The only outside state is a temporary configuration file.
 */
#include "simoptions.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The parser gets a list shaped like a real command line, with the program's name in front. The
// list is taken by value, so adding the name leaves the caller's arguments unchanged.
SimOptions parse(QStringList arguments) {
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
    // Faults keep the order of the command line: silent at index 0, nak at 1, late at 2. The
    // checks below rely on those positions.
    ASSERT_EQ(options.faults.size(), 3u);
    EXPECT_EQ(options.faults[0].kind, FaultPlan::Kind::Silent);
    EXPECT_EQ(options.faults[0].command, 7);
    EXPECT_EQ(options.faults[1].command, FaultPlan::kAnyCommand);
    // The part after the colon in "63:250" is the delay in milliseconds, whereas the reboot
    // downtime below is given in seconds.
    EXPECT_EQ(options.faults[2].delay, 250ms);
    // The garbage is written as hexadecimal digits, two to a byte, so "00ff" gives two bytes.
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
    // Closing writes out what QFile still buffers; the parser opens the file by its path and could
    // otherwise find it empty.
    file.close();
    const SimOptions options = parse({"--config", path, "--serial", "10"});
    EXPECT_EQ(options.identity.typeCode, 204u);
    // The file says 9 and the option 10. Only this value changes; the others keep what the file
    // gave them.
    EXPECT_EQ(options.identity.serialNumber, 10u);
    EXPECT_EQ(options.identity.name, "FROM-FILE");
    EXPECT_EQ(options.identity.firmwareVersion, 1025u);
    EXPECT_EQ(options.identity.features, 3u);
}

TEST(SimOptions, OneRecorderIsExactlyWhatTheOptionsSay) {
    const auto recorders = parse({"--address", "127.0.0.4", "--serial", "50", "--station", "AB7"}).recorders();
    ASSERT_EQ(recorders.size(), 1u);
    EXPECT_EQ(recorders[0].address, "127.0.0.4");
    EXPECT_EQ(recorders[0].identity.serialNumber, 50u);
    // A single recorder keeps the default name without a number, unlike the members of a fleet.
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
    // "LONG1" is cut to "LO" to make room for "120", which keeps the code at five characters.
    EXPECT_EQ(many[119].recording.station, "LO120");
    // "-120" takes four of the 16 bytes, which leaves "SIXTEEN-BYTE", the first 12 characters of
    // the given name.
    EXPECT_EQ(many[119].identity.name, "SIXTEEN-BYTE-120");
}

// A mixed fleet: the types cycle over the recorders, each offering what its type has, and every
// recorder keeps its own station code whatever its type.
TEST(SimOptions, TypesAreCycledOverTheRecordersWithTheirOwnFeatures) {
    // Five recorders share three types, so the fourth starts again at 202 and the fifth gets 18.
    const auto recorders = parse({"--count", "5", "--types", "202,18,120"}).recorders();
    ASSERT_EQ(recorders.size(), 5u);
    const uint32_t types[] = {202, 18, 120, 202, 18};
    const uint32_t features[] = {0x602, 0x402, 0x400, 0x602, 0x402};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorders[i].identity.typeCode, types[i]);
        EXPECT_EQ(recorders[i].identity.features, features[i]);
        EXPECT_EQ(recorders[i].recording.station, "SIM0" + std::to_string(i + 1));
    }
    // A feature word given is every recorder's, whatever its type.
    for (const auto& recorder : parse({"--count", "2", "--types", "18,210", "--features", "0x2"}).recorders())
        EXPECT_EQ(recorder.identity.features, 0x2u);
    // The features also follow the type when it is given with --type for a single recorder.
    EXPECT_EQ(parse({"--type", "18"}).recorders()[0].identity.features, 0x402u);
}

// Faults of every recorder come first, then the recorder's own; a recorder without its own has
// only the common ones.
TEST(SimOptions, RecorderFaultsGoToTheirRecorderOnly) {
    // The options for recorder 3 are deliberately split by one for recorder 4, so the faults must
    // be sorted out by recorder number while keeping their order within a recorder.
    const auto recorders = parse({"--count", "4", "--silent", "7", "--drop-after-bytes", "900", "--recorder-fault",
                                  "2:silent:any", "--recorder-fault", "3:nak:63", "--recorder-fault", "3:late:5:250",
                                  "--recorder-fault", "4:drop-after-bytes:100", "--recorder-fault", "3:corrupt:6"})
                               .recorders();
    ASSERT_EQ(recorders.size(), 4u);
    using Kind = FaultPlan::Kind;
    struct Expected {
        std::vector<std::pair<Kind, int>> faults;
        uint64_t dropAfter;
    };
    // Recorder 4 shows that its own byte limit replaces the common 900 with 100 and adds nothing
    // to its fault list. The other three keep 900.
    const Expected expected[] = {
        {{{Kind::Silent, 7}}, 900},
        {{{Kind::Silent, 7}, {Kind::Silent, FaultPlan::kAnyCommand}}, 900},
        {{{Kind::Silent, 7}, {Kind::Nak, 63}, {Kind::Late, 5}, {Kind::CorruptChecksum, 6}}, 900},
        {{{Kind::Silent, 7}}, 100},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        std::vector<std::pair<Kind, int>> faults;
        // Faults are reduced to pairs of kind and command, which compare directly as vectors. The
        // delay is left out by this, hence the separate check after the loop.
        for (const auto& fault : recorders[i].faults.faults)
            faults.emplace_back(fault.kind, fault.command);
        EXPECT_EQ(faults, expected[i].faults);
        EXPECT_EQ(recorders[i].faults.dropAfterBytes, expected[i].dropAfter);
    }
    // Index 2 of the third recorder is its late fault, behind the common silent one and its own
    // nak.
    EXPECT_EQ(recorders[2].faults.faults[2].delay, 250ms);
}

// Each parameter is one complete argument list and runs as a test of its own, so a failure points
// to a single command line.
class BadSimOptions : public testing::TestWithParam<QStringList> {};

TEST_P(BadSimOptions, AreRefused) {
    // Only parsing runs here, not recorders(). Errors that show only when options are combined,
    // such as a fault for recorder 3 of 2, must therefore be found during parsing already.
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
                                         QStringList{"--rate", "20000"}, QStringList{"--types", "202,x"},
                                         QStringList{"--types", ""}, QStringList{"--type", "18", "--types", "18,202"},
                                         QStringList{"--count", "2", "--recorder-fault", "3:nak:63"},
                                         QStringList{"--recorder-fault", "0:nak:63"},
                                         QStringList{"--recorder-fault", "1:boom:63"},
                                         QStringList{"--recorder-fault", "1:nak"},
                                         QStringList{"--recorder-fault", "1:nak:63:5"},
                                         QStringList{"--recorder-fault", "1:late:5"},
                                         QStringList{"--recorder-fault", "1:silent:300"},
                                         QStringList{"--recorder-fault", "1:drop-after-bytes:-1"}));

// The text is held as a bare pointer, which is fine for the string literals used below; a
// temporary string would be gone before the test runs.
struct JsonCase {
    const char* json;
    bool valid;
};

// A fixture has one parameter type, so these cases can't share the class used for the argument
// lists.
class RecorderIdentityJson : public testing::TestWithParam<JsonCase> {};

TEST_P(RecorderIdentityJson, IsCheckedKeyByKey) {
    // The valid cases guard against checks that are too strict: a document that leaves out keys
    // must pass.
    if (GetParam().valid)
        EXPECT_NO_THROW(RecorderIdentity::fromJson(GetParam().json));
    else
        EXPECT_THROW(RecorderIdentity::fromJson(GetParam().json), std::runtime_error);
}

// 65535 is the highest revision accepted and 65536 the first refused. "[]" is well-formed JSON but
// not an object, while "{" doesn't parse at all. The remaining cases give a key the wrong kind of
// value: a number written as text, a negative or fractional number, and a number for a name.
INSTANTIATE_TEST_SUITE_P(Documents, RecorderIdentityJson,
                         testing::Values(JsonCase{"{}", true}, JsonCase{R"({"revision": 65535})", true},
                                         JsonCase{"[]", false}, JsonCase{"{", false}, JsonCase{R"({"type": "202"})", false},
                                         JsonCase{R"({"serial": -1})", false}, JsonCase{R"({"revision": 65536})", false},
                                         JsonCase{R"({"features": 1.5})", false}, JsonCase{R"({"name": 5})", false}));

} // namespace
