// scan
#include "commandsupport.h"
#include "texttable.h"

#include "common/interrupthandler.h"
#include "fleet/addressrange.h"
#include "fleet/recorderscanner.h"
#include "io/lineaddress.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace {

// Scans address ranges for recorders and prints those that answer, as a table or as JSON lines.
// Helpers turn the command line into scanner options and throw UsageError on bad input;
// validateScan calls them for that alone, runScan again for the values. runScan then starts the
// scanner and sits in an event loop, where signals gather the answers by host until the scanner
// reports its end. Whatever was found is printed before an interruption or an empty result becomes
// a CommandFailure.
constexpr int kDefaultProbes = 32;
// Long enough for a recorder on a busy bench; a scan of a /24 at this pace still takes seconds.
constexpr std::chrono::milliseconds kDefaultProbeTimeout{1500};
// A host that has not answered in a minute is not a recorder.
constexpr double kLongestProbeSeconds = 60.0;

QVector<quint32> hostsOf(const Invocation& invocation) {
    try {
        return AddressRange::parse(invocation.arguments.join(' '));
    } catch (const std::invalid_argument& e) {
        throw UsageError(QStringLiteral("scan: %1").arg(QString::fromStdString(e.what())));
    }
}

quint16 portOf(const Invocation& invocation) {
    if (!invocation.has("--port"))
        return LineAddress::kRecorderPort;
    bool ok = false;
    const int port = invocation.option("--port").toInt(&ok);
    // toInt() clears ok for empty text, letters or a number too large for int. 70000 converts well
    // and is caught by the range test, without which the cast to 16 bits would make it 4464.
    if (!ok || port < 1 || port > 65535)
        throw UsageError(QStringLiteral("--port needs a port number from 1 to 65535, not '%1'").arg(invocation.option("--port")));
    return quint16(port);
}

std::chrono::milliseconds probeTimeoutOf(const Invocation& invocation) {
    if (!invocation.timeoutSeconds)
        return kDefaultProbeTimeout;
    if (*invocation.timeoutSeconds > kLongestProbeSeconds)
        throw UsageError(QStringLiteral("scan: --timeout is the time for one host, at most %1 s").arg(kLongestProbeSeconds));
    // Adding 0.5 rounds to the nearest millisecond: 0.25 s gives 250.5, cut to 250. A tiny value
    // such as 0.0004 s gives 0.9, cut to 0, and is raised to 1 ms.
    return std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(qint64(*invocation.timeoutSeconds * 1000.0 + 0.5)));
}

void validateScan(const Invocation& invocation) {
    hostsOf(invocation);
    portOf(invocation);
    probeTimeoutOf(invocation);
}

// The digits are a least width, filled with zeros, not a limit: 0x1A2B with 8 digits gives
// 00001A2B. The whole text is put in capitals, so the caller adds 0x afterwards to keep its x
// small.
QString hex(quint32 value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper(); }

QString table(const std::map<quint32, RecorderScanner::Found>& found) {
    std::vector<QStringList> rows;
    for (const auto& [host, recorder] : found)
        rows.push_back({recorder.address, QString::number(recorder.typeCode), recorder.model, hex(recorder.serial, 8),
                        Output::terminalSafe(recorder.name, false), "0x" + hex(recorder.firmware, 4)});
    return textTable({"ADDRESS", "TYPE", "MODEL", "SERIAL", "NAME", "FIRMWARE"}, rows);
}

QByteArray jsonLines(const std::map<quint32, RecorderScanner::Found>& found) {
    QByteArray lines;
    for (const auto& [host, recorder] : found) {
        // The serial goes through qint64 because the upper half of the 32-bit range would turn
        // negative in an int. It is a plain number here: 00001A2B in the table is 6699 in JSON. An
        // empty model becomes null.
        const QJsonObject line{{"address", recorder.address},
                               {"type_code", qint64(recorder.typeCode)},
                               {"model", recorder.model.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(recorder.model)},
                               {"serial", qint64(recorder.serial)},
                               {"name", recorder.name},
                               {"firmware_version", int(recorder.firmware)},
                               {"version_tag", recorder.versionTag}};
        lines += QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
    }
    return lines;
}

