// The simulated recorder's data storage and live stream, driven through its recorder model with a
// clock the test sets.
#include "device/features/morvel8/mdxfsettings/mdxftestbytes.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "simrecorderfeatures.h"
#include "support/libmseedpeer.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Connection = RecorderModel::ConnectionId;
// 0x3D is 61, the type that also answers a stream close; that answer has no payload, which tells
// it from stream data.
constexpr int kStreamPacketType = 0x3D;
// A fixed start makes every run see the same times, and the clock moves only when a test adds to
// it.
constexpr int64_t kStart = 1700000000; // Unix seconds at start-up

struct StreamBlock {
    int stream;
    int operation;
    byte_array data;
};

// Takes packets apart as stream number in byte 0, operation in byte 1 and data from byte 3 on;
// byte 2 is skipped. Packets of another type fail the test.
std::vector<StreamBlock> streamBlocks(const std::vector<MmxpPacket>& packets) {
    std::vector<StreamBlock> out;
    for (const auto& packet : packets) {
        EXPECT_EQ(packet.type(), kStreamPacketType);
        ByteReader reader(packet.payload());
        StreamBlock block;
        block.stream = reader.readU8();
        block.operation = reader.readU8();
        reader.skip(1);
        block.data = reader.readRest();
        out.push_back(std::move(block));
    }
    return out;
}

class SimDatastream : public ::testing::Test {
protected:
    // The clock function holds its own copy of the shared pointer, so it stays usable for as long
    // as the simulator keeps it. The recording starts the given minutes before the clock's present
    // time, which gives the tests a backlog without waiting.
    explicit SimDatastream(int storedMinutes = 2) {
        sim = SimRecorderFeatures::install(
            *model, [now = now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now->load())); }, storedMinutes);
    }

    // The stream number of the answer.
    int requestStream(Connection connection, uint32_t first, bool plain = true) {
        // The connection is passed along because a stream belongs to the connection that asked for
        // it. The answer holds 0 and then the stream number, which the caller needs for closing
        // the stream and for telling its packets apart.
        const auto answer = model->handle(factory.datastreamRequest(int(first), plain, false), connection);
        EXPECT_EQ(answer.size(), 1u);
        ByteReader reader(answer.at(0).payload());
        EXPECT_EQ(reader.readU32(), 0u);
        return int(reader.readU32());
    }

    // Gives the number of stored blocks, which is also the number the next block will get: with
    // 100 blocks, 0 to 99 can be read. The first word of the answer repeats the subcode 4.
    uint32_t sqnumAnswer() {
        const auto answer = model->handle(factory.sqnumRequest());
        ByteReader reader(answer.at(0).payload());
        EXPECT_EQ(reader.readU32(), 4u);
        return reader.readU32();
    }

    std::vector<byte_array> stored(uint32_t from, uint32_t to) {
        std::vector<byte_array> out;
        for (uint32_t n = from; n < to; ++n)
            out.push_back(sim.datastream->block(n));
        return out;
    }

    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(kStart);
    // The type must be one that gets a data storage; with another, sim.datastream would be null
    // and the tests would dereference it.
    RecorderModel::Ptr model = std::make_shared<RecorderModel>([] {
        RecorderIdentity identity;
        identity.typeCode = 202;
        return identity;
    }());
    SimRecorderFeatures sim;
    MmxpPacketFactory factory;
};

// A metadata record is one that unpacks and holds no samples. A block that cannot be unpacked
// gives false, just as a data record does.
bool isMetadata(const byte_array& block) {
    libmseedpeer::Record record;
    return libmseedpeer::unpack(block, record) && record.samples.empty();
}

// With two stored minutes, metadata falls due at 0, 60 and 120 seconds, the last being the newest
// block. Block numbers end at backlog - 1, and reading one past that gives an empty block. The 30
// seconds added later stay short of the next full minute, so they bring data records only.
TEST_F(SimDatastream, StorageHoldsTheBacklogWithMetadataEveryMinuteAndGrowsWithTheClock) {
    const uint32_t backlog = sqnumAnswer();
    ASSERT_GT(backlog, 10u);
    std::vector<uint32_t> metadata;
    for (uint32_t n = 0; n < backlog; ++n) {
        ASSERT_EQ(sim.datastream->block(n).size(), 512u) << n;
        if (isMetadata(sim.datastream->block(n)))
            metadata.push_back(n);
    }
    // At start-up, one minute later and now, two minutes after the start.
    ASSERT_EQ(metadata.size(), 3u);
    EXPECT_EQ(metadata[0], 0u);
    EXPECT_EQ(metadata[2], backlog - 1);
    EXPECT_TRUE(sim.datastream->block(backlog).empty());

    *now += 30;
    const uint32_t later = sqnumAnswer();
    EXPECT_GT(later, backlog);
    for (uint32_t n = backlog; n < later; ++n)
        EXPECT_FALSE(isMetadata(sim.datastream->block(n))) << n;
}

