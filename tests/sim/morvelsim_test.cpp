/*
 * Runs the simulator as a separate process and checks it from outside: its standard output, its
 * answers over loopback TCP and its exit code. Each test skips when the program file is missing.
 * The serving tests wait for a "Listening on" line to learn the port the system picked, then send
 * requests through a RecorderClient and read fields out of the answer by position. They finish
 * with a terminate request and a bounded wait, so no simulator outlives a passing test. The last
 * test instead expects the program to refuse its address and exit by itself.
 */
#include "io/mmxp/mmxpanswers.h"
#include "sim/recorderclient.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

using namespace std::chrono_literals;

namespace {

// The build directory comes from the environment. When the variable is unset the path becomes
// "/sim/morvel-sim", and the tests skip unless a file happens to exist there.
QString simProgram() {
    return QString::fromLocal8Bit(qgetenv("MORVEL_BINARY_DIR")) + "/sim/morvel-sim";
}

// Reads the program's standard output until `pattern` matches it; gives the match.
QRegularExpressionMatch waitForOutput(QProcess& process, QByteArray& output, const QRegularExpression& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The result is ignored on purpose of the loop: a wait of 100 ms without output only means
        // another turn, and the deadline alone ends the search.
        process.waitForReadyRead(100);
        // Output is appended and the whole of it is searched again each turn, so a line read while
        // waiting for a different one is still found. Callers must therefore pass the same buffer
        // for the whole life of one process.
        output += process.readAllStandardOutput();
        const auto match = pattern.match(QString::fromUtf8(output));
        if (match.hasMatch())
            return match;
    }
    // A default match has no captures, so captured(1) on it gives an empty string, which the tests
    // take as "did not come up".
    return {};
}

// Starts the program on 127.0.0.2 with `arguments` added and gives the port it listens on; empty
// when it did not come up.
QString startOnLoopback(QProcess& process, const QStringList& arguments, QByteArray& output) {
    // Port 0 lets the system choose a free port, so test runs don't collide on a fixed one. The
    // number is then known only from the program's output.
    process.start(simProgram(), QStringList{"--address", "127.0.0.2", "--port", "0"} + arguments);
    if (!process.waitForStarted(5000))
        return {};
    return waitForOutput(process, output, QRegularExpression("Listening on 127\\.0\\.0\\.2:(\\d+)")).captured(1);
}

TEST(MorvelSimProgram, ServesItsConfiguredRecorderUntilTerminated) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    QProcess process;
    QByteArray output;
    const QString port = startOnLoopback(process, {"--serial", "4242", "--nak", "62"}, output);
    ASSERT_FALSE(port.isEmpty()) << output.toStdString();

    {
        // The inner block destroys the client before the program is asked to terminate.
        RecorderClient client;
        ASSERT_TRUE(client.connect("tcp://127.0.0.2:" + port));
        const auto id = client.request(MmxpPacket(63, bytesOf({4, 0, 0, 0})));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(id));
        ByteReader reader(std::get<MmxpPacket>(id).payload());
        // The identity answer is read by offset here and below: type code at byte 4, serial number
        // at byte 8, name from byte 16. Skipping 8 bytes lands on the serial number.
        reader.skip(8);
        EXPECT_EQ(reader.readU32(), 4242u);
        const auto reboot = client.request(MmxpPacket(62, bytesOf({1, 0, 0, 0})));
        // A refused request comes back as the error text alternative of the result, not as a
        // packet.
        ASSERT_TRUE(std::holds_alternative<std::string>(reboot));
        EXPECT_EQ(std::get<std::string>(reboot), "NAK packet received");
    }

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    // On Unix, terminate() sends SIGTERM, whose default action would count as a crash exit. A
    // normal exit with code 0 therefore shows that the program handles the signal and shuts down
    // in order.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // Reading so far stopped at the listening line. What was printed for the requests is collected
    // after the process has ended, when nothing more can arrive.
    output += process.readAllStandardOutput();
    EXPECT_TRUE(output.contains("Request: type 63")) << output.toStdString();
    EXPECT_TRUE(output.contains("Fault: NAK for command 62")) << output.toStdString();
}

