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
#include <future>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Events = std::vector<std::string>;

// Both the identification helper and the lost-line test send this packet; the simulator's answer
// carries the same type, 63.
const MmxpPacket kIdRequest(63, bytesOf({4, 0, 0, 0}));

// Builds the text under which a signal is looked up in the recorded list: its name, a space and
// the address.
std::string ev(const std::string& name, const QString& address) {
    return name + " " + address.toStdString();
}

// Stands in for the libusb and FTDI services: lines are in-memory, hotplug events are raised by hand.
class FakeLineService : public LineService {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    IoLine::Ptr openLine(const LineAddress& address) override {
        // The text of this exception has to reach the receiver of deviceConnectionFailed as the
        // reason, which the failed-request cases compare word for word.
        if (!openable)
            throw std::runtime_error("the recorder cannot be opened");
        return std::make_shared<FakeLine>(address.toString());
    }
    void closeLine(const IoLine::Ptr& line) override { closed.push_back(line->id()); }
    // The handler is connected straight to the signal below, so raising a hotplug event runs the
    // manager's handling on the test's own thread and is finished when the call returns.
    boost::signals2::connection subscribeHotplug(HotplugHandler handler) override { return hotplug.connect(std::move(handler)); }

    boost::signals2::signal<void(const std::string&, HotplugEvent)> hotplug;
    bool openable = true;
    int starts = 0;
    int stops = 0;
    // Ids of the lines handed back, in order; a line closed twice would appear twice.
    std::vector<QString> closed;
};

class ConnectionManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // The simulator is asked for port 0, which lets the system choose a free port, so its
        // address is read only after it has started.
        sim.start();
        manager->start();
    }
    void TearDown() override {
        // The manager stops first, while the line manager that was built on it still exists. Tests
        // may have stopped it already, so a second stop must do no harm.
        manager->stop();
        lineManager.reset();
    }

    QString addressOf(const SimServer& server) const {
        return QString("tcp://%1:%2").arg(QString::fromStdString(server.address())).arg(server.port());
    }
    QString address() const { return addressOf(sim); }

    // Sums the lines over all reactors, because which reactor takes a new line is the line
    // manager's choice.
    int servedLines() const {
        int total = 0;
        for (const auto& reactor : lineManager->reactors())
            total += reactor->lineCount();
        return total;
    }

    // Connects and waits until the line's reactor has taken it.
    void connect(const QString& address) {
        // Counted before the request is made; counted afterwards, it might already include the new
        // line and the wait for one more would never end.
        const int before = servedLines();
        manager->connectLine(address);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(signals.waitFor(ev("deviceConnected", address)));
        ASSERT_TRUE(lineManager->getReactor(address));
        // The deviceConnected signal does not yet mean that the reactor serves the line; without
        // this wait, tests that compare line counts or start tasks would race with the reactor.
        ASSERT_TRUE(waitUntil([&] { return servedLines() == before + 1; }));
    }

    // Runs one identification exchange on the line's reactor; gives the outcome.
    std::string identify(const QString& address) {
        // The task runs on the reactor's thread and may outlast this function if the wait below
        // gives up, so both sides share ownership of the results. The flag is set after the text,
        // which makes the text complete once the flag is seen.
        auto outcome = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        lineManager->getReactor(address)->addTask(address, [outcome, done](Task::YieldType& yield) -> TaskCoroutine {
            // A failed exchange arrives as an exception at the co_await; its message then becomes
            // the outcome, so callers compare one string in either case.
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
    // The first two times are a few tens of milliseconds, so that several reconnect attempts fit
    // into a short test and a pause of 200 ms is long enough to show an unwanted one.
    std::shared_ptr<TcpLineService> tcp = std::make_shared<TcpLineService>(ReconnectTiming{20ms, 50ms, 60s});
    std::shared_ptr<FakeLineService> usb = std::make_shared<FakeLineService>();
    std::shared_ptr<FakeLineService> ftdi = std::make_shared<FakeLineService>();
    // The order is USB, TCP, FTDI. Both fakes have the same type, so exchanging them would still
    // compile and show only as failures in the tests of those schemes.
    ConnectionManager::Ptr manager = std::make_shared<ConnectionManager>(LineServices{usb, tcp, ftdi});
    LineManager::Ptr lineManager = std::make_shared<LineManager>(manager, ReactorTiming{5000ms, 5000ms, 100ms});
    // Holds on to the manager's signals by reference, so it has to be declared after the manager
    // and is destroyed before it.
    ManagerSignals signals{*manager};
};

TEST_F(ConnectionManagerTest, ConnectsAListeningRecorderAndPlacesItsLineOnAReactor) {
    connect(address());
    EXPECT_EQ(signals.events(), (Events{ev("deviceBeforeConnected", address()), ev("deviceConnected", address())}));
    ASSERT_TRUE(manager->getLine(address()));
    EXPECT_EQ(manager->getLine(address())->id(), address());
    // Once per connection.
    EXPECT_EQ(log.count(el::Level::Info, "TCP line connected: " + address().toStdString()), 1);
    // The exchange shows that the line carries data through its reactor, beyond merely being
    // listed.
    EXPECT_EQ(identify(address()), "answer 63");
}

TEST_F(ConnectionManagerTest, ClosedPortReportsTheFailedConnectionWithTheReason) {
    // The address keeps its port while nobody listens there, so the system itself refuses the
    // connection and its error text becomes the reason.
    sim.stopListening();
    manager->connectLine(address());
    ASSERT_TRUE(signals.waitFor(ev("deviceConnectionFailed", address())));
    EXPECT_EQ(signals.events(), Events{ev("deviceConnectionFailed", address())});
    EXPECT_EQ(signals.reasonOf(address()), "Connection refused");
    EXPECT_FALSE(manager->getLine(address()));
    // An unknown line has no reactor to return, and the lookup reports that by throwing, unlike
    // getLine, which gives an empty pointer.
    EXPECT_THROW(lineManager->getReactor(address()), std::runtime_error);
}

// Every request that cannot be connected is answered with the reason; the next one is still served.
struct FailedCase {
    const char* address;
    const char* reason;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FailedRequest : public ConnectionManagerTest, public testing::WithParamInterface<FailedCase> {};

TEST_P(FailedRequest, IsAnsweredWithItsReason) {
    const FailedCase& c = GetParam();
    usb->openable = false;
    ftdi->openable = false;
    manager->connectLine(c.address);
    // The good request is made after the bad one, so its success shows that the manager still
    // serves requests and also that the failure has been reported by then; no separate wait is
    // needed.
    connect(address());
    EXPECT_EQ(signals.events(), (Events{ev("deviceConnectionFailed", c.address), ev("deviceBeforeConnected", address()),
                                        ev("deviceConnected", address())}));
    EXPECT_EQ(signals.reasonOf(c.address), c.reason);
    EXPECT_TRUE(log.contains(el::Level::Warning, std::string("Unable to connect line: ") + c.address + ": " + c.reason));
    EXPECT_FALSE(manager->getLine(c.address));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FailedRequest,
    testing::Values(FailedCase{"tcp://127.0.0.1", "a TCP address is tcp://HOST:PORT with a numeric IPv4 host, like tcp://192.168.1.20:5513"},
                    FailedCase{"tcp://recorder:5513", "'recorder' is not a numeric IPv4 address"},
                    FailedCase{"tcp://300.0.0.1:5513", "300 is not an IPv4 address part (0 to 255)"},
                    FailedCase{"usb://USB9", "the recorder cannot be opened"},
                    FailedCase{"ftdi://MV0009A", "the recorder cannot be opened"},
                    FailedCase{"usb://9", "a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 (or usb://USBn with a device number n from 0 to 255)"},
                    FailedCase{"serial://COM1", "an address starts with tcp://, usb:// or ftdi://"},
                    FailedCase{"TCP://127.0.0.1:5513", "an address starts with tcp://, usb:// or ftdi://"}));

TEST(ConnectionManagerServices, SchemeWithoutAServiceIsReportedUnavailable) {
    LogCapture log;
    auto manager = std::make_shared<ConnectionManager>(LineServices{nullptr, nullptr, nullptr});
    ManagerSignals signals{*manager};
    manager->start();
    for (const char* address : {"usb://USB1", "ftdi://MV0001A", "tcp://127.0.0.1:5513"}) {
        manager->connectLine(address);
        ASSERT_TRUE(signals.waitFor(ev("deviceConnectionFailed", address)));
        const std::string scheme = QString(address).section("//", 0, 0).toStdString() + "//";
        EXPECT_EQ(signals.reasonOf(address), "no line service for " + scheme + " addresses");
    }
    manager->stop();
}

// Receivers connected directly may call the manager back: no signal comes while one of its
// locks is held (a receiver that needed one would otherwise wait for ever).
TEST_F(ConnectionManagerTest, NoSignalIsEmittedWhileALockIsHeld) {
    auto blocked = std::make_shared<EventLog>();
    // Ends the connections below when the test body is left, so the probes are not run by signals
    // that come during TearDown.
    QObject context;
    auto probe = [this, blocked](const char* name) {
        return [this, blocked, name](const QString& id) {
            // On a thread of its own, which is let go if it waits too long: a held lock would
            // make it wait until this receiver returns.
            auto done = std::make_shared<std::promise<void>>();
            // The thread owns copies of the id and of the shared promise, because it may still be
            // running after the receiver has given up and returned.
            std::thread([this, id, done] {
                manager->getLine(id);
                manager->attachedLines();
                done->set_value();
            }).detach();
            // Giving up after five seconds lets the emitting call go on, so a held lock is
            // reported as a failed comparison at the end instead of hanging the test.
            if (done->get_future().wait_for(5s) != std::future_status::ready)
                blocked->add(std::string(name) + " " + id.toStdString());
        };
    };
    // The elements of one braced list must have one type, so only signals with the same signature
    // can stand here. The connections are direct because the probe must run inside the emitting
    // call; a queued one would run after the locks were released.
    for (const auto& [signal, name] : {std::pair{&ConnectionManager::deviceAttached, "deviceAttached"},
                                       std::pair{&ConnectionManager::deviceBeforeConnected, "deviceBeforeConnected"},
                                       std::pair{&ConnectionManager::deviceConnected, "deviceConnected"},
                                       std::pair{&ConnectionManager::deviceDisconnected, "deviceDisconnected"},
                                       std::pair{&ConnectionManager::deviceRemoved, "deviceRemoved"}})
        QObject::connect(manager.get(), signal, &context, probe(name), Qt::DirectConnection);
    QObject::connect(manager.get(), &ConnectionManager::deviceConnectionFailed, &context, probe("deviceConnectionFailed"),
                     Qt::DirectConnection);

    const QString usbAddress = "usb://USB3";
    const QString ftdiAddress = "ftdi://MV0042A";
    // From here the steps bring about each of the six probed signals. The USB line is disconnected
    // before it is unplugged, while the FTDI line is unplugged still connected, so removal is
    // reached by both routes.
    usb->hotplug(usbAddress.toStdString(), HotplugEvent::Attached);
    ftdi->hotplug(ftdiAddress.toStdString(), HotplugEvent::Attached);
    connect(address());
    connect(usbAddress);
    connect(ftdiAddress);
    manager->connectLine("usb://9");
    ASSERT_TRUE(signals.waitFor(ev("deviceConnectionFailed", "usb://9")));
    manager->disconnectLine(address());
    manager->disconnectLine(usbAddress);
    ftdi->hotplug(ftdiAddress.toStdString(), HotplugEvent::Detached);
    usb->hotplug(usbAddress.toStdString(), HotplugEvent::Detached);

    EXPECT_TRUE(signals.contains(ev("deviceRemoved", usbAddress)));
    EXPECT_EQ(blocked->events(), std::vector<std::string>{});
}

TEST_F(ConnectionManagerTest, StartsAndStopsItsServices) {
    EXPECT_EQ(usb->starts, 1);
    EXPECT_EQ(ftdi->starts, 1);
    // The counts are compared before TearDown calls stop again.
    manager->stop();
    EXPECT_EQ(usb->stops, 1);
    EXPECT_EQ(ftdi->stops, 1);
    EXPECT_TRUE(log.contains(el::Level::Info, "Line services are stopped now"));
}

TEST_F(ConnectionManagerTest, DisconnectingATcpLineRemovesItAndNeverReconnectsIt) {
    connect(address());
    // Fetched beforehand, because the lookup by address fails once the line is disconnected, and
    // the reactor is still needed to see its line count fall.
    auto reactor = lineManager->getReactor(address());
    signals.clear();
    manager->disconnectLine(address());
    // A TCP line has no plugged device behind it, so disconnecting also removes it; a USB line
    // stays attached and reports only the disconnection.
    EXPECT_EQ(signals.events(), (Events{ev("deviceDisconnected", address()), ev("deviceRemoved", address())}));
    EXPECT_FALSE(manager->getLine(address()));
    try {
        lineManager->getReactor(address());
        FAIL() << "getReactor after disconnection";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to find reactor for id: " + address().toStdString());
    }
    // The reactor and the socket let go of the line on their own threads, after disconnectLine has
    // returned.
    EXPECT_TRUE(waitUntil([&] { return reactor->lineCount() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return sim.openConnectionCount() == 0; }));
    std::this_thread::sleep_for(200ms); // several back-off periods
    EXPECT_EQ(tcp->reconnectAttemptCount(), 0u);
    EXPECT_FALSE(signals.contains(ev("lineConnectionLost", address())));

    signals.clear();
    // Disconnecting a line that is no longer connected emits nothing and leaves only a warning.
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
    // A reactor takes eight lines before another is made, so nine lines split into 8 and 1, and
    // the last one connected is served by the second reactor.
    ASSERT_EQ(reactors.size(), 2u);
    EXPECT_EQ(reactors[0]->lineCount(), 8);
    EXPECT_EQ(reactors[1]->lineCount(), 1);
    EXPECT_EQ(lineManager->getReactor(addressOf(*recorders[8])), reactors[1]);
    EXPECT_EQ(identify(addressOf(*recorders[8])), "answer 63");
}

// Lines reported faster than the reactors' loops take them still get eight to a reactor, and a
// disconnected line's place goes to the next line connected.
TEST_F(ConnectionManagerTest, LinesConnectedBackToBackFillReactorsOfEight) {
    QStringList addresses;
    for (int i = 1; i <= 64; ++i)
        addresses << QString("usb://USB%1").arg(i);
    for (const QString& address : addresses)
        manager->connectLine(address);
    for (const QString& address : addresses)
        ASSERT_TRUE(signals.waitFor(ev("deviceConnected", address)));
    EXPECT_EQ(lineManager->assignedLineCounts(), std::vector<int>(8, 8));
    const auto reactors = lineManager->reactors();
    ASSERT_EQ(reactors.size(), 8u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(lineManager->getReactor(addresses[i]).get(), reactors[i / 8].get()) << addresses[i].toStdString();
    ASSERT_TRUE(waitUntil([&] { return servedLines() == 64; }));
    for (const auto& reactor : reactors)
        EXPECT_EQ(reactor->lineCount(), 8);

    manager->disconnectLine(addresses[3]);
    manager->disconnectLine(addresses[42]);
    EXPECT_EQ(lineManager->assignedLineCounts(), (std::vector<int>{7, 8, 8, 8, 8, 7, 8, 8}));
    for (const QString& address : {QString("usb://USB65"), QString("usb://USB66"), QString("usb://USB67")}) {
        manager->connectLine(address);
        ASSERT_TRUE(signals.waitFor(ev("deviceConnected", address)));
    }
    EXPECT_EQ(lineManager->getReactor("usb://USB65").get(), reactors[0].get());
    EXPECT_EQ(lineManager->getReactor("usb://USB66").get(), reactors[5].get());
    EXPECT_EQ(lineManager->assignedLineCounts(), (std::vector<int>{8, 8, 8, 8, 8, 8, 8, 8, 1}));
    ASSERT_TRUE(waitUntil([&] { return servedLines() == 65; }));
}

TEST_F(ConnectionManagerTest, LostLineIsRestoredAndItsWaitingTaskResumesWithReconnected) {
    connect(address());
    // The simulator swallows requests of type 63, which keeps the task waiting for an answer when
    // the connection drops.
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
    // The request has to be on its way before the connection is cut; otherwise the task could
    // start during the outage and another path would be tested.
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Request: type 63"));

    // Listening stops before the connections are dropped; in the other order the first reconnect
    // attempt could succeed and the count would not reach three.
    sim.stopListening();
    sim.dropConnections();
    ASSERT_TRUE(signals.waitFor(ev("lineConnectionLost", address())));
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Reactor: detected connection loss for line: " + address().toStdString()));
    ASSERT_TRUE(waitUntil([&] { return tcp->reconnectAttemptCount() >= 3; }));
    // Losing the line does not end the waiting task; it stays suspended through the failed
    // attempts.
    EXPECT_TRUE(outcomes->events().empty());

    // Cleared before the line returns, so that the identification at the end is answered.
    sim.faults().clear();
    sim.startListening();
    ASSERT_TRUE(signals.waitFor(ev("lineConnectionRestored", address())));
    // The waiting request ends with an exception of this text and is not answered, so a task that
    // still wants the data has to ask again.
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
    // The recorder is still plugged in, so only the disconnection is reported; the removal follows
    // when it is unplugged.
    EXPECT_EQ(signals.events(), Events{ev("deviceDisconnected", address)});
    EXPECT_THROW(lineManager->getReactor(address), std::runtime_error);

    signals.clear();
    usb->hotplug(address.toStdString(), HotplugEvent::Detached);
    EXPECT_EQ(signals.events(), Events{ev("deviceRemoved", address)});
    // Unplugging tries to disconnect the line first, finds it gone already and logs this warning.
    EXPECT_TRUE(log.contains(el::Level::Warning, "Disconnect event for unconnected line: usb://USB3"));
    EXPECT_TRUE(manager->attachedLines().isEmpty());
}

TEST_F(ConnectionManagerTest, FtdiRecorderFromAttachToUnplugIsClosedOnDisconnect) {
    const QString address = "ftdi://MV0042A";
    ftdi->hotplug(address.toStdString(), HotplugEvent::Attached);
    usb->hotplug("usb://USB7", HotplugEvent::Attached);
    usb->hotplug("usb://USB2", HotplugEvent::Attached);
    EXPECT_TRUE(log.contains(el::Level::Info, "New ftdi device attached: ftdi://MV0042A"));
    // The list does not follow the order of arrival: USB2 comes before USB7, and both come before
    // the FTDI recorder that was attached first.
    EXPECT_EQ(manager->attachedLines(), (QStringList{"usb://USB2", "usb://USB7", address}));

    connect(address);
    EXPECT_TRUE(log.contains(el::Level::Info, "Line connected: ftdi://MV0042A"));
    signals.clear();
    ftdi->hotplug(address.toStdString(), HotplugEvent::Detached);
    // Unplugging a connected recorder disconnects it before it is removed, so receivers see both
    // signals in this order.
    EXPECT_EQ(signals.events(), (Events{ev("deviceDisconnected", address), ev("deviceRemoved", address)}));
    EXPECT_EQ(ftdi->closed, std::vector<QString>{address});
    EXPECT_EQ(manager->attachedLines(), (QStringList{"usb://USB2", "usb://USB7"}));
}

} // namespace
