#pragma once

#include "common/bytes.h"
#include "core/channelbuffers/sampletime.h"

#include <QVector>
#include <cstdint>
#include <string>
#include <vector>

// Decodes one miniSEED (SEED 2.4) data record as the recorders write it: a 48-byte fixed header
// and one blockette, either 1000 with Steim-2 or ASCII data, or 2000 with an opaque payload (the
// stream metadata). Every refusal is a decoding_error; the results are then not to be used.
class MiniseedBlocketteDecoder {
public:
    MiniseedBlocketteDecoder() = default;
    virtual ~MiniseedBlocketteDecoder() = default;

    // Decodes a whole record; returns true or throws decoding_error.
    bool decode(const byte_array& record);

    // Whether Steim-2 words may be unpacked with wide vector instructions where the processor has
    // them (the default). The portable way gives the same results; tests and benchmarks try both.
    static void allowVectorUnpacking(bool allowed);

    int sequenceNumber() const { return sequenceNumber_; }
    const std::string& stationCode() const { return station_; }
    const std::string& locationCode() const { return location_; }
    const std::string& channelCode() const { return channel_; }
    const std::string& networkCode() const { return network_; }
    // The header's number-of-samples field (bytes of text for an ASCII payload).
    int sampleCount() const { return sampleCount_; }
    int samplingRate() const { return samplingRate_; }
    // Blockette 1001's timing quality in percent; -1 when the record has none.
    int timingQuality() const { return timingQuality_; }
    SampleTime startTime() const { return startTime_; }
    QVector<int> samples() const { return samples_; }
    byte_array metadata() const { return metadata_; }

private:
    void reset();
    void readHeader(const byte_array& record);
    void decodeBlockette(const byte_array& record);
    void decodeSteim2(const byte_array& record);

    int sequenceNumber_ = 0;
    std::string station_;
    std::string location_;
    std::string channel_;
    std::string network_;
    int sampleCount_ = 0;
    int samplingRate_ = 0;
    int timingQuality_ = -1;
    SampleTime startTime_;
    QVector<int> samples_;
    std::vector<int32_t> differences_;
    byte_array metadata_;
    uint16_t dataOffset_ = 0;
    uint16_t blocketteOffset_ = 0;
};