// Started as a new user starts it, the recorder offers what a Morvel-8 usually has (status, data
// stream, file system: bits 1, 9 and 10), so that a page connected to it has something to show.
TEST(MorvelSimProgram, WithoutOptionsOffersATypicalMorvel8sFeatures) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    QProcess process;
    QByteArray output;
    const QString port = startOnLoopback(process, {}, output);
    ASSERT_FALSE(port.isEmpty()) << output.toStdString();
    {
        RecorderClient client;
        ASSERT_TRUE(client.connect("tcp://127.0.0.2:" + port));
        const auto features = client.request(MmxpPacket(63, bytesOf({1, 0, 0, 0})));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(features));
        // 0x602 is 0x2 + 0x200 + 0x400, which are bits 1, 9 and 10.
        EXPECT_EQ(FeaturesAnswer::read(std::get<MmxpPacket>(features).payload()).featureBits, 0x602u);
        // The file system bit comes with a card to list.
        const auto listing = client.request(MmxpPacket(6, bytesOf({3})));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(listing));
        EXPECT_FALSE(std::get<MmxpPacket>(listing).isNak());
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
}

// Without stored minutes a Morvel-8 storage starts nearly empty (an hour holds thousands of blocks).
TEST(MorvelSimProgram, StoredMinutesSetTheDataStorageBacklog) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    QProcess process;
    QByteArray output;
    const QString port = startOnLoopback(process, {"--type", "202", "--stored-minutes", "0"}, output);
    ASSERT_FALSE(port.isEmpty()) << output.toStdString();
    {
        RecorderClient client;
        ASSERT_TRUE(client.connect("tcp://127.0.0.2:" + port));
        const auto sqnum = client.request(MmxpPacket(9, bytesOf({4, 0, 0, 0})));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(sqnum));
        ByteReader reader(std::get<MmxpPacket>(sqnum).payload());
        // The first word repeats the 4 that was sent in the request; the block count follows it.
        EXPECT_EQ(reader.readU32(), 4u);
        const uint32_t blocks = reader.readU32();
        // The range allows for a few blocks but not for the backlog of the 60 minutes stored by
        // default.
        EXPECT_GE(blocks, 1u);
        EXPECT_LT(blocks, 50u);
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
}

// Simulators started separately without a serial number are told apart by their addresses, and
// each keeps the name it is given.
TEST(MorvelSimProgram, SeparateSimulatorsTakeTheirSerialFromTheirAddressAndKeepTheirName) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    // The name has to stay the last argument of each run, because the check below takes the
    // expected name from last().
    const std::vector<QStringList> runs{{"--name", "NORTH-SITE"}, {"--type", "18", "--name", "SOUTH-18"}};
    // Both processes live outside the loop, so the first is still listening when the second
    // starts. On one shared address the system must then give them different ports, and the serial
    // numbers differ with them.
    QProcess processes[2];
    std::set<uint32_t> serials;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray output;
        const QString port = startOnLoopback(processes[i], runs[i], output);
        ASSERT_FALSE(port.isEmpty()) << output.toStdString();
        RecorderClient client;
        ASSERT_TRUE(client.connect("tcp://127.0.0.2:" + port));
        const auto id = client.request(MmxpPacket(63, bytesOf({4, 0, 0, 0})));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(id));
        ByteReader reader(std::get<MmxpPacket>(id).payload());
        reader.skip(8);
        const uint32_t serial = reader.readU32();
        // The low 16 bits are the port and the 2 above them comes from 127.0.0.2. Port 40000, for
        // example, gives 131072 + 40000 = 171072.
        EXPECT_EQ(serial, (2u << 16) | port.toUInt());
        serials.insert(serial);
        reader.skip(4);
        // Only as many bytes as the name has are read, 10 for NORTH-SITE and 8 for SOUTH-18, so
        // nothing behind the name enters the comparison.
        const std::string name = reader.readString(runs[i].last().size());
        EXPECT_EQ(name, runs[i].last().toStdString());
    }
    EXPECT_EQ(serials.size(), 2u);
    for (QProcess& process : processes) {
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(10000));
    }
}

