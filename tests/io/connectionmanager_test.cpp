#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "io/managersignals.h"
#include "io/tcp/tcplineservice.h"
#include "support/eventlog.h"
#include "recordermodel.h"
#include "simserver.h"
#include "support/fakeline.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace std::chrono_literals;

namespace {

using Events = std::vector<std::string>;

const MmxpPacket kIdRequest(63, bytesOf({4, 0, 0, 0}));

std::string ev(const std::string& name, const QString& address) {
    return name + " " + address.toStdString();
}

// Stands in for the libusb and FTDI services: lines are in-memory, hotplug events are raised by hand.
class FakeLineService : public LineService {
public:
    // FTDI services report an opened line from within openLine; libusb ones only return it.
    explicit FakeLineService(bool reportsFromOpen) : reportsFromOpen_(reportsFromOpen) {}

    void start() override { ++starts; }
    void stop() override { ++stops; }
    IoLine::Ptr openLine(const QString& address) override {
        if (!openable)
            return {};
        auto line = std::make_shared<FakeLine>(address);
        if (reportsFromOpen_)
            lineConnected(line);
        return line;
    }
    void closeLine(const IoLine::Ptr& line) override { closed.push_back(line->id()); }
    boost::signals2::connection subscribeLineConnected(LineHandler handler) override {
        return lineConnected.connect(std::move(handler));
    }
    boost::signals2::connection subscribeHotplug(HotplugHandler handler) override { return hotplug.connect(std::move(handler)); }

    boost::signals2::signal<void(const IoLine::Ptr&)> lineConnected;
    boost::signals2::signal<void(const std::string&, HotplugEvent)> hotplug;
    bool openable = true;
    int starts = 0;
    int stops = 0;
    std::vector<QString> closed;

private:
    bool reportsFromOpen_;
};

class ConnectionManagerTest : public testing::Test {
protected:
    void SetUp() override {
        sim.start();
        manager->start();
    }
    void TearDown() override {
        manager->stop();
        lineManager.reset();
    }

    QString addressOf(const SimServer& server) const {
        return QString("tcp://%1:%2").arg(QString::fromStdString(server.address())).arg(server.port());
    }
    QString address() const { return addressOf(sim); }

    int servedLines() const {
        int total = 0;
        for (const auto& reactor : lineManager->reactors())
            total += reactor->lineCount();
        return total;
    }

    // Connects and waits until the line's reactor has taken it.
    void connect(const QString& address) {
        const int before = servedLines();
        manager->connectLine(address);
        ASSERT_TRUE(signals.waitFor(ev("deviceConnected", address)));
        ASSERT_TRUE(lineManager->getReactor(address));
        ASSERT_TRUE(waitUntil([&] { return servedLines() == before + 1; }));
    }

    // Runs one identification exchange on the line's reactor; gives the outcome.
    std::string identify(const QString& address) {
        auto outcome = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        lineManager->getReactor(address)->addTask(address, [outcome, done](Task::YieldType& yield) -> TaskCoroutine {
            try {
                const MmxpPacket answer = co_await Task::request(yield, kIdRequest);
                *outcome = "answer " + std::to_string(answer.type());
            } catch (const std::runtime_error& e) {
                *outcome = e.what();
            }
            *done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }));
        return *outcome;
    }

    LogCapture log;
    std::shared_ptr<RecorderModel> model = std::make_shared<RecorderModel>();
    SimServer sim{model, "127.0.0.1", 0};
    std::shared_ptr<TcpLineService> tcp = std::make_shared<TcpLineService>(ReconnectTiming{20ms, 50ms, 60s});
    std::shared_ptr<FakeLineService> usb = std::make_shared<FakeLineService>(false);
    std::shared_ptr<FakeLineService> ftdi = std::make_shared<FakeLineService>(true);
    ConnectionManager::Ptr manager = std::make_shared<ConnectionManager>(LineServices{usb, tcp, ftdi});
    LineManager::Ptr lineManager = std::make_shared<LineManager>(manager, ReactorTiming{5000ms, 5000ms, 100ms});
    ManagerSignals signals{*manager};
};

TEST_F(ConnectionManagerTest, ConnectsAListeningRecorderAndPlacesItsLineOnAReactor) {
    connect(address());
    EXPECT_EQ(signals.events(), (Events{ev("deviceBeforeConnected", address()), ev("deviceConnected", address())}));
    ASSERT_TRUE(manager->getLine(address()));
    EXPECT_EQ(manager->getLine(address())->id(), address());
    EXPECT_TRUE(log.contains(el::Level::Info, "TCP line connected: " + address().toStdString()));
    EXPECT_EQ(identify(address()), "answer 63");
}

