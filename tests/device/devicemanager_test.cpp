/*
 * Takes connections from an address to an identified device, through the real connection, line and
 * device managers and over real sockets to simulated recorders. A test starts a simulator, asks
 * for a connection to its address and waits for the device manager to announce it. Only then does
 * it compare the device with the identity the simulator was given. Threads other than the test's
 * do the work, so results are waited for or polled and not read straight after a call. The faulty
 * cases replace or silence the simulator's answers to the identification command.
 */
#include "device/devicemanager.h"
#include "device/programfeatures.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simoptions.h"
#include "simserver.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The whole road of a connection, from an address to an announced device, against simulated
// recorders on loopback.
class DeviceRoadTest : public ::testing::Test {
protected:
    // Built from the bottom up, since each layer is handed the ones it uses: the line manager
    // takes the connections, and the device manager takes the initializer, the lines and the
    // connections.
    void SetUp() override {
        LineServices services;
        services.tcp = std::make_shared<TcpLineService>();
        connections = std::make_shared<ConnectionManager>(services);
        connections->start();
        lines = std::make_shared<LineManager>(connections, ReactorTiming{1000ms, 1000ms, 3000ms});
        registry = createProgramFeatureRegistry();
        initializer = std::make_shared<StandardDeviceInitializer>(registry);
        devices = std::make_shared<DeviceManager>(initializer, lines, connections);
        // The context object belongs to the test's thread, which runs no event loop, so a queued
        // call would never arrive. A direct connection runs the lambda in the thread that emits.
        QObject::connect(
            devices.get(), &DeviceManager::deviceInitialized, &context,
            [this](QString address) { announced.add(address.toStdString()); }, Qt::DirectConnection);
    }
    void TearDown() override {
        // Connections stop first, while the objects their signals lead to still exist. The release
        // then goes in the reverse order of building.
        connections->stop();
        devices.reset();
        initializer.reset();
        lines.reset();
        connections.reset();
    }

    // Port 0 lets the system pick a free port, so tests do not collide over one. The real number
    // is known only from the started server, which is why addresses are built with addressOf.
    std::unique_ptr<SimServer> startRecorder(const RecorderIdentity& identity, const std::string& host) {
        auto server = std::make_unique<SimServer>(std::make_shared<RecorderModel>(identity), host, 0);
        server->start();
        return server;
    }
    static QString addressOf(const SimServer& server) {
        return QString("tcp://%1:%2").arg(QString::fromStdString(server.address())).arg(server.port());
    }

    LogCapture log;
    QObject context;
    EventLog announced;
    ConnectionManager::Ptr connections;
    LineManager::Ptr lines;
    FeatureFactoryRegistry::Ptr registry;
    std::shared_ptr<StandardDeviceInitializer> initializer;
    DeviceManager::Ptr devices;
};

