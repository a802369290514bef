/*
 * Runs a simulated recorder on loopback TCP and checks how a client's request ends, with and
 * without faults planned for the recorder. Servers bound to port 0 learn their real port only in
 * start(), so port() is read after it. Faults are arranged once the client is connected, so they
 * fall on the request. Further tests cover a broken connection, two recorders sharing a port
 * number, listening again and an address already taken.
 */
#include "recordermodel.h"
#include "sim/recorderclient.h"
#include "simserver.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The fault cases name this packet's type, 63, to hit it; the case that names 62 must leave it
// alone.
const MmxpPacket kIdRequest(63, bytesOf({4, 0, 0, 0}));

// Turns either result into one string for the case table: an error text is returned as it is, a
// packet of type 63 becomes "answer 63".
std::string describe(const RecorderClient::Outcome& outcome) {
    if (auto* text = std::get_if<std::string>(&outcome))
        return *text;
    return "answer " + std::to_string(std::get<MmxpPacket>(outcome).type());
}

struct FaultCase {
    const char* name;
    std::function<void(FaultPlan&)> arrange;
    const char* outcome;
};

class SimulatedFaults : public testing::TestWithParam<FaultCase> {};

// Each fault as a task on the reactor sees it; the second exchange shows the recorder recovered.
TEST_P(SimulatedFaults, ReachTheTaskAsTheProgramSeesThem) {
    LogCapture log;
    SimServer sim(std::make_shared<RecorderModel>(), "127.0.0.1", 0);
    sim.start();
    // The late cases depend on this time-out: an answer delayed by 100 ms still arrives within 400
    // ms, one delayed by 1500 ms does not.
    RecorderClient client(400ms);
    ASSERT_TRUE(client.connect(QString("tcp://127.0.0.1:%1").arg(sim.port())));
    GetParam().arrange(sim.faults());
    EXPECT_EQ(describe(client.request(kIdRequest)), GetParam().outcome);
    // Removes what the case left in the plan, such as the fault for 62 that no request used up.
    sim.faults().clear();
    EXPECT_EQ(describe(client.request(kIdRequest)), "answer 63");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatedFaults,
    testing::Values(FaultCase{"none", [](FaultPlan&) {}, "answer 63"},
                    FaultCase{"silent", [](FaultPlan& f) { f.add(FaultPlan::Kind::Silent, 63); }, "Timeout"},
                    FaultCase{"nak", [](FaultPlan& f) { f.add(FaultPlan::Kind::Nak, 63); }, "NAK packet received"},
                    FaultCase{"corrupt", [](FaultPlan& f) { f.add(FaultPlan::Kind::CorruptChecksum, 63); }, "Timeout"},
                    FaultCase{"garbage", [](FaultPlan& f) { f.setGarbage(bytesOf({0, 0xFF, 0x13})); }, "answer 63"},
                    FaultCase{"late_within_timeout", [](FaultPlan& f) { f.add(FaultPlan::Kind::Late, 63, 1, 100ms); },
                              "answer 63"},
                    FaultCase{"late_beyond_timeout", [](FaultPlan& f) { f.add(FaultPlan::Kind::Late, 63, 1, 1500ms); },
                              "Timeout"},
                    FaultCase{"other_command_silent", [](FaultPlan& f) { f.add(FaultPlan::Kind::Silent, 62); }, "answer 63"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(SimServer, DropAfterBytesBreaksTheConnectionMidFrame) {
    SimServer sim(std::make_shared<RecorderModel>(), "127.0.0.1", 0);
    sim.start();
    RecorderClient client(400ms);
    ASSERT_TRUE(client.connect(QString("tcp://127.0.0.1:%1").arg(sim.port())));
    // The serial number is read at payload offset 8, so the answer has at least 12 payload bytes
    // and a cut after 10 falls inside its frame.
    sim.faults().dropAfterBytes(10);
    // The outcome is ignored; the test waits for the client to count the lost connection.
    client.request(kIdRequest);
    EXPECT_TRUE(waitUntil([&] { return client.lostCount() == 1; }));
}

TEST(SimServer, RecordersSideBySideOnLoopbackAddressesShareAPort) {
    RecorderIdentity first;
    first.serialNumber = 2;
    RecorderIdentity second;
    second.serialNumber = 3;
    SimServer simA(std::make_shared<RecorderModel>(first), "127.0.0.2", 0);
    simA.start();
    // Takes the port simA was given, so simA must already be started; only the addresses keep the
    // two apart.
    SimServer simB(std::make_shared<RecorderModel>(second), "127.0.0.3", simA.port());
    simB.start();

    for (auto [address, serial] : {std::pair{"127.0.0.2", 2u}, std::pair{"127.0.0.3", 3u}}) {
        RecorderClient client;
        ASSERT_TRUE(client.connect(QString("tcp://%1:%2").arg(address).arg(simA.port())));
        const auto outcome = client.request(kIdRequest);
        ASSERT_TRUE(std::holds_alternative<MmxpPacket>(outcome)) << describe(outcome);
        ByteReader reader(std::get<MmxpPacket>(outcome).payload());
        // The serial number follows the first eight payload bytes.
        reader.skip(8);
        EXPECT_EQ(reader.readU32(), serial);
    }
}

TEST(SimServer, ListensAgainOnTheSamePort) {
    SimServer sim(std::make_shared<RecorderModel>(), "127.0.0.1", 0);
    sim.start();
    // Noted before the stop: the server was created with port 0, so listening again could
    // otherwise yield another port unnoticed.
    const auto port = sim.port();
    sim.stopListening();
    sim.startListening();
    EXPECT_EQ(sim.port(), port);
    RecorderClient client;
    ASSERT_TRUE(client.connect(QString("tcp://127.0.0.1:%1").arg(port)));
    EXPECT_EQ(sim.acceptedCount(), 1);
}

TEST(SimServer, AddressInUseIsReported) {
    SimServer first(std::make_shared<RecorderModel>(), "127.0.0.1", 0);
    first.start();
    SimServer second(std::make_shared<RecorderModel>(), "127.0.0.1", first.port());
    // Construction succeeds even though the port is taken; the error comes from start().
    EXPECT_THROW(second.start(), std::runtime_error);
}

} // namespace
