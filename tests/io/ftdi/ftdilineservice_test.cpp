#include "io/ftdi/ftdihotplugnotifier.h"
#include "io/ftdi/ftdilineservice.h"
#include "support/logcapture.h"
#include "support/scriptedftdidriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Call = ScriptedFtdiDriver::Call;

namespace {

// Short enough for a test to sleep through several polls: 3 * kShortPoll is 150 ms.
constexpr auto kShortPoll = 50ms;

// Hotplug reports in the order received.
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
    // Returns false if fewer than n events came in time. More than n also satisfies it, so callers
    // compare events() to catch a surplus.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }

private:
    mutable std::mutex lock_;
    // Mutable, like the mutex, so that the const readers can lock and wait.
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

// The slots hold a reference to log, so log has to exist whenever the notifier emits.
void listen(FtdiHotplugNotifier& notifier, HotplugLog& log) {
    notifier.attachedSignal.connect([&log](const std::string& a) { log.add("attached " + a); });
    notifier.detachedSignal.connect([&log](const std::string& a) { log.add("detached " + a); });
}

TEST(FtdiHotplugNotifierTest, TellsRecorderBridgesByTheirSerialNumber) {
    struct Case {
        std::string serial;
        bool recorder;
    };
    // The digits may be missing altogether (MVA), but the leading MV and the closing A are both
    // required, in capitals.
    for (const Case& c : {Case{"MV123A", true}, Case{"MVA", true}, Case{"MV123B", false}, Case{"XY123A", false},
                          Case{"mv123a", false}, Case{"", false}}) {
        EXPECT_EQ(FtdiHotplugNotifier::isRecorderSerialNumber(c.serial), c.recorder) << c.serial;
    }
    EXPECT_EQ(FtdiHotplugNotifier::addressOf("MV123A"), "ftdi://MV123A");
}

TEST(FtdiHotplugNotifierTest, FirstPollReportsRecordersAlreadyPresentInAscendingOrder) {
    auto driver = std::make_shared<ScriptedFtdiDriver>();
    // MV2A is plugged in before MV1A, so the ascending order expected below cannot come from the
    // order of plugging in.
    for (const char* serial : {"MV2A", "XY123A", "MV123B", "MV1A"})
        driver->plugIn(serial);
    FtdiHotplugNotifier notifier(driver, kShortPoll);
    HotplugLog log;
    listen(notifier, log);
    notifier.start();
    ASSERT_TRUE(log.waitForCount(2));
    // Leaves time for about three more polls, in which a bridge that stays attached must not be
    // reported again.
    std::this_thread::sleep_for(3 * kShortPoll);
    notifier.stop();
    EXPECT_EQ(log.events(), (std::vector<std::string>{"attached ftdi://MV1A", "attached ftdi://MV2A"}));
}

TEST(FtdiHotplugNotifierTest, ReportsAnUnplugOnceAndAReturnAsANewAttachment) {
    auto driver = std::make_shared<ScriptedFtdiDriver>();
    driver->plugIn("MV123A");
    FtdiHotplugNotifier notifier(driver, kShortPoll);
    HotplugLog log;
    listen(notifier, log);
    notifier.start();
    ASSERT_TRUE(log.waitForCount(1));

    driver->unplug("MV123A");
    driver->plugIn("XY123A"); // never a recorder
    // The limit is 2 * 50 ms + 1 s = 1.1 s: about two polls, with a second to spare for a slow
    // machine.
    ASSERT_TRUE(log.waitForCount(2, 2 * kShortPoll + 1s));
    std::this_thread::sleep_for(3 * kShortPoll);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"attached ftdi://MV123A", "detached ftdi://MV123A"}));

    driver->plugIn("MV123A");
    ASSERT_TRUE(log.waitForCount(3));
    notifier.stop();
    EXPECT_EQ(log.events().back(), "attached ftdi://MV123A");
}

TEST(FtdiHotplugNotifierTest, AFailedListKeepsWhatWasKnown) {
    auto driver = std::make_shared<ScriptedFtdiDriver>();
    driver->plugIn("MV123A");
    FtdiHotplugNotifier notifier(driver, kShortPoll);
    HotplugLog log;
    listen(notifier, log);
    notifier.start();
    ASSERT_TRUE(log.waitForCount(1));

    // Three lists fail in a row. If a failure counted as an empty list, the log would gain a
    // detachment and then a second attachment.
    driver->failCalls(Call::CreateDeviceInfoList, FtdiDriver::IoError, 3);
    const int before = driver->callCount(Call::CreateDeviceInfoList);
    // Of five further calls at most three fail, so the notifier has also worked through a good
    // list before it is stopped.
    while (driver->callCount(Call::CreateDeviceInfoList) < before + 5)
        std::this_thread::sleep_for(kShortPoll);
    notifier.stop();
    EXPECT_EQ(log.events(), std::vector<std::string>{"attached ftdi://MV123A"});
}

