/*
 * Summarises a ring of samples in blocks of growing size and draws envelopes from the summaries.
 * reset sizes the levels and must run before the first append; append then feeds each level, and
 * rebuild does both from an existing ring. envelope walks from the newest sample to the oldest,
 * taking the largest usable block at each step, and rangeSum does the same for the average.
 * Positions are absolute indices derived from appended_, so the ring passed in must end with the
 * sample last appended.
 */
#include "core/channelbuffers/envelopelevels.h"

#include "core/channelbuffers/channelbuffer.h"
#include "core/channelbuffers/ringmemory.h"

#include <algorithm>
#include <cmath>
#include <limits>

void EnvelopeLevels::reset(size_t sampleCapacity) {
    appended_ = 0;
    int64_t blockSize = 1;
    for (int k = 1; k <= kLevels; ++k) {
        blockSize *= kFanOut;
        Level& level = levels_[k];
        level.blockSize = blockSize;
        // Room for every whole block of a full ring plus the partial ones at both ends.
        const size_t blocks = sampleCapacity / static_cast<size_t>(blockSize) + 2;
        level.extremes.clear();
        level.extremes.set_capacity(blocks);
        level.sums.clear();
        level.sums.set_capacity(k >= kFirstSumLevel ? blocks : 0);
        // The capacity has to be set first, as touchFreeRoom fills up to it; levels without sums
        // have capacity 0 and stay empty.
        touchFreeRoom(level.extremes);
        touchFreeRoom(level.sums);
    }
}

void EnvelopeLevels::append(int value) {
    const int64_t index = appended_++;
    for (int k = 1; k <= kLevels; ++k) {
        Level& level = levels_[k];
        // Index 0 opens a block on every level, so the other branch can rely on back(). On a full
        // level, push_back drops the oldest block.
        if ((index & (level.blockSize - 1)) == 0) { // block sizes are powers of two
            level.extremes.push_back({value, value});
            if (k >= kFirstSumLevel)
                level.sums.push_back(value);
        } else {
            Extremes& last = level.extremes.back();
            last.minimum = std::min(last.minimum, value);
            last.maximum = std::max(last.maximum, value);
            if (k >= kFirstSumLevel)
                level.sums.back() += value;
        }
    }
}

void EnvelopeLevels::rebuild(const boost::circular_buffer<int>& samples) {
    // Capacity rather than size, so later appends fit; numbering restarts with the oldest sample
    // at 0.
    reset(samples.capacity());
    for (const int value : samples)
        append(value);
}

int EnvelopeLevels::unitLevel(int64_t index, int64_t lowest, int topLevel, bool withSums) const {
    for (int k = topLevel; k >= 1; --k) {
        if (withSums && k < kFirstSumLevel)
            break;
        const int64_t blockSize = levels_[k].blockSize;
        // The oldest stored block may still include samples the ring has overwritten, so a block
        // reaching below lowest is refused. With lowest 20, index 47 can use the level 1 block 32
        // to 47, while index 31 falls back to the raw sample.
        if ((index + 1) % blockSize == 0 && index - blockSize + 1 >= lowest)
            return k;
    }
    return 0;
}

EnvelopeLevels::Extremes EnvelopeLevels::blockExtremes(int level, int64_t lastIndex) const {
    const Level& l = levels_[level];
    const int64_t newestBlock = (appended_ - 1) / l.blockSize;
    // Blocks are counted back from the newest: with 100 samples and blocks of 16, the newest is
    // block 6, so index 47 in block 2 lies four before the end.
    return l.extremes[l.extremes.size() - 1 - static_cast<size_t>(newestBlock - lastIndex / l.blockSize)];
}

int64_t EnvelopeLevels::blockSum(int level, int64_t lastIndex) const {
    const Level& l = levels_[level];
    const int64_t newestBlock = (appended_ - 1) / l.blockSize;
    return l.sums[l.sums.size() - 1 - static_cast<size_t>(newestBlock - lastIndex / l.blockSize)];
}