TEST_F(DeviceRoadTest, EveryRecorderTypeIsIdentifiedWithItsFlags) {
    struct Case {
        uint32_t type;
        uint32_t features;
        const char* name;
        bool ptp, gpsUpdate, sensorsPower;
        std::vector<std::string> installed; // implementation names, in installation order
    };
    // The flags follow single bits: 14 for PTP, 15 for the GPS firmware update and 17 for sensor
    // power. The type 18 row sets bit 9 and still gets no datastream, and the type 203 row has no
    // feature bit with a factory, so it shows the defaults alone.
    const Case cases[] = {
        {18, (1u << 1) | (1u << 9), "M18 west", false, false, false, {"morvel8_status", "morvel18_settings"}},
        {120, 1u << 10, "", false, false, false, {"morvel8-mftp", "morvel8-timetable"}},
        {202, (1u << 1) | (1u << 9) | (1u << 10) | (1u << 14), "Vault 7", true, false, false,
         {"morvel8_status", "morvel8_datastream", "morvel8-mftp", "morvel8_settings", "morvel8-calibration", "morvel8-timetable"}},
        {203, (1u << 15), "Borehole", false, true, false, {"morvel8_settings", "morvel8-calibration", "morvel8-timetable"}},
        {204, (1u << 9) | (1u << 17), "Ridge", false, false, true, {"morvel8_datastream", "morvel8_settings", "morvel8-timetable"}},
        {210, (1u << 1) | (1u << 9) | (1u << 10) | (1u << 14) | (1u << 15) | (1u << 17), "Morvel-8L test", true, true, true,
         {"morvel8_status", "morvel8_datastream", "morvel8-mftp", "morvel8_settings", "morvel8L-calibration"}},
    };
    std::vector<std::unique_ptr<SimServer>> recorders;
    for (size_t i = 0; i < std::size(cases); ++i) {
        RecorderIdentity identity;
        identity.typeCode = cases[i].type;
        // Serial and firmware version rise with the index, so two devices mixed up between lines
        // would show in the checks below.
        identity.serialNumber = 0x1A2B + static_cast<uint32_t>(i);
        identity.firmwareVersion = static_cast<uint16_t>(300 + i);
        identity.name = cases[i].name;
        identity.versionTag = QString("tag-%1").arg(cases[i].type);
        identity.features = cases[i].features;
        recorders.push_back(startRecorder(identity, "127.0.0." + std::to_string(i + 2)));
        connections->connectLine(addressOf(*recorders.back()));
    }
    // The recorders are identified side by side and may be announced in any order. The checks
    // therefore wait for the full number and look each device up by address.
    ASSERT_TRUE(announced.waitForCount(std::size(cases)));

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        const Device::Ptr device = devices->device(addressOf(*recorders[i]));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->type(), cases[i].type);
        EXPECT_EQ(device->serial(), 0x1A2B + i);
        EXPECT_EQ(device->firmwareVersion(), 300 + i);
        EXPECT_EQ(device->name(), cases[i].name);
        EXPECT_EQ(device->versionTag(), "tag-" + std::to_string(cases[i].type));
        EXPECT_EQ(device->ptpSupported(), cases[i].ptp);
        EXPECT_EQ(device->gpsFirmwareUpdateRequired(), cases[i].gpsUpdate);
        EXPECT_EQ(device->sensorsPowerSwitchable(), cases[i].sensorsPower);
        // Each attempt begins by closing the stream, so a count of 1 means that the first attempt
        // succeeded.
        EXPECT_EQ(recorders[i]->model().closedStreamCount(), 1);
        std::vector<std::string> installed;
        for (const auto& feature : device->features()) {
            installed.push_back(feature->implementationName());
            EXPECT_EQ(feature->device(), device);
        }
        // This compares the order as well as the names.
        EXPECT_EQ(installed, cases[i].installed);
    }
    // The second recorder has no name, so its serial is shown instead: 0x1A2B + 1 = 0x1A2C, padded
    // to eight digits.
    EXPECT_EQ(devices->device(addressOf(*recorders[1]))->displayName(), "00001a2c");
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to initialize device: "), 0);
    EXPECT_TRUE(log.contains(el::Level::Debug, "Unknown feature: 9"));
}

// A bench of 64 recorders of mixed types, all connected at once: eight reactors of eight lines,
// every recorder identified as itself.
TEST_F(DeviceRoadTest, SixtyFourRecordersConnectedAtOnceAreAllIdentified) {
    // The fleet is described as on the simulator's command line, program name first. The same list
    // later gives the expected values, so nothing about the single recorders is written out here.
    const auto fleet = parseSimOptions({"morvel-sim", "--address", "127.0.61.1", "--port", "0", "--count", "64", "--types",
                                        "202,203,204,210,18,120"})
                           .recorders();
    std::vector<std::unique_ptr<SimServer>> recorders;
    for (const auto& recorder : fleet)
        recorders.push_back(startRecorder(recorder.identity, recorder.address));
    // The servers are started in a loop of their own beforehand, so that the connection requests
    // follow one another without a pause.
    for (const auto& recorder : recorders)
        connections->connectLine(addressOf(*recorder));
    ASSERT_TRUE(announced.waitForCount(64, 30s));

    for (size_t i = 0; i < fleet.size(); ++i) {
        SCOPED_TRACE(fleet[i].address);
        const Device::Ptr device = devices->device(addressOf(*recorders[i]));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->type(), fleet[i].identity.typeCode);
        EXPECT_EQ(device->serial(), fleet[i].identity.serialNumber);
        EXPECT_EQ(device->name(), fleet[i].identity.name);
    }
    // Eight entries of value 8, and 8 x 8 = 64. The parentheses matter: with braces this would be
    // a list of two entries.
    EXPECT_EQ(lines->assignedLineCounts(), std::vector<int>(8, 8));
    for (const auto& reactor : lines->reactors())
        EXPECT_EQ(reactor->lineCount(), 8);
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to initialize device: "), 0);
}

TEST_F(DeviceRoadTest, ARecorderThatRefusesTheOptionalQueriesIsStillIdentified) {
    RecorderIdentity identity;
    identity.typeCode = 204;
    auto recorder = startRecorder(identity, "127.0.0.1");
    // Version name and line capabilities share command 63 with the id: refuse them by subcode.
    auto& model = recorder->model();
    // Takes over the answers to the whole identification command, so it also has to provide the
    // ones that should stay normal.
    model.setHandler(mmxp::command::kIdentification, [](const MmxpPacket& request) -> std::vector<MmxpPacket> {
        const uint32_t subcode = ByteReader(request.payload()).readU32();
        // Subcode 6 asks for the version name and 3 for the line capabilities. The id itself,
        // subcode 4, must get through or the device could not be identified.
        if (subcode == 3 || subcode == 6)
            return {RecorderModel::nak(request)};
        // A second model without a handler gives the ordinary answer. It needs the same type code
        // as the recorder, because its answer is what the device is identified from.
        RecorderModel plain{RecorderIdentity{.typeCode = 204}};
        return plain.handle(request);
    });
    connections->connectLine(addressOf(*recorder));
    ASSERT_TRUE(announced.waitForCount(1));
    const Device::Ptr device = devices->device(addressOf(*recorder));
    EXPECT_EQ(device->type(), 204u);
    EXPECT_EQ(device->versionTag(), "");
    // A refused optional query is not a failed attempt, so it leaves no warning and causes no
    // retry.
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to initialize device: "), 0);
}

