/*
 * Checks the delay sequence and the log thinning used for reconnecting, with time points passed in
 * by hand so that nothing sleeps.
 */
#include "io/tcp/reconnectpacing.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ReconnectBackoff, DoublesUpToTheLongestDelayAndStartsOverAfterReset) {
    ReconnectBackoff backoff(ReconnectTiming{100ms, 1000ms, 60s});
    // After 800 the doubled value would be 1600, so the 1000 ms limit applies from the fifth delay
    // on.
    const std::vector<std::chrono::milliseconds> expected{100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms};
    for (auto delay : expected)
        EXPECT_EQ(backoff.nextDelay(), delay);
    backoff.reset();
    EXPECT_EQ(backoff.nextDelay(), 100ms);
}

TEST(FailureLogThrottle, LogsTheFirstFailureThenOnePerIntervalWithTheCount) {
    FailureLogThrottle throttle(60s);
    const auto t0 = FailureLogThrottle::Clock::time_point{} + 1000s;
    EXPECT_EQ(throttle.failure(t0), 1u);
    EXPECT_EQ(throttle.failure(t0 + 5s), std::nullopt);
    EXPECT_EQ(throttle.failure(t0 + 59s), std::nullopt);
    // The record at the minute stands for the two suppressed failures and itself.
    EXPECT_EQ(throttle.failure(t0 + 60s), 3u);
    // The interval now runs from the record at 60 s, so one second later is suppressed.
    EXPECT_EQ(throttle.failure(t0 + 61s), std::nullopt);
    throttle.reset();
    // Reset forgets both the interval and the failure suppressed at 61 s, hence a count of 1.
    EXPECT_EQ(throttle.failure(t0 + 62s), 1u);
}
