// psd
#include "commandsupport.h"
#include "progressbar.h"

#include "common/partfile.h"
#include "core/noise/channelpattern.h"
#include "core/noise/ppsd.h"
#include "core/noise/responsechoice.h"
#include "dataformats/readers/miniseedsamplesreader.h"
#include "noiseplot/ppsdpicture.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <unistd.h>

namespace {

using boost::posix_time::ptime;

// A ptime carries no zone; in this command it is taken as UTC, and the conversions below count
// from here.
const ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Accepts a space in place of the T between date and time, and takes a bare date as its midnight.
// Gives nullopt for anything else, which the caller turns into a usage error.
std::optional<QDateTime> parseTime(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime time = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(t, Qt::ISODate);
        if (date.isValid())
            time = QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    if (!time.isValid())
        return std::nullopt;
    // setTimeSpec() relabels and keeps the clock reading, so 12:00 stays 12:00 wherever the
    // machine is. A time with an offset is not local and is converted below: 12:00+02:00 becomes
    // 10:00.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC); // times without a zone are UTC
    return time.toUTC();
}

ptime toPtime(const QDateTime& time) { return kEpoch + boost::posix_time::milliseconds(time.toMSecsSinceEpoch()); }

// Works in whole milliseconds; anything finer in the ptime is dropped.
QDateTime toDateTime(const ptime& time) { return QDateTime::fromMSecsSinceEpoch((time - kEpoch).total_milliseconds(), Qt::UTC); }

// Whole seconds, with a Z at the end because the time is UTC.
QString iso(const ptime& time) { return toDateTime(time).toString(Qt::ISODate); }

// The command line after checking. from and to stay not-a-date-time when they are not given, which
// is_special() recognises as an open end. response is filled with either a file path or a
// sensitivity, never both.
struct PsdRequest {
    QStringList paths;
    ChannelPattern pattern;
    ChannelCode channel; // the pattern's one channel when it has no wildcard
    ptime from;
    ptime to;
    ResponseChoice response;
    QString directory;
};

// Called twice for one command, by validatePsd() for its errors and by runPsd() for its values, so
// it must do no more than read the invocation.
PsdRequest requestOf(const Invocation& invocation) {
    PsdRequest request;
    request.paths = invocation.arguments;
    if (!invocation.has("--channel"))
        throw UsageError(QStringLiteral("psd needs --channel NET.STA.LOC.CHA"));
    const auto pattern = ChannelPattern::parse(invocation.option("--channel"));
    if (!pattern)
        throw UsageError(QStringLiteral("--channel is NET.STA.LOC.CHA (the location may be empty: XX.SIM01..HHZ; * and ? match any codes: "
                                        "XX.*.*.HH?), not '%1'")
                             .arg(invocation.option("--channel")));
    request.pattern = *pattern;
    // channel is filled for an exact pattern alone; runPsd() sends just those to runOneChannel(),
    // which relies on it.
    if (pattern->isExact())
        request.channel = *ChannelCode::parse(invocation.option("--channel"));
    for (const char* name : {"--from", "--to"}) {
        if (!invocation.has(name))
            continue;
        const auto time = parseTime(invocation.option(name));
        if (!time)
            throw UsageError(QStringLiteral("%1 is a UTC time such as 2026-03-01 or 2026-03-01T12:00:00, not '%2'").arg(name, invocation.option(name)));
        (QLatin1String(name) == QLatin1String("--from") ? request.from : request.to) = toPtime(*time);
    }
    // Compared when both ends are given. Equal times are refused as well, since the span would be
    // empty.
    if (!request.from.is_special() && !request.to.is_special() && request.to <= request.from)
        throw UsageError(QStringLiteral("--to must be after --from"));
    // The two are equal when both options are given or neither is, so this lets through exactly
    // one.
    if (invocation.has("--response") == invocation.has("--sensitivity"))
        throw UsageError(QStringLiteral("psd needs the channel's response: --response STATIONXML or --sensitivity COUNTS_PER_M_PER_S"));
    if (invocation.has("--response")) {
        request.response.stationXmlPath = invocation.option("--response");
    } else {
        bool ok = false;
        const double sensitivity = invocation.option("--sensitivity").toDouble(&ok);
        if (!ok || !(sensitivity > 0) || !std::isfinite(sensitivity))
            throw UsageError(QStringLiteral("--sensitivity is a number of counts per m/s above 0, not '%1'").arg(invocation.option("--sensitivity")));
        request.response.countsPerMeterPerSecond = sensitivity;
    }
    request.directory = invocation.option("-o", QStringLiteral("."));
    return request;
}

// The request is thrown away: what counts is the UsageError for arguments that cannot be used.
void validatePsd(const Invocation& invocation) { requestOf(invocation); }

// JSON knows neither NaN nor infinity. A null holds the place, so the lists of levels stay in step
// with period_s.
QJsonValue number(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(); }

QJsonArray numbers(const std::vector<double>& values) {
    QJsonArray array;
    for (double v : values)
        array.append(number(v));
    return array;
}

// One column per period after window_start, and one line per window with its levels in the same
// order. QByteArray::number() ignores the locale, so a decimal comma can never be mistaken for a
// separator.
QByteArray csvOf(const Ppsd& ppsd) {
    QByteArray csv = "window_start";
    for (double period : ppsd.periods())
        csv += ',' + QByteArray::number(period, 'g', 6);
    csv += '\n';
    for (const auto& window : ppsd.windows()) {
        csv += iso(window.start).toUtf8();
        for (double db : window.db)
            csv += ',' + QByteArray::number(db, 'f', 2);
        // Ends the row even when it is the last, so the file closes with a line break.
        csv += '\n';
    }
    return csv;
}

// Written under a temporary name and renamed when complete, never over another file.
void writeFile(const QString& path, const QByteArray& bytes) {
    // The steps below stop at the first failure, so commit() is not reached after a failed open or
    // write.
    PartFile file(path);
    if (!file.open() || !file.write(bytes.constData(), bytes.size()) || !file.commit(true))
        throw CommandFailure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// One channel's PPSD, its picture and CSV written: the JSON document of the result, or
// CommandFailure naming why there is none. `reading` and `computing` tell progress (0 to 1).
QJsonObject psdOfChannel(const PsdRequest& request, const ChannelCode& code, const QStringList& files,
                         const std::function<void(double)>& reading, const std::function<void(double)>& computing) {
    const QString name = code.toString();
    MiniseedSamplesReader reader(code, request.from, request.to);
    // Either callback may be empty, as it is for the worker threads of runChannels(). A total of 0
    // counts as finished, which avoids dividing by it.
    reader.readAll(files, [&](qint64 done, qint64 total) {
        if (reading)
            reading(total > 0 ? double(done) / double(total) : 1.0);
    });
    if (!reader.error().isEmpty())
        throw CommandFailure(reader.error());
    // Skipped records are reported and the work goes on with the rest. The message is one fprintf
    // call because several workers may write at once, and the stream is locked for each call.
    if (reader.skippedRecords() > 0)
        std::fprintf(stderr, "morvelctl: %s: %d records skipped (the first: %s)\n", name.toLocal8Bit().constData(), reader.skippedRecords(),
                     reader.firstSkipReason().toLocal8Bit().constData());
    const auto channels = reader.channels();
    // front() below needs this check. The reader was made for one code, so its first channel is
    // the one wanted.
    if (channels.empty())
        throw CommandFailure(QStringLiteral("no samples of %1 in the span asked for").arg(name));
    const auto& runs = channels.front().runs;

    // Looked up once, for the time the first run starts, and then used for all windows.
    const auto resolved = request.response.resolve(code, toDateTime(runs.front().start));
    if (!resolved.response)
        throw CommandFailure(QStringLiteral("%1: %2").arg(name, resolved.error));

    // One PPSD per rate: the first run's, the others are named and left out.
    const double rate = runs.front().rate;
    // At least 4 samples must fit into a sixteenth of a window. For one hour that is 3600 / 16 =
    // 225 s, so the slowest rate accepted is 4 / 225, about 0.018 Hz.
    if (rate * Ppsd::kWindowSeconds / 16 < 4)
        throw CommandFailure(QStringLiteral("%1: %2 Hz is too slow for one-hour windows").arg(name).arg(rate));
    Ppsd ppsd(rate, *resolved.response);
    // Counted over all runs, so that progress goes from 0 to 1 once and not once per run. With
    // runs of 300 and 100 samples, half of the second gives (300 + 50) / 400 = 0.875.
    size_t total = 0, done = 0;
    for (const auto& run : runs)
        total += run.samples.size();
    for (const auto& run : runs) {
        // add() returns false for a run it leaves out because of its rate; the message names the
        // run and the channel goes on without it.
        if (!ppsd.add(run, [&](size_t d) {
                if (computing)
                    computing(double(done + d) / double(total));
            }))
            std::fprintf(stderr, "morvelctl: %s from %s is at %g Hz, not %g Hz: left out\n", name.toLocal8Bit().constData(),
                         iso(run.start).toLocal8Bit().constData(), run.rate, rate);
        // Raised for a run left out as well, so that the share done still reaches 1.
        done += run.samples.size();
    }
    // Runs shorter than a window add none, so even plenty of data in short pieces can end here.
    // The front() and back() further down need at least one window.
    if (ppsd.windows().empty())
        throw CommandFailure(QStringLiteral("%1: no run of samples without a gap is an hour long (%2 runs, the longest %3 s)")
                                 .arg(name)
                                 .arg(runs.size())
                                 .arg(std::max_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.samples.size() < b.samples.size(); })
                                          ->samples.size() / rate));

