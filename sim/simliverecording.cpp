/*
 * Derives a recording's files from the clock and the sample count alone. Block and file limits
 * follow from a sample's index by integer division, so fileOf() and fileStartOf() can answer for
 * samples not yet written. catchUp() compares the samples the clock has completed with written_
 * and appends the missing whole blocks to the card.
 */
#include "simliverecording.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

SimLiveRecording::SimLiveRecording(std::shared_ptr<SimStorage> card, SimRecorderState::Clock clock, SimRecordingConfig config,
                                   int64_t startGpsSeconds)
    : card_(std::move(card)), clock_(std::move(clock)), config_(std::move(config)), start_(startGpsSeconds) {}

uint64_t SimLiveRecording::blocksPerFile() const {
    // Rounds up to whole blocks, so a file may run a little longer than configured: 60 seconds at
    // rate 100 are 6000 samples, which take 36 blocks or 6120 samples.
    const uint64_t samples = uint64_t(std::max(1, config_.fileSeconds)) * uint64_t(config_.rate);
    return (samples + kSamplesPerBlock - 1) / kSamplesPerBlock;
}

uint64_t SimLiveRecording::fileStartOf(uint64_t index) const {
    // The divisions must stay in this order, as each one drops a remainder. With 36 blocks per
    // file, sample 13000 is in block 76, hence in the third file, which starts at block 72 or
    // sample 12240.
    return index / kSamplesPerBlock / blocksPerFile() * blocksPerFile() * kSamplesPerBlock;
}

std::string SimLiveRecording::fileOf(uint64_t index) const {
    using namespace std::chrono;
    const uint64_t first = fileStartOf(index);
    const int64_t unixSeconds = start_ + SimRecorderState::kGpsEpochOffset + int64_t(first / uint64_t(config_.rate));
    const sys_seconds t{seconds(unixSeconds)};
    const year_month_day day{floor<days>(t)};
    const hh_mm_ss time{t - floor<days>(t)};
    return fmt::format("/{:04}-{:02}-{:02}/{:04}{:02}{:02}_{:02}{:02}{:02}.m18", int(day.year()), unsigned(day.month()),
                       unsigned(day.day()), int(day.year()), unsigned(day.month()), unsigned(day.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

uint64_t SimLiveRecording::samplesWritten() const {
    std::lock_guard lock(lock_);
    return written_;
}

void SimLiveRecording::catchUp() {
    using namespace std::chrono;
    const int64_t nowMs = duration_cast<milliseconds>(clock_().time_since_epoch()).count();
    const int64_t elapsedMs = nowMs - (start_ + SimRecorderState::kGpsEpochOffset) * 1000;
    // Before the start there is nothing to write, and a negative time must not reach the unsigned
    // arithmetic below.
    if (elapsedMs <= 0)
        return;
    const uint64_t available = uint64_t(elapsedMs) * uint64_t(config_.rate) / 1000;
    std::lock_guard lock(lock_);
    std::string path;
    byte_array pending;
    // Gathers the blocks of one file into a single append. It writes to the current path, so it
    // has to run before path moves on to the next file.
    auto write = [&] {
        if (!pending.empty())
            card_->appendToFile(path, pending);
        pending.clear();
    };
    while (written_ + kSamplesPerBlock <= available) {
        const uint64_t block = written_ / kSamplesPerBlock;
        if (block % blocksPerFile() == 0) {
            // A new file: its header names the time of its first sample.
            write();
            path = fileOf(written_);
            // Sample 12240 at rate 100 gives second 122 after the start and index 40 within it.
            card_->addFile(path, SimStorage::morvel18Header(start_ + int64_t(written_ / uint64_t(config_.rate)),
                                                           int(written_ % uint64_t(config_.rate)), config_.rate));
        } else if (path.empty()) {
            // The first block of this call continues a file begun by an earlier one, so no header
            // is added.
            path = fileOf(written_);
        }
        const byte_array bytes = SimStorage::morvel18Block(int64_t(written_));
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        written_ += kSamplesPerBlock;
    }
    write();
}