// One process serves a fleet: each recorder on its own address, with its own serial number.
TEST(MorvelSimProgram, CountServesSeveralRecordersOnConsecutiveAddresses) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    QProcess process;
    QByteArray output;
    process.start(simProgram(), {"--address", "127.0.0.2", "--port", "0", "--count", "3", "--serial", "4242",
                                 "--stored-minutes", "0"});
    ASSERT_TRUE(process.waitForStarted(5000));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const QString host = QString("127.0.0.%1").arg(2 + n);
        // The host is escaped so that its dots match only dots. The lines of all three recorders
        // gather in the one buffer, so their order of arrival doesn't matter.
        const QString port =
            waitForOutput(process, output, QRegularExpression("Listening on " + QRegularExpression::escape(host) + ":(\\d+)"))
                .captured(1);
        ASSERT_FALSE(port.isEmpty()) << output.toStdString();
        RecorderClient client;
        ASSERT_TRUE(client.connect("tcp://" + host + ":" + port));
        const auto id = client.request(MmxpPacket(63, bytesOf({4, 0, 0, 0})));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(id));
        ByteReader reader(std::get<MmxpPacket>(id).payload());
        reader.skip(8);
        // The given serial number belongs to the first recorder and the others count up from it:
        // 4242, 4243, 4244.
        EXPECT_EQ(reader.readU32(), 4242u + n);
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

// A mixed fleet from one command line: each recorder says its own type, serial number, name and
// feature word, and only the recorders given a fault show it.
TEST(MorvelSimProgram, MixedFleetWithFaultsOfSingleRecorders) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    QProcess process;
    QByteArray output;
    // The six types match the count, so each recorder gets one in order. The number that opens a
    // recorder fault counts from 1: recorder 2 ignores command 63 and recorder 5 refuses every
    // command.
    process.start(simProgram(), {"--address", "127.0.60.1", "--port", "0", "--count", "6", "--types", "202,203,204,210,18,120",
                                 "--serial", "5000", "--stored-minutes", "0", "--recorder-fault", "2:silent:63",
                                 "--recorder-fault", "5:nak:any"});
    ASSERT_TRUE(process.waitForStarted(5000));
    struct Expected {
        uint32_t type;
        uint32_t features;
        const char* failure; // empty: identified
    };
    // Type 18 lacks bit 9 (0x402) and type 120 has only bit 10 (0x400). The feature words of
    // recorders 2 and 5 are listed but not compared, since the loop moves on after their expected
    // failure.
    const Expected expected[] = {{202, 0x602, ""}, {203, 0x602, "Timeout"},          {204, 0x602, ""},
                                 {210, 0x602, ""}, {18, 0x402, "NAK packet received"}, {120, 0x400, ""}};
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const QString host = QString("127.0.60.%1").arg(n);
        const QString port =
            waitForOutput(process, output, QRegularExpression("Listening on " + QRegularExpression::escape(host) + ":(\\d+)"))
                .captured(1);
        ASSERT_FALSE(port.isEmpty()) << output.toStdString();
        RecorderClient client;
        ASSERT_TRUE(client.connect("tcp://" + host + ":" + port));
        const auto id = client.request(MmxpPacket(63, bytesOf({4, 0, 0, 0})));
        const auto features = client.request(MmxpPacket(63, bytesOf({1, 0, 0, 0})));
        const Expected& want = expected[n - 1];
        // Tests the first character, which is the terminating zero for an empty text, so only
        // recorders with an expected failure enter the branch.
        if (*want.failure) {
            ASSERT_TRUE(std::holds_alternative<std::string>(id));
            EXPECT_EQ(std::get<std::string>(id), want.failure);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(id));
        ByteReader reader(std::get<MmxpPacket>(id).payload());
        reader.skip(4);
        EXPECT_EQ(reader.readU32(), want.type);
        EXPECT_EQ(reader.readU32(), 5000u + n - 1);
        reader.skip(4);
        // The name is read as 16 bytes and "MORVEL-SIM-01" fills only 13, so zero characters are
        // removed before comparing.
        EXPECT_EQ(QString::fromStdString(reader.readString(16)).remove(QChar(0)), QString("MORVEL-SIM-0%1").arg(n));
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(features));
        EXPECT_EQ(FeaturesAnswer::read(std::get<MmxpPacket>(features).payload()).featureBits, want.features);
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(MorvelSimProgram, RefusesAnAddressOutsideLoopback) {
    if (!QFile::exists(simProgram()))
        GTEST_SKIP() << "morvel-sim is not built";
    QProcess process;
    process.start(simProgram(), {"--address", "10.0.0.1"});
    // Nothing terminates the process here: it has to end by itself, and a simulator that went on
    // to listen would fail this wait.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("Not a loopback address: 10.0.0.1"));
}

} // namespace
