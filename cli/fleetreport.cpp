/*
 * Gathers the runs of a fleet command as they end, in whatever order, and writes them out in the
 * order the recorders were named. add() puts a run in its slot and, for blocks and JSON Lines,
 * prints the unbroken stretch of ended runs from the front; the two table forms wait for finish().
 * Results go to standard output; diagnostics, progress and the closing list of failures go to
 * standard error. The progress line is cleared before anything else is written, since both streams
 * may share one terminal. finish() belongs after the last add() and gives the exit status.
 */
#include "fleetreport.h"

#include "output.h"
#include "texttable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace {

// A missing key or a null leaves the cell empty. Line breaks and tabs are escaped too, so a device
// name holding one cannot split a table row.
QString cell(const QJsonValue& value) {
    if (value.isUndefined() || value.isNull())
        return {};
    return Output::terminalSafe(Output::toText(value.toVariant()), false);
}

// Pads with zeros to at least `digits` and never cuts: hex(171, 4) is "00AB". The upper-casing
// takes in the whole string, so a caller puts "0x" in front afterwards.
QString hex(qint64 value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper(); }

QString stateName(const QJsonValue& code) {
    if (!code.isDouble())
        return {};
    switch (code.toInt()) {
    case 0: return QStringLiteral("idle");
    case 1: return QStringLiteral("registration");
    default: return QString::number(code.toInt());
    }
}

// A key the recorder did not send gives an empty cell rather than "no".
QString yesNo(const QJsonValue& value) {
    if (!value.isBool())
        return {};
    return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
}

QStringList failedRow(const RecorderRun& run) { return {run.address, "failed: " + Output::terminalSafe(run.failure, false)}; }

} // namespace

// The slots are made up front, so that add() can fill them in any order.
FleetReport::FleetReport(Form form, int recorders, bool passOnDiagnostics)
    : form_(form), passOnDiagnostics_(passOnDiagnostics), runs_(size_t(recorders)), ended_(size_t(recorders), false),
      progress_(::isatty(STDERR_FILENO) == 1) {}

// Output that does not parse comes back as a plain string. JSON Lines then passes it on as it is,
// while the tables' toObject() turns it into an empty object and so into empty cells.
QJsonValue FleetReport::resultOf(const RecorderRun& run) {
    if (run.out.trimmed().isEmpty())
        return QJsonValue::Null;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    if (error.error != QJsonParseError::NoError)
        return QString::fromUtf8(run.out);
    if (document.isArray())
        return document.array();
    return document.object();
}

