#include "io/libusb/libusbhotplugnotifier.h"
#include "io/libusb/libusblineservice.h"
#include "support/eventlog.h"
#include "support/logcapture.h"
#include "umockdev/emulatedusbbus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The comma expression makes the call while the constant is initialized, so the re-execution
// happens before main and before the first test.
const bool underUmockdev = (runUnderUmockdevPreload(), true);

constexpr auto kShortPoll = 100ms;

class HotplugLog {
public:
    void add(const std::string& event) {
        std::lock_guard lock(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(lock_);
        return events_;
    }
    // The predicate is tested before waiting, so earlier events count too. It asks for at least n:
    // a surplus event passes here and shows up only when the whole list is compared.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A bus with one recorder (bus 1, port 1, device number 7) and one device of another maker (device
// number 8); a second recorder with device number 7 on bus 2 (port 3) is plugged in where a test
// wants it.
class LibusbLineServiceTest : public ::testing::Test {
protected:
    LibusbLineServiceTest()
        : recorder(testbed.get(), UsbTestbed::dataFile("libusb/data/recorder-usb.umockdev")),
          otherDevice(testbed.get(), UsbTestbed::dataFile("libusb/data/other-usb.umockdev")),
          secondBus(testbed.get(), UsbTestbed::dataFile("libusb/data/recorder-bus2-usb.umockdev")) {
        otherDevice.plugIn();
        service.hotplugSignal.connect([this](const std::string& address, HotplugEvent event) {
            events.add((event == HotplugEvent::Attached ? "attached " : "detached ") + address);
        });
    }
    ~LibusbLineServiceTest() override { service.stop(); }

    LogCapture log;
    UsbTestbed testbed;
    EmulatedUsbDevice recorder;
    EmulatedUsbDevice otherDevice;
    EmulatedUsbDevice secondBus;
    LibusbLineService service{kShortPoll};
    HotplugLog events;
};

TEST_F(LibusbLineServiceTest, FirstPollReportsARecorderAlreadyPluggedIn) {
    recorder.plugIn();
    service.start();
    ASSERT_TRUE(events.waitForCount(1));
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(events.events(), std::vector<std::string>{"attached usb://USB1-1"});
}

TEST_F(LibusbLineServiceTest, ReportsAnUnplugOnceWithinAPollPeriodAndAReturnAgain) {
    recorder.plugIn();
    service.start();
    ASSERT_TRUE(events.waitForCount(1));

    recorder.unplug();
    otherDevice.unplug();
    ASSERT_TRUE(events.waitForCount(2, 2 * kShortPoll + 1s));
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"attached usb://USB1-1", "detached usb://USB1-1"}));

    recorder.plugIn();
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(events.events().back(), "attached usb://USB1-1");
}

TEST_F(LibusbLineServiceTest, OpensOnlyARecorderAtTheGivenAddress) {
    recorder.plugIn();
    auto line = service.open("usb://USB1-1");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->id(), "usb://USB1-1");
    line.reset();
    // The older form, by device number, while only one recorder has it.
    line = service.open("usb://USB7");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->id(), "usb://USB7");
    log.clear(); // the first line's end

    const struct {
        const char* address;
        const char* reason;
    } refused[] = {
        {"usb://USB8", "no USB recorder has this address"},
        {"usb://USB9", "no USB recorder has this address"},
        {"usb://USB1-2", "no USB recorder has this address"},
        {"usb://USB2-1", "no USB recorder has this address"},
        {"usb://USB", "usb://USB: a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 "
                      "(or usb://USBn with a device number n from 0 to 255)"},
    };
    for (const auto& c : refused) {
        try {
            service.open(c.address);
            ADD_FAILURE() << "opened " << c.address;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
    }
    EXPECT_TRUE(log.records().empty());
}

// Device numbers are counted per bus: two recorders may have the same one. Each is listed, opened
// and reported unplugged under its own address.
TEST_F(LibusbLineServiceTest, TwoRecordersWithOneDeviceNumberOnTwoBusesAreTwoLines) {
    recorder.plugIn();
    secondBus.plugIn();
    service.start();
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.events(), (std::vector<std::string>{"attached usb://USB1-1", "attached usb://USB2-3"}));

    auto first = service.open("usb://USB1-1");
    auto second = service.open("usb://USB2-3");
    const byte_array one = bytesOf({1}), two = bytesOf({2}); // not copied by the lines
    first->startWrite(one);
    second->startWrite(two);
    ASSERT_TRUE(waitUntil([&] { return !recorder.received().empty() && !secondBus.received().empty(); }));
    EXPECT_EQ(recorder.received()[0], bytesOf({1}));
    EXPECT_EQ(secondBus.received()[0], bytesOf({2}));
    try {
        service.open("usb://USB7");
        ADD_FAILURE() << "the device number alone opened one of two recorders";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "more than one USB recorder has device number 7: name it by its bus and port path, as usb://USBbus-ports");
    }
    first.reset();
    second.reset();

    secondBus.unplug();
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(events.events().back(), "detached usb://USB2-3");
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(events.events().size(), 3u);
}

TEST_F(LibusbLineServiceTest, AnInterfaceThatCannotBeClaimedFailsTheOpen) {
    recorder.plugIn();
    // The claim ioctl now fails with EBUSY, which libusb reports as LIBUSB_ERROR_BUSY, -6, so the
    // expected text ends in that number.
    recorder.refuseClaims(true);
    try {
        service.open("usb://USB7");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to claim interface: " + std::to_string(LIBUSB_ERROR_BUSY));
    }
    recorder.refuseClaims(false);
    EXPECT_NE(service.open("usb://USB7"), nullptr) << "the failed open left the device usable";
}

TEST_F(LibusbLineServiceTest, StopEndsEventHandlingPromptlyOnceALineHasBeenOpened) {
    recorder.plugIn();
    service.start();
    service.open("usb://USB7").reset(); // from now on the thread waits inside libusb's event handling
    std::this_thread::sleep_for(200ms);

    const auto before = std::chrono::steady_clock::now();
    service.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(log.contains(el::Level::Info, "LibusbLine service stopped"));
}

} // namespace
