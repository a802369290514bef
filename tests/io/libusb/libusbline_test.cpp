/*
 * Tests the libusb line against a recorder emulated by umockdev: reading with several transfers
 * queued, writing, cancelling, and losing the device. The fixture plugs in the recorder and starts
 * the service, and each test opens a line from it. Some tests drive the line through a reactor,
 * others call it directly and collect its callbacks in a locked record. Counts of submitted and
 * empty reads on the emulated device show what happened to the transfers beneath those callbacks.
 * Short sleeps before some checks give unwanted extra activity time to appear.
 */
#include "io/libusb/libusblineservice.h"
#include "io/reactor.h"
#include "support/identityexchange.h"
#include "support/logcapture.h"
#include "umockdev/emulatedusbbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Evaluated during static initialisation, so the call comes before any testbed is built.
const bool underUmockdev = (runUnderUmockdevPreload(), true);

const std::string kAddress = "usb://USB7";
constexpr size_t kReadsInFlight = LibusbLine::kReadsInFlight;

// What the line reported through its callbacks.
class Completions {
public:
    void install(IoLine& line) {
        line.setReadCallback([this](const QString&, const std::span<const std::byte>& data) {
            std::lock_guard lock(lock_);
            // The span does not own its bytes, so they are copied before the callback returns. An
            // empty completion is stored too, as an empty array, and counts as a read.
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
    // Counts completions rather than bytes, and is satisfied by n or more, so a test that needs an
    // exact number compares reads() afterwards.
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
    LibusbLineTest() : recorder(testbed.get(), UsbTestbed::dataFile("libusb/data/recorder-usb.umockdev")) {
        recorder.plugIn();
        service.start();
    }
    // The destructor body runs before any member is destroyed, so the service stops while the
    // emulated recorder and readBuffer still exist.
    ~LibusbLineTest() override { service.stop(); }

    LogCapture log;
    UsbTestbed testbed;
    EmulatedUsbDevice recorder;
    LibusbLineService service;
    std::array<std::byte, Reactor::kReadBufferSize> readBuffer{};
};

TEST_F(LibusbLineTest, CarriesAnIdentificationExchangeForTheReactor) {
    const IdAnswer identity{210, 4242, 1, 300, "Morvel-8L"};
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
    // Exactly one request may have reached the recorder; a repeated or split write would add
    // entries.
    EXPECT_EQ(recorder.received(), std::vector<byte_array>{identificationRequest().serialize()});
    reactor.stop();
}

TEST_F(LibusbLineTest, AnIdleLineCompletesEmptyReadsAtTheTransferTimeOutAndKeepsReading) {
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    Completions completions;
    completions.install(*line);
    line->startRead(readBuffer);
    // A single startRead puts all kReadsInFlight transfers on the bus.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.submittedReads() == int(kReadsInFlight); }));
    ASSERT_TRUE(completions.waitForReads(kReadsInFlight, 10s));
    // Constructing the vector from a count gives that many empty arrays.
    EXPECT_EQ(completions.reads(), std::vector<byte_array>(kReadsInFlight)) << "all empty";
    EXPECT_EQ(recorder.emptyReads(), int(kReadsInFlight)) << "libusb cancelled the transfers at their time-out";
    // Each timed-out transfer went out once more, and no more: the line waits for the next time-out.
    EXPECT_EQ(recorder.submittedReads(), int(2 * kReadsInFlight));
    EXPECT_TRUE(line->isReadPending());
}

TEST_F(LibusbLineTest, AReadStartedWhilePendingIsRefusedWithTheLinesAddress) {
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    std::array<std::byte, 16> otherBuffer{};
    line->startRead(readBuffer);
    // The refusal leaves the first read as it was: it logs one warning and submits nothing for
    // otherBuffer.
    line->startRead(otherBuffer);
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to start read: another transfer is in progress (Line: usb://USB7)"), 1);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.submittedReads() >= int(kReadsInFlight); }));
    // Gives transfers from the refused call time to turn up before they are counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.submittedReads(), int(kReadsInFlight));
}

TEST_F(LibusbLineTest, ReportsEachWriteOnceAndDeliversWhatTheRecorderSends) {
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    Completions completions;
    completions.install(*line);
    line->startRead(readBuffer);

    // Two different frames, so that received() also shows their order.
    const std::vector<byte_array> frames = {identificationRequest().serialize(), bytesOf({0x55, 0x05, 0x00, 0x00, 0xA6})};
    for (size_t i = 0; i < frames.size(); ++i) {
        line->startWrite(frames[i]);
        // Each write is awaited before the next begins, so at most one is pending. The pending
        // state must already be cleared by the time the completion is seen.
        ASSERT_TRUE(completions.waitForWrites(int(i) + 1));
        EXPECT_FALSE(line->isWritePending());
    }
    recorder.send(bytesOf({1, 2, 3}));
    ASSERT_TRUE(completions.waitForReads(1));
    // A write or read reported twice would show up during this pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(completions.writes(), int(frames.size()));
    EXPECT_EQ(recorder.received(), frames);
    // Three bytes complete one transfer with just those bytes; the others stay queued and report
    // nothing.
    EXPECT_EQ(completions.reads(), std::vector<byte_array>{bytesOf({1, 2, 3})});
}

// More than the queued transfers hold at once: the first ones are filled together, the rest waits
// for transfers submitted again from their completions.
TEST_F(LibusbLineTest, KeepsSeveralReadsQueuedAndDeliversABurstInOrderAcrossThem) {
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    Completions completions;
    completions.install(*line);
    line->startRead(readBuffer);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.submittedReads() == int(kReadsInFlight); }));
    EXPECT_TRUE(line->isReadPending());

    // Enough for two full rounds of the queued transfers, plus 1000 bytes that end in a short one.
    byte_array burst(kReadsInFlight * LibusbLine::kReadTransferSize * 2 + 1000);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = std::byte((i / 4) >> (8 * (i % 4))); // counts in 32-bit words: no stretch repeats
    recorder.send(burst);
    // The division counts the full transfers and the 1 adds the short last one, which requires
    // that the burst is no exact multiple of the transfer size.
    const size_t transfers = burst.size() / LibusbLine::kReadTransferSize + 1;
    ASSERT_TRUE(completions.waitForReads(transfers));

    byte_array delivered;
    // The pieces are joined in the order of their callbacks, so equality with burst proves the
    // order as well as the content.
    for (const byte_array& read : completions.reads()) {
        EXPECT_LE(read.size(), LibusbLine::kReadTransferSize);
        delivered.insert(delivered.end(), read.begin(), read.end());
    }
    EXPECT_EQ(delivered, burst);
    EXPECT_TRUE(line->isReadPending()) << "still reading";
    // Every completed transfer was submitted again, on top of the kReadsInFlight submitted at the
    // start.
    EXPECT_EQ(recorder.submittedReads(), int(transfers + kReadsInFlight));
}

TEST_F(LibusbLineTest, ACancelledReadHasComeBackWhenCancelReturnsAndIsNotReported) {
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    Completions completions;
    completions.install(*line);
    // On the heap so that the test can free it as soon as cancelRead returns; a transfer still
    // outstanding would then write into freed memory.
    auto buffer = std::make_unique<std::array<std::byte, Reactor::kReadBufferSize>>();
    line->startRead(*buffer);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.submittedReads() == int(kReadsInFlight); }));

    line->cancelRead();
    EXPECT_EQ(recorder.emptyReads(), int(kReadsInFlight)) << "every transfer was discarded and reaped before cancelRead returned";
    EXPECT_FALSE(line->isReadPending());
    buffer.reset();
    // A cancelled read that was reported late would arrive in this pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(completions.reads().empty());
}

