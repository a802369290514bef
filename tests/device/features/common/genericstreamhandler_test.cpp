/*
 * Checks how GenericStreamHandler::process() takes input through the hooks a subclass supplies.
 * The bytes go to feedData(), then parseData() is called until it returns false; for each record
 * the groups are written and the encoders polled, while raw writers get the bytes once per call.
 * The doubles below count, log their order or throw on demand, which shows how far one failure
 * reaches: it skips the rest of the groups or of the encoders for that record, but not the other
 * raw writers.
 */
#include "device/features/common/genericstreamhandler.h"

#include "common/errors.h"
#include "support/logcapture.h"

#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <deque>
#include <gtest/gtest.h>

using boost::posix_time::ptime;

namespace {

const ptime kT0 = boost::posix_time::time_from_string("2026-12-13 10:00:00");

// Every input byte is one "record"; byte 'g' makes writing to the second group fail and 'k'
// leaves the rest of the input pending until the next call.
class ScriptedHandler : public GenericStreamHandler {
public:
    void feedData(const byte_array& bytes) override {
        for (std::byte b : bytes)
            pending.push_back(static_cast<char>(b));
    }
    // Returns false both for empty input and for a 'k'. The 'k' is removed but not counted as a
    // record, so the next call goes on with the byte behind it.
    bool parseData() override {
        if (pending.empty() || pending.front() == 'k') {
            if (!pending.empty())
                pending.pop_front();
            return false;
        }
        current = pending.front();
        pending.pop_front();
        ++parsed;
        return true;
    }
    void writeParsedDataToGroup(const ChannelGroup::Ptr& group) override {
        // Only the first group accepts a 'g'; the throw comes before the write is noted, so writes
        // holds accepted records only.
        if (current == 'g' && group != firstGroup)
            throw std::runtime_error("group refused");
        writes.push_back(current);
    }
    // Name and time both follow the number of records parsed, so a raw writer's call tells which
    // record was current: S1 goes with 10:00:01, S2 with 10:00:02.
    std::string streamName() override { return "S" + std::to_string(parsed); }
    ptime currentTime() override { return kT0 + boost::posix_time::seconds(parsed); }

    std::deque<char> pending;
    char current = 0;
    int parsed = 0;
    std::string writes;
    ChannelGroup::Ptr firstGroup;
};

class CountingEncoder : public Encoder {
public:
    void setFileNameScheme(const QString&) override {}
    void setOutputDirectory(const QString&) override {}
    void setChannelGroup(const ChannelGroup::Ptr&) override {}
    void poll() override {
        // Counted before the throw, so a failed poll counts as an attempt.
        ++polls;
        if (fail)
            throw std::runtime_error("poll failed");
    }
    void finalize() override { *order += name; }

    int polls = 0;
    bool fail = false;
    std::string name;
    // Not owned. It has to be set before finalize(), which appends to it without a check.
    std::string* order = nullptr;
};

class RecordingRawWriter : public RawStreamWriter {
public:
    RecordingRawWriter(const QString& dir, std::string* order) : RawStreamWriter(dir, 60), order_(order) {}
    void write(const byte_array& bytes, const std::string& name, const ptime& time) override {
        // A logic_error, where the other doubles throw runtime_error: the handler has to catch
        // more than the one type.
        if (fail)
            throw std::logic_error("raw refused");
        calls.push_back({std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name, time});
    }
    void close() override { order_->push_back('W'); }

    struct Call {
        std::string bytes;
        std::string name;
        ptime time;
    };
    std::vector<Call> calls;
    bool fail = false;

private:
    std::string* order_;
};

class GenericStreamHandlerTest : public testing::Test {
protected:
    GenericStreamHandlerTest() {
        handler.firstGroup = groups[0];
        for (const auto& g : groups)
            handler.addGroup(g);
        for (auto* e : {&first, &second}) {
            e->order = &finalizeOrder;
            // The encoders are members of the fixture, so the deleter does nothing; the default
            // one would delete objects that were never allocated with new.
            handler.addEncoder(std::shared_ptr<Encoder>(e, [](Encoder*) {}));
        }
        first.name = "1";
        second.name = "2";
        // The failing writer is added first, so whatever reaches the second one shows that the
        // loop carried on.
        handler.addRawWriter(failingRaw);
        handler.addRawWriter(raw);
        failingRaw->fail = true;
    }

    void process(const std::string& input) { handler.process(byte_array(reinterpret_cast<const std::byte*>(input.data()), reinterpret_cast<const std::byte*>(input.data()) + input.size())); }

