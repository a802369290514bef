/*
 * Checks how a relay's settings are put together from a configuration file and command-line
 * overrides, and which texts are refused. Most tests write a small file into a temporary folder,
 * pass its path and a set of overrides to RelayConfig::load, and compare the fields of the result;
 * a bad file or flag must end in a BadRelayConfig whose message names the problem. The address
 * access list is tested here too, since it reads the same range texts that the allow, deny and
 * trusted keys carry. Each test builds its own folder and objects, so the tests share no state and
 * can run in any order.
 */
#include "relay/relayconfig.h"
#include "seedlink/addressaccesslist.h"
#include "seedlink/seedlinkserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

// The name is fixed, so a second call with the same folder replaces the first text and returns the
// same path. The QFile closes when it goes out of scope, so the text is on disk before the caller
// loads it. The folder goes with its QTemporaryDir, which must therefore outlive the use of the
// path.
QString write(const QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath("relay.conf");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return path;
}

// The example that ships beside the service is a good configuration.
TEST(RelayConfig, TheShippedExampleIsGood) {
    // MORVEL_SOURCE_DIR must be set by whoever runs the test; unset, the path would begin at
    // /packaging and name no file of the source tree.
    const QString example = QString::fromLocal8Bit(qgetenv("MORVEL_SOURCE_DIR")) + "/packaging/morvel-relay.conf";
    const RelayConfig config = RelayConfig::load(example, {});
    EXPECT_EQ(config.archive, "/var/lib/morvel-relay/archive");
    EXPECT_EQ(config.network, "XX");
    EXPECT_FALSE(config.from.block);
    // ASSERT rather than EXPECT, because the lines below index the list and would read past its
    // end if it were shorter.
    ASSERT_EQ(config.recorders.size(), 2u);
    EXPECT_EQ(config.recorders[0].name, "ALP01");
    EXPECT_EQ(config.recorders[0].address, "tcp://192.168.1.20:5513");
    // A recorder's name does not stand in for its station: the group named ALP01 gives no station,
    // so the field stays empty, while the second recorder sets ALP02 itself.
    EXPECT_FALSE(config.recorders[0].station);
    EXPECT_EQ(config.recorders[1].address, "usb://USB1-2.4");
    EXPECT_EQ(config.recorders[1].station, "ALP02");
    EXPECT_EQ(config.recorders[1].location, "00");
}

// Single values are replaced and lists grow: /a gives way to /b and AB to CD, state keeps the
// file's /s because no override is set for it, and the override's recorder joins the one in the
// file.
TEST(RelayConfig, TheCommandLineOverridesTheFileAndAddsRecorders) {
    QTemporaryDir dir;
    const QString path = write(dir, "[relay]\narchive=/a\nstate=/s\nnetwork=AB\nfrom=12\n"
                                    "[recorder ONE]\naddress=tcp://10.0.0.5:6000\nlocation=\n");
    RelayConfig::Overrides overrides;
    overrides.archive = "/b";
    overrides.network = "CD";
    overrides.from = "current";
    overrides.addresses = QStringList{"tcp://10.0.0.6"};
    const RelayConfig config = RelayConfig::load(path, overrides);
    EXPECT_EQ(config.archive, "/b");
    EXPECT_EQ(config.state, "/s");
    EXPECT_EQ(config.network, "CD");
    // The file's from=12 must leave nothing behind once it is overridden: "current" carries no
    // block number.
    EXPECT_FALSE(config.from.block);
    ASSERT_EQ(config.recorders.size(), 2u);
    // A blank location is a code of its own, not "unset".
    EXPECT_EQ(config.recorders[0].location, "");
    // Recorders from the file come first, then those from the overrides. The address was given
    // without a port, so 5513 is filled in.
    EXPECT_EQ(config.recorders[1].address, "tcp://10.0.0.6:5513");
}