    const Ppsd::Statistics statistics = ppsd.statistics();
    // Made only now, when there is something to write, so a channel that failed earlier leaves no
    // folder behind. mkpath() also succeeds for a folder that exists, as it does for the next
    // channel.
    if (!QDir().mkpath(request.directory))
        throw CommandFailure(QStringLiteral("cannot make the folder %1").arg(request.directory));
    const QDir directory(request.directory);
    // The whole channel code is in both names, so jobs running side by side write to different
    // files.
    const QString picturePath = directory.filePath(name + QStringLiteral(".ppsd.png"));
    const QString csvPath = directory.filePath(name + QStringLiteral(".psd.csv"));

    // The span shown is that of the windows, not the one asked for: it ends one window length
    // after the last window starts. Windows starting at 00:00, 00:30 and 01:00 give 00:00 to
    // 02:00.
    const ptime first = ppsd.windows().front().start;
    const ptime last = ppsd.windows().back().start + boost::posix_time::seconds(int(Ppsd::kWindowSeconds));
    PpsdPicture::Caption caption;
    caption.title = QStringLiteral("%1   %2 – %3 UTC").arg(name, toDateTime(first).toString("yyyy-MM-dd HH:mm"), toDateTime(last).toString("yyyy-MM-dd HH:mm"));
    caption.lines << QStringLiteral("%1 one-hour windows at %2 Hz from %3 run(s) of samples without a gap; response: %4")
                         .arg(statistics.windows)
                         .arg(rate)
                         .arg(runs.size())
                         .arg(resolved.response->description());
    // The PNG is encoded in memory first, so that the picture reaches the disk through writeFile()
    // just like the CSV.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!PpsdPicture::draw(statistics, caption).save(&buffer, "PNG"))
        throw CommandFailure(QStringLiteral("cannot draw the picture of %1").arg(name));
    writeFile(picturePath, png);
    writeFile(csvPath, csvOf(ppsd));

