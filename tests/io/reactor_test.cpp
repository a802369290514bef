#include "io/mmxp/mmxppacketfactory.h"
#include "io/reactor.h"
#include "support/eventlog.h"
#include "support/fakeline.h"
#include "support/logcapture.h"

#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Kept short so that tests which sit out a time-out stay quick. The sleeps that must outlast one
// are written as multiples of kFast.responseTimeout and follow a change made here.
constexpr ReactorTiming kFast{200ms, 200ms, 3000ms};

// A frame exactly as given, without the padding a sender adds (recorders send stream data unpadded).
byte_array rawFrame(int type, const byte_array& payload) {
    // The length is written low byte first, so a payload may have at most 65535 bytes. A single
    // byte EE stays a frame of length 1 here, where MmxpPacket would pad it to 4 and the zeros
    // would count as stream data.
    byte_array frame = {mmxp::kStartByte, static_cast<std::byte>(type), static_cast<std::byte>(payload.size() & 0xFF),
                        static_cast<std::byte>(payload.size() >> 8)};
    // Must come before the payload is appended: the header checksum covers just the four bytes so
    // far.
    frame.push_back(mmxpChecksum(frame));
    // An empty payload has no checksum of its own, so the frame ends after the header's.
    if (!payload.empty()) {
        frame.insert(frame.end(), payload.begin(), payload.end());
        frame.push_back(mmxpChecksum(payload));
    }
    return frame;
}

MmxpPacket packet(int type, std::initializer_list<int> payload = {}) { return MmxpPacket(type, bytesOf(payload)); }

// Writes the bytes as decimal numbers with a space after each, the last one included; the expected
// strings therefore end in a space, as in "10 11 12 13 ".
std::string text(const byte_array& bytes) {
    std::string out;
    for (auto b : bytes)
        out += std::to_string(std::to_integer<int>(b)) + " ";
    return out;
}

// Sets a flag when the body's frame is destroyed.
struct FrameGuard {
    // Made as a local of a coroutine body, so its destructor runs when the frame is destroyed
    // while suspended, but also when the body simply ends. Tests that care which of the two
    // happened also check that the text after the wait was not logged.
    EventLog* events;
    ~FrameGuard() { events->add("frame destroyed"); }
};

class ReactorTest : public ::testing::Test {
protected:
    // The line is added before the thread starts, so it is already known to the reactor when a
    // test adds its first task.
    void SetUp() override {
        reactor = std::make_shared<Reactor>(kFast);
        line = std::make_shared<FakeLine>("tcp://127.0.0.1:5513");
        reactor->addLine(line);
        reactor->start();
    }
    // Stops the reactor before the fixture's members go away, because the bodies write into them
    // from its thread.
    void TearDown() override { reactor->stop(); }

    // A body that sends one request and records what came back.
    Task::Body requestBody(int type, std::string name) {
        // Logs one entry per task: "A got 1: 10 11 12 13 " for an answer, or the name and the
        // exception's text, such as "A Timeout". Catching the error here lets the body end
        // normally, so a refused or timed-out request does not count as a failed task.
        return [this, type, name](Task::YieldType& yield) -> TaskCoroutine {
            try {
                // A named local rather than a temporary, so the packet stays in the coroutine
                // frame for as long as the body is suspended.
                const MmxpPacket request = packet(type, {type});
                const MmxpPacket response = co_await Task::request(yield, request);
                events.add(name + " got " + std::to_string(response.type()) + ": " + text(response.data()));
            } catch (const std::runtime_error& e) {
                events.add(name + " " + e.what());
            }
        };
    }

    // Members are destroyed in reverse order, so the reactor's pointer is released before the two
    // logs that its tasks write to.
    LogCapture log;
    EventLog events;
    Reactor::Ptr reactor;
    std::shared_ptr<FakeLine> line;
};

TEST_F(ReactorTest, TwoTasksGetTheirOwnResponsesOneExchangeAtATime) {
    reactor->addTask(line->id(), requestBody(1, "A"));
    reactor->addTask(line->id(), requestBody(2, "B"));
    ASSERT_TRUE(line->waitForRequests(1));
    // Gives the reactor time to send B's request too early, if it were going to.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(line->requests().size(), 1u) << "second request written while the first is outstanding";

    // A's answer ends the exchange, and that alone lets B's request out.
    line->deliver(packet(1, {10, 11, 12, 13}));
    ASSERT_TRUE(line->waitForRequests(2));
    EXPECT_EQ(line->requests()[1].type(), 2);
    line->deliver(packet(2, {20, 21, 22, 23}));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.events(), (std::vector<std::string>{"A got 1: 10 11 12 13 ", "B got 2: 20 21 22 23 "}));
}

TEST_F(ReactorTest, ANakResponseIsReportedAsNak) {
    // Setting the top bit turns the answer into a NAK of the same command: 5 comes back as 133 and
    // 6 as 134.
    line->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{MmxpPacket(r.type() | 0x80, bytesOf({7, 7, 7, 7})).serialize()}; });
    reactor->addTask(line->id(), requestBody(5, "request"));
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        bool timeout = false, nak = false;
        MmxpPacket request = packet(6, {1});
        MmxpPacket response;
        // Unlike Task::request, which throws, performIo reports the outcome through the flags and
        // still hands over the packet, hence type 134 in the log.
        co_await Task::performIo(yield, &timeout, &nak, &request, &response);
        events.add("performIo nak=" + std::to_string(nak) + " timeout=" + std::to_string(timeout) + " type=" +
                   std::to_string(response.type()));
    });
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_TRUE(events.contains("request NAK packet received"));
    EXPECT_TRUE(events.contains("performIo nak=1 timeout=0 type=134"));
}

