#pragma once

#include "simrecordgenerator.h"
#include "simrecorderstate.h"
#include "simstorage.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The recording a Morvel-18 makes while it runs: on its card, a folder per day of files of about
// `fileSeconds` each ("/2026-12-15/20261215_101500.m18"), each growing by whole blocks as the
// recorder's clock passes. The samples (the first channel's waveform, counted from the start of
// the recording) run on from one file into the next: a file starts with the sample after the last
// one of the file before, and its header names that sample's second and index. The card is
// brought up to the clock whenever it is asked for. Thread-safe.
class SimLiveRecording {
public:
    static constexpr int kSamplesPerBlock = 170;

    SimLiveRecording(std::shared_ptr<SimStorage> card, SimRecorderState::Clock clock, SimRecordingConfig config,
                     int64_t startGpsSeconds);

    // Writes the blocks the clock has completed.
    void catchUp();

    int64_t startGpsSeconds() const { return start_; }
    int rate() const { return config_.rate; }
    // Samples written so far.
    uint64_t samplesWritten() const;
    // The file that holds sample `index` of the recording, and that file's first sample.
    std::string fileOf(uint64_t index) const;
    uint64_t fileStartOf(uint64_t index) const;

private:
    uint64_t blocksPerFile() const;

    const std::shared_ptr<SimStorage> card_;
    const SimRecorderState::Clock clock_;
    const SimRecordingConfig config_;
    const int64_t start_; // recorder seconds of the first sample
    mutable std::mutex lock_;
    uint64_t written_ = 0; // samples, whole blocks
};