TEST_F(ConnectionManagerTest, ClosedPortReportsTheFailedConnection) {
    sim.stopListening();
    manager->connectLine(address());
    ASSERT_TRUE(signals.waitFor(ev("deviceConnectionFailed", address())));
    EXPECT_EQ(signals.events(), Events{ev("deviceConnectionFailed", address())});
    EXPECT_FALSE(manager->getLine(address()));
    EXPECT_THROW(lineManager->getReactor(address()), std::runtime_error);
}

// Requests that cannot be connected are logged only; the next request is still served.
struct UnservedCase {
    const char* address;
    const char* warning; // null: dropped without a record
};

class UnservedRequest : public ConnectionManagerTest, public testing::WithParamInterface<UnservedCase> {};

TEST_P(UnservedRequest, IsLoggedOrDroppedWithoutASignal) {
    const UnservedCase& c = GetParam();
    usb->openable = false;
    manager->connectLine(c.address);
    connect(address());
    EXPECT_EQ(signals.events(), (Events{ev("deviceBeforeConnected", address()), ev("deviceConnected", address())}));
    if (c.warning)
        EXPECT_TRUE(log.contains(el::Level::Warning, std::string("Exception in ConnectionManager eventloop: ") + c.warning));
    else
        EXPECT_FALSE(log.contains(el::Level::Warning, "Exception in ConnectionManager eventloop: "));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnservedRequest,
    testing::Values(UnservedCase{"tcp://127.0.0.1", "Unable to open TCP line: tcp://127.0.0.1"},
                    UnservedCase{"tcp://recorder:5513", "Invalid address"},
                    UnservedCase{"tcp://300.0.0.1:5513", "Unable to connect TCP line: tcp://300.0.0.1:5513"},
                    UnservedCase{"usb://USB9", "Unable to connect line: usb://USB9"},
                    UnservedCase{"serial://COM1", nullptr}, UnservedCase{"TCP://127.0.0.1:5513", nullptr}));

TEST(ConnectionManagerServices, SchemeWithoutAServiceIsReportedUnavailable) {
    LogCapture log;
    auto manager = std::make_shared<ConnectionManager>(LineServices{nullptr, nullptr, nullptr});
    manager->start();
    for (const char* address : {"usb://USB1", "ftdi://MV0001A", "tcp://127.0.0.1:5513"}) {
        manager->connectLine(address);
        EXPECT_TRUE(log.waitFor(el::Level::Warning,
                                std::string("Exception in ConnectionManager eventloop: Line service unavailable: ") + address));
    }
    manager->stop();
}

TEST_F(ConnectionManagerTest, StartsAndStopsItsServices) {
    EXPECT_EQ(usb->starts, 1);
    EXPECT_EQ(ftdi->starts, 1);
    manager->stop();
    EXPECT_EQ(usb->stops, 1);
    EXPECT_EQ(ftdi->stops, 1);
    EXPECT_TRUE(log.contains(el::Level::Info, "Line services are stopped now"));
}

TEST_F(ConnectionManagerTest, DisconnectingATcpLineRemovesItAndNeverReconnectsIt) {
    connect(address());
    auto reactor = lineManager->getReactor(address());
    signals.clear();
    manager->disconnectLine(address());
    EXPECT_EQ(signals.events(), (Events{ev("deviceDisconnected", address()), ev("deviceRemoved", address())}));
    EXPECT_FALSE(manager->getLine(address()));
    try {
        lineManager->getReactor(address());
        FAIL() << "getReactor after disconnection";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to find reactor for id: " + address().toStdString());
    }
    EXPECT_TRUE(waitUntil([&] { return reactor->lineCount() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return sim.openConnectionCount() == 0; }));
    std::this_thread::sleep_for(200ms); // several back-off periods
    EXPECT_EQ(tcp->reconnectAttemptCount(), 0u);
    EXPECT_FALSE(signals.contains(ev("lineConnectionLost", address())));

    signals.clear();
    manager->disconnectLine(address());
    EXPECT_TRUE(signals.events().empty());
    EXPECT_TRUE(log.contains(el::Level::Warning, "Disconnect event for unconnected line: " + address().toStdString()));
}