// A write that never completes (a USB write refused because the device is gone, a transfer still
// held) ends its exchange as a time-out and frees the line for the exchange queued behind it.
TEST_F(ReactorTest, AnExchangeWhoseWriteNeverCompletesTimesOutAndFreesTheLine) {
    line->holdWrites(true);
    reactor->addTask(line->id(), requestBody(5, "A"));
    reactor->addTask(line->id(), requestBody(6, "B"));
    ASSERT_TRUE(events.waitFor("A Timeout", 5s));
    ASSERT_TRUE(events.waitFor("B Timeout", 5s)) << "the exchange queued behind the stuck write never ended";
    EXPECT_TRUE(line->requests().empty());
    EXPECT_TRUE(log.contains(el::Level::Warning, "Reactor: request 5 on tcp://127.0.0.1:5513 not written within"));

    line->holdWrites(false);
    line->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{packet(r.type(), {1, 2, 3, 4}).serialize()}; });
    reactor->addTask(line->id(), requestBody(7, "C"));
    ASSERT_TRUE(events.waitFor("C got 7: 1 2 3 4 "));
}

// The response time-out runs from the end of the write; a late answer with nothing outstanding is
// dropped without a record.
TEST_F(ReactorTest, ALateAnswerWithNothingOutstandingIsDroppedQuietly) {
    reactor->addTask(line->id(), requestBody(5, "A"));
    ASSERT_TRUE(events.waitFor("A Timeout"));
    line->deliver(packet(5, {1, 2, 3, 4}));
    ASSERT_TRUE(log.waitFor(el::Level::Trace, "Reactor: incoming data: 10"));
    reactor->addTask(line->id(), requestBody(7, "B"));
    ASSERT_TRUE(line->waitForRequests(2));
    line->deliver(packet(7, {1, 2, 3, 4}));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.events()[1], "B got 7: 1 2 3 4 ");
    EXPECT_FALSE(log.contains(el::Level::Warning, "Reactor: unsolicited response"));
}

TEST_F(ReactorTest, AResponseForAnotherCommandIsUnsolicitedAndTheExchangeTimesOut) {
    reactor->addTask(line->id(), requestBody(5, "A"));
    ASSERT_TRUE(line->waitForRequests(1));
    line->deliver(packet(6, {1, 2, 3, 4}));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.events()[0], "A Timeout");
    // The record gives the received command first, then the outstanding one. The stray answer does
    // not end the exchange, so A still waits out its full time.
    EXPECT_EQ(log.messages(el::Level::Warning), std::vector<std::string>{"Reactor: unsolicited response: 6/5"});
}

// An owed answer is waited for twice the response time-out: long enough here that a loaded machine
// does not end the wait before the test has looked.
class LateAnswerTest : public ReactorTest {
protected:
    // Replaces the fixture's SetUp without calling it, so that one reactor with the longer times
    // is built; the inherited TearDown stops it.
    void SetUp() override {
        reactor = std::make_shared<Reactor>(ReactorTiming{1000ms, 1000ms, 3000ms});
        line = std::make_shared<FakeLine>("tcp://127.0.0.1:5513");
        reactor->addLine(line);
        reactor->start();
    }
};

// Answers carry only their command code: a late answer to a request that timed out must not
// be taken by another task's request of the same code (the block-number poll and the calibration
// stage question ask with the same bytes). That request waits until the late answer has come and
// gone, then gets its own; the task that gave up may ask again at once.
TEST_F(LateAnswerTest, ALateAnswerIsNotTakenByAnotherTasksRequestOfTheSameCode) {
    // A's request is left without an answer on purpose. From its time-out on, the line owes one
    // answer of code 9, and B, which asks with that code, has to stand back.
    reactor->addTask(line->id(), requestBody(9, "A"));
    ASSERT_TRUE(events.waitFor("A Timeout"));
    reactor->addTask(line->id(), requestBody(9, "B"));
    reactor->addTask(line->id(), requestBody(4, "C"));
    // Another code goes out meanwhile.
    ASSERT_TRUE(line->waitForRequests(2));
    // Index 0 is A's request. C was added after B and still goes out ahead of it, so a blocked
    // code holds up just the tasks that use it.
    EXPECT_EQ(line->requests()[1].type(), 4);
    line->deliver(packet(4, {4, 4, 4, 4}));
    ASSERT_TRUE(events.waitFor("C got 4: 4 4 4 4 "));
    EXPECT_EQ(line->requests().size(), 2u) << "B asked while A's answer was still owed";

    line->deliver(packet(9, {1, 1, 1, 1})); // A's, late
    // The third request is B's, set free by the arrival of the late answer, which was given to
    // nobody.
    ASSERT_TRUE(line->waitForRequests(3));
    EXPECT_EQ(line->requests()[2].type(), 9);
    line->deliver(packet(9, {2, 2, 2, 2}));
    ASSERT_TRUE(events.waitFor("B got 9: 2 2 2 2 "));
    // Had B taken the late answer, this entry would be there in place of the right one.
    EXPECT_FALSE(events.contains("B got 9: 1 1 1 1 "));
}

// A late answer that never comes holds the code back for a while only.
TEST_F(LateAnswerTest, AnOwedAnswerThatNeverComesIsGivenUpAfterATimeout) {
    reactor->addTask(line->id(), requestBody(9, "A"));
    ASSERT_TRUE(events.waitFor("A Timeout"));
    reactor->addTask(line->id(), requestBody(9, "B"));
    // Nothing was delivered for A, so B's request can go out only because the reactor stopped
    // waiting for the owed answer.
    ASSERT_TRUE(line->waitForRequests(2));
    line->deliver(packet(9, {2, 2, 2, 2}));
    ASSERT_TRUE(events.waitFor("B got 9: 2 2 2 2 "));
}