TEST_F(DeviceRoadTest, AWrongIdEchoIsRetriedFromClosingTheStream) {
    RecorderIdentity identity;
    identity.typeCode = 203;
    auto recorder = startRecorder(identity, "127.0.0.1");
    // The first id answer echoes 5; the next ones are right.
    auto wrongEchoes = std::make_shared<std::atomic<int>>(1);
    recorder->model().setHandler(mmxp::command::kIdentification, [identity, wrongEchoes](const MmxpPacket& request) {
        RecorderModel plain{identity};
        std::vector<MmxpPacket> answer = plain.handle(request);
        // The counter is touched only for id requests, because && stops at the first false. The
        // first one finds 1 and is altered; the second finds 0 and passes unchanged. Later ones
        // take the counter below zero, which still compares as not greater.
        if (ByteReader(request.payload()).readU32() == 4 && (*wrongEchoes)-- > 0) {
            byte_array payload = answer.front().data();
            // The echo stands at the front of the payload, so changing the first byte spoils it
            // and leaves type, serial and name as they were.
            payload[0] = std::byte{5};
            answer.front() = MmxpPacket(answer.front().type(), payload);
        }
        return answer;
    });
    connections->connectLine(addressOf(*recorder));
    ASSERT_TRUE(announced.waitForCount(1));
    // The list is compared whole: one wrong echo gives one warning, and the second attempt adds
    // none.
    EXPECT_EQ(log.messages(el::Level::Warning), std::vector<std::string>{"Unable to initialize device: Invalid ID response"});
    const auto info = log.messages(el::Level::Info);
    const auto retry = std::find(info.begin(), info.end(), "Making ID request");
    ASSERT_NE(retry, info.end());
    EXPECT_EQ(std::count(info.begin(), info.end(), "Closing stream 0"), 2);
    EXPECT_EQ(devices->device(addressOf(*recorder))->type(), 203u);
    // The simulator saw the stream closed twice, which shows that the retry went back to the first
    // step and did not just repeat the ID request.
    EXPECT_EQ(recorder->model().closedStreamCount(), 2);
}

TEST_F(DeviceRoadTest, DisconnectionForgetsOnlyThatDevice) {
    // Both recorders have the same default identity and differ only in address, so the right
    // device can be forgotten only by its address.
    auto first = startRecorder(RecorderIdentity{}, "127.0.0.1");
    auto second = startRecorder(RecorderIdentity{}, "127.0.0.2");
    connections->connectLine(addressOf(*first));
    connections->connectLine(addressOf(*second));
    ASSERT_TRUE(announced.waitForCount(2));

    const Device::Ptr kept = devices->device(addressOf(*first));
    connections->disconnectLine(addressOf(*first));
    // The disconnection is carried through the managers' signals, so the test polls until the
    // lookup gives null.
    ASSERT_TRUE(waitUntil([&] { return devices->device(addressOf(*first)) == nullptr; }));
    EXPECT_NE(devices->device(addressOf(*second)), nullptr);
    EXPECT_EQ(kept->address(), addressOf(*first)) << "a holder keeps its device after disconnection";
    EXPECT_TRUE(log.contains(el::Level::Info, "Device manager: disconnecting device: " + addressOf(*first).toStdString()));

    // An address with no device is accepted: the call is logged like any other and does nothing
    // worse.
    devices->lineDisconnected("tcp://127.0.0.9:1");
    EXPECT_TRUE(log.contains(el::Level::Info, "Device manager: disconnecting device: tcp://127.0.0.9:1"));
}

