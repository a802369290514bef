/*
 * Tests the FTDI line against a scripted driver that stands in for the bridge: tests feed it
 * bytes, hold or fail its calls and read back what was written. The line works on threads of its
 * own and reports through callbacks, which Completions collects under a lock so that tests can
 * wait for them. At most one read and one write are pending at a time, into or out of memory that
 * the caller lends until completion or cancellation. Short sleeps before a check leave time for an
 * unwanted report to appear.
 */
#include "io/ftdi/ftdiline.h"
#include "io/reactor.h"
#include "support/identityexchange.h"
#include "support/logcapture.h"
#include "support/scriptedftdidriver.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

using namespace std::chrono_literals;
using Call = ScriptedFtdiDriver::Call;

namespace {

const std::string kSerial = "MV123A";
// The scheme followed by the serial number: the driver is addressed by the serial number, the
// reactor by this address.
const QString kAddress = "ftdi://MV123A";

// What the line reported through its callbacks, from its own thread.
class Completions {
public:
    void install(FtdiLine& line) {
        line.setReadCallback([this](const QString&, const std::span<const std::byte>& data) {
            std::lock_guard lock(lock_);
            // The bytes are copied because the span refers to the lent read buffer, which the next
            // piece overwrites.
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
    size_t bytesRead() const {
        std::lock_guard lock(lock_);
        return std::accumulate(reads_.begin(), reads_.end(), size_t(0), [](size_t n, const byte_array& r) { return n + r.size(); });
    }
    int writes() const {
        std::lock_guard lock(lock_);
        return writes_;
    }
    bool waitForBytes(size_t n) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, 10s, [&] {
            // Adds up the sizes here instead of calling bytesRead(), which would lock the same
            // non-recursive mutex again and block.
            size_t total = 0;
            for (const auto& r : reads_)
                total += r.size();
            return total >= n;
        });
    }
    // Counts from the installation of the callbacks, so a loop waits for 1, 2, 3 and so on. The
    // result is false if the count is not reached within ten seconds.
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

class FtdiLineTest : public ::testing::Test {
protected:
    FtdiLineTest() : driver(std::make_shared<ScriptedFtdiDriver>()) { driver->plugIn(kSerial); }

    FtdiLine::Ptr openLine() {
        FtdiDriver::Handle handle = nullptr;
        // An ASSERT cannot be used in a function that returns a value. The opened handle passes to
        // the line, which closes it when destroyed.
        EXPECT_EQ(driver->openBySerialNumber(kSerial, handle), FtdiDriver::Ok);
        return std::make_shared<FtdiLine>(kAddress, driver, handle);
    }

    // The values repeat only every 251 bytes and differ within that span: index 35 gives 245 and
    // index 36 gives 1. Pieces of 1024 bytes therefore start with different values, and a lost or
    // exchanged piece shows in the comparison.
    static byte_array countingBytes(size_t n) {
        byte_array bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = std::byte(i * 7 % 251);
        return bytes;
    }

    LogCapture log;
    ScriptedFtdiDriver::Ptr driver;
    // A pending read keeps writing here, so the buffer belongs to the fixture and outlives the
    // lines that are local to a test body.
    std::array<std::byte, 1024> readBuffer{};
};

TEST_F(FtdiLineTest, ConfiguresTheBridgeRightAfterOpening) {
    auto line = openLine();
    // Read without any wait, so the settings must have been made by the time the constructor
    // returns.
    const auto configuration = driver->configuration(kSerial);
    EXPECT_EQ(configuration.readTimeoutMs, 200u);
    EXPECT_EQ(configuration.writeTimeoutMs, 200u);
    EXPECT_EQ(configuration.latencyTimerMs, 3);
    EXPECT_EQ(configuration.order, (std::vector<Call>{Call::SetTimeouts, Call::SetLatencyTimer}));
}

TEST_F(FtdiLineTest, DeliversABurstInPiecesOfTheReadBufferInOrder) {
    struct Case {
        size_t bufferSize;
        size_t burstSize;
        std::vector<size_t> pieces;
    };
    // The smaller of the read buffer and one driver read limits a piece. With a buffer of 1024
    // bytes, a burst of 3000 arrives as 1024, 1024 and 952.
    const Case cases[] = {
        {1024, 3000, {1024, 1024, 952}},
        // What one driver read brings goes over in one piece, up to the read buffer.
        {Reactor::kReadBufferSize, 10000, {10000}},
        {Reactor::kReadBufferSize, 100000, {FtdiLine::kReadChunkSize, 100000 - FtdiLine::kReadChunkSize}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.burstSize << " bytes into " << c.bufferSize);
        auto line = openLine();
        Completions completions;
        completions.install(*line);
        std::vector<std::byte> buffer(c.bufferSize);
        // One call is enough for all the pieces: the line goes on filling the same buffer after
        // each callback.
        line->startRead(buffer);

        const byte_array burst = countingBytes(c.burstSize);
        driver->receive(kSerial, burst);
        ASSERT_TRUE(completions.waitForBytes(burst.size()));

        const auto reads = completions.reads();
        std::vector<size_t> sizes;
        byte_array joined;
        for (const auto& r : reads) {
            sizes.push_back(r.size());
            joined.insert(joined.end(), r.begin(), r.end());
        }
        // The sizes prove where the burst was cut, the joined bytes that nothing was lost or
        // reordered at the cuts.
        EXPECT_EQ(sizes, c.pieces);
        EXPECT_EQ(joined, burst);
        EXPECT_TRUE(line->isReadPending()) << "a read stays pending for the line's whole life";
    }
}

// While the reactor is busy with one hand-off, the bytes of several driver reads pile up: the next
// hand-off carries all of them at once, in order.
TEST_F(FtdiLineTest, HandsOverWhatSeveralDriverReadsGatheredInOneCall) {
    auto line = openLine();
    std::mutex lock;
    std::condition_variable changed;
    std::vector<byte_array> reads;
    bool released = false;
    line->setReadCallback([&](const QString&, const std::span<const std::byte>& data) {
        std::unique_lock guard(lock);
        reads.emplace_back(data.begin(), data.end());
        changed.notify_all();
        // Waiting gives up the lock, so the test can look at the reads while the line's hand-off
        // stays stuck in this callback. Once released is set, later calls pass straight through.
        changed.wait(guard, [&] { return released; });
    });
    const auto waitForReads = [&](size_t n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return reads.size() >= n; });
    };
    // The I/O thread asks the driver again after a pass that read something: once it has, the
    // bytes of that pass are in the line.
    const auto waitUntilTaken = [&](int readsBefore) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (driver->callCount(Call::Read) <= readsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Two further status polls show that the pass which made the read has ended and its bytes
        // are stored; the read count alone could rise while they are still being fetched.
        const int pollsAfterRead = driver->callCount(Call::GetQueueStatus) + 2;
        while (driver->callCount(Call::GetQueueStatus) < pollsAfterRead && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return std::chrono::steady_clock::now() < deadline;
    };
    std::vector<std::byte> buffer(Reactor::kReadBufferSize);
    line->startRead(buffer);

    const byte_array all = countingBytes(3000);
    // Piece i covers the bytes from i * 1000 up to but not including (i + 1) * 1000, so piece(1)
    // is bytes 1000 to 1999.
    const auto piece = [&](size_t i) { return byte_array(all.begin() + std::ptrdiff_t(i * 1000), all.begin() + std::ptrdiff_t((i + 1) * 1000)); };
    driver->receive(kSerial, piece(0));
    ASSERT_TRUE(waitForReads(1)); // the callback holds the hand-off
    for (size_t i = 1; i < 3; ++i) {
        // Sampled before the bytes are offered; sampled later, it might already include their
        // read, and the wait would be for one that does not come.
        const int readsBefore = driver->callCount(Call::Read);
        driver->receive(kSerial, piece(i));
        ASSERT_TRUE(waitUntilTaken(readsBefore));
    }
    {
        std::lock_guard guard(lock);
        // Changed under the lock, so the callback cannot miss the notification between checking
        // the flag and going to sleep.
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitForReads(2));
    std::this_thread::sleep_for(50ms);
    std::lock_guard guard(lock);
    // Exactly two hand-offs: the first 1000 bytes, then the 2000 that gathered behind the held
    // callback.
    EXPECT_EQ(reads, (std::vector<byte_array>{piece(0), byte_array(all.begin() + 1000, all.end())}));
}

TEST_F(FtdiLineTest, BytesReceivedBeforeTheFirstReadAreDeliveredOnceItStarts) {
    auto line = openLine();
    Completions completions;
    completions.install(*line);
    driver->receive(kSerial, countingBytes(10));
    std::this_thread::sleep_for(50ms); // let the I/O thread take them into its ring
    // No further bytes arrive after this, so starting the read must itself lead to the delivery of
    // what is already stored.
    line->startRead(readBuffer);
    ASSERT_TRUE(completions.waitForBytes(10));
    EXPECT_EQ(completions.reads().front(), countingBytes(10));
}

TEST_F(FtdiLineTest, ReportsEachWriteExactlyOnceWhetherItSucceedsOrFails) {
    struct Case {
        const char* name;
        bool failWrites;
    };
    for (const Case& c : {Case{"succeeding", false}, Case{"failing", true}}) {
        SCOPED_TRACE(c.name);
        // A fresh driver for each case keeps the scripted failure and the recorded writes of one
        // case out of the other.
        driver = std::make_shared<ScriptedFtdiDriver>();
        driver->plugIn(kSerial);
        if (c.failWrites)
            driver->failCalls(Call::Write, FtdiDriver::IoError);
        log.clear();
        auto line = openLine();
        Completions completions;
        completions.install(*line);

        const std::vector<byte_array> frames = {bytesOf({0x55, 0x05, 0x00, 0x00, 0xA6}), bytesOf({1, 2, 3}), bytesOf({4})};
        for (size_t i = 0; i < frames.size(); ++i) {
            line->startWrite(frames[i]);
            // The next write may start only after this one is reported, since a write started
            // while another is pending is refused.
            ASSERT_TRUE(completions.waitForWrites(int(i) + 1));
            // The pending state has to be cleared no later than the report, so that whoever
            // receives the report can start the next write.
            EXPECT_FALSE(line->isWritePending());
        }
        std::this_thread::sleep_for(50ms); // room for a duplicate report to show
        EXPECT_EQ(completions.writes(), int(frames.size()));
        // A failed write is reported through the same callback as a successful one, so the owner
        // is not left waiting; only the log tells them apart.
        EXPECT_EQ(log.count(el::Level::Warning, "FTDI line: can't write"), c.failWrites ? int(frames.size()) : 0);
        if (!c.failWrites) {
            EXPECT_EQ(driver->writes(kSerial), frames);
        }
    }
}

TEST_F(FtdiLineTest, AWriteStartedWhilePendingIsRefusedAndTheFirstGoesOut) {
    auto line = openLine();
    Completions completions;
    completions.install(*line);
    driver->holdWrites(true);
    const byte_array first = bytesOf({1, 1, 1});
    const byte_array second = bytesOf({2, 2});
    line->startWrite(first);
    // Makes sure that the driver is really holding the first write when the second one is started.
    ASSERT_TRUE(driver->waitForBlockedWrite());
    EXPECT_TRUE(line->isWritePending());

    line->startWrite(second);
    EXPECT_EQ(log.count(el::Level::Warning, "Ftdi line: tried to start writing while pending"), 1);

    driver->holdWrites(false);
    ASSERT_TRUE(completions.waitForWrites(1));
    std::this_thread::sleep_for(50ms);
    // The second write is dropped and not queued: it is neither reported nor sent after the first
    // is released.
    EXPECT_EQ(completions.writes(), 1);
    EXPECT_EQ(driver->writes(kSerial), std::vector<byte_array>{first});
}

TEST_F(FtdiLineTest, AReadStartedWhilePendingIsRefusedAndTheFirstBufferKept) {
    auto line = openLine();
    Completions completions;
    completions.install(*line);
    std::array<std::byte, 4> otherBuffer{};
    line->startRead(readBuffer);
    line->startRead(otherBuffer);
    EXPECT_EQ(log.count(el::Level::Warning, "Ftdi line: tried to start reading while pending"), 1);

    driver->receive(kSerial, countingBytes(100));
    ASSERT_TRUE(completions.waitForBytes(100));
    // One piece of 100 bytes shows that the first buffer is in use; the second one holds only 4
    // bytes and would have split the data.
    EXPECT_EQ(completions.reads(), std::vector<byte_array>{countingBytes(100)});
    EXPECT_EQ(otherBuffer, (std::array<std::byte, 4>{}));
}

TEST_F(FtdiLineTest, ACancelledReadLeavesTheBufferAloneAndKeepsTheBytesForTheNextRead) {
    auto line = openLine();
    Completions completions;
    completions.install(*line);
    // Kept on the heap and freed after the cancellation, so that a late write by the line would
    // hit freed memory, which a memory checker reports.
    auto cancelled = std::make_unique<std::array<std::byte, Reactor::kReadBufferSize>>();
    line->startRead(*cancelled);
    line->cancelRead();
    EXPECT_FALSE(line->isReadPending());
    cancelled.reset(); // the owner may free it now

    driver->receive(kSerial, countingBytes(20));
    std::this_thread::sleep_for(50ms);
    // Without a pending read the bytes wait inside the line; nothing is reported and nothing is
    // lost.
    EXPECT_TRUE(completions.reads().empty());

    line->startRead(readBuffer);
    ASSERT_TRUE(completions.waitForBytes(20));
    EXPECT_EQ(completions.reads().front(), countingBytes(20));
}

TEST_F(FtdiLineTest, ACancelledWriteReturnsOnlyAfterTheDriverIsDoneWithTheDataAndIsNotReported) {
    auto line = openLine();
    Completions completions;
    completions.install(*line);
    driver->holdWrites(true);
    auto data = std::make_unique<byte_array>(bytesOf({9, 8, 7}));
    line->startWrite(*data);
    ASSERT_TRUE(driver->waitForBlockedWrite());

    // The cancellation below blocks this thread until the driver lets go, so another thread has to
    // release the driver, or the test would never go on.
    std::thread releaser([this] {
        std::this_thread::sleep_for(50ms);
        driver->holdWrites(false);
    });
    line->cancelWrite(); // must wait for the driver to give the data back
    // Checked without waiting: cancelWrite returned only after the driver had finished. What the
    // driver already holds still goes out in full; the cancellation suppresses just the report.
    EXPECT_EQ(driver->writes(kSerial), std::vector<byte_array>{bytesOf({9, 8, 7})});
    data.reset();
    releaser.join();

    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(completions.writes(), 0);
    EXPECT_FALSE(line->isWritePending());
}

TEST_F(FtdiLineTest, DestructionJoinsBothThreadsPromptlyAndClosesTheBridge) {
    for (const bool bridgeGone : {false, true}) {
        SCOPED_TRACE(bridgeGone ? "bridge gone" : "bridge present");
        driver = std::make_shared<ScriptedFtdiDriver>();
        driver->plugIn(kSerial);
        auto line = openLine();
        Completions completions;
        completions.install(*line);
        line->startRead(readBuffer);
        if (bridgeGone)
            driver->unplug(kSerial);
        std::this_thread::sleep_for(300ms); // into the longest pause between failing polls

        const auto before = std::chrono::steady_clock::now();
        // Joins the line's threads, one of which may be in the middle of its pause after failed
        // polls; the limit of one second fails if a thread cannot be brought to its end soon.
        line.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        // The handle is closed exactly once, even when the bridge has already been unplugged.
        EXPECT_EQ(driver->closed(), std::vector<std::string>{kSerial});
    }
}

TEST_F(FtdiLineTest, PacesItsPollingWhileTheBridgeHasGone) {
    auto line = openLine();
    line->startRead(readBuffer);
    driver->unplug(kSerial);
    const int before = driver->callCount(Call::GetQueueStatus);
    std::this_thread::sleep_for(500ms);
    const int polls = driver->callCount(Call::GetQueueStatus) - before;
    // Unpaced, the thread asks the driver hundreds of thousands of times in this time.
    EXPECT_LT(polls, 100);
    EXPECT_GT(polls, 0) << "it keeps trying until the line is released";
}

TEST_F(FtdiLineTest, ReadFailuresAreLoggedAndTheLineGoesOn) {
    auto line = openLine();
    Completions completions;
    completions.install(*line);
    line->startRead(readBuffer);
    // Only the next two reads fail. The bytes stay in the driver meanwhile, so the third read
    // brings all five, and the log holds one warning for each failure.
    driver->failCalls(Call::Read, FtdiDriver::IoError, 2);
    driver->receive(kSerial, countingBytes(5));
    ASSERT_TRUE(completions.waitForBytes(5));
    EXPECT_EQ(log.count(el::Level::Warning, "FTDI line: can't read"), 2);
    EXPECT_EQ(completions.reads().front(), countingBytes(5));
}

TEST_F(FtdiLineTest, CarriesAnIdentificationExchangeForTheReactor) {
    const IdAnswer identity{202, 31337, 3, 517, "Morvel-8"};
    auto recorder = std::make_shared<IdentifyingRecorder>(identity);
    // The driver keeps the responder, so the closure shares ownership of the recorder it answers
    // with.
    driver->setResponder(kSerial, [recorder](const byte_array& written) { return recorder->answer(written); });

    Reactor reactor;
    reactor.start();
    auto line = openLine();
    reactor.addLine(line);
    const auto answer = identifyThroughReactor(reactor, kAddress);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, identity);
    // The exchange takes a single write, and the request frame reaches the driver unchanged.
    EXPECT_EQ(driver->writes(kSerial), std::vector<byte_array>{identificationRequest().serialize()});
    reactor.stop();
}

// The service may hold a line after its reactor has gone: stopping the reactor must take back the
// read buffer it lent the line, or bytes arriving afterwards are written into freed memory.
TEST_F(FtdiLineTest, StoppingTheReactorTakesBackTheReadBufferWhileBytesArrive) {
    auto recorder = std::make_shared<IdentifyingRecorder>(IdAnswer{202, 31337, 3, 517, "Morvel-8"});
    driver->setResponder(kSerial, [recorder](const byte_array& written) { return recorder->answer(written); });
    auto line = openLine();
    auto reactor = std::make_unique<Reactor>();
    reactor->start();
    reactor->addLine(line);
    ASSERT_TRUE(identifyThroughReactor(*reactor, kAddress).has_value());

    std::atomic<bool> sending{true};
    // Keeps bytes coming while the reactor stops, so that the return of the buffer happens amid
    // deliveries and not on a quiet line.
    std::thread noise([&] {
        while (sending)
            driver->receive(kSerial, countingBytes(64));
    });
    reactor->stop();
    // Frees the read buffer together with the reactor, while the test still holds the line and
    // bytes go on arriving.
    reactor.reset();
    // From the start of the noise thread until its join only EXPECT is used: an ASSERT that left
    // the test would destroy a running std::thread, which ends the program.
    EXPECT_FALSE(line->isReadPending());
    driver->receive(kSerial, countingBytes(3000));
    // Has to come before the join, since the thread sends until it sees this flag cleared.
    sending = false;
    noise.join();
}

} // namespace
