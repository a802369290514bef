/*
 * Evaluates the two reference noise curves, each a chain of straight lines over the logarithm of
 * the period. Both public functions hand their table to the same lookup, which needs the rows
 * sorted by rising period and the first row to start at the shortest period allowed.
 */
#include "core/noise/noisemodels.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace {

// One line of Peterson's tables: from `period` up to the next line's, dB = a + b log10(period).
struct Segment {
    double period;
    double a;
    double b;
};

constexpr Segment kLow[] = {
    {0.10, -162.36, 5.64},    {0.17, -166.70, 0.00},    {0.40, -170.00, -8.30},   {0.80, -166.40, 28.90},
    {1.24, -168.60, 52.48},   {2.40, -159.98, 29.81},   {4.30, -141.10, 0.00},    {5.00, -71.36, -99.77},
    {6.00, -97.26, -66.49},   {10.00, -132.18, -31.57}, {12.00, -205.27, 36.16},  {15.60, -37.65, -104.33},
    {21.90, -114.37, -47.10}, {31.60, -160.58, -16.28}, {45.00, -187.50, 0.00},   {70.00, -216.47, 15.70},
    {101.00, -185.00, 0.00},  {154.00, -168.34, -7.61}, {328.00, -217.43, 11.90}, {600.00, -258.28, 26.60},
    {10000.00, -346.88, 48.75},
};

constexpr Segment kHigh[] = {
    {0.10, -108.73, -17.23}, {0.22, -150.34, -80.50}, {0.32, -122.31, -23.87}, {0.80, -116.85, 32.51},
    {3.80, -108.48, 18.08},  {4.60, -74.66, -32.95},  {6.30, 0.66, -127.18},   {7.90, -93.37, -22.42},
    {15.40, 73.54, -162.98}, {20.00, -151.52, 10.01}, {354.80, -206.66, 31.63},
};

template <size_t N>
double evaluate(const Segment (&table)[N], double period) {
    // Written as a negation so that a NaN period also gives NaN.
    if (!(period >= noisemodels::kShortestPeriod && period <= noisemodels::kLongestPeriod))
        return std::numeric_limits<double>::quiet_NaN();
    // Searching from the end finds the last row that starts at or below the period, and the final
    // row has no upper end of its own. At 1 s the low table stops at the 0.80 row, where log10(1)
    // = 0 leaves -166.40 dB.
    size_t i = N - 1;
    while (i > 0 && period < table[i].period)
        --i;
    return table[i].a + table[i].b * std::log10(period);
}

} // namespace

namespace noisemodels {

double lowNoiseDb(double periodSeconds) { return evaluate(kLow, periodSeconds); }
double highNoiseDb(double periodSeconds) { return evaluate(kHigh, periodSeconds); }

} // namespace noisemodels