    // summaryOf() reads these keys by name, so a key renamed here must be renamed there too.
    QJsonObject document;
    document["channel"] = name;
    document["response"] = resolved.response->description();
    document["start"] = iso(first);
    document["end"] = iso(last);
    document["windows"] = statistics.windows;
    document["period_s"] = numbers(statistics.periods);
    document["mode_db"] = numbers(statistics.mode);
    document["median_db"] = numbers(statistics.median);
    document["p10_db"] = numbers(statistics.p10);
    document["p90_db"] = numbers(statistics.p90);
    document["picture"] = picturePath;
    document["csv"] = csvPath;
    return document;
}

// Built from the JSON document, so text and --json cannot disagree. The strings go into one arg()
// call, which replaces them together; in separate calls, a %7 within a path would be taken for a
// place marker.
QString summaryOf(const QJsonObject& d) {
    return QStringLiteral("%1: %2 windows from %3 to %4\npicture: %5\nwindows: %6\nresponse: %7")
        .arg(d["channel"].toString())
        .arg(d["windows"].toInt())
        .arg(d["start"].toString(), d["end"].toString(), d["picture"].toString(), d["csv"].toString(), d["response"].toString());
}

// Handles a pattern without wildcards. A failure leaves as CommandFailure, and there is no list of
// failed channels as in runChannels().
int runOneChannel(const PsdRequest& request, Output& output) {
    const QString name = request.channel.toString();
    MiniseedSamplesReader lister(request.channel, request.from, request.to);
    const QStringList files = lister.filesFor(request.paths);
    if (files.isEmpty())
        throw CommandFailure(QStringLiteral("no miniSEED files of %1 in %2").arg(name, request.paths.join(' ')));
    // The bar goes to standard error because standard output carries the result. Its 200 steps are
    // split in two: reading takes 0 to 100 and the windows 100 to 200, so half of the windows
    // shows 150.
    ProgressBar progress(ProgressBar::Unit::Stages, isatty(fileno(stderr)) ? stderr : nullptr);
    const QJsonObject document = psdOfChannel(
        request, request.channel, files, [&](double f) { progress.update(int64_t(f * 100), 200, QStringLiteral("reading")); },
        [&](double f) { progress.update(100 + int64_t(f * 100), 200, QStringLiteral("windows")); });
    // Clears the bar before the result appears on what may be the same terminal.
    progress.finish();
    output.print(document, summaryOf(document));
    return 0;
}

