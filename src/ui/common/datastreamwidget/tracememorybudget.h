#pragma once

#include <QVector>
#include <cstdint>

// The memory the trace view may take for its channels' sample rings, all channels together, and
// how it is shared out. Every channel keeps its seconds on screen with a fifth to spare while that
// fits; otherwise all keep the same shorter time that does, and the view shows that time. Rates
// come from the recorder and seconds from the operator, so everything is worked out in 64 bits.
class TraceMemoryBudget {
public:
    static constexpr int64_t kBudgetBytes = int64_t{256} * 1024 * 1024;
    // A sample in the ring, with its share of the summaries the trace is drawn from.
    static constexpr int64_t kBytesPerSample = 5;
    // A channel whose rate is not known yet keeps room for this many samples.
    static constexpr int64_t kSamplesWithoutRate = 100;

    struct Plan {
        // Samples each channel keeps, in the order of the rates given; each fits an int.
        QVector<int> capacities;
        // The time every channel with a rate can show: the seconds asked for, or fewer.
        double seconds = 0;
        // What the seconds asked for would have taken.
        int64_t bytesAsked = 0;
        bool limited = false;
    };

    static Plan plan(const QVector<int>& rates, int64_t seconds);
};