// A line disconnected while it is being announced (a "Connecting..." tab closed at that moment)
// has no reactor by the time the device manager asks for one. The connection ends as failed; the
// service thread that announced it goes on.
TEST_F(DeviceRoadTest, ALineDisconnectedWhileItIsAnnouncedEndsAsAFailedConnection) {
    auto recorder = startRecorder(RecorderIdentity{}, "127.0.0.1");
    auto other = startRecorder(RecorderIdentity{}, "127.0.0.2");
    const QString address = addressOf(*recorder);
    // The direct connection puts the disconnect inside the announcement itself, before the
    // emitting thread can go on to its next step. A queued one would not run at all, as there is
    // no event loop here.
    QObject::connect(
        connections.get(), &ConnectionManager::deviceBeforeConnected, &context,
        [this, address](const QString& connected) {
            // Only the first address is cut off; the other recorder has to pass, as it is
            // connected later through the same manager.
            if (connected == address)
                connections->disconnectLine(connected);
        },
        Qt::DirectConnection);
    EventLog failures;
    QObject::connect(
        connections.get(), &ConnectionManager::deviceConnectionFailed, &context,
        [&failures](const QString& failed, const QString& reason) { failures.add(failed.toStdString() + ": " + reason.toStdString()); },
        Qt::DirectConnection);
    connections->connectLine(address);
    ASSERT_TRUE(failures.waitForCount(1));
    EXPECT_EQ(failures.events()[0], address.toStdString() + ": the line was disconnected while it was being connected");
    EXPECT_EQ(devices->device(address), nullptr);

    // A second connection that gets as far as being announced shows that the service thread is
    // still working.
    connections->connectLine(addressOf(*other));
    ASSERT_TRUE(announced.waitFor(addressOf(*other).toStdString()));
}

TEST_F(DeviceRoadTest, TheSameAddressReportedTwiceGivesTwoDevices) {
    auto recorder = startRecorder(RecorderIdentity{}, "127.0.0.1");
    connections->connectLine(addressOf(*recorder));
    ASSERT_TRUE(announced.waitForCount(1));
    const QString address = addressOf(*recorder);
    const Device::Ptr first = devices->device(address);
    // Reports the line again by hand, while its first device is still held. The address is
    // identified a second time, hence the wait for a second announcement.
    devices->newLineConnected(address);
    ASSERT_TRUE(announced.waitForCount(2));
    // With two devices under one address the lookup gives the older one.
    EXPECT_EQ(devices->device(address), first);
    // One disconnection takes away one device, the first, and the second then becomes visible
    // under the same address.
    devices->lineDisconnected(address);
    const Device::Ptr second = devices->device(address);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
}

TEST_F(DeviceRoadTest, RebootReachesTheSimulator) {
    auto recorder = startRecorder(RecorderIdentity{}, "127.0.0.1");
    connections->connectLine(addressOf(*recorder));
    ASSERT_TRUE(announced.waitForCount(1));
    devices->device(addressOf(*recorder))->rebootDevice();
    // The request reaches the simulator some time after rebootDevice returns, so its counter is
    // polled.
    EXPECT_TRUE(waitUntil([&] { return recorder->model().rebootCount() == 1; }));
}

// A recorder that takes the connection and never says who it is: after five tries the failure is
// reported with its reason, and nothing is announced (no serial 00000000, no type 0); the tries
// go on, and once it answers it is identified and announced.
TEST_F(DeviceRoadTest, ASilentRecorderIsReportedUnidentifiedAndIdentifiedOnceItAnswers) {
    RecorderIdentity identity;
    identity.typeCode = 202;
    identity.serialNumber = 0x5151;
    auto recorder = startRecorder(identity, "127.0.0.1");
    // Only the identification command is silenced. The connection is taken and other commands are
    // answered, so the attempt fails by timeout and not by a lost line.
    recorder->faults().add(FaultPlan::Kind::Silent, mmxp::command::kIdentification);
    EventLog failures;
    QObject::connect(
        devices.get(), &DeviceManager::deviceIdentificationFailed, &context,
        [&failures](const QString& address, const QString& reason) { failures.add(address.toStdString() + ": " + reason.toStdString()); },
        Qt::DirectConnection);
    const QString address = addressOf(*recorder);
    connections->connectLine(address);
    // Five attempts have to time out one after another before the report comes, hence the longer
    // wait.
    ASSERT_TRUE(failures.waitForCount(1, 30s));
    EXPECT_EQ(failures.events()[0], address.toStdString() + ": the recorder does not answer identification");
    // Exactly five can be expected here, because a sixth warning would first need another full
    // timeout.
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to initialize device: Timeout"), 5);
    EXPECT_TRUE(announced.events().empty());
    // The device exists from the moment the line is connected, so a lookup that succeeds does not
    // mean it is identified. Code that uses the serial or type has to ask identified() first.
    ASSERT_NE(devices->device(address), nullptr);
    EXPECT_FALSE(devices->device(address)->identified());

    // No new connection is made. The attempts still going on over the same line pick up the
    // answers.
    recorder->faults().clear();
    ASSERT_TRUE(announced.waitForCount(1, 30s));
    const Device::Ptr device = devices->device(address);
    EXPECT_TRUE(device->identified());
    EXPECT_EQ(device->serial(), 0x5151u);
    EXPECT_EQ(device->type(), 202u);
}

} // namespace