// A task that gave up asks again with the same code but another question (a file listing's
// retry: open the directory, then ask for the list). The answer still owed to its first request
// must not be taken as the second's: the second goes out once the owed answer has come and gone.
TEST_F(LateAnswerTest, ARetryOfTheSameCodeDoesNotTakeTheAnswerOwedToItsFirstRequest) {
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        for (int question = 1; question <= 2; ++question) {
            try {
                const MmxpPacket request = packet(9, {question});
                const MmxpPacket response = co_await Task::request(yield, request);
                events.add("question " + std::to_string(question) + " got " + text(response.data()));
            } catch (const Task::task_timeout&) {
                events.add("question " + std::to_string(question) + " timed out");
            }
        }
    });
    ASSERT_TRUE(events.waitFor("question 1 timed out"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(line->requests().size(), 1u) << "the retry went out while its first request's answer was owed";
    line->deliver(packet(9, {1, 1, 1, 1})); // the first question's, late
    ASSERT_TRUE(line->waitForRequests(2));
    EXPECT_EQ(line->requests()[1].data().at(0), std::byte{2});
    line->deliver(packet(9, {2, 2, 2, 2}));
    ASSERT_TRUE(events.waitFor("question 2 got 2 2 2 2 "));
    EXPECT_FALSE(events.contains("question 2 got 1 1 1 1 "));
}

// A recorder silent on one code: the task that keeps asking it keeps owing itself answers, which
// would hold every other task's request of that code back for as long as the silence lasts (a
// state switch behind the status poll, say). The held-back request ends as a time-out instead.
TEST_F(LateAnswerTest, ARequestHeldBackByAnswersOwedAgainAndAgainTimesOut) {
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = packet(7, {7});
        for (int attempt = 1; attempt <= 4; ++attempt) {
            try {
                co_await Task::request(yield, request);
            } catch (const Task::task_timeout&) {
                events.add("poll timed out");
            }
        }
        events.add("poll done");
    });
    ASSERT_TRUE(events.waitFor("poll timed out"));
    reactor->addTask(line->id(), requestBody(7, "switch"));
    ASSERT_TRUE(events.waitFor("switch Timeout", 10s));
    EXPECT_FALSE(events.contains("poll done")) << "the switch waited for the poll to give up";
    EXPECT_TRUE(log.contains(el::Level::Warning, "Reactor: request 7 on"));
    ASSERT_TRUE(events.waitFor("poll done", 20s));
}

TEST_F(ReactorTest, StreamPacketsReachTheTaskWaitingOnTheirStream) {
    // Builds a body that waits on one stream until it is finished and logs the buffer after every
    // wake-up with data. The buffer is not cleared between waits and waitStream appends to it, so
    // the texts grow: "s0 204 221 continues" is followed by "s0 204 221 238 finished".
    auto streamWaiter = [this](int stream, std::string name) {
        return [this, stream, name](Task::YieldType& yield) -> TaskCoroutine {
            byte_array buffer;
            bool finished = false;
            while (!finished) {
                bool timedOut = false;
                co_await Task::waitStream(yield, &timedOut, &finished, stream, &buffer);
                // A quiet stream is no error here: the waits are short, so the body just waits
                // again.
                if (timedOut)
                    continue;
                events.add(name + " " + text(buffer) + (finished ? "finished" : "continues"));
            }
        };
    };
    // Two tasks on stream 2: each gets every byte, though the packet is handed on without a copy.
    reactor->addTask(line->id(), streamWaiter(2, "s2"));
    reactor->addTask(line->id(), streamWaiter(0, "s0"));
    reactor->addTask(line->id(), streamWaiter(2, "s2b"));
    // The tasks must be waiting before the first packet arrives, because a packet for a stream
    // without a waiter is logged as unhandled.
    std::this_thread::sleep_for(50ms);

    // In a packet of type 0x3D the first payload byte is the stream and the data starts at the
    // fourth. A second byte of 1 carries on, 4 ends the stream, with or without data. Types 0x3B
    // and 0x3A do the same for stream 0 without those three bytes.
    line->deliver(rawFrame(0x3D, bytesOf({0x02, 0x01, 0x00, 0xAA, 0xBB})));
    ASSERT_TRUE(events.waitFor("s2 170 187 continues"));
    ASSERT_TRUE(events.waitFor("s2b 170 187 continues"));
    line->deliver(rawFrame(0x3B, bytesOf({0xCC, 0xDD})));
    ASSERT_TRUE(events.waitFor("s0 204 221 continues"));
    line->deliver(rawFrame(0x3A, bytesOf({0xEE})));
    ASSERT_TRUE(events.waitFor("s0 204 221 238 finished"));
    // Nobody waits on stream 5, so this gives a warning and no event.
    line->deliver(rawFrame(0x3D, bytesOf({0x05, 0x01, 0x00, 0x01})));
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Unhandled stream packet: 5"));
    line->deliver(rawFrame(0x3D, bytesOf({0x02, 0x04, 0x00})));
    ASSERT_TRUE(events.waitFor("s2 170 187 finished"));
    ASSERT_TRUE(events.waitFor("s2b 170 187 finished"));
    // Two tasks on stream 2 log twice each and the one on stream 0 twice, which makes six; the
    // packet for stream 5 added nothing.
    EXPECT_EQ(events.events().size(), 6u);
}

