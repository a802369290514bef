#include "seedlink/seedlinksession.h"

#include "seedlinkrecords.h"
#include "seedlink/globpattern.h"
#include "seedlink/seedlinkusers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Two stations with three streams each, seconds 0 to 9: packets 0 to 59.
struct Fixture {
    Fixture() {
        PacketStore::Options options;
        // Well above the 60 records stored here, so nothing is overwritten and the tests can rely
        // on packet 0 still being held.
        options.memoryPackets = 1000;
        store = std::make_unique<PacketStore>(options);
        store->open();
        // The loop order fixes the numbers the tests use: 6 * second, plus 3 for STA2, plus 0, 1
        // or 2 for HHZ, HHN or HHE. STA1.HHZ.9 is 54 and STA2.HHZ.6 is 6 * 6 + 3 = 39. Reordering
        // the loops or adding a channel changes the expected numbers below.
        for (int second = 0; second < 10; ++second)
            for (const char* station : {"STA1", "STA2"})
                for (const char* channel : {"HHZ", "HHN", "HHE"})
                    TestRecord(station, channel, second).appendTo(*store);
    }
    std::unique_ptr<PacketStore> store;
    SeedLinkServerInfo info;
};

// A client's side of one session: lines in, everything that came back as one string.
struct Client {
    explicit Client(Fixture& f, const SeedLinkUsers* users = nullptr, SeedLinkSession::ConnectionsView connections = {})
        : session(*f.store, f.info, std::move(connections), users) {}

    std::string send(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            CommandLineSplitter splitter;
            for (const auto& parsed : splitter.push(line + "\r\n"))
                session.handleLine(parsed);
        }
        return take();
    }
    std::string take() {
        std::string all;
        for (const auto& output : session.takeOutputs())
            all += output.bytes;
        return all;
    }
    // Every packet the session has for now: version 4 "SE" or version 3 "SL" headers parsed.
    struct Packet {
        uint64_t sequence;
        std::string station;
        std::string tag;
    };
    std::vector<Packet> packets(bool* ended = nullptr) {
        std::vector<Packet> all;
        while (session.pullPackets(1 << 20) || session.moreToScan()) {
            for (const auto& output : session.takeOutputs()) {
                const std::string& b = output.bytes;
                if (b == "END") {
                    if (ended)
                        *ended = true;
                    continue;
                }
                Packet packet;
                size_t payload = 0;
                if (b.compare(0, 2, "SE") == 0) {
                    packet.sequence = 0;
                    for (int i = 7; i >= 0; --i)
                        packet.sequence = packet.sequence << 8 | uint8_t(b[8 + i]);
                    packet.station = b.substr(17, uint8_t(b[16]));
                    payload = 17 + packet.station.size();
                } else {
                    packet.sequence = std::stoull(b.substr(2, 6), nullptr, 16);
                    payload = 8;
                }
                packet.tag = std::string(b.c_str() + payload + 64);
                all.push_back(packet);
            }
        }
        return all;
    }
    std::vector<std::string> tags() {
        std::vector<std::string> all;
        for (const auto& p : packets())
            all.push_back(p.tag);
        return all;
    }

    SeedLinkSession session;
};

const std::string kOk = "OK\r\n";

} // namespace

