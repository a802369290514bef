#pragma once

#include "common/bytes.h"
#include "dataformats/encoders/miniseed/miniseedcoder.h"

#include <cstdint>
#include <string>
#include <vector>

// What the simulated recorder records.
struct SimRecordingConfig {
    std::string network = "MV";
    std::string station = "SIM01";
    std::string location;
    std::vector<std::string> channels = {"HHZ", "HHN", "HHE"};
    int rate = 100; // samples per second
    // A Morvel-18 records as its clock runs, into a new file this often; 0: only the card's
    // finished recordings.
    int fileSeconds = 0;
    // Whether the recorder's clock is locked to GPS while it records: its records' timing quality
    // (blockette 1001) and the GPS status of its metadata say so.
    bool gpsSynchronised = true;
};

// Turns synthetic waveforms into the 512-byte Steim-2 miniSEED records a recorder stores and
// streams. The samples are a pure function of channel and sample index, so a test can check any
// decoded sample without keeping what was sent.
class SimRecordGenerator {
public:
    static constexpr int kRecordLength = 512;
    // Counts per volt the metadata announces for every channel.
    static constexpr double kCoefficient = 2.98023223876953125e-7;
    static constexpr float kLatitude = 46.0569f, kLongitude = 14.5058f, kElevation = 295.0f;

    SimRecordGenerator(SimRecordingConfig config, int64_t startGpsSeconds);

    // Sample `sampleIndex` (counted from the start of the recording) of `channel`: two sines of
    // different periods and amplitudes per channel plus a little deterministic noise.
    static int32_t sampleValue(int channel, int64_t sampleIndex);

    // A metadata record for the moment given: no samples, blockette 2000 whose opaque data holds a
    // CHAN chunk per channel, then GPSS and STAT.
    byte_array metadataRecord(int64_t gpsSeconds) const;

    // Encodes every sample before `untilGpsSeconds` not yet encoded, one second at a time across
    // the channels, and returns the records this completed. Records still open stay open.
    std::vector<byte_array> advanceTo(int64_t untilGpsSeconds);
    // Closes the open records (the end of a file) and returns them; later samples start new ones.
    std::vector<byte_array> finish();

    const SimRecordingConfig& config() const { return config_; }
    int64_t startGpsSeconds() const { return startGpsSeconds_; }
    // GPS second up to which samples have been encoded.
    int64_t encodedUntil() const { return startGpsSeconds_ + encodedSeconds_; }

private:
    static void startRecord(MiniseedCoder& coder);
    static byte_array recordBytes(const MiniseedCoder& coder);

    SimRecordingConfig config_;
    int64_t startGpsSeconds_;
    int64_t encodedSeconds_ = 0;
    std::vector<MiniseedCoder> coders_;
};
