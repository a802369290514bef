#pragma once

// What the benchmarks that run for minutes share: their size from the environment, and percentiles.
#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <vector>

// MORVEL_BENCH_... from the environment, or `fallback`.
inline int benchSetting(const char* name, int fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : value.toInt();
}

// The value below which a share `p` (0 to 1) of `values` lies; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}