// The SeedLink server's keys: off unless asked for, a port alone listens on every address, the
// ring's size with its unit.
TEST(RelayConfig, SeedLinkKeysAndTheirFlags) {
    QTemporaryDir dir;
    const QString path = write(dir, "[relay]\narchive=/a\nstate=/s\nnetwork=AB\nseedlink=18000\nring-size=512M\n"
                                    "seedlink-per-address=8\n[recorder ONE]\naddress=tcp://10.0.0.5\n");
    RelayConfig config = RelayConfig::load(path, {});
    EXPECT_EQ(config.seedlink, "18000");
    // M counts in steps of 2 to the power 20, so 512M is 512 * 1048576 = 536870912 bytes.
    EXPECT_EQ(config.ringSize, 512ull << 20);
    EXPECT_EQ(config.seedlinkPerAddress, 8u);
    // The configuration keeps the address as text; the server's own parser splits it. Running the
    // stored text through that parser shows that a bare port is accepted by both.
    EXPECT_EQ(SeedLinkServer::parseAddress(config.seedlink), std::make_pair(std::string("0.0.0.0"), uint16_t(18000)));
    RelayConfig::Overrides overrides;
    overrides.seedlink = "127.0.0.1:18001";
    overrides.ringSize = "2G";
    overrides.seedlinkPerAddress = "20";
    // The same file again, now with flags, so each changed value below can only come from an
    // override: 8 becomes 20 and 512M becomes 2G.
    config = RelayConfig::load(path, overrides);
    EXPECT_EQ(config.seedlink, "127.0.0.1:18001");
    // 2 * 1073741824 is 2147483648, one more than a signed 32-bit int holds, hence the ull
    // literal.
    EXPECT_EQ(config.ringSize, 2ull << 30);
    EXPECT_EQ(config.seedlinkPerAddress, 20u);
    // With no file at all, the overrides have to supply what a file must otherwise give: archive,
    // state, network and at least one recorder. Without them load would throw before seedlink
    // could be looked at.
    RelayConfig::Overrides withoutServer;
    withoutServer.archive = "/a";
    withoutServer.state = "/s";
    withoutServer.network = "XX";
    withoutServer.addresses = QStringList{"tcp://10.0.0.6"};
    EXPECT_TRUE(RelayConfig::load(std::nullopt, withoutServer).seedlink.empty());
}

// TLS, clear-text AUTH, access ranges and the limit in all: from the file, the flags over them.
TEST(RelayConfig, SecurityKeysAndTheirFlags) {
    QTemporaryDir dir;
    const QString path = write(dir, "[relay]\narchive=/a\nstate=/s\nnetwork=AB\nseedlink=18000\nseedlink-tls=18500\n"
                                    "tls-certificate=/etc/c.pem\ntls-key=/etc/k.pem\nseedlink-clear-text-auth=yes\n"
                                    "allow=10.0.0.0/24, 192.168.1.7\ndeny=10.0.0.66\ntrusted=10.0.0.1-3\n"
                                    "max-connections=200\n[recorder ONE]\naddress=tcp://10.0.0.5\n");
    RelayConfig config = RelayConfig::load(path, {});
    EXPECT_EQ(config.seedlinkTls, "18500");
    EXPECT_EQ(config.tlsCertificate, "/etc/c.pem");
    EXPECT_EQ(config.tlsKey, "/etc/k.pem");
    EXPECT_TRUE(config.clearTextAuth);
    // The blank after the comma in the file is gone from the stored text.
    EXPECT_EQ(config.allow, "10.0.0.0/24,192.168.1.7");
    EXPECT_EQ(config.deny, "10.0.0.66");
    EXPECT_EQ(config.trusted, "10.0.0.1-3");
    EXPECT_EQ(config.maxConnections, 200u);
    RelayConfig::Overrides overrides;
    overrides.seedlinkTls = "127.0.0.1:18501";
    overrides.deny = "10.0.0.0/24";
    overrides.maxConnections = "10";
    config = RelayConfig::load(path, overrides);
    EXPECT_EQ(config.seedlinkTls, "127.0.0.1:18501");
    EXPECT_EQ(config.deny, "10.0.0.0/24");
    EXPECT_EQ(config.allow, "10.0.0.0/24,192.168.1.7");
    EXPECT_EQ(config.maxConnections, 10u);
    // A certificate without a TLS address: the usual port on the plain port's host.
    const QString implicit = write(dir, "[relay]\narchive=/a\nstate=/s\nnetwork=AB\nseedlink=127.0.0.1:18000\n"
                                        "tls-certificate=/c\ntls-key=/k\n[recorder ONE]\naddress=tcp://10.0.0.5\n");
    EXPECT_EQ(RelayConfig::load(implicit, {}).seedlinkTls, "127.0.0.1:18500");
}

// Ranges as the access list reads them: denied first, then allowed when any are, and trust only
// where given (this machine when none is).
TEST(AddressAccessList, DeniesAllowsAndTrusts) {
    // With no ranges given, any address is admitted, but trust is limited to loopback, in its IPv4
    // and IPv6 forms.
    AddressAccessList open;
    EXPECT_TRUE(open.admits("10.9.9.9"));
    EXPECT_TRUE(open.trusts("127.0.0.1"));
    EXPECT_TRUE(open.trusts("::1"));
    EXPECT_FALSE(open.trusts("10.9.9.9"));
    AddressAccessList list;
    list.allow("10.0.0.0/24, 192.168.1.7");
    list.deny("10.0.0.66");
    list.trust("10.0.0.1-3");
    struct Case {
        const char* address;
        bool admitted;
        bool trusted;
    };
    for (const Case& c : {Case{"10.0.0.5", true, false}, Case{"10.0.0.66", false, false}, Case{"192.168.1.7", true, false},
                          Case{"192.168.1.8", false, false}, Case{"10.0.0.2", true, true}, Case{"::ffff:10.0.0.2", true, true},
                          Case{"127.0.0.1", false, false}, Case{"fe80::1", false, false}, Case{"?", false, false}}) {
        EXPECT_EQ(list.admits(c.address), c.admitted) << c.address;
        EXPECT_EQ(list.trusts(c.address), c.trusted) << c.address;
    }
}

