/*
 * Sets up the process-wide logger and supplies the text helpers around it. initLogging builds one
 * configuration, applies it to every logger and then installs the callbacks: one is run by the
 * library when the log file is full, the other carries records to standard error. Qt's own
 * diagnostics bypass that logger, as qtMessageHandler prints them directly and so works before
 * initLogging has run.
 */
#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace {

// Runs just before the library empties a full log file, so the content has to be copied here or it
// is gone. "morvel-control.log" becomes "morvel-control.log0"; one older generation is kept.
void keepPreviousGeneration(const char* fileName, std::size_t) {
    const QString current = QString::fromLocal8Bit(fileName);
    const QString previous = current + "0";
    // QFile::copy refuses to overwrite an existing file, so the older generation has to go first.
    if (QFile::exists(previous))
        QFile::remove(previous);
    QFile::copy(current, previous);
}

constexpr const char* kStandardErrorCallback = "standard-error";

// Writes every record, as the logger formats it, to standard error.
class StandardErrorCallback : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* message = data->logMessage();
        // The second argument makes the builder append the line break, which is why fputs adds
        // none.
        const std::string line = message->logger()->logBuilder()->build(message, true);
        std::fputs(line.c_str(), stderr);
    }
};

} // namespace

void initLogging(bool debug, uint64_t maxFileSize, LogConsole console) {
    const QString directory = QDir::currentPath();
    QDir().mkpath(directory);
    const std::string fileName = QDir(directory).absoluteFilePath(kLogFileName).toStdString();

    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    conf.setGlobally(el::ConfigurationType::ToFile, "true");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, console == LogConsole::StandardOutput ? "true" : "false");
    conf.setGlobally(el::ConfigurationType::MaxLogFileSize, std::to_string(maxFileSize));
    conf.setGlobally(el::ConfigurationType::Filename, fileName);
    conf.setGlobally(el::ConfigurationType::Format,
                     debug ? "[%thread]\t%datetime\t[%func] <%levshort> %msg" : "%datetime <%levshort> %msg");
    // These two levels are set after the global settings, which would otherwise switch them on
    // again.
    conf.set(el::Level::Trace, el::ConfigurationType::Enabled, debug ? "true" : "false");
    conf.set(el::Level::Debug, el::ConfigurationType::Enabled, debug ? "true" : "false");
    el::Loggers::reconfigureAllLoggers(conf);
    verboseLogging = debug;

    el::Loggers::addFlag(el::LoggingFlag::ColoredTerminalOutput);
    el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
    el::Helpers::installPreRollOutCallback(keepPreviousGeneration);
    if (console == LogConsole::StandardError)
        el::Helpers::installLogDispatchCallback<StandardErrorCallback>(kStandardErrorCallback);
    else
        el::Helpers::uninstallLogDispatchCallback<StandardErrorCallback>(kStandardErrorCallback);

    LOG(INFO) << "Log location: " << fileName;
}

bool debugRequested(int argc, const char* const* argv) { return argc > 1 && std::strcmp(argv[1], "--debug") == 0; }

std::string hexDump(std::span<const std::byte> bytes) {
    std::string out;
    // Three characters a byte and one line break per full 16 bytes: 17 bytes need 51 + 1 = 52.
    out.reserve(bytes.size() * 3 + bytes.size() / 16);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += fmt::format("{:02x} ", std::to_integer<unsigned>(bytes[i]));
        if (i % 16 == 15)
            out += '\n';
    }
    return out;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    // Qt may leave file and function null, as release builds do by default, and a null pointer
    // must not reach %s.
    const char* file = context.file ? context.file : "";
    const char* function = context.function ? context.function : "";
    const char* prefix = "Debug";
    switch (type) {
    case QtDebugMsg: prefix = "Debug"; break;
    case QtInfoMsg: prefix = "Info"; break;
    case QtWarningMsg: prefix = "Warning"; break;
    case QtCriticalMsg: prefix = "Critical"; break;
    case QtFatalMsg: prefix = "Fatal"; break;
    }
    std::fprintf(stdout, "%s: %s (%s:%u, %s)\n", prefix, text.constData(), file, context.line, function);
    // Qt aborts the process once the handler returns from a fatal message, and text still in the
    // buffer would be lost.
    std::fflush(stdout);
}