// A stream wait is over once its packet is handed over: a loss and restoration afterwards reach
// the wait the task is in then (here a sleep), never the finished helper that read the block,
// whose frame is gone.
TEST_F(ReactorTest, ALossAfterAServedStreamWaitReachesOnlyTheWaitInProgress) {
    struct Helpers {
        static TaskCoroutine oneBlock(Task::YieldType& yield, byte_array* block) {
            bool timedOut = false, finished = false;
            co_await Task::waitStream(yield, &timedOut, &finished, 4, block);
        }
    };
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        byte_array block;
        co_await Helpers::oneBlock(yield, &block);
        events.add("block of " + std::to_string(block.size()));
        try {
            co_await Task::wait(yield, 60s);
        } catch (const Task::task_line_reconnected&) {
            events.add("sleep reconnected");
        }
    });
    std::this_thread::sleep_for(50ms);
    line->deliver(rawFrame(mmxp::packet_type::kStream, bytesOf({4, mmxp::stream_op::kContinues, 0, 1, 2})));
    ASSERT_TRUE(events.waitFor("block of 2"));
    reactor->connectionLost(line->id());
    reactor->connectionRestored(line->id());
    ASSERT_TRUE(events.waitFor("sleep reconnected"));
}

// What is asked for is held by the reactor until its pass takes it; a cancel that comes before
// the body has started still holds: the body never starts.
TEST_F(ReactorTest, ATaskCancelledBeforeItStartedNeverStarts) {
    line->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{packet(r.type(), {1, 2, 3, 4}).serialize()}; });
    std::promise<void> release;
    reactor->addTask(line->id(), [gate = release.get_future().share()](Task::YieldType&) -> TaskCoroutine {
        gate.wait();
        co_return;
    });
    std::this_thread::sleep_for(20ms);
    const TaskTypeId cancelled = reactor->addTask(line->id(), requestBody(3, "cancelled"));
    reactor->removeTask(line->id(), cancelled);
    reactor->addTask(line->id(), requestBody(4, "kept"));
    release.set_value();
    ASSERT_TRUE(events.waitFor("kept got 4: 1 2 3 4 "));
    EXPECT_FALSE(events.contains("cancelled got 3: 1 2 3 4 "));
    ASSERT_EQ(line->requests().size(), 1u);
    EXPECT_EQ(line->requests()[0].type(), 4);
}

// A line removed and added again (a recorder disconnected and connected at once) in one pass of
// the reactor: the new line stays, and takes tasks.
TEST_F(ReactorTest, ALineRemovedAndAddedAgainInOnePassStays) {
    std::promise<void> release;
    reactor->addTask(line->id(), [gate = release.get_future().share()](Task::YieldType&) -> TaskCoroutine {
        gate.wait();
        co_return;
    });
    std::this_thread::sleep_for(20ms);
    auto again = std::make_shared<FakeLine>(line->id());
    again->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{packet(r.type(), {5, 5, 5, 5}).serialize()}; });
    reactor->removeLine(line->id());
    reactor->addLine(again);
    release.set_value();
    reactor->addTask(line->id(), requestBody(2, "again"));
    ASSERT_TRUE(events.waitFor("again got 2: 5 5 5 5 "));
    EXPECT_EQ(reactor->lineCount(), 1);
    EXPECT_FALSE(log.contains(el::Level::Warning, "Tried to add task for nonexistent line"));
}

TEST_F(ReactorTest, AStreamWaitTimesOutOnItsOwnWithoutEndingAnotherTasksExchange) {
    // The exchange's write may take longer than the stream wait.
    reactor->stop();
    reactor = std::make_shared<Reactor>(ReactorTiming{1000ms, 200ms, 3000ms});
    reactor->addLine(line);
    reactor->start();
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        byte_array buffer;
        bool timedOut = false, finished = false;
        co_await Task::waitStream(yield, &timedOut, &finished, 3, &buffer);
        events.add(timedOut ? "stream timed out" : "stream data");
    });
    line->holdWrites(true);
    reactor->addTask(line->id(), requestBody(9, "A"));
    ASSERT_TRUE(events.waitFor("stream timed out"));
    line->holdWrites(false);
    ASSERT_TRUE(line->waitForRequests(1));
    line->deliver(packet(9, {1, 2, 3, 4}));
    ASSERT_TRUE(events.waitFor("A got 9: 1 2 3 4 "));
}

TEST_F(ReactorTest, AnEmptySemicolonPacketIsAResponse) {
    // 0x3B is 59, the type that carries data of stream 0 when it has a payload. Without one it
    // must be matched to the outstanding request of that code.
    reactor->addTask(line->id(), requestBody(0x3B, "A"));
    ASSERT_TRUE(line->waitForRequests(1));
    line->deliver(rawFrame(0x3B, {}));
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.events()[0], "A got 59: ");
}

TEST_F(ReactorTest, LossAndRestorationResumeTheWaitingTaskWithReconnected) {
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket first = packet(5, {1}), second = packet(6, {1});
        try {
            co_await Task::request(yield, first);
        } catch (const std::runtime_error& e) {
            events.add(e.what());
        }
        const MmxpPacket answer = co_await Task::request(yield, second);
        events.add("then got " + std::to_string(answer.type()));
    });
    ASSERT_TRUE(line->waitForRequests(1));
    // Half a header before the loss: it must not spoil the first frame after the restoration.
    line->deliver(bytesOf({0x55, 0x05, 0x04}));
    std::this_thread::sleep_for(20ms);
    reactor->connectionLost(line->id());
    // The passes are counted over the outage to show that the reactor sleeps: with the line lost
    // there is nothing to do, and fewer than 20 passes in three time-outs leave no room for a busy
    // loop.
    const uint64_t passesBefore = reactor->passCount();
    std::this_thread::sleep_for(kFast.responseTimeout * 3);
    EXPECT_TRUE(events.events().empty()) << "timed out while the line was lost";
    EXPECT_LT(reactor->passCount() - passesBefore, 20u) << "the loop spins while the line is lost";

    // Resumes the body with an exception in its first request, even though no answer came. The
    // body catches it and goes on to its second request, which is the one answered below.
    reactor->connectionRestored(line->id());
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.events()[0], "Reconnected");
    ASSERT_TRUE(line->waitForRequests(2));
    // If the three bytes from before the loss were still in the parser, the first two of this
    // frame would complete that header, fail its checksum and be lost.
    line->deliver(packet(6, {1, 2, 3, 4}));
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.events()[1], "then got 6");
    EXPECT_TRUE(log.contains(el::Level::Info, "Reactor: detected connection loss for line: tcp://127.0.0.1:5513"));
    EXPECT_TRUE(log.contains(el::Level::Info, "Reactor: connection restored on line: tcp://127.0.0.1:5513"));
    EXPECT_TRUE(log.contains(el::Level::Trace, "Throwing reconnection exception"));
}

