#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"

#include "common/errors.h"
#include "device/features/morvel8/datastream/streamrecords.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using namespace streamrecords;

namespace {

const ptime kT0 = time_from_string("2026-12-13 10:00:00");

// Drains its group on every poll, as the file encoders do; optionally fails.
class DrainingEncoder : public Encoder {
public:
    void setFileNameScheme(const QString&) override {}
    void setOutputDirectory(const QString&) override {}
    void setChannelGroup(const ChannelGroup::Ptr& g) override { group = g; }
    void poll() override {
        ++polls;
        if (failWith)
            failWith();
        for (int i = 0; i < group->channelCount(); ++i)
            drained += group->channel(i)->take(group->channel(i)->size());
    }
    void finalize() override { ++finalizes; }

    ChannelGroup::Ptr group;
    QVector<int> drained;
    int polls = 0;
    int finalizes = 0;
    std::function<void()> failWith;
};

} // namespace

// The view hears of new data at once, then at most once per interval from the reactor; what was
// held back meanwhile is announced from the sink's own thread when the interval is over.
TEST(Morvel8DecodingDatastreamSink, DecodesIntoDisplayGroupAndSignalsPaced) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    Morvel8DecodingDatastreamSink sink;
    std::chrono::steady_clock::time_point now;
    sink.setUpdateClock([&now] { return now; });
    int updates = 0;
    QObject::connect(&sink, &Morvel8DecodingDatastreamSink::dataUpdated, [&] { ++updates; });
    const auto waitForUpdates = [&](int count) {
        QElapsedTimer waited;
        waited.start();
        while (updates < count && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };

    const byte_array record = dataRecord("ST01", "HHZ", 100, kT0, 100);
    sink.process(byte_array(record.begin(), record.begin() + 100));
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(sink.group()->channelCount(), 0);
    sink.process(byte_array(record.begin() + 100, record.end()));
    sink.process(dataRecord("ST01", "HHZ", 100, kT0 + boost::posix_time::seconds(1), 100));
    EXPECT_EQ(updates, 1); // held back
    ASSERT_EQ(sink.group()->channelCount(), 1);
    EXPECT_EQ(sink.group()->channel(0)->size(), 200);
    waitForUpdates(2);
    EXPECT_EQ(updates, 2); // one for both blocks held back

    // Once the interval has passed, the reactor's next block is announced at once again.
    now += ProgressThrottle::kInterval;
    sink.process(dataRecord("ST01", "HHZ", 100, kT0 + boost::posix_time::seconds(2), 100));
    EXPECT_EQ(updates, 3);
}

TEST(Morvel8DecodingDatastreamSink, EachEncoderDrainsAGroupOfItsOwn) {
    Morvel8DecodingDatastreamSink sink;
    ChannelOrder order;
    order.setPosition(0, "HHN");
    order.setPosition(1, "HHZ");
    sink.group()->setOrder(order);
    auto first = std::make_shared<DrainingEncoder>();
    auto second = std::make_shared<DrainingEncoder>();
    sink.addEncoder(first);
    sink.addEncoder(second);
    ASSERT_NE(first->group, sink.group());
    ASSERT_NE(first->group, second->group);
    EXPECT_EQ(first->group->order().position("HHZ"), 1);

    sink.process(concat({dataRecord("ST01", "HHZ", 100, kT0, 10, 0), dataRecord("ST01", "HHN", 100, kT0, 10, 100)}));
    EXPECT_EQ(first->polls, 2); // once per record
    EXPECT_EQ(first->drained.size(), 20);
    EXPECT_EQ(second->drained, first->drained);
    EXPECT_EQ(first->group->channel(0)->name(), "HHN");
    // The display group keeps its samples for the view.
    EXPECT_EQ(sink.group()->findChannel("HHZ")->size(), 10);

    sink.handler()->finalize();
    EXPECT_EQ(first->finalizes, 1);
    EXPECT_EQ(second->finalizes, 1);
}

TEST(Morvel8DecodingDatastreamSink, EncoderFailures) {
    Morvel8DecodingDatastreamSink sink;
    auto failing = std::make_shared<DrainingEncoder>();
    auto next = std::make_shared<DrainingEncoder>();
    sink.addEncoder(failing);
    sink.addEncoder(next);
    int updates = 0;
    QObject::connect(&sink, &Morvel8DecodingDatastreamSink::dataUpdated, [&] { ++updates; });

    // A runtime failure is logged and skips the remaining encoders for that record only.
    failing->failWith = [] { throw std::runtime_error("disk hiccup"); };
    LogCapture log;
    sink.process(dataRecord("ST01", "HHZ", 100, kT0, 10));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Error while polling encoder: disk hiccup"));
    EXPECT_EQ(next->polls, 0);
    EXPECT_EQ(updates, 1);

    // The program's own errors leave to the caller, without the update.
    failing->failWith = [] { throwError<encoding_error>(std::string("Unable to open file: x")); };
    EXPECT_THROW(sink.process(dataRecord("ST01", "HHZ", 100, kT0 + boost::posix_time::milliseconds(100), 10)), encoding_error);
    EXPECT_EQ(updates, 1);
}
