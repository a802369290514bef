#include "io/libusb/libusbhotplugnotifier.h"
#include "io/libusb/libusblineservice.h"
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

// A bus with one recorder (bus address 7) and one device of another maker (bus address 8).
class LibusbLineServiceTest : public ::testing::Test {
protected:
    LibusbLineServiceTest()
        : recorder(testbed.get(), UsbTestbed::dataFile("libusb/data/recorder-usb.umockdev")),
          otherDevice(testbed.get(), UsbTestbed::dataFile("libusb/data/other-usb.umockdev")) {
        otherDevice.plugIn();
        service.hotplugSignal.connect([this](const std::string& address, HotplugEvent event) {
            events.add((event == HotplugEvent::Attached ? "attached " : "detached ") + address);
        });
    }
    // Members are destroyed in reverse order, so events goes before service. Stopping here keeps a
    // late hotplug callback from writing into a destroyed log.
    ~LibusbLineServiceTest() override { service.stop(); }

    LogCapture log;
    UsbTestbed testbed;
    EmulatedUsbDevice recorder;
    EmulatedUsbDevice otherDevice;
    LibusbLineService service{kShortPoll};
    HotplugLog events;
};

TEST_F(LibusbLineServiceTest, FirstPollReportsARecorderAlreadyPluggedIn) {
    recorder.plugIn();
    service.start();
    ASSERT_TRUE(events.waitForCount(1));
    // Three more poll periods, 300 ms, give a repeated report of the same recorder time to appear.
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(events.events(), std::vector<std::string>{"attached usb://USB7"});
}

TEST_F(LibusbLineServiceTest, ReportsAnUnplugOnceWithinAPollPeriodAndAReturnAgain) {
    recorder.plugIn();
    service.start();
    ASSERT_TRUE(events.waitForCount(1));

    recorder.unplug();
    // Unplugging the other device as well shows that its departure yields no event.
    otherDevice.unplug();
    // The limit is 2 * 100 ms + 1 s = 1.2 s instead of the default 10 s, so a slow detach report
    // fails the test.
    ASSERT_TRUE(events.waitForCount(2, 2 * kShortPoll + 1s));
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"attached usb://USB7", "detached usb://USB7"}));

    recorder.plugIn();
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(events.events().back(), "attached usb://USB7");
}

TEST_F(LibusbLineServiceTest, OpensOnlyARecorderAtTheGivenAddress) {
    recorder.plugIn();
    auto line = service.open("usb://USB7");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->id(), "usb://USB7");

    const struct {
        const char* address;
        const char* reason;
    } refused[] = {
        {"usb://USB8", "no USB recorder has this address"},
        {"usb://USB9", "no USB recorder has this address"},
        {"usb://USB", "usb://USB: a USB address is usb://USBn with a device number n from 0 to 255, like usb://USB3"},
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