// What a client gets for each refused command, in each dialect: the reply to the last line.
TEST(SeedLinkSession, RefusesWithTheErrorCodes) {
    // Each case runs in a fresh session. Only the last line's reply is compared; the lines before
    // it just bring the session into the state wanted.
    struct Case {
        std::vector<std::string> lines;
        std::string reply; // start of the reply to the last line
    };
    const std::string v4 = "SLPROTO 4.0";
    // Several cases depend on state rather than on the line itself. A refused STATION leaves no
    // station for the SELECT after it, and USERAGENT or STATION closes the door on SLPROTO. DATA
    // with 18446744073709551615, the largest 64-bit value, is refused although it fits the type,
    // and version 3 refuses 1234567 because it has seven digits instead of six.
    const std::vector<Case> cases = {
        {{"SLPROTO 5.0"}, "ERROR UNSUPPORTED"},
        {{"SLPROTO"}, "ERROR ARGUMENTS"},
        {{"STATION STA1 XX", "SLPROTO 4.0"}, "ERROR UNEXPECTED"},
        {{v4, "NONSENSE"}, "ERROR UNSUPPORTED unknown command \"NONSENSE\""},
        {{v4, std::string(300, 'A')}, "ERROR LIMIT"},
        {{v4, "STATION " + std::string(250, 'B')}, "ERROR LIMIT"},
        {{v4, "STATION XX_NONE"}, "ERROR ARGUMENTS unknown station XX_NONE"},
        {{v4, "STATION"}, "ERROR ARGUMENTS"},
        {{v4, "STATION XX_STA1 XX"}, "ERROR ARGUMENTS"},
        {{v4, "SELECT *"}, "ERROR UNEXPECTED"},
        {{v4, "STATION XX_STA1", "SELECT"}, "ERROR ARGUMENTS empty SELECT"},
        {{v4, "STATION XX_STA1", "SELECT *:3"}, "ERROR ARGUMENTS unsupported filter"},
        {{v4, "STATION XX_STA1", "SELECT !*_Z:native"}, "ERROR ARGUMENTS"},
        {{v4, "STATION XX_STA1", "SELECT *.2DD"}, "ERROR ARGUMENTS"},
        {{v4, "STATION XX_NONE", "SELECT *"}, "ERROR UNEXPECTED"},
        {{v4, "STATION XX_STA1", "DATA abc"}, "ERROR ARGUMENTS bad sequence number"},
        {{v4, "STATION XX_STA1", "DATA -1"}, "ERROR ARGUMENTS bad sequence number"},
        {{v4, "STATION XX_STA1", "DATA 18446744073709551615"}, "ERROR ARGUMENTS bad sequence number"},
        {{v4, "STATION XX_STA1", "DATA 1 2 3 4"}, "ERROR ARGUMENTS too many"},
        {{v4, "STATION XX_STA1", "DATA 5 2024-13-01T00:00:00Z"}, "ERROR ARGUMENTS bad start time"},
        {{v4, "STATION XX_STA1", "DATA ALL 2024-01-02T00:00:00Z 2024-01-01T00:00:00Z"}, "ERROR ARGUMENTS bad end time"},
        {{v4, "DATA"}, "ERROR UNEXPECTED"},
        {{v4, "FETCH"}, "ERROR UNSUPPORTED"},
        {{v4, "TIME 2024,1,1,0,0,0"}, "ERROR UNSUPPORTED"},
        {{v4, "CAPABILITIES EXTREPLY"}, "ERROR UNSUPPORTED"},
        {{v4, "END"}, "ERROR UNEXPECTED no station"},
        {{v4, "USERAGENT x/1", "SLPROTO 4.0"}, "ERROR UNEXPECTED"},
        {{v4, "AUTH USERPASS a b"}, "ERROR UNSUPPORTED"},
        {{v4, "INFO"}, "ERROR ARGUMENTS"},
        {{v4, "STATION XX_STA1", "END", "STATION XX_STA2"}, "ERROR UNEXPECTED only INFO and BYE"},
        {{v4, "STATION XX_STA1", "END", "HELLO"}, "ERROR UNEXPECTED"},
        // Version 3: a bare ERROR, or with the reason once the client asked for extended replies.
        {{"STATION NONE XX"}, "ERROR\r\n"},
        {{"CAPABILITIES EXTREPLY", "STATION NONE XX"}, "ERROR\rARGUMENTS unknown station XX_NONE\r\n"},
        {{"STATION STA1 XX", "SELECT BHZZZZ"}, "ERROR\r\n"},
        {{"STATION STA1 XX", "SELECT 0-HHZ"}, "ERROR\r\n"},
        {{"STATION STA1 XX", "DATA XYZ"}, "ERROR\r\n"},
        {{"STATION STA1 XX", "DATA 1234567"}, "ERROR\r\n"},
        {{"STATION STA1 XX", "DATA 000001 2024,1,1"}, "ERROR\r\n"},
        {{"STATION STA1 XX", "TIME 2024,13,1,0,0,0"}, "ERROR\r\n"},
        {{"STATION STA1 XX", "TIME 2024,1,2,0,0,0 2024,1,1,0,0,0"}, "ERROR\r\n"},
        {{"INFO NONSENSE"}, "ERROR\r\n"},
        {{"GET / HTTP/1.1"}, "ERROR\r\n"},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        Client client(fixture);
        // Empty for a case of one line; a case needs at least one, or end() - 1 would be invalid.
        std::vector<std::string> head(c.lines.begin(), c.lines.end() - 1);
        // Sending the head also takes its replies away, so the next reply belongs to the last line
        // alone.
        client.send(head);
        const std::string reply = client.send({c.lines.back()});
        // Compares only as many characters as the case gives. The version 3 cases include the line
        // ending, so there a reason after a bare ERROR would fail.
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << "after: " << c.lines.back() << "\ngot: " << reply;
    }
}

