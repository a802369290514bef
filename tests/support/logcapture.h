#pragma once

#include <easylogging++.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// Collects the log records written while it exists (from any thread).
class LogCapture {
public:
    struct Record {
        el::Level level;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    // Messages of the given level, in order.
    std::vector<std::string> messages(el::Level level) const;
    // Number of records of `level` whose message starts with `prefix`.
    int count(el::Level level, const std::string& prefix) const;
    bool contains(el::Level level, const std::string& prefix) const { return count(level, prefix) > 0; }
    // Waits until such a record exists or the time-out ends.
    bool waitFor(el::Level level, const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();
};

// Configures the default logger for tests: every level enabled (trace and debug only with
// `traceAndDebug`), nothing written to files; standard output only when MORVEL_TEST_LOG is set.
void configureTestLogging(bool traceAndDebug = true);
