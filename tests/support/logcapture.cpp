/*
 * Gathers log records through one dispatch callback into a buffer shared by the whole process.
 * Captures that overlap see the same records, and `clear` on one empties the buffer for the others
 * too. A count of live captures decides when the buffer starts afresh and when records are
 * dropped.
 */
#include "support/logcapture.h"

#include "log.h"

#include <cstdlib>
#include <thread>

namespace {

std::mutex recordsLock;
std::vector<LogCapture::Record> capturedRecords;
int captureUsers = 0;

class CaptureCallback : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override {
        std::lock_guard lock(recordsLock);
        // The callback stays installed after the last capture ends, so records that nobody
        // collects must be dropped here.
        if (captureUsers > 0)
            capturedRecords.push_back({data->logMessage()->level(), data->logMessage()->message()});
    }
};

constexpr const char* kCallbackId = "morvel-test-capture";

} // namespace

LogCapture::LogCapture() {
    std::lock_guard lock(recordsLock);
    if (captureUsers++ == 0) {
        capturedRecords.clear();
        // Installing again under the same id leaves the existing callback in place, so records are
        // not stored twice.
        el::Helpers::installLogDispatchCallback<CaptureCallback>(kCallbackId);
    }
}

LogCapture::~LogCapture() {
    std::lock_guard lock(recordsLock);
    if (--captureUsers == 0)
        capturedRecords.clear();
}

std::vector<LogCapture::Record> LogCapture::records() const {
    std::lock_guard lock(recordsLock);
    return capturedRecords;
}

std::vector<std::string> LogCapture::messages(el::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (r.level == level)
            out.push_back(r.message);
    return out;
}

int LogCapture::count(el::Level level, const std::string& prefix) const {
    int n = 0;
    // `rfind` from position 0 can match only at the start; an empty prefix matches every record of
    // the level.
    for (const auto& r : records())
        if (r.level == level && r.message.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

bool LogCapture::waitFor(el::Level level, const std::string& prefix, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains(level, prefix))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last look catches a record that came during the final sleep, and gives a zero time-out one
    // check.
    return contains(level, prefix);
}

void LogCapture::clear() {
    std::lock_guard lock(recordsLock);
    capturedRecords.clear();
}

void configureTestLogging(bool traceAndDebug) {
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    // Only the variable's presence counts: even "0" turns the output on.
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, std::getenv("MORVEL_TEST_LOG") ? "true" : "false");
    conf.setGlobally(el::ConfigurationType::Format, "%datetime <%levshort> %msg");
    // Must follow the global settings, which would enable these two levels again.
    if (!traceAndDebug) {
        conf.set(el::Level::Trace, el::ConfigurationType::Enabled, "false");
        conf.set(el::Level::Debug, el::ConfigurationType::Enabled, "false");
    }
    el::Loggers::reconfigureAllLoggers(conf);
    verboseLogging = traceAndDebug;
}