TEST(SeedLinkSession, HelloNamesBothVersionsAndItsCapabilities) {
    Fixture fixture;
    Client client(fixture);
    const std::string reply = client.send({"HELLO"});
    EXPECT_EQ(reply.substr(0, 15), "SeedLink v4.0 (");
    // Starts at the "::" because the text between the opening bracket and it is left open.
    EXPECT_NE(reply.find(":: SLPROTO:3.1 SLPROTO:4.0 CAP EXTREPLY NSWILDCARD TIME SEQWILDCARD WS:13\r\n"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
    // SLPROTO is still accepted after HELLO, unlike after USERAGENT or STATION.
    EXPECT_EQ(client.send({"SLPROTO 4.0", "USERAGENT test/1 libtest/2"}), kOk + kOk);
}

// Which streams a station's SELECT patterns let through, in both syntaxes.
TEST(SeedLinkSession, SelectorsMatchStreamsAndFormats) {
    struct Case {
        bool v4;
        std::vector<std::string> patterns;
        std::string stream;
        bool selected;
    };
    // With no pattern everything passes, and a list with only "!" patterns passes all it does not
    // exclude. In version 4 the part after the dot matches the format from its start, so ".2" and
    // ".2D" take "2D" but ".D2" does not. In version 3 three characters match any location, five
    // begin with the location, and "--" stands for an empty one.
    const std::vector<Case> cases = {
        {true, {}, "00_H_H_Z", true},
        {true, {"*"}, "00_H_H_Z", true},
        {true, {"*_Z"}, "00_H_H_Z", true},
        {true, {"_*Z"}, "00_H_H_Z", false},
        {true, {"00_H_H_?"}, "00_H_H_N", true},
        {true, {"00_B_H_?"}, "00_H_H_N", false},
        {true, {"*", "!*_Z"}, "00_H_H_Z", false},
        {true, {"!*_Z"}, "00_H_H_N", true},
        {true, {"*.2D"}, "00_H_H_Z", true},
        {true, {"*.2"}, "00_H_H_Z", true},
        {true, {"*.2E"}, "00_H_H_Z", false},
        {true, {"*.D2"}, "00_H_H_Z", false},
        {true, {"*_z:native"}, "00_H_H_Z", true},
        {false, {"HHZ"}, "00_H_H_Z", true},
        {false, {"00HHZ"}, "00_H_H_Z", true},
        {false, {"10HHZ"}, "00_H_H_Z", false},
        {false, {"??HH?.D"}, "00_H_H_E", true},
        {false, {"HH?.E"}, "00_H_H_E", false},
        {false, {"--HHZ"}, "_H_H_Z", true},
        {false, {"--HHZ"}, "00_H_H_Z", false},
        {false, {"!HHZ"}, "00_H_H_N", true},
    };
    for (const Case& c : cases) {
        std::vector<StreamSelector> selectors;
        for (const auto& pattern : c.patterns) {
            std::string error;
            auto selector = c.v4 ? StreamSelector::parseV4(pattern, error) : StreamSelector::parseV3(pattern, error);
            ASSERT_TRUE(selector) << pattern << ": " << error;
            selectors.push_back(*selector);
        }
        // "2D" is the format and subformat that the part after the dot is matched against; it is
        // the same for every case.
        EXPECT_EQ(streamSelected(selectors, c.stream, "2D"), c.selected)
            << (c.patterns.empty() ? "(none)" : c.patterns.front()) << " on " << c.stream;
    }
}

// Sequence numbers and time windows say where the packets start; a station that an earlier
// STATION matched keeps that request's SELECT.
TEST(SeedLinkSession, DataStartsWhereTheClientSays) {
    // Shared by the three blocks, so the two records the first block appends, packets 60 and 61,
    // are there for the second.
    Fixture fixture;
    {
        Client client(fixture);
        EXPECT_EQ(client.send({"SLPROTO 4.0", "STATION XX_STA1", "SELECT *_Z", "DATA 54"}), kOk + kOk + kOk + kOk);
        client.send({"END"});
        // Packet 54 is STA1.HHZ.9 itself, and 55 to 59 are other channels or the other station, so
        // one packet is left.
        const auto packets = client.packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].sequence, 54u);
        EXPECT_EQ(packets[0].station, "XX_STA1");
        EXPECT_EQ(packets[0].tag, "STA1.HHZ.9");
        // Live: the next packet of the station comes as soon as it is stored.
        TestRecord("STA1", "HHZ", 10).appendTo(*fixture.store);
        // Appended to show that SELECT holds for live packets as well: this one must not reach the
        // client.
        TestRecord("STA1", "HHN", 10).appendTo(*fixture.store);
        EXPECT_EQ(client.tags(), std::vector<std::string>{"STA1.HHZ.10"});
    }
    {
        // A number older than the ring starts at the oldest held; STATION XX_* does not take STA1 again.
        Client client(fixture);
        // STA1 keeps "*_N" and gives HHN for seconds 0 to 10, eleven packets. XX_* then adds only
        // STA2, where the window from 8.5 to 9.5 touches the one-second records that start at 8
        // and at 9, two packets.
        client.send({"SLPROTO 4.0", "STATION XX_STA1", "SELECT *_N", "DATA 0", "STATION XX_*", "SELECT *_E",
                     "DATA ALL 2024-01-01T00:00:08.5Z 2024-01-01T00:00:09.5Z", "END"});
        EXPECT_EQ(client.tags().size(), 11u + 2u);
    }
    {
        // Version 3: six hex digits, the station's request by STATION STA NET.
        Client client(fixture);
        client.send({"STATION STA2 XX", "SELECT HHE", "DATA 00003B", "END"});
        const auto packets = client.packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].sequence, 0x3Bu);
        EXPECT_EQ(packets[0].tag, "STA2.HHE.9");
    }
}