TEST_F(LibusbLineTest, AfterTheRecorderHasGoneTheLineStartsNoMoreTransfers) {
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    Completions completions;
    completions.install(*line);
    line->startRead(readBuffer);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.submittedReads() == int(kReadsInFlight); }));

    recorder.unplug();
    // Losing the device is reported as one empty read, and isDeviceGone must already be true when
    // that report is seen.
    ASSERT_TRUE(completions.waitForReads(1));
    EXPECT_TRUE(line->isDeviceGone());
    EXPECT_EQ(completions.reads().front(), byte_array{});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(completions.reads().size(), 1u) << "the other transfers came back unreported";
    EXPECT_EQ(recorder.submittedReads(), int(kReadsInFlight));

    // Drops whatever the unplug logged, so the last check covers only the two calls below, which
    // must do nothing and log nothing.
    log.clear();
    line->startRead(readBuffer);
    line->startWrite(identificationRequest().serialize());
    EXPECT_FALSE(line->isReadPending());
    EXPECT_FALSE(line->isWritePending());
    EXPECT_TRUE(log.records().empty());
}

// The service may hold a line after its reactor has gone: stopping the reactor must take back the
// read buffer it lent the line, or bytes arriving afterwards are written into freed memory.
TEST_F(LibusbLineTest, StoppingTheReactorTakesBackTheReadBufferWhileBytesArrive) {
    auto emulated = std::make_shared<IdentifyingRecorder>(IdAnswer{210, 4242, 1, 300, "Morvel-8L"});
    recorder.setResponder([emulated](std::span<const std::byte> received) { return emulated->answer(received); });
    auto line = service.open(kAddress);
    ASSERT_NE(line, nullptr);
    // Held by pointer so that it can be destroyed while the test still owns the line.
    auto reactor = std::make_unique<Reactor>();
    reactor->start();
    reactor->addLine(line);
    // A completed exchange proves that the reactor is reading into its buffer before the noise
    // starts.
    ASSERT_TRUE(identifyThroughReactor(*reactor, QString::fromStdString(kAddress)).has_value());

    std::atomic<bool> sending{true};
    std::thread noise([&] {
        // The upper bound ends the thread even if the flag is never cleared.
        for (int i = 0; sending && i < 10000; ++i)
            recorder.send(bytesOf({1, 2, 3, 4}));
    });
    // From here to the join only EXPECT is used: returning early would destroy a joinable thread,
    // which terminates the program.
    reactor->stop();
    reactor.reset();
    EXPECT_FALSE(line->isReadPending());
    // Sent when the reactor and its buffer are certainly gone, whatever the noise thread has
    // managed by then.
    recorder.send(bytesOf({5, 6, 7, 8}));
    sending = false;
    noise.join();
}

} // namespace
