#pragma once

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

struct ChannelEnvelope;

// Min/max summaries of a channel's sample ring, kept up to date as samples are appended, so that a
// trace of any zoom reads about one value per pixel column instead of every sample. Level k
// summarises blocks of 16^k samples aligned on the count of samples appended; the upper levels
// also keep the blocks' sums for the trace's average. Not thread-safe: the owning buffer locks.
class EnvelopeLevels {
public:
    static constexpr int kLevels = 4;
    static constexpr int kFanOut = 16;
    // Levels from this one up keep sums; below it a sum would cost more memory than it saves time.
    static constexpr int kFirstSumLevel = 2;

    // Forgets everything and sizes the levels for a ring of `sampleCapacity` samples.
    void reset(size_t sampleCapacity);
    // Summarises the sample just appended to the ring.
    void append(int value);
    // Summarises the ring from scratch, after it was reallocated.
    void rebuild(const boost::circular_buffer<int>& samples);

    // The envelope of ChannelBuffer::envelope, read from the summaries: columns whose boundaries
    // fall inside a summarised block also take in that whole block; all else is the same.
    bool envelope(const boost::circular_buffer<int>& samples, int count, double step, ChannelEnvelope& out) const;

    // Memory the summaries hold, for a ring of the size given to reset().
    size_t memoryBytes() const;

private:
    struct Extremes {
        int minimum;
        int maximum;
    };
    struct Level {
        int64_t blockSize = 0;
        boost::circular_buffer<Extremes> extremes;
        boost::circular_buffer<int64_t> sums; // empty below kFirstSumLevel
    };
    // The sample with absolute index `index` and the oldest `lowest` allowed, the largest level at
    // most `topLevel` whose block ends at `index` and lies wholly at or above `lowest`; 0 when
    // none does (the raw sample). `withSums` skips levels that keep no sums.
    int unitLevel(int64_t index, int64_t lowest, int topLevel, bool withSums) const;
    Extremes blockExtremes(int level, int64_t lastIndex) const;
    int64_t blockSum(int level, int64_t lastIndex) const;
    int64_t rangeSum(const boost::circular_buffer<int>& samples, int64_t lowest, int64_t highest) const;

    // Samples appended since reset; the ring's newest sample has index appended_ - 1.
    int64_t appended_ = 0;
    std::array<Level, kLevels + 1> levels_; // index 0 unused: the ring itself
};