// Dial-up: what is held, then END, and nothing after it, whatever arrives or is asked.
TEST(SeedLinkSession, DialUpSendsWhatIsHeldThenEnd) {
    // Both dialects ask for the same packets: hex 27 is 39. Version 4 chooses dial-up with
    // ENDFETCH at the end, version 3 with FETCH for the station.
    for (bool v4 : {true, false}) {
        Fixture fixture;
        Client client(fixture);
        if (v4)
            client.send({"SLPROTO 4.0", "STATION XX_STA2", "SELECT *_Z", "DATA 39", "ENDFETCH"});
        else
            client.send({"STATION STA2 XX", "SELECT HHZ", "FETCH 000027", "END"});
        bool ended = false;
        const auto packets = client.packets(&ended);
        EXPECT_TRUE(ended);
        // STA2.HHZ is every sixth packet from 39: 39, 45, 51 and 57, for seconds 6 to 9.
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_EQ(packets.front().tag, "STA2.HHZ.6");
        TestRecord("STA2", "HHZ", 100).appendTo(*fixture.store);
        EXPECT_TRUE(client.packets().empty());
        EXPECT_EQ(client.send({"INFO ID"}), "");
    }
}

// INFO in the handshake and between packets: one JSON packet for version 4, XML in miniSEED
// records for version 3; an unknown item is an error packet, never an ERROR line.
TEST(SeedLinkSession, InfoAnswersInTheClientsFormat) {
    Fixture fixture;
    Client v4(fixture);
    v4.send({"SLPROTO 4.0"});
    std::string packet = v4.send({"INFO STREAMS XX_STA2"});
    ASSERT_EQ(packet.substr(0, 4), "SEJI");
    // INFO has an empty station id, so the JSON starts right after the 17 header bytes.
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(packet.substr(17))).object();
    const auto stations = json["station"].toArray();
    ASSERT_EQ(stations.size(), 1);
    EXPECT_EQ(stations[0]["id"].toString(), "XX_STA2");
    // STA2's first packet is 3, after the three of STA1. The end is one past the last packet held,
    // 59.
    EXPECT_EQ(stations[0]["start_seq"].toInt(), 3);
    EXPECT_EQ(stations[0]["end_seq"].toInt(), 60);
    EXPECT_EQ(stations[0]["stream"].toArray().size(), 3);
    EXPECT_EQ(stations[0]["stream"][0]["start_time"].toString(), "2024-01-01T00:00:00.000000Z");
    // The last record starts at second 9 and lasts one second.
    EXPECT_EQ(stations[0]["stream"][0]["end_time"].toString(), "2024-01-01T00:00:10.000000Z");
    EXPECT_EQ(v4.send({"INFO GAPS"}).substr(0, 4), "SEJE");
    // After END the session is streaming, and INFO is still answered there.
    v4.send({"STATION XX_STA1", "END"});
    EXPECT_EQ(v4.send({"INFO ID"}).substr(0, 4), "SEJI");

    Client v3(fixture);
    const std::string records = v3.send({"INFO STREAMS"});
    // More than one record, so that both header forms in the loop are met. Each is 8 header bytes
    // and a 512-byte record.
    ASSERT_GT(records.size(), 520u);
    ASSERT_EQ(records.size() % 520, 0u);
    std::string xml;
    for (size_t at = 0; at < records.size(); at += 520) {
        const bool last = at + 520 == records.size();
        EXPECT_EQ(records.substr(at, 8), last ? "SLINFO  " : "SLINFO *");
        const std::string record = records.substr(at + 8, 512);
        // The record's sample count, big-endian, is the number of text characters in it; the text
        // starts at byte 56. A tag can be split between two records, so the XML is searched only
        // once it is joined.
        const size_t characters = size_t(uint8_t(record[30])) << 8 | uint8_t(record[31]);
        xml += record.substr(56, characters);
    }
    EXPECT_NE(xml.find("<station name=\"STA1\" network=\"XX\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("seedname=\"HHZ\""), std::string::npos);
    EXPECT_EQ(QString::fromStdString(xml).trimmed().right(11), "</seedlink>");
}