// What the stream sends is checked against the reference library: every channel's samples, joined
// over the stored records, are the generator's from the first on.
TEST_F(SimDatastream, StoredRecordsDecodeIntoTheGeneratedSamples) {
    const uint32_t count = sqnumAnswer();
    const SimRecordingConfig config = sim.datastream->recordingConfig();
    std::vector<std::vector<int32_t>> samples(config.channels.size());
    // Adding the epoch offset turns GPS seconds into Unix seconds, and HPTMODULUS turns those into
    // libmseed's time ticks.
    const hptime_t start = hptime_t(sim.datastream->recordingStartGpsSeconds() + SimRecorderState::kGpsEpochOffset) * HPTMODULUS;
    for (uint32_t n = 0; n < count; ++n) {
        libmseedpeer::Record record;
        ASSERT_TRUE(libmseedpeer::unpack(sim.datastream->block(n), record)) << n;
        if (record.samples.empty())
            continue;
        const auto channel = std::find(config.channels.begin(), config.channels.end(), record.channel);
        ASSERT_NE(channel, config.channels.end()) << record.channel;
        // Samples are collected per channel in the order of the configuration, so the index here
        // is also the channel number given to the generator below.
        auto& joined = samples[size_t(channel - config.channels.begin())];
        EXPECT_EQ(record.station, config.station);
        EXPECT_EQ(record.rate, config.rate);
        // Each record starts where the previous one of its channel ended.
        EXPECT_EQ(record.start, start + hptime_t(joined.size()) * HPTMODULUS / config.rate) << n;
        // Appending after the check keeps the vector's size equal to the samples seen so far. Once
        // it holds one second's worth, the next record of that channel must start one second after
        // the recording did.
        joined.insert(joined.end(), record.samples.begin(), record.samples.end());
    }
    for (size_t c = 0; c < samples.size(); ++c) {
        // Two minutes are stored but only 100 seconds are demanded, which leaves room for newest
        // samples that have not reached a stored block yet.
        ASSERT_GT(samples[c].size(), size_t(config.rate) * 100) << c;
        for (size_t i = 0; i < samples[c].size(); ++i)
            ASSERT_EQ(samples[c][i], SimRecordGenerator::sampleValue(int(c), int64_t(i))) << c << "/" << i;
    }
}

// A stream from block 3 first delivers backlog - 3 blocks, and asking again at the same clock time
// gives nothing, so no block is sent twice. After 20 seconds only the blocks added since then
// follow. Connection 2 asked for no stream and gets nothing.
TEST_F(SimDatastream, StreamSendsTheStoredBlocksThenEachNewOneOnItsConnectionOnly) {
    const uint32_t backlog = sqnumAnswer();
    const int stream = requestStream(1, 3);
    EXPECT_GE(stream, 1);
    EXPECT_TRUE(model->duePackets(2).empty());

    auto blocks = streamBlocks(model->duePackets(1));
    ASSERT_EQ(blocks.size(), backlog - 3);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].stream, stream);
        EXPECT_EQ(blocks[i].operation, 1);
        EXPECT_EQ(blocks[i].data, sim.datastream->block(uint32_t(3 + i))) << i;
    }
    EXPECT_TRUE(model->duePackets(1).empty());

    *now += 20;
    // The clock stands still between this count and the packets fetched next, so the two numbers
    // must agree exactly.
    const uint32_t grown = sqnumAnswer();
    blocks = streamBlocks(model->duePackets(1));
    ASSERT_EQ(blocks.size(), grown - backlog);
    EXPECT_EQ(blocks.front().data, sim.datastream->block(backlog));
    EXPECT_EQ(sim.datastream->requestedSqnums(), (std::vector<uint32_t>{3}));
}

TEST_F(SimDatastream, StreamFromAheadOfTheStorageWaitsForItsFirstBlock) {
    const uint32_t backlog = sqnumAnswer();
    requestStream(1, backlog + 1);
    EXPECT_TRUE(model->duePackets(1).empty());
    // Block backlog + 1 exists once the count exceeds that number: with a backlog of 100, block
    // 101 is there when the count reaches 102. The limit of 600 simulated seconds keeps a storage
    // that does not grow from looping forever.
    for (int second = 0; second < 600 && sqnumAnswer() <= backlog + 1; ++second)
        *now += 1;
    const auto blocks = streamBlocks(model->duePackets(1));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().data, sim.datastream->block(backlog + 1));
}