// Ring servers from groups of their own and from the flags, each named for its checkpoint, over TLS
// when asked, trusting the authorities named or the system's.
TEST(RelayConfig, DataLinkGroupsAndFlags) {
    QTemporaryDir dir;
    const QString path = write(dir, "[relay]\narchive=/a\nstate=/s\nnetwork=AB\n[recorder ONE]\naddress=tcp://10.0.0.5\n"
                                    "[datalink central]\naddress=ring.example.org:16000\ntls=true\n"
                                    "[datalink backup]\naddress=[::1]:16001\ntls=false\n"
                                    "[datalink private]\naddress=ring.lan:16500\ntls=yes\ntls-ca=/etc/ring-ca.pem\n");
    RelayConfig::Overrides overrides;
    // A ring server given by flag has no group to name it, so its address text becomes its name.
    overrides.datalinks = QStringList{"127.0.0.1:16002"};
    overrides.datalinksOverTls = QStringList{"ring.example.org:16500", "ring2.example.org:16500"};
    // This authority applies to the TLS servers given by flag. The file's "central" also uses TLS
    // but keeps an empty tlsCa, and "private" keeps its own.
    overrides.datalinkTlsCa = "/tmp/ca.pem";
    const RelayConfig config = RelayConfig::load(path, overrides);
    struct Link {
        std::string host;
        uint16_t port;
        bool tls;
        QString tlsCa;
        bool operator==(const Link&) const = default;
    };
    // Keyed by name, so the test does not depend on the order in which load lists the servers.
    std::map<QString, Link> links;
    for (const auto& link : config.datalinks)
        links[link.name] = {link.host, link.port, link.tls, link.tlsCa};
    const std::map<QString, Link> expected{
        {"central", {"ring.example.org", 16000, true, {}}},
        {"backup", {"::1", 16001, false, {}}},
        {"private", {"ring.lan", 16500, true, "/etc/ring-ca.pem"}},
        {"127.0.0.1:16002", {"127.0.0.1", 16002, false, {}}},
        {"ring.example.org:16500", {"ring.example.org", 16500, true, "/tmp/ca.pem"}},
        {"ring2.example.org:16500", {"ring2.example.org", 16500, true, "/tmp/ca.pem"}},
    };
    // The size is taken from the list itself and not from the map, where two servers of the same
    // name would fall together and hide a duplicate.
    EXPECT_EQ(config.datalinks.size(), expected.size());
    for (const auto& [name, link] : expected) {
        // Checked before links[name] is used, because operator[] on a map would quietly insert an
        // empty entry for a missing name.
        ASSERT_TRUE(links.count(name)) << name.toStdString();
        EXPECT_TRUE(links[name] == link) << name.toStdString() << ": " << links[name].host << " " << links[name].port << " "
                                         << links[name].tls << " " << links[name].tlsCa.toStdString();
    }
}

// An authority to trust with no ring server to trust it for.
TEST(RelayConfig, DataLinkAuthorityFlagNeedsATlsUplink) {
    QTemporaryDir dir;
    const QString path = write(dir, "[relay]\narchive=/a\nstate=/s\nnetwork=AB\n[recorder ONE]\naddress=tcp://10.0.0.5\n");
    RelayConfig::Overrides overrides;
    // There is a ring server, but a plain one, so the authority still has nothing to apply to.
    overrides.datalinks = QStringList{"127.0.0.1:16002"};
    overrides.datalinkTlsCa = "/tmp/ca.pem";
    try {
        RelayConfig::load(path, overrides);
        // Reached only if load did not throw; FAIL then records the failure and leaves the test.
        // An exception of another type is not caught here and fails the test as well.
        FAIL() << "accepted";
    } catch (const BadRelayConfig& e) {
        EXPECT_STREQ(e.what(), "--datalink-tls-ca needs --datalink-tls");
    }
}

struct BadCase {
    const char* text;
    const char* named; // what the message must name
};

class BadRelayConfigs : public testing::TestWithParam<BadCase> {};