int runScan(const Invocation& invocation, Output& output) {
    const QVector<quint32> hosts = hostsOf(invocation);
    RecorderScanner::Options options;
    options.port = portOf(invocation);
    options.concurrency = invocation.parallel.value_or(kDefaultProbes);
    options.timeout = probeTimeoutOf(invocation);
    RecorderScanner scanner(options);

    // Kept by host, so that the table comes out in address order whatever answered first.
    std::map<quint32, RecorderScanner::Found> found;
    int probed = 0;
    bool finished = false;
    bool interrupted = false;
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    QEventLoop loop;
    // The loop is the context object of these connections. It is declared after the variables the
    // lambdas refer to, so it is destroyed before them and takes the connections with it.
    QObject::connect(&scanner, &RecorderScanner::found, &loop, [&found](const RecorderScanner::Found& recorder) {
        const LineAddress::Parsed parsed = LineAddress::parse(recorder.address);
        found[parsed ? parsed.address->ipv4() : 0] = recorder;
    });
    QObject::connect(&scanner, &RecorderScanner::progress, &loop, [&](int done, int total) {
        // Kept even when no progress is shown, for the message after an interruption.
        probed = done;
        if (progress) {
            std::fprintf(stderr, "\r%d of %d addresses probed, %d recorders", done, total, int(found.size()));
            std::fflush(stderr);
        }
    });
    QObject::connect(&scanner, &RecorderScanner::finished, &loop, [&](int, int) {
        finished = true;
        loop.quit();
    });
    InterruptHandler interrupts;
    QObject::connect(&interrupts, &InterruptHandler::interrupted, &loop, [&] {
        interrupted = true;
        // Cancelling does not leave the loop: the wait goes on until the scanner reports finished.
        scanner.cancel();
    });
    scanner.start(hosts);
    // Should finished arrive during start(), quit() would have no running loop to end; the flag
    // then keeps the loop from being entered.
    while (!finished)
        loop.exec();
    if (progress) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

    if (!found.empty()) {
        if (output.json()) {
            const QByteArray lines = jsonLines(found);
            std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout);
            std::fflush(stdout);
        } else {
            output.print(QJsonValue(), table(found));
        }
    }
    // Tested before the empty result, so that an interrupted scan that had found nothing is not
    // reported as a range without recorders.
    if (interrupted)
        throw CommandFailure(QStringLiteral("interrupted after %1 of %2 addresses").arg(probed).arg(hosts.size()));
    if (found.empty())
        throw CommandFailure(QStringLiteral("no recorder answered at the %1 addresses scanned on port %2").arg(hosts.size()).arg(options.port));
    return 0;
}

} // namespace

void registerScanCommand(std::vector<CommandSpec>& table) {
    // The help text repeats the default port, probe count and timeouts by hand; change it together
    // with the constants.
    CommandSpec scan{"scan", "RANGE... [--port PORT]", "find the recorders among the addresses of a range",
                     "Connects to every address of the ranges on the recorders' port (5513, or --port), asks\n"
                     "each who it is and lists those that answer: address, type code, model, serial number\n"
                     "(8 hex digits), name and firmware version, in address order (--json: one JSON line per\n"
                     "recorder). A RANGE is 10.0.0.1-10.0.0.254, 10.0.0.1-254, 10.0.0.0/24 (its network and\n"
                     "broadcast addresses left out), 10.0.0.7, or several of these separated by commas;\n"
                     "numeric IPv4 only, 65536 addresses at most. Only the addresses typed are ever\n"
                     "contacted, --parallel N at a time (default 32), each given --timeout SECONDS to answer\n"
                     "(default 1.5, at most 60). Exit status 0 when a recorder answered, 1 when none did,\n"
                     "2 for a malformed or too large range.\n\n"
                     "Example: morvelctl scan 192.168.1.1-192.168.1.254",
                     1, -1, {{"--port", "PORT", {}, "the port to ask on (default 5513)"}}, true, validateScan, nullptr};
    // Must be set before push_back(), which stores a copy.
    scan.runWithoutRecorder = runScan;
    table.push_back(scan);
}