// Without plain mode each block is preceded by its number as four little-endian bytes, so the
// first packet carries 5 and the next 6.
TEST_F(SimDatastream, BlockModePutsEachBlocksNumberInFront) {
    requestStream(1, 5, false);
    const auto blocks = streamBlocks(model->duePackets(1));
    ASSERT_GT(blocks.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(blocks[i].data, cat({le32(5 + i), sim.datastream->block(5 + i)}));
}

struct EndCase {
    const char* name;
    // Ends connection 1's stream of the given number.
    std::function<void(RecorderModel&, int stream)> end;
    bool ended;
};

class StreamEnd : public SimDatastream, public ::testing::WithParamInterface<EndCase> {};

// Both backlogs are fetched before the stream is ended, so whatever comes after the clock moves is
// new data. Connection 2 must go on in every case, including those that end the first stream.
TEST_P(StreamEnd, StopsTheConnectionsStreamOnly) {
    const int first = requestStream(1, 0);
    const int second = requestStream(2, 0);
    EXPECT_NE(first, second);
    model->duePackets(1);
    model->duePackets(2);
    GetParam().end(*model, first);
    *now += 20;
    EXPECT_EQ(model->duePackets(1).empty(), GetParam().ended);
    EXPECT_FALSE(model->duePackets(2).empty());
}

// A close request works only with the right stream number and from the connection that owns the
// stream; the last two cases get one of these wrong and leave the stream running.
INSTANTIATE_TEST_SUITE_P(
    SimDatastreamService, StreamEnd,
    ::testing::Values(EndCase{"CloseRequest",
                              [](RecorderModel& m, int stream) { m.handle(MmxpPacketFactory().closeStreamRequest(stream), 1); },
                              true},
                      EndCase{"ConnectionClosed", [](RecorderModel& m, int) { m.closeConnection(1); }, true},
                      EndCase{"CloseRequestForAnotherStream",
                              [](RecorderModel& m, int stream) { m.handle(MmxpPacketFactory().closeStreamRequest(stream + 1), 1); },
                              false},
                      EndCase{"CloseRequestFromAnotherConnection",
                              [](RecorderModel& m, int stream) { m.handle(MmxpPacketFactory().closeStreamRequest(stream), 3); },
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

// The new stream has its own number and starts at block 2, although the first stream had already
// sent that block. Just one stream stays open, so the old one is replaced and not kept beside it.
TEST_F(SimDatastream, NewRequestReplacesTheConnectionsStream) {
    const int first = requestStream(1, 0);
    model->duePackets(1);
    const int second = requestStream(1, 2);
    EXPECT_NE(first, second);
    const auto blocks = streamBlocks(model->duePackets(1));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().stream, second);
    EXPECT_EQ(blocks.front().data, sim.datastream->block(2));
    EXPECT_EQ(sim.datastream->openStreamCount(), 1);
}

// The count falls from the backlog to 1, and block 0 now means the new storage's first record.
// Data records follow from block 1 on as the clock advances.
TEST_F(SimDatastream, ResetEmptiesTheStorageAndNumbersFromZeroAgain) {
    ASSERT_GT(sqnumAnswer(), 10u);
    const auto answer = model->handle(factory.resetDatastorageRequest());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_FALSE(answer[0].isNak());
    EXPECT_EQ(sim.datastream->resetCount(), 1);
    // The new storage starts with a metadata record.
    EXPECT_EQ(sqnumAnswer(), 1u);
    EXPECT_TRUE(isMetadata(sim.datastream->block(0)));
    *now += 30;
    EXPECT_GT(sqnumAnswer(), 1u);
    EXPECT_FALSE(isMetadata(sim.datastream->block(1)));
}

TEST_F(SimDatastream, UnknownOrTruncatedRequestsAreRefused) {
    // In turn: an unknown subcode, a payload of two bytes where a subcode takes four, and a stream
    // request that ends after its first argument.
    for (const MmxpPacket& request : {MmxpPacket(9, le32(6)), MmxpPacket(9, bytesOf({3, 0})), MmxpPacket(9, cat({le32(3), le32(1)}))}) {
        const auto answer = model->handle(request, 1);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_TRUE(answer[0].isNak());
    }
    EXPECT_TRUE(sim.datastream->requestedSqnums().empty());
}

// For types 18 and 120 nothing takes up the command, so the model refuses it like an unknown one,
// and the service pointer stays null. Code using the pointer has to reckon with that.
TEST(SimDatastreamInstall, OnlyTheMorvel8FamilyHasAStorage) {
    for (uint32_t type : {202u, 203u, 204u, 210u, 18u, 120u}) {
        RecorderIdentity identity;
        identity.typeCode = type;
        RecorderModel model(identity);
        const auto sim = SimRecorderFeatures::install(model, [] { return std::chrono::system_clock::now(); }, 0);
        const bool expected = type != 18 && type != 120;
        EXPECT_EQ(sim.datastream != nullptr, expected) << type;
        EXPECT_EQ(model.handle(MmxpPacketFactory().sqnumRequest()).at(0).isNak(), !expected) << type;
    }
}

} // namespace