TEST_F(ConnectionManagerTest, NineLinesOccupyTwoReactors) {
    std::vector<std::unique_ptr<SimServer>> recorders;
    for (int i = 0; i < 9; ++i) {
        recorders.push_back(std::make_unique<SimServer>(model, "127.0.0.1", 0));
        recorders.back()->start();
        connect(addressOf(*recorders.back()));
    }
    const auto reactors = lineManager->reactors();
    ASSERT_EQ(reactors.size(), 2u);
    EXPECT_EQ(reactors[0]->lineCount(), 8);
    EXPECT_EQ(reactors[1]->lineCount(), 1);
    EXPECT_EQ(lineManager->getReactor(addressOf(*recorders[8])), reactors[1]);
    EXPECT_EQ(identify(addressOf(*recorders[8])), "answer 63");
}

TEST_F(ConnectionManagerTest, LostLineIsRestoredAndItsWaitingTaskResumesWithReconnected) {
    connect(address());
    sim.faults().add(FaultPlan::Kind::Silent, 63);
    auto outcomes = std::make_shared<EventLog>();
    lineManager->getReactor(address())->addTask(address(), [outcomes](Task::YieldType& yield) -> TaskCoroutine {
        try {
            co_await Task::request(yield, kIdRequest);
            outcomes->add("answer");
        } catch (const std::runtime_error& e) {
            outcomes->add(e.what());
        }
    });
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Request: type 63"));

    sim.stopListening();
    sim.dropConnections();
    ASSERT_TRUE(signals.waitFor(ev("lineConnectionLost", address())));
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Reactor: detected connection loss for line: " + address().toStdString()));
    ASSERT_TRUE(waitUntil([&] { return tcp->reconnectAttemptCount() >= 3; }));
    EXPECT_TRUE(outcomes->events().empty());

    sim.faults().clear();
    sim.startListening();
    ASSERT_TRUE(signals.waitFor(ev("lineConnectionRestored", address())));
    EXPECT_TRUE(outcomes->waitFor("Reconnected"));
    EXPECT_EQ(outcomes->events(), std::vector<std::string>{"Reconnected"});
    EXPECT_EQ(identify(address()), "answer 63");
    // The line stayed in the table throughout.
    EXPECT_TRUE(manager->getLine(address()));
}

TEST_F(ConnectionManagerTest, UsbRecorderFromAttachToUnplug) {
    const QString address = "usb://USB3";
    usb->hotplug(address.toStdString(), HotplugEvent::Attached);
    EXPECT_TRUE(log.contains(el::Level::Info, "New usb device attached: usb://USB3"));
    EXPECT_EQ(manager->attachedLines(), QStringList{address});

    connect(address);
    EXPECT_TRUE(log.contains(el::Level::Info, "Line connected: usb://USB3"));
    signals.clear();
    manager->disconnectLine(address);
    EXPECT_EQ(signals.events(), Events{ev("deviceDisconnected", address)});
    EXPECT_THROW(lineManager->getReactor(address), std::runtime_error);

    signals.clear();
    usb->hotplug(address.toStdString(), HotplugEvent::Detached);
    EXPECT_EQ(signals.events(), Events{ev("deviceRemoved", address)});
    EXPECT_TRUE(log.contains(el::Level::Warning, "Disconnect event for unconnected line: usb://USB3"));
    EXPECT_TRUE(manager->attachedLines().isEmpty());
}

TEST_F(ConnectionManagerTest, FtdiRecorderIsReportedFromWithinOpenAndClosedOnDisconnect) {
    const QString address = "ftdi://MV0042A";
    ftdi->hotplug(address.toStdString(), HotplugEvent::Attached);
    usb->hotplug("usb://USB7", HotplugEvent::Attached);
    usb->hotplug("usb://USB2", HotplugEvent::Attached);
    EXPECT_TRUE(log.contains(el::Level::Info, "New ftdi device attached: ftdi://MV0042A"));
    EXPECT_EQ(manager->attachedLines(), (QStringList{"usb://USB2", "usb://USB7", address}));

    connect(address);
    EXPECT_TRUE(log.contains(el::Level::Info, "Line connected: ftdi://MV0042A"));
    signals.clear();
    ftdi->hotplug(address.toStdString(), HotplugEvent::Detached);
    EXPECT_EQ(signals.events(), (Events{ev("deviceDisconnected", address), ev("deviceRemoved", address)}));
    EXPECT_EQ(ftdi->closed, std::vector<QString>{address});
    EXPECT_EQ(manager->attachedLines(), (QStringList{"usb://USB2", "usb://USB7"}));
}

} // namespace