// A client that reads slower than the ring turns over is let go, with the reason.
TEST(SeedLinkSession, ClientPastTheRingIsLetGo) {
    PacketStore::Options options;
    // Of the 20 records below the store keeps 12 to 19, while the session still waits at packet 0.
    options.memoryPackets = 8;
    PacketStore store(options);
    store.open();
    SeedLinkServerInfo info;
    SeedLinkSession session(store, info, {});
    CommandLineSplitter splitter;
    // Done while the store is empty, and nothing is pulled until all 20 records are in, which
    // stands for a client that does not read.
    for (const auto& line : splitter.push("STATION STA1 XX\r\nDATA\r\nEND\r\n"))
        session.handleLine(line);
    for (int second = 0; second < 20; ++second)
        TestRecord("STA1", "HHZ", second).appendTo(store);
    EXPECT_FALSE(session.pullPackets(1 << 20));
    EXPECT_TRUE(session.closing());
    EXPECT_NE(session.closeReason().find("fell behind the ring at packet 0"), std::string::npos) << session.closeReason();
}

// With a users file, restricted stations are only there for their users, after AUTH.
TEST(SeedLinkSession, RestrictedStationsNeedTheirUser) {
    Fixture fixture;
    fixture.info.authentication = true;
    const SeedLinkUsers users({{"alice", {SeedLinkUsers::hashPassword("secret"), {"XX_STA2"}}}});
    Client anonymous(fixture, &users);
    anonymous.send({"SLPROTO 4.0"});
    EXPECT_EQ(anonymous.send({"STATION XX_STA2"}).substr(0, 21), "ERROR ARGUMENTS unkno");
    EXPECT_EQ(anonymous.send({"AUTH USERPASS alice wrong"}), "ERROR AUTH authentication failed\r\n");
    anonymous.send({"STATION XX_*", "DATA ALL", "END"});
    for (const auto& packet : anonymous.packets())
        EXPECT_EQ(packet.station, "XX_STA1");

    Client alice(fixture, &users);
    EXPECT_EQ(alice.send({"SLPROTO 4.0", "AUTH USERPASS alice secret", "STATION XX_STA2"}), kOk + kOk + kOk);

    // Where the password would cross in clear, even the right one is refused, and nothing is unhidden.
    Client plain(fixture, &users);
    plain.session.setPeer({"127.0.0.1", 4000, "authentication needs the TLS port 18500", true});
    EXPECT_EQ(plain.send({"SLPROTO 4.0", "AUTH USERPASS alice secret"}),
              kOk + "ERROR UNAUTHORIZED authentication needs the TLS port 18500\r\n");
    EXPECT_EQ(plain.send({"STATION XX_STA2"}).substr(0, 21), "ERROR ARGUMENTS unkno");
}