// Every channel that matches the pattern, one job per channel on as many threads as there are
// cores, each reading only its own channel: a fleet's archive never has to fit in memory.
int runChannels(const PsdRequest& request, Output& output) {
    // No channel is given to this reader, so it lists files of any; the pattern is applied to the
    // codes found in them.
    MiniseedSamplesReader lister(std::nullopt, request.from, request.to);
    const QStringList files = lister.filesFor(request.paths);
    std::vector<ChannelCode> codes;
    for (const ChannelCode& code : MiniseedSamplesReader::codesIn(files))
        if (request.pattern.matches(code))
            codes.push_back(code);
    // Also needed for the thread count below: std::clamp() requires its upper limit, here the
    // number of channels, not to be under 1.
    if (codes.empty())
        throw CommandFailure(QStringLiteral("no miniSEED files of %1 in %2").arg(request.pattern.text(), request.paths.join(' ')));

    // One slot per job in each vector, fixed in size before the threads start. A worker writes to
    // the slots of its own job alone, so no lock is needed.
    std::vector<QJsonObject> documents(codes.size());
    std::vector<QString> failures(codes.size());
    std::atomic<size_t> next{0};
    std::atomic<int> finished{0};
    // hardware_concurrency() may be 0 when the count is unknown, and then one thread runs. With 8
    // cores and 3 channels there are 3 threads.
    const int threads = int(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, codes.size()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // next++ hands each index to one thread, whichever is free first, so a long channel
            // does not hold up the others. A thread leaves when the index it draws is past the
            // end.
            for (size_t job = next++; job < codes.size(); job = next++) {
                try {
                    documents[job] = psdOfChannel(request, codes[job], MiniseedSamplesReader::filesOf(files, codes[job]), {}, {});
                } catch (const std::exception& e) {
                    // An exception that left the thread's function would end the whole program.
                    // Its text is kept instead, and an empty text stands for success further down.
                    failures[job] = QString::fromStdString(e.what());
                }
                // Raised after success and failure alike; the waiting loop below would never end
                // if a job were missed.
                ++finished;
            }
        });
    {
        ProgressBar progress(ProgressBar::Unit::Stages, isatty(fileno(stderr)) ? stderr : nullptr);
        // This thread computes nothing itself: it looks at the count five times a second and is
        // the only one to draw, which is why the workers get empty callbacks.
        while (finished.load() < int(codes.size())) {
            progress.update(finished.load(), int64_t(codes.size()), QStringLiteral("channels"));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        progress.finish();
    }
    // Joining also makes what the workers wrote visible to this thread, so the vectors may be read
    // only after it.
    for (auto& worker : workers)
        worker.join();

    QJsonArray done, failed;
    QStringList text;
    // Goes by the order of codes, not by which job ended first, so the output does not depend on
    // the threads.
    for (size_t i = 0; i < codes.size(); ++i) {
        if (failures[i].isEmpty()) {
            done.append(documents[i]);
            text << summaryOf(documents[i]);
        } else {
            failed.append(QJsonObject{{"channel", codes[i].toString()}, {"reason", failures[i]}});
        }
    }
    // Printed before the failures are raised, so the channels that worked are shown even when the
    // command ends with status 1.
    output.print(QJsonObject{{"channels", done}, {"failed", failed}}, text.join('\n'));
    if (failed.isEmpty())
        return 0;
    for (const auto& f : failed)
        std::fprintf(stderr, "morvelctl: %s\n", f.toObject()["reason"].toString().toLocal8Bit().constData());
    // main() prints this as the last line, after the reason of each channel, and returns 1.
    throw CommandFailure(QStringLiteral("%1 of %2 channels have no PPSD").arg(failed.size()).arg(codes.size()));
}

