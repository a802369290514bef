#include "ui/common/datastreamwidget/tracememorybudget.h"

#include <algorithm>

TraceMemoryBudget::Plan TraceMemoryBudget::plan(const QVector<int>& rates, int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    QVector<int64_t> asked;
    int64_t samplesAsked = 0;
    for (const int rate : rates) {
        // With a fifth to spare.
        const int64_t samples = rate > 0 ? int64_t{rate} * seconds : kSamplesWithoutRate;
        asked.append(samples + samples / 5);
        samplesAsked += asked.last();
    }
    Plan plan;
    plan.seconds = static_cast<double>(seconds);
    plan.bytesAsked = samplesAsked * kBytesPerSample;
    const int64_t budgetSamples = kBudgetBytes / kBytesPerSample;
    plan.limited = samplesAsked > budgetSamples;
    if (!plan.limited) {
        for (const int64_t samples : asked)
            plan.capacities.append(static_cast<int>(samples));
        return plan;
    }
    // Shared in proportion to the rates, so that every channel still covers the same time. The
    // products pass 64 bits only in theory (a ring of 1.2e11 samples times the budget's 5.4e7).
    plan.seconds = static_cast<double>(seconds) * static_cast<double>(budgetSamples) / static_cast<double>(samplesAsked);
    for (const int64_t samples : asked) {
        const auto share = static_cast<int64_t>(static_cast<__int128>(samples) * budgetSamples / samplesAsked);
        plan.capacities.append(static_cast<int>(std::max<int64_t>(1, share)));
    }
    return plan;
}
