/*
 * Runs the libftdi driver against a bridge emulated by umockdev, first call by call and finally
 * beneath an FTDI line and the reactor. The fixture plugs in the bridge together with a USB
 * recorder that the driver must pass over. Tests open the bridge by serial number, act on it
 * through the returned handle, and compare the driver's results with what the emulated device
 * received or sent. A handle stays in use until it is given to close, even if the bridge is
 * unplugged in between.
 */
#include "io/ftdi/ftdilineservice.h"
#include "io/ftdi/libftdidriver.h"
#include "io/reactor.h"
#include "support/identityexchange.h"
#include "support/logcapture.h"
#include "umockdev/emulatedusbbus.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// The initialiser calls the function during static initialisation, ahead of any fixture; the comma
// operator then supplies the value true.
const bool underUmockdev = (runUnderUmockdevPreload(), true);

constexpr int kSerialNumberString = 3;
constexpr int kLatencyTimerRequest = 0x09;

// One emulated bridge (serial number MV123A) beside a recorder on USB, which is no bridge.
class LibftdiDriverTest : public ::testing::Test {
protected:
    LibftdiDriverTest()
        : bridge(testbed.get(), UsbTestbed::dataFile("ftdi/data/bridge-ftdi.umockdev")),
          usbRecorder(testbed.get(), UsbTestbed::dataFile("libusb/data/recorder-usb.umockdev")) {
        bridge.setString(kSerialNumberString, "MV123A");
        // Packets of 64 bytes each begin with the two status bytes of FTDI chips, leaving 62 for
        // data. This has to be set before the reads that rely on it.
        bridge.useStatusFraming(64);
        bridge.plugIn();
        usbRecorder.plugIn();
    }

    FtdiDriver::Handle openBridge() {
        FtdiDriver::Handle handle = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Callers therefore check the handle for null themselves.
        EXPECT_EQ(driver->openBySerialNumber("MV123A", handle), FtdiDriver::Ok);
        return handle;
    }

    LogCapture log;
    // Declared before both devices, which are constructed from it and so must also be destroyed
    // before it.
    UsbTestbed testbed;
    EmulatedUsbDevice bridge;
    EmulatedUsbDevice usbRecorder;
    std::shared_ptr<LibftdiDriver> driver = std::make_shared<LibftdiDriver>();
};

TEST_F(LibftdiDriverTest, ListsTheBridgesWithTheirSerialNumbers) {
    uint32_t count = 0;
    ASSERT_EQ(driver->createDeviceInfoList(count), FtdiDriver::Ok);
    // Two USB devices are plugged in, but only the bridge counts.
    EXPECT_EQ(count, 1u);
    std::vector<FtdiDriver::DeviceInfo> devices;
    ASSERT_EQ(driver->getDeviceInfoList(devices), FtdiDriver::Ok);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serialNumber, "MV123A");

    bridge.unplug();
    // The count follows the bus only when the list is created anew.
    ASSERT_EQ(driver->createDeviceInfoList(count), FtdiDriver::Ok);
    EXPECT_EQ(count, 0u);
}

TEST_F(LibftdiDriverTest, OpensOnlyABridgeWithTheGivenSerialNumber) {
    FtdiDriver::Handle handle = nullptr;
    EXPECT_NE(driver->openBySerialNumber("MV999A", handle), FtdiDriver::Ok);
    handle = openBridge();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(driver->close(handle), FtdiDriver::Ok);
}

TEST_F(LibftdiDriverTest, SetsTheLatencyTimerOnTheBridge) {
    FtdiDriver::Handle handle = openBridge();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(driver->setTimeouts(handle, 200, 200), FtdiDriver::Ok);
    EXPECT_EQ(driver->setLatencyTimer(handle, 3), FtdiDriver::Ok);
    const auto requests = bridge.controlRequests();
    ASSERT_FALSE(requests.empty());
    // The latency request must be the last control request sent: 0x40 marks a vendor request from
    // host to device, and 3 is the latency passed above.
    EXPECT_EQ(requests.back(), (EmulatedUsbDevice::ControlRequest{0x40, kLatencyTimerRequest, 3, 1}));
    driver->close(handle);
}

TEST_F(LibftdiDriverTest, WritesAndReadsThroughTheBridge) {
    FtdiDriver::Handle handle = openBridge();
    ASSERT_NE(handle, nullptr);
    driver->setTimeouts(handle, 200, 200);

    const byte_array out = identificationRequest().serialize();
    uint32_t written = 0;
    EXPECT_EQ(driver->write(handle, out, written), FtdiDriver::Ok);
    EXPECT_EQ(written, out.size());
    // The whole frame must arrive as one write, not split into several.
    EXPECT_EQ(bridge.received(), std::vector<byte_array>{out});

    uint32_t waiting = 0;
    EXPECT_EQ(driver->getQueueStatus(handle, waiting), FtdiDriver::Ok);
    EXPECT_EQ(waiting, 0u);

    // The values run from 0 to 149 without repeating, so a lost, swapped or foreign byte shows. At
    // 62 data bytes a packet, 150 bytes take three packets: 62, 62 and 26.
    byte_array in(150); // more than one 64-byte packet of the bridge
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::byte(i);
    bridge.send(in);
    ASSERT_EQ(driver->getQueueStatus(handle, waiting), FtdiDriver::Ok);
    EXPECT_EQ(waiting, in.size()) << "the status bytes of each packet are not data";

    byte_array first(100), rest(100);
    uint32_t count = 0;
    ASSERT_EQ(driver->read(handle, first, count), FtdiDriver::Ok);
    EXPECT_EQ(count, 100u);
    // Asks for 100 bytes when 50 are left. The short read is still Ok, and only count tells how
    // much of the buffer is valid.
    ASSERT_EQ(driver->read(handle, rest, count), FtdiDriver::Ok);
    EXPECT_EQ(count, 50u);
    first.resize(100);
    first.insert(first.end(), rest.begin(), rest.begin() + 50);
    EXPECT_EQ(first, in);
    driver->close(handle);
}

TEST_F(LibftdiDriverTest, AGoneBridgeFailsItsCalls) {
    FtdiDriver::Handle handle = openBridge();
    ASSERT_NE(handle, nullptr);
    driver->setTimeouts(handle, 200, 200);
    // The handle was opened before the unplug, so the failures below come from the calls
    // themselves and not from opening.
    bridge.unplug();
    uint32_t waiting = 0;
    EXPECT_NE(driver->getQueueStatus(handle, waiting), FtdiDriver::Ok);
    uint32_t written = 0;
    EXPECT_NE(driver->write(handle, bytesOf({1, 2, 3, 4}), written), FtdiDriver::Ok);
    driver->close(handle);
}

TEST_F(LibftdiDriverTest, CarriesAnIdentificationExchangeThroughAnFtdiLineAndTheReactor) {
    const IdAnswer identity{18, 777, 2, 101, "Morvel-18"};
    auto recorder = std::make_shared<IdentifyingRecorder>(identity);
    // The lambda shares ownership of the recorder, which keeps it alive as long as the bridge may
    // call the responder.
    bridge.setResponder([recorder](std::span<const std::byte> received) { return recorder->answer(received); });

    // The service is never started: opening a line does not depend on hotplug polling.
    FtdiLineService service(driver);
    auto line = service.open("ftdi://MV123A");
    ASSERT_NE(line, nullptr);
    // Declared after the service and the line, so it is destroyed before them.
    Reactor reactor;
    reactor.start();
    reactor.addLine(line);
    const auto answer = identifyThroughReactor(reactor, "ftdi://MV123A");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, identity);
    reactor.stop();
}

} // namespace