// Requests asked for while the line is down wait for it instead of going into the broken
// connection, where nothing would ever answer them and the line's one exchange would stay taken.
TEST_F(ReactorTest, ARequestMadeWhileTheLineIsLostGoesOutOnceItIsRestoredAndTheLineStaysUsable) {
    // The responder answers at once, so a request that reached the line during the outage would
    // show up in requests() and in the event log.
    line->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{packet(r.type(), {9, 9, 9, 9}).serialize()}; });
    reactor->connectionLost(line->id());
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Reactor: detected connection loss for line: tcp://127.0.0.1:5513"));

    reactor->addTask(line->id(), requestBody(5, "during the outage"));
    // Makes sure the task has reached the reactor before the loss is reported a second time.
    ASSERT_TRUE(log.waitFor(el::Level::Trace, "Reactor: adding task"));
    // A failed reconnection attempt reports the loss once more.
    reactor->connectionLost(line->id());
    std::this_thread::sleep_for(kFast.responseTimeout * 2);
    EXPECT_TRUE(line->requests().empty()) << "a request was written into the lost line";
    EXPECT_TRUE(events.events().empty()) << "timed out while the line was lost";

    reactor->connectionRestored(line->id());
    ASSERT_TRUE(events.waitFor("during the outage got 5: 9 9 9 9 "));
    // Shows that the exchange was released again: a second task can still get its answer on the
    // same line.
    reactor->addTask(line->id(), requestBody(6, "after"));
    ASSERT_TRUE(events.waitFor("after got 6: 9 9 9 9 "));
}

// A task sleeping through a loss and restoration learns of it like any other waiting task.
TEST_F(ReactorTest, ASleepingTaskIsToldThatItsLineWasReconnected) {
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        events.add("sleeping");
        try {
            // Far longer than the test runs, so the reconnection is what ends the sleep.
            co_await Task::wait(yield, 60s);
            events.add("woke");
        } catch (const Task::task_line_reconnected& e) {
            events.add(e.what());
        }
    });
    ASSERT_TRUE(events.waitFor("sleeping"));
    // A task started one pass later: by then the sleep has been accounted for once.
    reactor->addTask(line->id(), [this](Task::YieldType&) -> TaskCoroutine {
        events.add("next pass");
        co_return;
    });
    ASSERT_TRUE(events.waitFor("next pass"));
    // The two calls follow each other directly, so the reactor may find both waiting at once; the
    // sleeper must hear of the reconnection all the same.
    reactor->connectionLost(line->id());
    reactor->connectionRestored(line->id());
    // The third entry comes after "sleeping" and "next pass".
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(events.events()[2], "Reconnected");
}

// Time-outs are kept on every pass and count the time spent on other lines' data: a recorder
// that keeps the reactor busy must not keep a silent recorder on another line from timing out.
TEST_F(ReactorTest, TrafficOnOneLineDoesNotHoldBackATimeoutOnAnother) {
    // At 2 ms a packet this is at least 6 seconds of work for the reactor, many times the response
    // time-out, so a time-out that waited for a quiet moment would come far too late.
    constexpr size_t kPackets = 3000;
    // Shared with the reactor thread, which may outlive this scope until the fixture stops it.
    auto consumed = std::make_shared<std::atomic<size_t>>(0);
    reactor->addTask(line->id(), [consumed](Task::YieldType& yield) -> TaskCoroutine {
        bool timedOut = false, finished = false;
        byte_array block;
        while (*consumed < kPackets) {
            // waitStream appends, so without this the block would grow with every packet.
            block.clear();
            co_await Task::waitStream(yield, &timedOut, &finished, 7, &block);
            if (!timedOut) {
                // The cost of decoding a block, on the reactor thread.
                std::this_thread::sleep_for(2ms);
                ++*consumed;
            }
        }
    });
    auto silent = std::make_shared<FakeLine>("tcp://127.0.0.2:5513");
    reactor->addLine(silent);
    auto consumedAtTimeout = std::make_shared<std::atomic<size_t>>(0);
    // Notes how far the busy line had got at the moment of the time-out. The number is stored
    // before the event is logged, so the test can read it once it has seen the event.
    reactor->addTask(silent->id(), [this, consumed, consumedAtTimeout](Task::YieldType& yield) -> TaskCoroutine {
        try {
            const MmxpPacket request = packet(5, {5});
            co_await Task::request(yield, request);
        } catch (const Task::task_timeout&) {
            *consumedAtTimeout = consumed->load();
            events.add("silent timed out");
        }
    });
    ASSERT_TRUE(silent->waitForRequests(1));

    // Stream 7, carrying on, with the payload filled up to 200 bytes, of which 197 are data.
    byte_array payload = bytesOf({7, 1, 0});
    payload.resize(200, std::byte{0x5A});
    const byte_array frame = rawFrame(0x3D, payload);
    // Ends as soon as the silent line has timed out, or after 3000 packets if it has not. The
    // unsigned difference below cannot wrap, because a packet is consumed only after its delivery.
    for (size_t delivered = 0; delivered < kPackets && !events.contains("silent timed out");) {
        // Always some packets waiting for the reactor, never an unbounded heap of them.
        if (delivered - consumed->load() > 20) {
            std::this_thread::yield();
            continue;
        }
        line->deliver(frame);
        ++delivered;
    }
    ASSERT_TRUE(events.waitFor("silent timed out", 20s));
    // If all 3000 packets had been consumed by then, the time-out would have waited for the
    // traffic to end.
    EXPECT_LT(consumedAtTimeout->load(), kPackets) << "timed out only once the other line fell silent";
}

