/*
 * Runs one connection manager over two line services, USB through real libusb on emulated devices
 * and FTDI through a scripted driver, and checks the signals, failure reasons and log records that
 * come out. The fixture plugs everything in, starts the manager and waits until both recorders are
 * reported, so a test body begins with them attached but not connected. A request then goes to the
 * manager, its outcome is awaited in the recorded signals, and identification runs over the
 * reactor that the line manager holds for the address. Tests that compare whole event lists clear
 * the record first, because it still holds the attach events.
 */
#include "io/connectionmanager.h"
#include "io/ftdi/ftdilineservice.h"
#include "io/libusb/libusblineservice.h"
#include "io/linemanager.h"
#include "io/managersignals.h"
#include "support/eventlog.h"
#include "support/identityexchange.h"
#include "support/logcapture.h"
#include "support/scriptedftdidriver.h"
#include "umockdev/emulatedusbbus.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The comma operator drops the void result and yields true, which lets the call serve as the
// initializer of a namespace-scope constant and so run before the fixtures are built.
const bool underUmockdev = (runUnderUmockdevPreload(), true);

using Events = std::vector<std::string>;
constexpr auto kShortPoll = 100ms;
const QString kUsbAddress = "usb://USB1-1";
const QString kFtdiAddress = "ftdi://MV123A";

std::string ev(const std::string& name, const QString& address) { return name + " " + address.toStdString(); }

// The connection manager with the real libusb service (over a umockdev test bed holding one USB
// recorder and a device of another maker) and the FTDI service over the scripted driver (one
// recorder bridge and two others).
class UsbFtdiConnectionsTest : public ::testing::Test {
protected:
    // Responders are set before their devices are plugged in, and the manager starts last, so its
    // first polls already find every device. The waits use EXPECT because googletest's fatal
    // assertions cannot be used in a constructor; the test body still runs after a failure here.
    UsbFtdiConnectionsTest()
        : usbRecorder(testbed.get(), UsbTestbed::dataFile("libusb/data/recorder-usb.umockdev")),
          otherUsbDevice(testbed.get(), UsbTestbed::dataFile("libusb/data/other-usb.umockdev")) {
        otherUsbDevice.plugIn();
        auto usbSide = std::make_shared<IdentifyingRecorder>(usbIdentity);
        // The lambda holds its own shared pointer, which keeps the recorder alive after the
        // constructor returns.
        usbRecorder.setResponder([usbSide](std::span<const std::byte> received) { return usbSide->answer(received); });
        usbRecorder.plugIn();
        auto ftdiSide = std::make_shared<IdentifyingRecorder>(ftdiIdentity);
        driver->setResponder("MV123A", [ftdiSide](const byte_array& written) { return ftdiSide->answer(written); });
        for (const char* serial : {"MV123A", "MV123B", "XY123A"})
            driver->plugIn(serial);
        manager->start();
        // The first polls report both recorders; the tests go on from there.
        EXPECT_TRUE(signals.waitFor(ev("deviceAttached", kUsbAddress)));
        EXPECT_TRUE(signals.waitFor(ev("deviceAttached", kFtdiAddress)));
    }
    // Polling ends first, then the line manager is let go while the manager, the services and the
    // emulated devices still exist.
    ~UsbFtdiConnectionsTest() override {
        manager->stop();
        lineManager.reset();
    }

    // Also checks that deviceBeforeConnected comes directly before deviceConnected. A failed
    // ASSERT leaves only this helper, not the calling test. The search finds the first match, so
    // after an earlier connection to the same address the record must be cleared.
    void connect(const QString& address) {
        manager->connectLine(address);
        ASSERT_TRUE(signals.waitFor(ev("deviceConnected", address)));
        const auto events = signals.events();
        const auto connected = std::find(events.begin(), events.end(), ev("deviceConnected", address));
        // Stepping back from the first event would leave the vector.
        ASSERT_NE(connected, events.begin());
        EXPECT_EQ(*(connected - 1), ev("deviceBeforeConnected", address));
        EXPECT_TRUE(log.contains(el::Level::Info, "Line connected: " + address.toStdString()));
    }