// INFO CONNECTIONS lists every client to a trusted one, and only its own connection to another.
TEST(SeedLinkSession, OnlyTrustedClientsSeeOtherConnections) {
    Fixture fixture;
    const std::vector<SeedLinkConnectionInfo> all{{"10.0.0.5", 4001, 18000, "SeedLink", "4.0", "other/1.0"},
                                                  {"10.0.0.9", 4002, 18000, "SeedLink", "4.0", "me/1.0"},
                                                  {"10.0.0.9", 4003, 18000, "SeedLink", "4.0", "my-other/1.0"}};
    const auto agents = [&](bool trusted) {
        Client client(fixture, nullptr, [&all] { return all; });
        client.session.setPeer({"10.0.0.9", 4002, {}, trusted});
        const std::string packet = client.send({"SLPROTO 4.0", "INFO CONNECTIONS"}).substr(kOk.size());
        const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(packet.substr(17))).object();
        QStringList seen;
        for (const auto& connection : json["connections"].toObject()["client"].toArray())
            seen << connection.toObject()["client_id"].toString();
        seen.sort();
        return seen.join(",");
    };
    EXPECT_EQ(agents(true), "me/1.0,my-other/1.0,other/1.0");
    EXPECT_EQ(agents(false), "me/1.0");
}

// Failed logins lock the address they come from, whatever name they try; another address logs in
// meanwhile, and the table of addresses stays bounded however many try.
TEST(SeedLinkUsers, RepeatedFailuresLockTheAddressForAWhile) {
    using V = SeedLinkUsers::Verdict;
    const SeedLinkUsers users({{"alice", {SeedLinkUsers::hashPassword("secret"), {"XX_*"}}}});
    const auto t0 = SeedLinkUsers::Clock::now();
    for (int attempt = 0; attempt < SeedLinkUsers::kFailuresBeforeLock; ++attempt)
        EXPECT_EQ(users.authenticate(attempt % 2 ? "alice" : "bob", "guess", "10.0.0.66", t0), V::Refused);
    EXPECT_EQ(users.authenticate("alice", "secret", "10.0.0.66", t0 + std::chrono::seconds(1)), V::Refused);
    EXPECT_EQ(users.authenticate("alice", "secret", "10.0.0.7", t0 + std::chrono::seconds(1)), V::Accepted);
    EXPECT_EQ(users.authenticate("alice", "secret", "10.0.0.66", t0 + SeedLinkUsers::kLock + std::chrono::seconds(1)),
              V::Accepted);
    EXPECT_TRUE(users.maySee("alice", "XX_STA1"));
    EXPECT_FALSE(users.maySee("", "XX_STA1"));
    EXPECT_TRUE(users.maySee("", "YY_STA1"));
}