    QTemporaryDir dir;
    // Declared before the handler and the writers, so the string their doubles append to outlives
    // them.
    std::string finalizeOrder;
    ScriptedHandler handler;
    ChannelGroup::Ptr groups[3] = {std::make_shared<ChannelGroup>(), std::make_shared<ChannelGroup>(), std::make_shared<ChannelGroup>()};
    CountingEncoder first, second;
    std::shared_ptr<RecordingRawWriter> failingRaw = std::make_shared<RecordingRawWriter>(dir.path(), &finalizeOrder);
    std::shared_ptr<RecordingRawWriter> raw = std::make_shared<RecordingRawWriter>(dir.path(), &finalizeOrder);
};

} // namespace

TEST_F(GenericStreamHandlerTest, EveryRecordGoesToEveryGroupAndEncoderRawWritersOncePerCall) {
    LogCapture log;
    process("abc");
    // Three records for three groups, in record order: all groups have got 'a' before 'b' is
    // written.
    EXPECT_EQ(handler.writes, "aaabbbccc");
    EXPECT_EQ(first.polls, 3);
    EXPECT_EQ(second.polls, 3);
    ASSERT_EQ(raw->calls.size(), 1u);
    EXPECT_EQ(raw->calls[0].bytes, "abc");
    // Named and timed after the call's first record.
    EXPECT_EQ(raw->calls[0].name, "S1");
    EXPECT_EQ(raw->calls[0].time, kT0 + boost::posix_time::seconds(1));
    // One failing writer does not keep the next from writing.
    EXPECT_EQ(log.count(el::Level::Warning, "Error while writing raw stream: raw refused"), 1);
}

TEST_F(GenericStreamHandlerTest, InputWithoutRecordWaitsForTheNextCompletedRecord) {
    process("");
    // The 'k' yields no record, so there is no name or time to write the bytes under yet, and they
    // are held back.
    process("k");
    EXPECT_TRUE(raw->calls.empty());
    process("k");
    process("xy");
    ASSERT_EQ(raw->calls.size(), 1u);
    // The bytes held from the two earlier calls come first and are written together with those of
    // the call that completed a record.
    EXPECT_EQ(raw->calls[0].bytes, "kkxy");
}

TEST_F(GenericStreamHandlerTest, GroupFailureSkipsTheRemainingGroupsForThatRecordOnly) {
    LogCapture log;
    process("agb");
    // Group 0 takes 'g', group 1 refuses it, group 2 is skipped.
    EXPECT_EQ(handler.writes, "aaagbbb");
    EXPECT_EQ(log.count(el::Level::Warning, "Error while writing data to group: group refused"), 1);
    // The encoders are polled for 'g' as well, although one of its groups failed.
    EXPECT_EQ(first.polls, 3);
}

TEST_F(GenericStreamHandlerTest, EncoderFailureSkipsTheRemainingEncodersForThatRecordOnly) {
    LogCapture log;
    first.fail = true;
    process("ab");
    // The failing encoder is tried again for the second record. The other one stands behind it and
    // is never reached, while the groups still get both records.
    EXPECT_EQ(first.polls, 2);
    EXPECT_EQ(second.polls, 0);
    EXPECT_EQ(log.count(el::Level::Warning, "Error while polling encoder: poll failed"), 2);
    EXPECT_EQ(handler.writes, "aaabbb");
}

TEST_F(GenericStreamHandlerTest, FinalizeFinalizesEncodersThenClosesWriters) {
    handler.finalize();
    // Encoders finish in the order they were added, then both writers close, including the one
    // whose write() fails.
    EXPECT_EQ(finalizeOrder, "12WW");
}

TEST(GenericStreamHandlerChannelLimit, NewChannelsPastTheLimitAreLeftOutWithOneWarning) {
    LogCapture log;
    ScriptedHandler handler;
    auto group = std::make_shared<ChannelGroup>();
    // Each new name adds a channel to the group until the limit is reached.
    for (int i = 0; i < GenericStreamHandler::kMaxChannels; ++i)
        ASSERT_TRUE(handler.getChannelBuffer(group, QString("C%1").arg(i)));
    // Past the limit the result is empty and the group does not grow, as the channel count below
    // confirms.
    EXPECT_FALSE(handler.getChannelBuffer(group, "X1"));
    EXPECT_FALSE(handler.getChannelBuffer(group, "X2"));
    // Channels the group has keep being found.
    EXPECT_TRUE(handler.getChannelBuffer(group, "C3"));
    EXPECT_EQ(group->channelCount(), GenericStreamHandler::kMaxChannels);
    // The warning names the first channel left out. The shorter text on the next line would also
    // match a warning for X2, so a count of 1 there rules out a second one.
    EXPECT_EQ(log.count(el::Level::Warning, "Stream names more than 64 channels; channel X1"), 1);
    EXPECT_EQ(log.count(el::Level::Warning, "Stream names more than"), 1);
}
