#pragma once

#include <atomic>

// Keeps one periodic poll per feature however many parts of the program start it: a page opened
// again, and the overview, share the poll that runs. start() says whether to add the poll's task;
// the task holds a Turn for as long as it lives, and at its stop check calls keepGoing(), which
// hands the poll over cleanly to a start() that came in just then.
class SinglePoll {
public:
    // True when no poll runs: the caller adds one.
    bool start() {
        wanted_ = true;
        return !running_.exchange(true);
    }
    void stop() { wanted_ = false; }

    class Turn {
    public:
        explicit Turn(SinglePoll& poll) : poll_(poll) {}
        ~Turn() {
            if (owned_)
                poll_.running_ = false;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // False when the poll is to end now.
        bool keepGoing() {
            if (poll_.wanted_)
                return true;
            poll_.running_ = false;
            owned_ = false;
            // A start() after the line above adds a poll of its own; one before it left the
            // running flag to this one.
            if (!poll_.wanted_ || poll_.running_.exchange(true))
                return false;
            owned_ = true;
            return true;
        }

    private:
        SinglePoll& poll_;
        bool owned_ = true;
    };

private:
    std::atomic<bool> wanted_{false};
    std::atomic<bool> running_{false};
};