// However many addresses try, the table of failures stays bounded, and the hashes checked in a
// second too: beyond them a login is put off, not failed, and the next second takes it.
TEST(SeedLinkUsers, ManyAddressesKeepABoundedTableAndABoundedPace) {
    using V = SeedLinkUsers::Verdict;
    // A hash quick to check: the bounds, not the hashing, are what is tried here.
    const std::string quick = "$6$rounds=1000$salt$" + std::string(86, 'x');
    const SeedLinkUsers users({{"alice", {quick, {"XX_*"}}}});
    auto now = SeedLinkUsers::Clock::now();
    size_t busy = 0;
    for (size_t i = 0; i < SeedLinkUsers::kMaxAddressesTracked + 500; ++i) {
        if (i % SeedLinkUsers::kChecksPerSecond == 0)
            now += std::chrono::seconds(1);
        busy += users.authenticate("alice", "guess", "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), now) == V::Busy;
    }
    EXPECT_EQ(busy, 0u);
    EXPECT_LE(users.addressesTracked(), SeedLinkUsers::kMaxAddressesTracked);
    now += std::chrono::seconds(1);
    for (int i = 0; i < SeedLinkUsers::kChecksPerSecond; ++i)
        EXPECT_EQ(users.authenticate("alice", "guess", "10.2.0." + std::to_string(i), now), V::Refused);
    const size_t tracked = users.addressesTracked();
    EXPECT_EQ(users.authenticate("alice", "guess", "10.2.1.1", now), V::Busy);
    EXPECT_EQ(users.addressesTracked(), tracked); // a login put off leaves no trace
    EXPECT_EQ(users.authenticate("alice", "guess", "10.2.1.1", now + std::chrono::seconds(1)), V::Refused);
}

// A users file: hashes only, each wrong line named, and the file kept from other users.
TEST(SeedLinkUsers, LoadsHashesAndRefusesWhatIsUnsafe) {
    const std::string hash = SeedLinkUsers::hashPassword("secret");
    EXPECT_TRUE(hash.rfind("$y$", 0) == 0) << hash;
    EXPECT_NE(hash, SeedLinkUsers::hashPassword("secret")); // salted afresh
    struct Case {
        std::string text;
        unsigned mode;
        std::string error; // empty: it loads
    };
    const std::vector<Case> cases{
        {"# users\nalice " + hash + " XX_*\n", 0600, ""},
        {"alice " + hash + " XX_*\n", 0640, ""},
        {"alice " + hash + " XX_*\nbob secret XX_STA2\n", 0600, ":2: the password of bob is not a hash"},
        {"alice " + hash + " XX_*\n", 0644, "others may read or change it (mode 0644)"},
        {"alice " + hash + " XX_*\n", 0620, "others may read or change it (mode 0620)"},
        {"alice " + hash + "\n", 0600, ":1: not \"USER HASH"},
    };
    for (const Case& c : cases) {
        const std::string path = testing::TempDir() + "seedlink-users";
        std::remove(path.c_str());
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(c.text.c_str(), file);
        std::fclose(file);
        chmod(path.c_str(), c.mode);
        try {
            const SeedLinkUsers users = SeedLinkUsers::load(path);
            EXPECT_EQ(c.error, "") << c.text;
            EXPECT_EQ(users.authenticate("alice", "secret", "10.0.0.1"), SeedLinkUsers::Verdict::Accepted);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(c.error, "") << c.text << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// A version 4 window with an end, asked with END (not ENDFETCH): what is held of it, then END,
// once the window is past; a window that reaches into the future goes on.
TEST(SeedLinkSession, VersionFourWindowWithAnEndEnds) {
    Fixture fixture;
    Client past(fixture);
    past.send({"SLPROTO 4.0", "STATION XX_STA1", "SELECT *_Z", "DATA ALL 2024-01-01T00:00:03Z 2024-01-01T00:00:05Z", "END"});
    bool ended = false;
    const auto packets = past.packets(&ended);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].tag, "STA1.HHZ.3");
    EXPECT_EQ(packets[1].tag, "STA1.HHZ.4");
    EXPECT_TRUE(ended);
    TestRecord("STA1", "HHZ", 10).appendTo(*fixture.store);
    EXPECT_TRUE(past.packets().empty());

    Client future(fixture);
    future.send({"SLPROTO 4.0", "STATION XX_STA1", "SELECT *_Z", "DATA ALL 2024-01-01T00:00:08Z 2200-01-01T00:00:00Z", "END"});
    ended = false;
    EXPECT_EQ(future.packets(&ended).size(), 3u); // seconds 8, 9 and 10
    EXPECT_FALSE(ended);
    TestRecord("STA1", "HHZ", 11).appendTo(*fixture.store);
    EXPECT_EQ(future.tags(), (std::vector<std::string>{"STA1.HHZ.11"}));
}

// A station whose packets are far behind others' (here: one packet after 5000 of another
// station) is reached in one turn through the store's index, not by reading all between.
TEST(SeedLinkSession, TurnSkipsOtherStationsThroughTheIndex) {
    Fixture fixture;
    for (int second = 10; second < 5010; ++second)
        TestRecord("STA1", "HHZ", second).appendTo(*fixture.store);
    TestRecord("STA3", "HHZ", 0).appendTo(*fixture.store);
    for (const char* version : {"3.1", "4.0"}) {
        Client client(fixture);
        client.send({std::string("SLPROTO ") + version, version[0] == '4' ? "STATION XX_STA3" : "STATION STA3 XX",
                     version[0] == '4' ? "DATA 0" : "DATA 000000", "END"});
        ASSERT_TRUE(client.session.pullPackets(1 << 20)) << version;
        EXPECT_EQ(client.take().substr(0, 2), version[0] == '4' ? "SE" : "SL");
    }
}

// What a client's STATION and SELECT commands may hold is bounded in bytes: the long patterns of
// a flood are refused with LIMIT long before the count of commands would be.
TEST(SeedLinkSession, RequestsAreBoundedInBytes) {
    Fixture fixture;
    Client client(fixture);
    client.send({"SLPROTO 4.0"});
    const std::string longPattern = "XX_" + std::string(230, '*') + "X";
    size_t accepted = 0;
    std::string reply;
    for (int i = 0; i < 1000 && (reply = client.send({"STATION " + longPattern})) == kOk; ++i)
        ++accepted;
    EXPECT_EQ(reply.substr(0, 12), "ERROR LIMIT ");
    EXPECT_LE(accepted * (longPattern.size() + 64), SeedLinkSession::kMaxRequestBytes);
    EXPECT_GT(accepted, 10u);
    EXPECT_EQ(client.send({"SELECT " + std::string(60, '*') + " " + std::string(60, '*')}).substr(0, 12), "ERROR LIMIT ");
}

// Patterns match anchored, case-blind, with any number of stars, including long ones against
// long texts.
TEST(GlobPattern, MatchesAnchoredWithStarsAndQuestionMarks) {
    struct Case {
        std::string pattern;
        std::string text;
        bool match;
    };
    const std::string stars = std::string(100, '*');
    const std::string as(300, 'A');
    for (const Case& c : std::vector<Case>{{"*", "", true},
                                           {"", "", true},
                                           {"", "A", false},
                                           {"XX_*", "XX_STA1", true},
                                           {"xx_sta?", "XX_STA1", true},
                                           {"XX_STA?", "XX_STA12", false},
                                           {"_*Z", "_B_H_Z", true},
                                           {"_*Z", "00_B_H_Z", false},
                                           {"_*Z", "_B_Z_H", false},
                                           {"*_*_*_Z", "00_H_H_Z", true},
                                           {"**A**B", "XAYB", true},
                                           {"*A*B", "XAYBC", false},
                                           {"?*?", "A", false},
                                           {"?*?", "AB", true},
                                           {stars + "B", as, false},
                                           {stars + "A", as, true},
                                           {"A*" + std::string(70, '?') + "A", as, true},
                                           {std::string(70, '?') + "*B", as, false},
                                           {as, as, true}})
        EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    EXPECT_TRUE(globMatchPrefix("2", "2D"));
    EXPECT_TRUE(globMatchPrefix("2?", "2D"));
    EXPECT_FALSE(globMatchPrefix("3", "2D"));
    EXPECT_FALSE(globMatchPrefix("2DX", "2D"));
}