TEST_F(ReactorTest, ARemovedTaskIsDestroyedWhileSuspended) {
    const TaskTypeId id = reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        FrameGuard guard{&events};
        // The body is suspended here when it is removed; its frame has to be destroyed from
        // outside, without a resume.
        co_await Task::wait(yield, 60s);
        events.add("woke up");
    });
    std::this_thread::sleep_for(50ms);
    reactor->removeTask(line->id(), id);
    ASSERT_TRUE(events.waitFor("frame destroyed"));
    EXPECT_FALSE(events.contains("woke up"));

    // The handle is real but the line is unknown, which leaves a warning and no other effect.
    reactor->removeTask("tcp://127.0.0.9:1", id);
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Tried to remove nonexistent line"));
}

TEST_F(ReactorTest, ACancelledTaskOwningTheExchangeIsNotResumedWhenItEnds) {
    const TaskTypeId id = reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        FrameGuard guard{&events};
        const MmxpPacket request = packet(5, {1});
        co_await Task::request(yield, request);
        events.add("cancelled task resumed");
    });
    ASSERT_TRUE(line->waitForRequests(1));
    reactor->removeTask(line->id(), id);
    reactor->addTask(line->id(), requestBody(7, "B"));
    // The removal must be handled before the answer arrives, or the answer would resume the task
    // in the ordinary way.
    std::this_thread::sleep_for(50ms);
    // The answer still has to come to end the exchange on the line. After it, the cancelled frame
    // is destroyed and B's request becomes the second one written.
    line->deliver(packet(5, {1, 2, 3, 4}));
    ASSERT_TRUE(events.waitFor("frame destroyed"));
    ASSERT_TRUE(line->waitForRequests(2));
    line->deliver(packet(7, {1, 2, 3, 4}));
    ASSERT_TRUE(events.waitFor("B got 7: 1 2 3 4 "));
    EXPECT_FALSE(events.contains("cancelled task resumed"));
}

TEST_F(ReactorTest, RemovingALineDestroysItsTasksAndCancelsItsIo) {
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        FrameGuard guard{&events};
        const MmxpPacket request = packet(5, {1});
        co_await Task::request(yield, request);
    });
    ASSERT_TRUE(line->waitForRequests(1));
    ASSERT_EQ(reactor->lineCount(), 1);
    reactor->removeLine(line->id());
    ASSERT_TRUE(events.waitFor("frame destroyed"));
    // Polled, because the entry from the destroyed frame can reach the log before the line has
    // left the reactor's list.
    EXPECT_TRUE(waitUntil([&] { return reactor->lineCount() == 0; }));
    EXPECT_FALSE(line->isReadPending());
    EXPECT_TRUE(log.contains(el::Level::Debug, "Reactor: removing line: tcp://127.0.0.1:5513"));

    // The reactor thread may still be tracing its last pass; only these two records are ours.
    log.clear();
    reactor->removeLine("tcp://127.0.0.1:9");
    // Read without waiting, so both records must be written by the time removeLine returns. The
    // warning for addTask below is waited for instead.
    EXPECT_EQ(log.messages(el::Level::Debug), std::vector<std::string>{"Pending line removal: tcp://127.0.0.1:9"});
    EXPECT_EQ(log.messages(el::Level::Warning), std::vector<std::string>{"Tried to remove nonexistent line"});

    reactor->addTask("tcp://127.0.0.1:9", requestBody(1, "orphan"));
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Tried to add task for nonexistent line: tcp://127.0.0.1:9"));
}

// A task for a line that is gone is dropped; the tasks queued behind it are added in the same pass.
TEST_F(ReactorTest, ATaskForAGoneLineDoesNotHoldBackTheTasksQueuedBehindIt) {
    line->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{MmxpPacket(r.type(), bytesOf({1, 2, 3, 4})).serialize()}; });
    // Both are queued while the reactor is busy with a body that blocks its thread for a moment.
    std::promise<void> release;
    // Blocks the reactor thread itself, not just the task, until the test releases it. The two
    // tasks added meanwhile are therefore both queued when the reactor next looks.
    reactor->addTask(line->id(), [gate = release.get_future().share()](Task::YieldType&) -> TaskCoroutine {
        gate.wait();
        co_return;
    });
    reactor->addTask("tcp://127.0.0.1:9", requestBody(1, "orphan"));
    reactor->addTask(line->id(), requestBody(2, "behind"));
    release.set_value();
    ASSERT_TRUE(events.waitFor("behind got 2: 1 2 3 4 "));
    EXPECT_FALSE(events.contains("orphan got 1: 1 2 3 4 "));
}