int64_t EnvelopeLevels::rangeSum(const boost::circular_buffer<int>& samples, int64_t lowest, int64_t highest) const {
    const int64_t oldest = appended_ - static_cast<int64_t>(samples.size());
    int64_t sum = 0;
    for (int64_t index = highest; index >= lowest;) {
        // Level 1 has no sums: from 300 down to 0, samples 300 to 256 are added singly, then one
        // block covers 255 to 0.
        const int k = unitLevel(index, lowest, kLevels, true);
        if (k == 0) {
            sum += samples[static_cast<size_t>(index - oldest)];
            --index;
        } else {
            sum += blockSum(k, index);
            index -= levels_[k].blockSize;
        }
    }
    return sum;
}

bool EnvelopeLevels::envelope(const boost::circular_buffer<int>& samples, int count, double step, ChannelEnvelope& out) const {
    if (count <= 0 || step <= 0)
        return false;
    out.minima.clear();
    out.maxima.clear();
    const int64_t visited = std::min<int64_t>(count, static_cast<int64_t>(samples.size()));
    if (visited == 0)
        return false;

    // The coarsest level whose blocks fit in a column: at most one column boundary per block.
    int topLevel = 0;
    while (topLevel < kLevels && static_cast<double>(levels_[topLevel + 1].blockSize) <= step)
        ++topLevel;

    const int64_t oldest = appended_ - static_cast<int64_t>(samples.size());
    const int64_t newest = appended_ - 1;
    const int64_t lowest = newest - visited + 1;
    out.minima.reserve(static_cast<int>(static_cast<double>(visited) / step) + 2);
    out.maxima.reserve(out.minima.capacity());

    constexpr int kNoMin = std::numeric_limits<int>::max();
    constexpr int kNoMax = std::numeric_limits<int>::min();
    int bucketMin = kNoMin;
    int bucketMax = kNoMax;
    int overallMin = kNoMin;
    int overallMax = kNoMax;
    // The same column counter as the raw envelope, advanced by whole blocks where it can.
    double counter = 1.0;
    for (int64_t index = newest; index >= lowest;) {
        const int k = unitLevel(index, lowest, topLevel, false);
        Extremes unit;
        int64_t length = 1;
        if (k == 0) {
            const int value = samples[static_cast<size_t>(index - oldest)];
            unit = {value, value};
        } else {
            unit = blockExtremes(k, index);
            length = levels_[k].blockSize;
        }
        bucketMin = std::min(bucketMin, unit.minimum);
        bucketMax = std::max(bucketMax, unit.maximum);
        // A single sample ends at most one column, as in the raw envelope.
        for (int ends = 0; counter + static_cast<double>(length - 1) >= step && (length > 1 || ends == 0); ++ends) {
            // The column ends at this unit's sample `at`; a block reaching past it belongs to both.
            const int64_t at = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(step - counter)));
            out.minima.append(bucketMin);
            out.maxima.append(bucketMax);
            overallMin = std::min(overallMin, bucketMin);
            overallMax = std::max(overallMax, bucketMax);
            // The counter is the 1-based place of the unit's newest sample in the current column.
            // With step 20 it is 17 at the second block of 16: the column ends at that block's
            // sample 3, the counter drops to -3 and then rises to 13, as 12 samples already belong
            // to the next column.
            counter -= step;
            const bool straddles = at < length - 1;
            bucketMin = straddles ? unit.minimum : kNoMin;
            bucketMax = straddles ? unit.maximum : kNoMax;
        }
        counter += static_cast<double>(length);
        index -= length;
    }

    out.minimum = overallMin;
    out.maximum = overallMax;
    // Covers all visited samples, while the extremes above come from finished columns only; the
    // division truncates toward zero.
    out.average = static_cast<int>(rangeSum(samples, lowest, newest) / visited);
    return true;
}

size_t EnvelopeLevels::memoryBytes() const {
    size_t bytes = 0;
    for (int k = 1; k <= kLevels; ++k)
        bytes += levels_[k].extremes.capacity() * sizeof(Extremes) + levels_[k].sums.capacity() * sizeof(int64_t);
    return bytes;
}