TEST(FtdiHotplugNotifierTest, StopEndsTheWaitBetweenPolls) {
    auto driver = std::make_shared<ScriptedFtdiDriver>();
    FtdiHotplugNotifier notifier(driver); // the normal 3 s period
    notifier.start();
    // Once the first list has been requested, the thread is about to enter its long wait, which is
    // what stop() has to cut short.
    while (driver->callCount(Call::CreateDeviceInfoList) == 0)
        std::this_thread::sleep_for(5ms);
    const auto before = std::chrono::steady_clock::now();
    notifier.stop();
    // Without an early wake-up stop() could take nearly the whole 3 s, well above this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

class FtdiLineServiceTest : public ::testing::Test {
protected:
    FtdiLineServiceTest() : driver(std::make_shared<ScriptedFtdiDriver>()), service(driver, kShortPoll) {}

    // Why opening the address fails, or "opened".
    std::string openFailure(const char* address) {
        // The returned line is dropped here, and an exception other than a runtime_error passes
        // through and fails the test.
        try {
            service.open(address);
            return "opened";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    LogCapture log;
    // Declared before service because members are initialised in this order and the service is
    // built from the driver.
    ScriptedFtdiDriver::Ptr driver;
    FtdiLineService service;
};

TEST_F(FtdiLineServiceTest, OpenGivesTheLineNamedByItsAddress) {
    driver->plugIn("MV123A");
    auto line = service.open("ftdi://MV123A");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->id(), "ftdi://MV123A");
}

TEST_F(FtdiLineServiceTest, ABridgeThatCannotBeOpenedIsRefusedWithTheReason) {
    driver->plugIn("MV123A");
    // MV777A has been attached and removed again, so it must be refused just like MV999A, which
    // never was.
    driver->plugIn("MV777A");
    driver->unplug("MV777A");
    driver->plugIn("MV123B");
    driver->plugIn("XY123A");
    EXPECT_EQ(openFailure("ftdi://MV999A"), "no FTDI bridge with this serial number is attached");
    EXPECT_EQ(openFailure("ftdi://MV777A"), "no FTDI bridge with this serial number is attached");
    EXPECT_EQ(openFailure("ftdi://MV123B"), "the FTDI bridge MV123B belongs to no recorder");
    EXPECT_EQ(openFailure("ftdi://XY123A"), "the FTDI bridge XY123A belongs to no recorder");
    EXPECT_EQ(openFailure("ftdi://"),
              "ftdi://: an FTDI address is ftdi://SERIAL with the bridge's serial number, like ftdi://MV123A");
    // The two calls come from MV999A and MV777A. The two foreign serial numbers and the empty one
    // were refused before the driver was asked.
    EXPECT_EQ(driver->callCount(Call::Open), 2) << "bridges of anything but recorders are not even opened";
    driver->failCalls(Call::Open, FtdiDriver::OtherError, 1);
    EXPECT_EQ(openFailure("ftdi://MV123A"),
              "the FTDI bridge cannot be opened (driver status " + std::to_string(FtdiDriver::OtherError) + ")");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(FtdiLineServiceTest, CloseReleasesTheServicesHoldAndTheLastOwnerClosesTheBridge) {
    driver->plugIn("MV123A");
    driver->plugIn("MV124A");
    // Both results are discarded, which leaves the service as the only owner of each line.
    service.open("ftdi://MV123A");
    service.open("ftdi://MV124A");

    service.close("ftdi://MV123A");
    EXPECT_EQ(driver->closed(), std::vector<std::string>{"MV123A"});
    service.close("ftdi://MV123A"); // no longer held: nothing happens
    EXPECT_EQ(driver->closed(), std::vector<std::string>{"MV123A"});

    // Opening again after a close gives a new hold on the bridge, so MV123A appears a second time
    // in closed() once held is released.
    auto held = service.open("ftdi://MV123A");
    service.close("ftdi://MV123A");
    EXPECT_EQ(driver->closed(), std::vector<std::string>{"MV123A"}) << "still owned by someone else";
    held.reset();
    EXPECT_EQ(driver->closed(), (std::vector<std::string>{"MV123A", "MV123A"}));
}

TEST_F(FtdiLineServiceTest, ReportsRecordersAttachedAndDetachedWhileStarted) {
    HotplugLog events;
    service.hotplugSignal.connect([&events](const std::string& address, HotplugEvent event) {
        events.add((event == HotplugEvent::Attached ? "attached " : "detached ") + address);
    });
    driver->plugIn("MV123A");
    driver->plugIn("MV123B");
    service.start();
    // The attachment has to be seen before the unplug. If both fell between two polls, neither
    // would be reported.
    ASSERT_TRUE(events.waitForCount(1));
    driver->unplug("MV123A");
    ASSERT_TRUE(events.waitForCount(2));

    const auto before = std::chrono::steady_clock::now();
    service.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(events.events(), (std::vector<std::string>{"attached ftdi://MV123A", "detached ftdi://MV123A"}));
}

} // namespace