int runPsd(const Invocation& invocation, Output& output) {
    const PsdRequest request = requestOf(invocation);
    // The pattern decides the shape of the JSON too: one document for an exact code, but the
    // "channels" and "failed" lists for a wildcard, even if it matches a single channel.
    return request.pattern.isExact() ? runOneChannel(request, output) : runChannels(request, output);
}

} // namespace

void registerPsdCommand(std::vector<CommandSpec>& table) {
    // The help text states file names, JSON keys and exit statuses that the functions above
    // produce, so a change there has to be made here as well.
    CommandSpec psd{"psd", "PATH... --channel NET.STA.LOC.CHA [--from TIME] [--to TIME] (--response FILE | --sensitivity COUNTS_PER_M_PER_S) [-o DIR]",
                    "noise spectra of a channel in miniSEED files or an SDS archive, against the noise models",
                    "Reads the channel's samples from the miniSEED files named, or from an SDS archive root\n"
                    "(ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY), from --from to --to (UTC: 2026-03-01\n"
                    "or 2026-03-01T12:00:00; open ends by default), and computes their power spectral densities\n"
                    "in one-hour windows overlapping by half (a gap ends a window: none spans one), in dB\n"
                    "relative to 1 (m/s^2)^2/Hz, the instrument's response removed. The response comes from a\n"
                    "StationXML file (--response, the channel chosen by its codes and the data's time) or, for a\n"
                    "quick look, a flat sensitivity in counts per m/s (--sensitivity); a channel without one is\n"
                    "refused. Writes into DIR (default: the working folder) NET.STA.LOC.CHA.ppsd.png, the\n"
                    "probability density of the windows with Peterson's NLNM and NHNM, the mode and the\n"
                    "percentiles, and NET.STA.LOC.CHA.psd.csv, one line per window. --json prints period_s,\n"
                    "mode_db, median_db, p10_db, p90_db (lists of equal length; null where a period has no\n"
                    "value) and windows. Exit status 1 when there are no samples, no response or no hour\n"
                    "without a gap; 2 for bad usage.\n\n"
                    "* and ? in --channel match any codes (XX.*..HH?: every station's HH channels of network\n"
                    "XX): each matching channel is read on its own, as many at once as there are cores, with a\n"
                    "progress line of channels; --json then prints {\"channels\": [one document each], \"failed\":\n"
                    "[{\"channel\", \"reason\"}]}, and a channel without a PPSD makes the exit status 1.\n\n"
                    "Example: morvelctl psd /data/sds --channel XX.SIM01..HHZ --from 2026-03-01 --to 2026-03-02 --sensitivity 1.5e9",
                    1, -1,
                    {{"--channel", "NET.STA.LOC.CHA", {}, "the channel"},
                     {"--from", "TIME", {}, "start of the span (UTC)"},
                     {"--to", "TIME", {}, "end of the span (UTC)"},
                     {"--response", "FILE", {}, "StationXML file with the channel's response"},
                     {"--sensitivity", "COUNTS_PER_M_PER_S", {}, "a flat sensitivity instead of a response"},
                     {"-o", "DIR", {}, "where the picture and the CSV are written"}},
                    true, validatePsd, nullptr};
    // psd needs no recorder, so main() calls it through this member, without a session.
    psd.runWithoutRecorder = runPsd;
    table.push_back(psd);
}