TEST_F(ReactorTest, AnExceptionFromABodyEndsOnlyThatTask) {
    line->setResponder([](const MmxpPacket& r) { return std::vector<byte_array>{MmxpPacket(r.type(), bytesOf({1, 2, 3, 4})).serialize()}; });
    reactor->addTask(line->id(), [](Task::YieldType&) -> TaskCoroutine {
        throw std::runtime_error("before the first suspension");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would come
        // out of a plain function call and a different path would be tested.
        co_return;
    });
    reactor->addTask(line->id(), [](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = packet(3, {1});
        co_await Task::request(yield, request);
        throw std::runtime_error("after a request");
    });
    // Shares the line with the two failing tasks, so its answer shows that neither the thread nor
    // the line's exchange was lost.
    reactor->addTask(line->id(), requestBody(4, "survivor"));
    ASSERT_TRUE(events.waitFor("survivor got 4: 1 2 3 4 "));
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: after a request"));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Error when executing task: before the first suspension"));
}

TEST_F(ReactorTest, EndedTasksAreReportedWithTheirHandleAndAFailureWithItsText) {
    line->setResponder([](const MmxpPacket& r) {
        // Command 5 is refused with 133, the others are answered under their own code.
        const int type = r.type() == 5 ? (r.type() | 0x80) : r.type();
        return std::vector<byte_array>{MmxpPacket(type, bytesOf({1, 2, 3, 4})).serialize()};
    });
    EventLog reports;
    // Connected without a context object, so the lambda runs on the thread that emits the signal;
    // the test waits on the log for it.
    QObject::connect(reactor.get(), &Reactor::taskFailed, [&reports](const QString& lineId, TaskTypeId id, const QString& message) {
        reports.add("failed " + lineId.toStdString() + " " + std::to_string(id) + " " + message.toStdString());
    });
    QObject::connect(reactor.get(), &Reactor::taskFinished, [&reports](const QString& lineId, TaskTypeId id) {
        reports.add("finished " + lineId.toStdString() + " " + std::to_string(id));
    });
    // Does not catch anything, so a refusal leaves the body as an exception and the task counts as
    // failed.
    const auto requestOnly = [](int type) {
        return [type](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket request = packet(type, {1});
            co_await Task::request(yield, request);
        };
    };
    const TaskTypeId refused = reactor->addTask(line->id(), requestOnly(5));
    // A failed task gives two reports, first failed and then finished; one that went well gives
    // finished alone, hence 2 and then 3.
    ASSERT_TRUE(reports.waitForCount(2));
    const TaskTypeId answered = reactor->addTask(line->id(), requestOnly(6));
    ASSERT_TRUE(reports.waitForCount(3));
    const std::string id = line->id().toStdString();
    EXPECT_EQ(reports.events(), (std::vector<std::string>{"failed " + id + " " + std::to_string(refused) + " the recorder refused the request",
                                                          "finished " + id + " " + std::to_string(refused),
                                                          "finished " + id + " " + std::to_string(answered)}));
}

TEST_F(ReactorTest, NestedCoroutinesYieldAndPassErrorsToTheirCaller) {
    line->setResponder([](const MmxpPacket& r) {
        // Command 8 is refused with an empty NAK, 0x88, and the others get an answer.
        if (r.type() == 8)
            return std::vector<byte_array>{MmxpPacket(0x88, {}).serialize()};
        return std::vector<byte_array>{MmxpPacket(r.type(), bytesOf({r.type(), 0, 0, 0})).serialize()};
    });
    struct Helpers {
        // Takes the caller's yield object by reference, so that a wait in the nested coroutine
        // suspends the whole task. Both references point to things that outlive the call.
        static TaskCoroutine twoRequests(Task::YieldType& yield, EventLog& events) {
            for (int type = 1; type <= 2; ++type) {
                const MmxpPacket request(type, bytesOf({1}));
                const auto r = co_await Task::request(yield, request);
                events.add("nested got " + std::to_string(r.type()));
            }
            co_await Task::yield(yield);
            co_await Task::wait(yield, 10ms);
        }
        static TaskCoroutine refused(Task::YieldType& yield) {
            const MmxpPacket request = packet(8, {1});
            co_await Task::request(yield, request);
        }
    };
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        co_await Helpers::twoRequests(yield, events);
        try {
            // The refusal is thrown inside the nested coroutine and comes out at this co_await,
            // where the caller can catch it like an error of its own.
            co_await Helpers::refused(yield);
        } catch (const Task::task_nak& e) {
            events.add(std::string("caller caught ") + e.what());
        }
        events.add("done");
    });
    ASSERT_TRUE(events.waitFor("done"));
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"nested got 1", "nested got 2", "caller caught NAK packet received", "done"}));
}

