#pragma once

#include <easylogging++.h>

#include <QtGlobal>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Whether trace and debug records are written at all. The logging library looks its logger up
// (under a lock) for every record, even one of a disabled level; the byte path writes several per
// packet, so those levels are checked here first. On until initLogging says otherwise, so that a
// process that configures the library itself (the tests) keeps every level.
inline std::atomic<bool> verboseLogging{true};

#undef LOG
#define MORVEL_LOG_IF_VERBOSE(LEVEL)                                                                 \
    for (bool morvelLogOnce = verboseLogging.load(std::memory_order_relaxed); morvelLogOnce; morvelLogOnce = false) \
    CLOG(LEVEL, ELPP_CURR_FILE_LOGGER_ID)
#define MORVEL_LOG_TRACE MORVEL_LOG_IF_VERBOSE(TRACE)
#define MORVEL_LOG_DEBUG MORVEL_LOG_IF_VERBOSE(DEBUG)
#define MORVEL_LOG_INFO CLOG(INFO, ELPP_CURR_FILE_LOGGER_ID)
#define MORVEL_LOG_WARNING CLOG(WARNING, ELPP_CURR_FILE_LOGGER_ID)
#define MORVEL_LOG_ERROR CLOG(ERROR, ELPP_CURR_FILE_LOGGER_ID)
#define LOG(LEVEL) MORVEL_LOG_##LEVEL

inline constexpr const char* kLogFileName = "morvel-control.log";
inline constexpr uint64_t kMaxLogFileSize = 200000000;

// Where log records go besides the file. Command-line tools keep standard output for their results.
enum class LogConsole { StandardOutput, StandardError, None };

// Configures the default logger for the whole process: file "morvel-control.log" in the current
// working directory plus the console stream; trace and debug records only with `debug`. When the
// file reaches `maxFileSize` its content is kept as "morvel-control.log0" and the log starts again.
// Call once, before any other thread logs.
void initLogging(bool debug, uint64_t maxFileSize = kMaxLogFileSize, LogConsole console = LogConsole::StandardOutput);

// True when the first argument is exactly "--debug"; later arguments do not count.
bool debugRequested(int argc, const char* const* argv);

// Bytes as "{:02x} " groups with a line break after every 16th byte.
std::string hexDump(std::span<const std::byte> bytes);

// Prints every Qt diagnostic as one line on standard output; never ends the process itself.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
