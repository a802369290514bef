/*
 * Checks how waits between retries grow and recover, and how task errors are sorted into kinds.
 * One test drives a bare doubling sequence, the next feeds a mixed run of outcomes into a periodic
 * wait, and the last relies on which catch clause accepts an error.
 */
#include "io/retrybackoff.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(RetryBackoff, DoublesUpToTheLongestAndStartsOverAfterASuccess) {
    RetryBackoff backoff(500ms, 3000ms);
    std::vector<std::chrono::milliseconds> pauses;
    for (int i = 0; i < 5; ++i)
        pauses.push_back(backoff.next());
    // Doubling gives 500, 1000 and 2000; the next step would be 4000, so it is cut to 3000 and
    // stays there.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 3000ms, 3000ms}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 500ms);
}

// A refusal or an unreadable answer lengthens a poll's wait; a line failure or a success keeps
// (or brings back) its period.
TEST(PeriodicPause, LengthensOnlyAfterRefusalsAndUnreadableAnswers) {
    struct Step {
        const char* what;
        std::chrono::milliseconds expectedNext;
    };
    PeriodicPause pause(1000ms);
    EXPECT_EQ(pause.next(), 1000ms);
    // The timeout brings back 1000 ms for one wait but keeps the growth, so the unreadable answer
    // continues from 4000 to 8000. Success clears the growth, and the next nak gives 2000 again.
    const std::vector<Step> steps = {
        {"nak", 2000ms}, {"nak", 4000ms}, {"timeout", 1000ms}, {"unreadable", 8000ms}, {"success", 1000ms}, {"nak", 2000ms},
    };
    for (const Step& step : steps) {
        const std::string what = step.what;
        if (what == "nak")
            pause.failed(Task::task_nak());
        else if (what == "timeout")
            pause.failed(Task::task_timeout());
        else if (what == "unreadable")
            pause.failed(std::runtime_error("Invalid ID response"));
        else
            pause.succeeded();
        EXPECT_EQ(pause.next(), step.expectedNext) << "after " << what;
    }
}

TEST(TaskErrors, TransportFailuresAreToldApartFromRefusals) {
    // The inner catch takes transport errors alone; an error of another kind would escape it and
    // fail the expectation.
    EXPECT_NO_THROW(try { throw Task::task_timeout(); } catch (const Task::transport_error&) {});
    EXPECT_NO_THROW(try { throw Task::task_line_reconnected(); } catch (const Task::transport_error&) {});
    EXPECT_THROW(try { throw Task::task_nak(); } catch (const Task::transport_error&) {}, Task::task_nak);
}

} // namespace