// The run is copied because FleetRun empties its own out and err as soon as this returns.
void FleetReport::add(int index, const RecorderRun& run) {
    runs_[size_t(index)] = run;
    ended_[size_t(index)] = true;
    ++endedCount_;
    if (passOnDiagnostics_) {
        QByteArray rest;
        // The reason lines are held back here: finish() names the failures from run.failure, so
        // they would otherwise appear twice.
        FleetRun::reasonOf(run.err, run.address, &rest);
        clearProgress();
        std::fwrite(rest.constData(), 1, size_t(rest.size()), stderr);
        std::fflush(stderr);
    }
    // Tables wait for every row; blocks and lines go out in the order named, as soon as they can.
    while (form_ != Form::InfoTable && form_ != Form::StatusTable && printed_ < int(runs_.size()) && ended_[size_t(printed_)]) {
        // printed_ is the first slot not yet written. With runs 1 and 2 ended and 0 under way the
        // loop does nothing; when 0 ends, this one call writes all three.
        const RecorderRun& next = runs_[size_t(printed_++)];
        if (form_ == Form::JsonLines) {
            QJsonObject line{{"address", next.address}, {"ok", next.ok()}};
            const QJsonValue result = resultOf(next);
            if (next.ok())
                line.insert("result", result);
            else {
                line.insert("error", next.failure);
                // What a failed get saved is part of its answer.
                if (!result.isNull())
                    line.insert("result", result);
            }
            print(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
        } else {
            // printed_ has already moved on, so it is 1 for the first block, which gets no blank
            // line ahead of it.
            QByteArray block = (printed_ > 1 ? "\n== " : "== ") + next.address.toUtf8() + " ==\n" + next.out;
            if (!block.endsWith('\n'))
                block += '\n';
            if (!next.ok())
                block += "failed: " + Output::terminalSafe(next.failure, false).toUtf8() + "\n";
            print(block);
        }
        // Printed: only the outcome is needed further on.
        runs_[size_t(printed_ - 1)].out.clear();
        runs_[size_t(printed_ - 1)].err.clear();
    }
    drawProgress();
}

int FleetReport::finish() {
    clearProgress();
    if (form_ == Form::InfoTable)
        print(infoTable(runs_).toUtf8());
    else if (form_ == Form::StatusTable)
        print(statusTable(runs_).toUtf8());
    // The failures come after all results, in the order named, whatever the form; one failed run
    // is enough for status 1.
    int status = 0;
    for (const RecorderRun& run : runs_)
        if (!run.ok()) {
            std::fprintf(stderr, "morvelctl: %s: %s\n", run.address.toLocal8Bit().constData(),
                         Output::terminalSafe(run.failure, false).toLocal8Bit().constData());
            status = 1;
        }
    std::fflush(stderr);
    return status;
}

QString FleetReport::infoTable(const std::vector<RecorderRun>& runs) {
    std::vector<QStringList> rows;
    for (const RecorderRun& run : runs) {
        if (!run.ok()) {
            rows.push_back(failedRow(run));
            continue;
        }
        const QJsonObject info = resultOf(run).toObject();
        const QJsonValue serial = info["serial"];
        const QJsonValue firmware = info["firmware_version"];
        // A JSON number is a double, exact for whole numbers up to 2^53, so eight hex digits lose
        // nothing: 305419896 is shown as 12345678.
        rows.push_back({run.address, serial.isDouble() ? hex(qint64(serial.toDouble()), 8) : QString(), cell(info["type_code"]),
                        cell(info["model"]), cell(info["name"]), firmware.isDouble() ? "0x" + hex(firmware.toInt(), 4) : QString(),
                        cell(info["version_tag"])});
    }
    return textTable({"ADDRESS", "SERIAL", "TYPE", "MODEL", "NAME", "FIRMWARE", "VERSION TAG"}, rows);
}

QString FleetReport::statusTable(const std::vector<RecorderRun>& runs) {
    std::vector<QStringList> rows;
    for (const RecorderRun& run : runs) {
        if (!run.ok()) {
            rows.push_back(failedRow(run));
            continue;
        }
        const QJsonObject status = resultOf(run).toObject();
        // "power/voltage" is a single key with a slash in its name, not a path into a nested
        // object.
        rows.push_back({run.address, stateName(status["current_state_code"]), cell(status["current_time"]), yesNo(status["gps_valid"]),
                        cell(status["satellites_number"]), cell(status["power/voltage"]), cell(status["latitude"]),
                        cell(status["longitude"])});
    }
    return textTable({"ADDRESS", "STATE", "TIME", "GPS FIX", "SATELLITES", "VOLTAGE", "LATITUDE", "LONGITUDE"}, rows);
}

void FleetReport::print(const QByteArray& bytes) {
    clearProgress();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Redraws over the old line without clearing it: the count just grows, so the new text is never
// shorter. After the last run nothing is drawn, and finish() removes what is left.
void FleetReport::drawProgress() {
    if (!progress_ || endedCount_ == int(runs_.size()))
        return;
    std::fprintf(stderr, "\r%d of %d recorders done", endedCount_, int(runs_.size()));
    std::fflush(stderr);
    progressDrawn_ = true;
}

// Does nothing unless a line is on the screen, so a redirected standard error gets no escape
// sequence.
void FleetReport::clearProgress() {
    if (!progressDrawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressDrawn_ = false;
}