// A recorder that leaves several exchanges in a row unanswered is as good as gone: the line is told
// (a TCP line reconnects) and the reactor says so, once, until the recorder sends again. An answer
// in between starts the count again.
TEST_F(ReactorTest, ARecorderLeavingSeveralExchangesInARowUnansweredIsReportedSilent) {
    EventLog reports;
    QObject::connect(reactor.get(), &Reactor::lineSilent, [&reports](const QString& id) { reports.add("silent " + id.toStdString()); });
    QObject::connect(reactor.get(), &Reactor::lineAnswering, [&reports](const QString& id) { reports.add("answering " + id.toStdString()); });
    const std::string id = line->id().toStdString();
    const auto ask = [this](int type, const std::string& name) {
        reactor->addTask(line->id(), requestBody(type, name));
        return events.waitFor(name + " Timeout");
    };
    ASSERT_TRUE(ask(21, "a"));
    ASSERT_TRUE(ask(22, "b"));
    reactor->addTask(line->id(), requestBody(23, "c"));
    ASSERT_TRUE(line->waitForRequests(3));
    line->deliver(packet(23, {3, 3, 3, 3}));
    ASSERT_TRUE(events.waitFor("c got 23: 3 3 3 3 "));
    ASSERT_TRUE(ask(24, "d"));
    ASSERT_TRUE(ask(25, "e"));
    EXPECT_TRUE(reports.events().empty()) << "silent after two unanswered in a row";
    ASSERT_TRUE(ask(26, "f"));
    ASSERT_TRUE(reports.waitFor("silent " + id));
    EXPECT_EQ(line->unresponsiveReports(), 1);
    ASSERT_TRUE(waitUntil([&] { return reactor->linkHealth(line->id()) && !reactor->linkHealth(line->id())->answering; }));
    EXPECT_EQ(reactor->linkHealth(line->id())->unanswered, 5u);
    ASSERT_TRUE(ask(27, "g"));
    EXPECT_EQ(line->unresponsiveReports(), 1) << "told again while still silent";

    reactor->addTask(line->id(), requestBody(28, "h"));
    ASSERT_TRUE(line->waitForRequests(8));
    line->deliver(packet(28, {8, 8, 8, 8}));
    ASSERT_TRUE(reports.waitFor("answering " + id));
    EXPECT_EQ(reports.events(), (std::vector<std::string>{"silent " + id, "answering " + id}));
    ASSERT_TRUE(waitUntil([&] { return reactor->linkHealth(line->id())->answering; }));
    EXPECT_EQ(reactor->linkHealth("tcp://127.0.0.9:1"), std::nullopt);
}

// What the line's health counts besides unanswered exchanges: frames with a bad checksum, answers
// that came too late, reconnections.
TEST_F(LateAnswerTest, LinkHealthCountsChecksumErrorsLateAnswersAndReconnections) {
    byte_array spoilt = packet(4, {1, 2, 3, 4}).serialize();
    spoilt.back() ^= std::byte{0xFF};
    line->deliver(spoilt);
    reactor->addTask(line->id(), requestBody(9, "A"));
    ASSERT_TRUE(events.waitFor("A Timeout"));
    line->deliver(packet(9, {1, 1, 1, 1}));
    ASSERT_TRUE(log.waitFor(el::Level::Debug, "Reactor: late answer dropped: 9"));
    reactor->connectionLost(line->id());
    reactor->connectionRestored(line->id());
    LinkHealth expected;
    expected.checksumErrors = 1;
    expected.unanswered = 1;
    expected.lateAnswers = 1;
    expected.reconnections = 1;
    ASSERT_TRUE(waitUntil([&] { return reactor->linkHealth(line->id()) == expected; }))
        << reactor->linkHealth(line->id()).value_or(LinkHealth{}).summary().toStdString();
    EXPECT_EQ(expected.summary(), "1 unanswered, 1 late answer, 1 checksum error, 1 reconnection");
    EXPECT_EQ(LinkHealth{}.summary(), "ok");
}

// Requests that make the recorder work for a while before it answers (committing settings to
// flash, erasing the storage) have time-outs of their own: a slow recorder is not a silent one.
TEST_F(ReactorTest, ASlowRequestIsGivenItsOwnTimeToAnswer) {
    reactor->addTask(line->id(), [this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket commit = MmxpPacketFactory().commitSettingsRequest(64);
        try {
            co_await Task::request(yield, commit);
            events.add("committed");
        } catch (const std::runtime_error& e) {
            events.add(std::string("commit ") + e.what());
        }
    });
    ASSERT_TRUE(line->waitForRequests(1));
    std::this_thread::sleep_for(kFast.responseTimeout * 3);
    line->deliver(packet(mmxp::command::kSettings, {0, 0, 0, 0}));
    ASSERT_TRUE(events.waitFor("committed"));
    reactor->addTask(line->id(), requestBody(mmxp::command::kSettings, "other settings request"));
    ASSERT_TRUE(events.waitFor("other settings request Timeout"));
}

TEST(Reactor, ServesSeveralLinesOnOneThread) {
    LogCapture log;
    EventLog events;
    auto reactor = std::make_shared<Reactor>(kFast);
    std::vector<std::shared_ptr<FakeLine>> lines;
    for (int i = 0; i < 3; ++i) {
        auto l = std::make_shared<FakeLine>(QString("tcp://127.0.0.%1:5513").arg(i + 1));
        l->setResponder([i](const MmxpPacket& r) { return std::vector<byte_array>{MmxpPacket(r.type(), bytesOf({i, i, i, i})).serialize()}; });
        reactor->addLine(l);
        lines.push_back(l);
    }
    reactor->start();
    for (auto& l : lines) {
        // The id is captured by value, while the log is captured by reference and outlives the
        // reactor, being declared before it.
        reactor->addTask(l->id(), [&events, id = l->id()](Task::YieldType& yield) -> TaskCoroutine {
            for (int n = 0; n < 3; ++n) {
                const MmxpPacket request(63, bytesOf({n}));
                co_await Task::request(yield, request);
            }
            events.add(id.toStdString());
        });
    }
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(reactor->lineCount(), 3);
    // Three requests on each line and none on a neighbour's: nine in all, kept apart by line.
    for (auto& l : lines)
        EXPECT_EQ(l->requests().size(), 3u);
    reactor->stop();
    // stop() also lets go of the lines.
    EXPECT_EQ(reactor->lineCount(), 0);
}

TEST(Task, HandlesAreUniqueAcrossReactors) {
    Reactor a(kFast), b(kFast);
    // Neither reactor is started and no line "x" exists, so the handle is given out by addTask
    // itself. Counting separately in each reactor would give both first tasks the same one.
    const TaskTypeId first = a.addTask("x", [](Task::YieldType&) -> TaskCoroutine { co_return; });
    const TaskTypeId second = b.addTask("x", [](Task::YieldType&) -> TaskCoroutine { co_return; });
    EXPECT_NE(first, second);
}

} // namespace