    // The address must be connected first: getReactor throws for a line that is gone.
    std::optional<IdAnswer> identify(const QString& address) {
        return identifyThroughReactor(*lineManager->getReactor(address), address);
    }

    // Members are built in this order and destroyed in reverse. The log therefore outlasts
    // everything that may write to it, the test bed outlasts the devices created from its pointer,
    // and the services exist before the manager that takes them.
    LogCapture log;
    UsbTestbed testbed;
    EmulatedUsbDevice usbRecorder;
    EmulatedUsbDevice otherUsbDevice;
    const IdAnswer usbIdentity{203, 1001, 1, 330, "Morvel-8 USB"};
    const IdAnswer ftdiIdentity{202, 2002, 1, 330, "Morvel-8 FTDI"};
    ScriptedFtdiDriver::Ptr driver = std::make_shared<ScriptedFtdiDriver>();
    std::shared_ptr<LibusbLineService> usb = std::make_shared<LibusbLineService>(kShortPoll);
    std::shared_ptr<FtdiLineService> ftdi = std::make_shared<FtdiLineService>(driver, kShortPoll);
    ConnectionManager::Ptr manager = std::make_shared<ConnectionManager>(LineServices{usb, nullptr, ftdi});
    LineManager::Ptr lineManager = std::make_shared<LineManager>(manager);
    // Built from the manager before the constructor body starts it, so the first attach signals
    // are recorded too.
    ManagerSignals signals{*manager};
};

TEST_F(UsbFtdiConnectionsTest, RecordersPresentAtStartAreAttachedUsbFirst) {
    // 300 ms leaves room for further polls, in which the other devices could wrongly turn up.
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(manager->attachedLines(), (QStringList{kUsbAddress, kFtdiAddress}));
    for (const auto& event : signals.events())
        EXPECT_TRUE(event.starts_with("deviceAttached usb://USB1-1") || event.starts_with("deviceAttached ftdi://MV123A")) << event;
    EXPECT_TRUE(log.contains(el::Level::Info, "New usb device attached: usb://USB1-1"));
    EXPECT_TRUE(log.contains(el::Level::Info, "New ftdi device attached: ftdi://MV123A"));
}

TEST_F(UsbFtdiConnectionsTest, UsbRecorderIsConnectedIdentifiedAndOnUnplugDisconnectedAndRemoved) {
    connect(kUsbAddress);
    EXPECT_EQ(identify(kUsbAddress), usbIdentity);

    signals.clear();
    usbRecorder.unplug();
    ASSERT_TRUE(signals.waitFor(ev("deviceRemoved", kUsbAddress)));
    // Unplugging a connected recorder must give both signals, the disconnection before the
    // removal, and nothing else.
    EXPECT_EQ(signals.events(), (Events{ev("deviceDisconnected", kUsbAddress), ev("deviceRemoved", kUsbAddress)}));
    EXPECT_FALSE(manager->getLine(kUsbAddress));
    EXPECT_THROW(lineManager->getReactor(kUsbAddress), std::runtime_error);
}

