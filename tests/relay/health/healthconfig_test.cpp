// The health keys of the relay's configuration and their flags.
#include "relay/relayconfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Puts `relayKeys` at the end of a minimal [relay] section and loads the result. Each key must end
// with a newline, or the [recorder ONE] heading would be joined to its line. The file is gone when
// this returns.
RelayConfig load(const QByteArray& relayKeys, const RelayConfig::Overrides& overrides = {}) {
    QTemporaryDir dir;
    const QString path = dir.filePath("relay.conf");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("[relay]\narchive=/a\nstate=/s\nnetwork=XX\n" + relayKeys + "[recorder ONE]\naddress=tcp://10.0.0.5\n");
    // Closing flushes QFile's buffer, so the loader reads the whole text.
    file.close();
    return RelayConfig::load(path, overrides);
}

// A bare port is completed with the loopback address, and the flag's value takes the same path:
// "9471" wins over the file's 9470 and is completed too.
TEST(HealthConfig, HttpIsOffUnlessSetAndOnLoopbackUnlessAHostIsNamed) {
    EXPECT_TRUE(load("").http.empty());
    EXPECT_EQ(load("http=9470\n").http, "127.0.0.1:9470");
    EXPECT_EQ(load("http=0.0.0.0:9470\n").http, "0.0.0.0:9470");
    RelayConfig::Overrides overrides;
    overrides.http = "9471";
    EXPECT_EQ(load("http=9470\n", overrides).http, "127.0.0.1:9471");
}

TEST(HealthConfig, PeriodRecordAgeAndLocation) {
    const RelayConfig defaults = load("");
    EXPECT_EQ(defaults.healthPeriod, 10);
    EXPECT_EQ(defaults.healthRecordAge, 300);
    EXPECT_EQ(defaults.healthLocation, "");
    // A period of 0 is accepted, while a record age of 0 is refused below.
    const RelayConfig set = load("health-period=0\nhealth-record=60\nhealth-location=90\n");
    EXPECT_EQ(set.healthPeriod, 0);
    EXPECT_EQ(set.healthRecordAge, 60);
    EXPECT_EQ(set.healthLocation, "90");
    RelayConfig::Overrides overrides;
    overrides.healthPeriod = "5";
    // An empty flag counts as given: it replaces the file's 90 instead of leaving it in force.
    overrides.healthLocation = "";
    const RelayConfig flags = load("health-period=30\nhealth-location=90\n", overrides);
    EXPECT_EQ(flags.healthPeriod, 5);
    EXPECT_EQ(flags.healthLocation, "");
}

struct Bad {
    const char* keys;
    const char* named;
};

class BadHealthKeys : public testing::TestWithParam<Bad> {};

// Any exception other than BadRelayConfig escapes the handler and fails the test as well.
TEST_P(BadHealthKeys, AreRefusedNamingTheKey) {
    try {
        load(GetParam().keys);
        FAIL() << "accepted";
    } catch (const BadRelayConfig& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().named), std::string::npos) << e.what();
    }
}

// Some rows pin the message with the value and its lowest bound, the others just the key. Port
// 70000 is a number but lies above 65535, the highest port.
INSTANTIATE_TEST_SUITE_P(Keys, BadHealthKeys,
                         testing::Values(Bad{"http=web\n", "[relay] http: \"web\" is no [HOST:]PORT"},
                                         Bad{"http=1.2.3.4:70000\n", "[relay] http"},
                                         Bad{"health-period=-1\n", "health-period: \"-1\" is no whole number of seconds from 0"},
                                         Bad{"health-period=ten\n", "health-period"},
                                         Bad{"health-record=0\n", "health-record: \"0\" is no whole number of seconds from 1"},
                                         Bad{"health-location=ABC\n", "health-location"}));

} // namespace
