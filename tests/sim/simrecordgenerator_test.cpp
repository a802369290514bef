// The simulated recorder's records: what a client decodes from them, and what the reference
// miniSEED library reads from them, must be the generated waveforms.
#include "dataformats/decoders/miniseedblockettedecoder.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "simrecordgenerator.h"
#include "support/libmseedpeer.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr int64_t kStart = 1'300'000'000; // GPS seconds, 2021
constexpr int kSeconds = 600;

std::vector<byte_array> tenMinutes(SimRecordGenerator& generator) {
    // The metadata record is always at index 0; the reference library test relies on this and
    // starts at index 1.
    std::vector<byte_array> records{generator.metadataRecord(kStart)};
    for (auto& r : generator.advanceTo(kStart + kSeconds))
        records.push_back(std::move(r));
    // advanceTo() leaves samples in records that are not yet full. finish() hands them out, and
    // without it the channels would fall short of 600 * 100 = 60000 samples.
    for (auto& r : generator.finish())
        records.push_back(std::move(r));
    return records;
}

TEST(SimRecordGenerator, RecordsHoldTheWaveformsForTheClientDecoder) {
    SimRecordGenerator generator({}, kStart);
    const auto records = tenMinutes(generator);
    ASSERT_GT(records.size(), 10u);

    std::map<std::string, std::vector<int32_t>> decoded;
    std::map<std::string, int64_t> firstSecond;
    MiniseedBlocketteDecoder decoder;
    for (const auto& record : records) {
        ASSERT_EQ(record.size(), 512u);
        ASSERT_TRUE(decoder.decode(record));
        // The metadata record decodes but carries no samples, and it must not open a channel in
        // the map.
        if (decoder.sampleCount() == 0)
            continue;
        EXPECT_EQ(decoder.samplingRate(), 100);
        auto& samples = decoded[decoder.channelCode()];
        // Every record starts where the channel's previous one ended.
        const SampleTime start = decoder.startTime();
        if (samples.empty())
            firstSecond[decoder.channelCode()] = start.seconds;
        // Turns the start time into a sample index at 100 samples per second: a record that starts
        // 3 s and 20 samples after the first second has index 320, which must equal the number of
        // samples collected so far. A gap or an overlap would break this. For a channel's first
        // record the index must be 0, so it starts on a full second.
        const int64_t index = (start.seconds - firstSecond[decoder.channelCode()]) * 100 + start.sample;
        EXPECT_EQ(index, static_cast<int64_t>(samples.size())) << decoder.channelCode();
        for (int s : decoder.samples())
            samples.push_back(s);
    }
    ASSERT_EQ(decoded.size(), 3u);
    const std::vector<std::string> channels{"HHZ", "HHN", "HHE"};
    for (int c = 0; c < 3; ++c) {
        const auto& samples = decoded[channels[c]];
        ASSERT_EQ(samples.size(), size_t(kSeconds * 100)) << channels[c];
        // The generator is given GPS seconds, while the decoder reports seconds with the epoch
        // offset added.
        EXPECT_EQ(firstSecond[channels[c]], kStart + MiniseedCoder::kGpsEpochOffset);
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], SimRecordGenerator::sampleValue(c, int64_t(i))) << channels[c] << " sample " << i;
    }
}

// Reads the records with a library that shares no code with the decoder above, so a mistake made
// alike in writing and reading would still be found here.
TEST(SimRecordGenerator, RecordsReadTheSameWithTheReferenceLibrary) {
    SimRecordGenerator generator({}, kStart);
    const auto records = tenMinutes(generator);
    std::map<std::string, std::vector<int32_t>> samples;
    for (size_t i = 1; i < records.size(); ++i) {
        libmseedpeer::Record record;
        ASSERT_TRUE(libmseedpeer::unpack(records[i], record)) << "record " << i;
        EXPECT_EQ(record.station, "SIM01");
        EXPECT_EQ(record.network, "MV");
        EXPECT_EQ(record.rate, 100.0);
        // Encoding 11 is Steim-2 compression in the SEED standard.
        EXPECT_EQ(record.encoding, 11);
        samples[record.channel].insert(samples[record.channel].end(), record.samples.begin(), record.samples.end());
    }
    const std::vector<std::string> channels{"HHZ", "HHN", "HHE"};
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(samples[channels[c]].size(), size_t(kSeconds * 100));
        for (size_t i = 0; i < samples[channels[c]].size(); ++i)
            ASSERT_EQ(samples[channels[c]][i], SimRecordGenerator::sampleValue(c, int64_t(i)));
    }
}

TEST(SimRecordGenerator, MetadataRecordNamesChannelsStationAndPosition) {
    SimRecordingConfig config;
    config.station = "TEST2";
    config.channels = {"EHZ", "EHN"};
    SimRecordGenerator generator(config, kStart);

    auto group = std::make_shared<ChannelGroup>();
    Morvel8StreamHandler handler;
    // The group must be attached before the record is processed, because the handler fills in its
    // channels and station data from that record.
    handler.addGroup(group);
    handler.process(generator.metadataRecord(kStart));

    ASSERT_EQ(group->channelCount(), 2);
    EXPECT_EQ(group->channel(0)->name(), "EHZ");
    EXPECT_EQ(group->channel(1)->name(), "EHN");
    EXPECT_DOUBLE_EQ(group->channel(1)->coefficient(), SimRecordGenerator::kCoefficient);
    EXPECT_EQ(group->stationInfo().stationName, "TEST2");
    EXPECT_FLOAT_EQ(group->stationInfo().latitude, SimRecordGenerator::kLatitude);
    EXPECT_FLOAT_EQ(group->stationInfo().elevation, SimRecordGenerator::kElevation);
    ASSERT_EQ(group->stationInfo().gps.size(), 8u);
    EXPECT_EQ(std::to_integer<int>(group->stationInfo().gps[6]), 9);
}

TEST(SimRecordGenerator, AdvancingInStepsGivesTheSameRecordsAsAtOnce) {
    SimRecordGenerator once({}, kStart), steps({}, kStart);
    auto expected = once.advanceTo(kStart + 120);
    std::vector<byte_array> got;
    // Steps of 7 s end at 119 s, and the call after the loop adds the last second. Step borders
    // fall inside records, so the generator must carry unfinished ones from call to call. finish()
    // is not called on either side, so only completed records are compared, byte by byte.
    for (int64_t t = kStart + 7; t <= kStart + 120; t += 7)
        for (auto& r : steps.advanceTo(std::min<int64_t>(t, kStart + 120)))
            got.push_back(std::move(r));
    for (auto& r : steps.advanceTo(kStart + 120))
        got.push_back(std::move(r));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(steps.encodedUntil(), kStart + 120);
}

} // namespace