// The message need only contain the expected piece. Several texts have a second fault, such as no
// recorder beside network=xx, and the bad value must be the one reported; a new case has to
// respect that order.
TEST_P(BadRelayConfigs, AreRefusedNamingTheFirstProblem) {
    QTemporaryDir dir;
    const QString path = write(dir, GetParam().text);
    try {
        RelayConfig::load(path, {});
        FAIL() << "accepted";
    } catch (const BadRelayConfig& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().named), std::string::npos) << e.what();
    }
}

// The [relay] group has what it needs but there is no recorder, which is what the case using this
// text is refused for.
constexpr const char* kGood = "[relay]\narchive=/a\nstate=/s\nnetwork=XX\n";

INSTANTIATE_TEST_SUITE_P(
    Files, BadRelayConfigs,
    testing::Values(BadCase{"[relay]\nstate=/s\nnetwork=XX\n[recorder A]\naddress=tcp://1.2.3.4\n", "no archive folder"},
                    BadCase{"[relay]\narchive=/a\nnetwork=XX\n[recorder A]\naddress=tcp://1.2.3.4\n", "no state folder"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\n[recorder A]\naddress=tcp://1.2.3.4\n", "no network code"},
                    BadCase{kGood, "no recorder"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=xx\n", "\"xx\" is no SEED code"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nfrom=soon\n", "\"soon\""},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\narchiv=/b\n", "unknown key \"archiv\""},
                    BadCase{"[relais]\narchive=/a\n", "unknown group [relais]"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[recorder A]\nstation=ALP\n", "[recorder A]: no address"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[recorder A]\naddress=http://x\n", "no recorder address"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[recorder A]\naddress=tcp://1.2.3.4\nstation=TOOLONG\n",
                            "[recorder A] station"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[recorder A]\naddress=tcp://1.2.3.4\n"
                            "[recorder B]\naddress=tcp://1.2.3.4:5513\n",
                            "tcp://1.2.3.4:5513 is named twice"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[recorder A]\naddress=tcp://1.2.3.4\nstation=DUP01\n"
                            "[recorder B]\naddress=tcp://1.2.3.5\nstation=DUP01\n",
                            "recorders A and B are both given the station XX.DUP01."},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink=host:18000\n", "[relay] seedlink"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink=1.2.3.4:99999\n", "no [HOST:]PORT"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nring-size=100K\n", "[relay] ring-size"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nring-size=lots\n", "\"lots\" is no size"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink-per-address=0\n", "[relay] seedlink-per-address"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\ndeny=10.0.0.300\n", "[relay] deny"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\ntrusted=everyone\n", "[relay] trusted"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink-clear-text-auth=maybe\n",
                            "[relay] seedlink-clear-text-auth"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nmax-connections=0\n", "[relay] max-connections"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink=18000\nseedlink-tls=18500\n"
                            "[recorder A]\naddress=tcp://1.2.3.4\n",
                            "seedlink-tls needs tls-certificate and tls-key"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink=18000\ntls-certificate=c\n"
                            "[recorder A]\naddress=tcp://1.2.3.4\n",
                            "seedlink-tls needs tls-certificate and tls-key"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\nseedlink-tls=18500\ntls-certificate=c\ntls-key=k\n"
                            "[recorder A]\naddress=tcp://1.2.3.4\n",
                            "seedlink-tls needs seedlink"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[datalink R]\naddress=ring\n", "[datalink R] address"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[datalink R]\naddress=ring:0\n", "no HOST:PORT"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[datalink R]\nhost=ring:16000\n", "unknown key \"host\""},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[datalink R]\naddress=ring:16000\ntls=sometimes\n",
                            "[datalink R] tls: \"sometimes\" is neither true nor false"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[datalink R]\naddress=ring:16000\ntls-ca=/ca.pem\n",
                            "[datalink R]: tls-ca needs tls = true"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[datalink R]\naddress=ring:16000\ntls=false\n"
                            "tls-ca=/ca.pem\n",
                            "[datalink R]: tls-ca needs tls = true"},
                    BadCase{"[relay]\narchive=/a\nstate=/s\nnetwork=XX\n[recorder A]\naddress=tcp://1.2.3.4\n"
                            "[datalink R S]\naddress=ring:16000\n",
                            "a name of letters"}));

TEST(RelayConfig, AMissingFileIsNamed) {
    try {
        // A path that is given must be readable; leaving it out with std::nullopt is the way to
        // run on flags alone.
        RelayConfig::load(QString("/nonexistent/relay.conf"), {});
        FAIL() << "accepted";
    } catch (const BadRelayConfig& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/relay.conf: no readable file");
    }
}

} // namespace
