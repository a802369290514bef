// The data stream feature against the simulated recorder over loopback TCP, from identification
// on: the live stream into the decoding sink across a broken connection, the sequence number and
// the storage reset.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"
#include "generatedsamples.h"
#include "simrecorderfeatures.h"
#include "loopbackconnection.h"
#include "simserver.h"
#include "simstreampackets.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDatastreamFeatureBit = 1u << 9;
constexpr int64_t kStart = 1750000000; // Unix seconds when the recorder starts

// Keeps a copy of every block and passes it on.
class TeeSink : public DatastreamSink {
public:
    explicit TeeSink(DatastreamSink::Ptr next) : next_(std::move(next)) {}
    void process(const byte_array& bytes) override {
        {
            std::lock_guard lock(lock_);
            blocks_.push_back(bytes);
        }
        next_->process(bytes);
    }
    std::vector<byte_array> blocks() const {
        std::lock_guard lock(lock_);
        return blocks_;
    }
    size_t count() const {
        std::lock_guard lock(lock_);
        return blocks_.size();
    }

private:
    DatastreamSink::Ptr next_;
    mutable std::mutex lock_;
    std::vector<byte_array> blocks_;
};

class LoopbackDatastream : public ::testing::Test {
protected:
    void connect(int storedMinutes) {
        RecorderIdentity identity;
        identity.typeCode = 202;
        identity.features = kDatastreamFeatureBit;
        model = std::make_shared<RecorderModel>(identity);
        sim = SimRecorderFeatures::install(
            *model, [now = now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now->load())); }, storedMinutes);
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        ASSERT_NO_FATAL_FAILURE(connection.connect(*server, true));
        device = connection.device;
        datastream = device->featureAs<GenericDatastreamFeature>("datastream");
        ASSERT_TRUE(datastream);
        QObject::connect(datastream.get(), &GenericDatastreamFeature::currentSqnumUpdated,
                         [this](int sqnum) { sqnums.add(std::to_string(sqnum)); });
    }

    void TearDown() override {
        if (datastream)
            datastream->stopPeriodicSqnumUpdate();
        connection.stop();
        if (server)
            server->stop();
    }

    static FeatureFactoryRegistry::Ptr featureRegistry() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
        return registry;
    }

    std::vector<byte_array> stored(uint32_t from, uint32_t to) {
        std::vector<byte_array> out;
        for (uint32_t n = from; n < to; ++n)
            out.push_back(sim.datastream->block(n));
        return out;
    }

    LogCapture log;
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(kStart);
    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    LoopbackConnection connection{featureRegistry()};
    Device::Ptr device;
    std::shared_ptr<GenericDatastreamFeature> datastream;
    EventLog sqnums;
};

// Every block once and in order, across a connection cut after 25 blocks of the stream; the
// decoded channels hold exactly the generated samples.
TEST_F(LoopbackDatastream, LiveStreamSurvivesABrokenConnectionWithoutLosingOrRepeatingBlocks) {
    connect(60);
    const uint32_t backlog = sim.datastream->currentSqnum();
    ASSERT_GT(backlog, 2000u);

    // The connection breaks after the answer and 25 blocks.
    const int stream = 1;
    const size_t answerBytes = MmxpPacket(9, ByteWriter().writeU32(0).writeU32(stream).data()).serialize().size();
    const size_t blockBytes = simSerialize(simStreamPacket(stream, sim.datastream->block(1000), false)).size();
    server->faults().dropAfterBytes(answerBytes + 25 * blockBytes);

    auto decoder = std::make_shared<Morvel8DecodingDatastreamSink>();
    auto tee = std::make_shared<TeeSink>(decoder);
    datastream->requestDatastreamFrom(1000, tee, true, false);
    ASSERT_TRUE(waitUntil([&] { return tee->count() >= backlog - 1000; }, 30s)) << tee->count();
    EXPECT_EQ(sim.datastream->requestedSqnums(), (std::vector<uint32_t>{1000, 1025}));
    EXPECT_EQ(log.count(el::Level::Warning, "Datastream error: Reconnected"), 1);
    // The broken connection took its stream along.
    EXPECT_EQ(sim.datastream->openStreamCount(), 1);

    // New blocks follow as the recorder stores them.
    *now += 30;
    const uint32_t grown = sim.datastream->currentSqnum();
    ASSERT_GT(grown, backlog);
    ASSERT_TRUE(waitUntil([&] { return tee->count() >= grown - 1000; }));

    datastream->stopStream();
    ASSERT_TRUE(waitUntil([&] { return sim.datastream->openStreamCount() == 0; }));
    EXPECT_EQ(tee->blocks(), stored(1000, grown));
    EXPECT_EQ(datastream->streamPosition(), int(grown));
    EXPECT_FALSE(log.contains(el::Level::Warning, "Unhandled stream packet"));
    EXPECT_FALSE(log.contains(el::Level::Warning, "Unable to parse blockette"));

    const ChannelBuffer::Ptr vertical = decoder->group()->findChannel("HHZ");
    ASSERT_TRUE(vertical);
    ASSERT_GT(vertical->size(), 1000);
    const auto difference = differenceFromGenerated(*decoder->group(), *sim.datastream);
    EXPECT_FALSE(difference) << *difference;
}

// The recorder holds a late answer back and its stream with it: no block arrives before the
// stream is known.
TEST_F(LoopbackDatastream, StreamWaitsForItsLateAnswer) {
    connect(2);
    server->faults().add(FaultPlan::Kind::Late, 9, 1, 150ms);
    auto tee = std::make_shared<TeeSink>(std::make_shared<Morvel8DecodingDatastreamSink>());
    datastream->requestDatastreamFrom(0, tee, true, false);
    const uint32_t backlog = sim.datastream->currentSqnum();
    ASSERT_TRUE(waitUntil([&] { return tee->count() >= backlog; }));
    EXPECT_EQ(tee->blocks(), stored(0, backlog));
    EXPECT_EQ(sim.datastream->requestedSqnums().size(), 1u);
    EXPECT_FALSE(log.contains(el::Level::Warning, "Unhandled stream packet"));
}

TEST_F(LoopbackDatastream, SqnumOnceAndPeriodicallyAndStorageReset) {
    connect(2);
    datastream->requestCurrentSqnum();
    const std::string current = std::to_string(sim.datastream->currentSqnum());
    ASSERT_TRUE(sqnums.waitFor(current));
    EXPECT_EQ(std::to_string(datastream->currentSqnum()), current);

    datastream->resetDatastorage();
    ASSERT_TRUE(waitUntil([&] { return sim.datastream->resetCount() == 1; }));
    // The new storage holds its first metadata record only, until the clock moves on.
    datastream->startPeriodicSqnumUpdate(20);
    ASSERT_TRUE(sqnums.waitFor("1"));
    *now += 60;
    const std::string grown = std::to_string(sim.datastream->currentSqnum());
    ASSERT_TRUE(sqnums.waitFor(grown));
    datastream->stopPeriodicSqnumUpdate();
    EXPECT_FALSE(log.contains(el::Level::Warning, "Datastream sqnum periodic request failure"));
}

} // namespace
