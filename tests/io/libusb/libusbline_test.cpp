#include "io/libusb/libusblineservice.h"
#include "io/reactor.h"
#include "support/identityexchange.h"
#include "support/logcapture.h"
#include "umockdev/emulatedusbbus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const bool underUmockdev = (runUnderUmockdevPreload(), true);

const std::string kAddress = "usb://USB7";

// What the line reported through its callbacks.
class Completions {
public:
    void install(IoLine& line) {
        line.setReadCallback([this](const QString&, const std::span<const std::byte>& data) {
            std::lock_guard lock(lock_);
            reads_.emplace_back(data.begin(), data.end());
            changed_.notify_all();
        });
        line.setWriteCallback([this](const QString&) {
            std::lock_guard lock(lock_);
            ++writes_;
            changed_.notify_all();
        });
    }
    std::vector<byte_array> reads() const {
        std::lock_guard lock(lock_);
        return reads_;
    }
    int writes() const {
        std::lock_guard lock(lock_);
        return writes_;
    }
    bool waitForReads(size_t n, std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return reads_.size() >= n; });
    }
    bool waitForWrites(int n) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, 10s, [&] { return writes_ >= n; });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<byte_array> reads_;
    int writes_ = 0;
};

class LibusbLineTest : public ::testing::Test {
protected:
    LibusbLineTest() : recorder(testbed.get(), UsbTestbed::dataFile("recorder-usb.umockdev")) {
        recorder.plugIn();
        service.start();
    }
    ~LibusbLineTest() override { service.stop(); }

    LogCapture log;
    UsbTestbed testbed;
    EmulatedUsbDevice recorder;
    LibusbLineService service;
    std::array<std::byte, Reactor::kReadBufferSize> readBuffer{};
};

TEST_F(LibusbLineTest, CarriesAnIdentificationExchangeForTheReactor) {
    const RecorderIdentity identity{210, 4242, 1, 300, "Morvel-8L"};
    auto emulated = std::make_shared<IdentifyingRecorder>(identity);
    recorder.setResponder([emulated](std::span<const std::byte> received) { return emulated->answer(received); });

    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    Reactor reactor;
    reactor.start();
    reactor.addLine(line);
    const auto answer = identifyThroughReactor(reactor, QString::fromStdString(kAddress));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, identity);
    EXPECT_EQ(recorder.received(), std::vector<byte_array>{identificationRequest().serialize()});
    reactor.stop();
}

} // namespace