TEST_F(UsbFtdiConnectionsTest, FtdiRecorderIsConnectedIdentifiedDisconnectedAndOnUnplugRemoved) {
    connect(kFtdiAddress);
    EXPECT_EQ(identify(kFtdiAddress), ftdiIdentity);

    signals.clear();
    manager->disconnectLine(kFtdiAddress);
    // There is no wait here: the signal has to be recorded by the time disconnectLine returns. The
    // bridge stays attached, so no removal may appear yet.
    EXPECT_EQ(signals.events(), Events{ev("deviceDisconnected", kFtdiAddress)});
    // Released by the service and the reactor, the line closes its bridge.
    EXPECT_TRUE(waitUntil([&] { return driver->closed() == std::vector<std::string>{"MV123A"}; }));

    signals.clear();
    driver->unplug("MV123A");
    ASSERT_TRUE(signals.waitFor(ev("deviceRemoved", kFtdiAddress)));
    EXPECT_EQ(signals.events(), Events{ev("deviceRemoved", kFtdiAddress)});
    // Removing a line that is already disconnected leaves this warning in the log instead of a
    // second deviceDisconnected signal.
    EXPECT_TRUE(log.contains(el::Level::Warning, "Disconnect event for unconnected line: ftdi://MV123A"));
}

TEST_F(UsbFtdiConnectionsTest, OtherDevicesAreNeitherReportedNorOpened) {
    for (const QString address : {"ftdi://MV123B", "ftdi://XY123A", "usb://USB8"})
        manager->connectLine(address);
    ASSERT_TRUE(signals.waitFor(ev("deviceConnectionFailed", "usb://USB8")));
    EXPECT_EQ(signals.reasonOf("ftdi://MV123B"), "the FTDI bridge MV123B belongs to no recorder");
    EXPECT_EQ(signals.reasonOf("ftdi://XY123A"), "the FTDI bridge XY123A belongs to no recorder");
    EXPECT_EQ(signals.reasonOf("usb://USB8"), "no USB recorder has this address");
    // The attach events from the fixture are still in the record and are allowed; any connection
    // signal would fail.
    for (const auto& event : signals.events())
        EXPECT_TRUE(event.starts_with("deviceAttached ") || event.starts_with("deviceConnectionFailed ")) << event;
    // Bridges of other makers have to be turned down without being opened at all.
    EXPECT_EQ(driver->callCount(ScriptedFtdiDriver::Call::Open), 0);
}

// Nothing is left waiting: every recorder that cannot be opened is answered with the reason.
TEST_F(UsbFtdiConnectionsTest, RecordersThatCannotBeOpenedAreReportedFailedWithTheReason) {
    usbRecorder.refuseClaims(true);
    // The driver failure is given a count of 1 and is not reset before the later connection,
    // whereas the refused USB claim lasts until it is taken back.
    driver->failCalls(ScriptedFtdiDriver::Call::Open, FtdiDriver::DeviceNotOpened, 1);
    for (const QString address : {kUsbAddress, kFtdiAddress, QString("usb://USB9"), QString("ftdi://MV999A")})
        manager->connectLine(address);
    ASSERT_TRUE(signals.waitFor(ev("deviceConnectionFailed", "ftdi://MV999A")));
    // The reason ends in libusb's error number, -6 for a busy interface.
    EXPECT_EQ(signals.reasonOf(kUsbAddress), "Unable to claim interface: " + std::to_string(LIBUSB_ERROR_BUSY));
    EXPECT_EQ(signals.reasonOf(kFtdiAddress), "the FTDI bridge is attached but cannot be opened");
    EXPECT_EQ(signals.reasonOf("usb://USB9"), "no USB recorder has this address");
    // An unknown serial number has its own reason, distinct from a bridge that is attached but
    // belongs to no recorder or cannot be opened.
    EXPECT_EQ(signals.reasonOf("ftdi://MV999A"), "no FTDI bridge with this serial number is attached");
    EXPECT_FALSE(signals.contains(ev("deviceConnected", kUsbAddress)));
    EXPECT_FALSE(signals.contains(ev("deviceConnected", kFtdiAddress)));

    // Once the devices may be opened, the same addresses connect.
    usbRecorder.refuseClaims(false);
    // A failed attempt must leave nothing behind that blocks a later one to the same address.
    connect(kUsbAddress);
    connect(kFtdiAddress);
    EXPECT_EQ(identify(kFtdiAddress), ftdiIdentity);
}

} // namespace
