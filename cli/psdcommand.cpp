// psd
#include "commandsupport.h"
#include "progressbar.h"

#include "common/partfile.h"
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
#include <cmath>
#include <unistd.h>

namespace {

using boost::posix_time::ptime;

const ptime kEpoch(boost::gregorian::date(1970, 1, 1));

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
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC); // times without a zone are UTC
    return time.toUTC();
}

ptime toPtime(const QDateTime& time) { return kEpoch + boost::posix_time::milliseconds(time.toMSecsSinceEpoch()); }

QDateTime toDateTime(const ptime& time) { return QDateTime::fromMSecsSinceEpoch((time - kEpoch).total_milliseconds(), Qt::UTC); }

QString iso(const ptime& time) { return toDateTime(time).toString(Qt::ISODate); }

struct PsdRequest {
    QStringList paths;
    ChannelCode channel;
    ptime from;
    ptime to;
    ResponseChoice response;
    QString directory;
};

PsdRequest requestOf(const Invocation& invocation) {
    PsdRequest request;
    request.paths = invocation.arguments;
    const auto channel = ChannelCode::parse(invocation.option("--channel"));
    if (!invocation.has("--channel"))
        throw UsageError(QStringLiteral("psd needs --channel NET.STA.LOC.CHA"));
    if (!channel)
        throw UsageError(QStringLiteral("--channel is NET.STA.LOC.CHA (the location may be empty: XX.SIM01..HHZ), not '%1'").arg(invocation.option("--channel")));
    request.channel = *channel;
    for (const char* name : {"--from", "--to"}) {
        if (!invocation.has(name))
            continue;
        const auto time = parseTime(invocation.option(name));
        if (!time)
            throw UsageError(QStringLiteral("%1 is a UTC time such as 2026-03-01 or 2026-03-01T12:00:00, not '%2'").arg(name, invocation.option(name)));
        (QLatin1String(name) == QLatin1String("--from") ? request.from : request.to) = toPtime(*time);
    }
    if (!request.from.is_special() && !request.to.is_special() && request.to <= request.from)
        throw UsageError(QStringLiteral("--to must be after --from"));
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

void validatePsd(const Invocation& invocation) { requestOf(invocation); }

QJsonValue number(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(); }

QJsonArray numbers(const std::vector<double>& values) {
    QJsonArray array;
    for (double v : values)
        array.append(number(v));
    return array;
}

QByteArray csvOf(const Ppsd& ppsd) {
    QByteArray csv = "window_start";
    for (double period : ppsd.periods())
        csv += ',' + QByteArray::number(period, 'g', 6);
    csv += '\n';
    for (const auto& window : ppsd.windows()) {
        csv += iso(window.start).toUtf8();
        for (double db : window.db)
            csv += ',' + QByteArray::number(db, 'f', 2);
        csv += '\n';
    }
    return csv;
}

// Written under a temporary name and renamed when complete, never over another file.
void writeFile(const QString& path, const QByteArray& bytes) {
    PartFile file(path);
    if (!file.open() || !file.write(bytes.constData(), bytes.size()) || !file.commit(true))
        throw CommandFailure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

int runPsd(const Invocation& invocation, Output& output) {
    const PsdRequest request = requestOf(invocation);
    const QString name = request.channel.toString();

    MiniseedSamplesReader reader(request.channel, request.from, request.to);
    const QStringList files = reader.filesFor(request.paths);
    if (files.isEmpty())
        throw CommandFailure(QStringLiteral("no miniSEED files of %1 in %2").arg(name, request.paths.join(' ')));
    {
        ProgressBar progress(ProgressBar::Unit::Bytes, isatty(fileno(stderr)) ? stderr : nullptr);
        reader.readAll(files, [&](qint64 done, qint64 total) { progress.update(done, total, QStringLiteral("reading")); });
        progress.finish();
    }
    if (!reader.error().isEmpty())
        throw CommandFailure(reader.error());
    if (reader.skippedRecords() > 0)
        std::fprintf(stderr, "morvelctl: %d records skipped (the first: %s)\n", reader.skippedRecords(), reader.firstSkipReason().toLocal8Bit().constData());
    const auto channels = reader.channels();
    if (channels.empty())
        throw CommandFailure(QStringLiteral("no samples of %1 in the span asked for").arg(name));
    const auto& runs = channels.front().runs;

    const auto resolved = request.response.resolve(request.channel, toDateTime(runs.front().start));
    if (!resolved.response)
        throw CommandFailure(QStringLiteral("%1: %2").arg(name, resolved.error));

    // One PPSD per rate: the first run's, the others are named and left out.
    const double rate = runs.front().rate;
    if (rate * Ppsd::kWindowSeconds / 16 < 4)
        throw CommandFailure(QStringLiteral("%1: %2 Hz is too slow for one-hour windows").arg(name).arg(rate));
    Ppsd ppsd(rate, *resolved.response);
    size_t total = 0, done = 0;
    for (const auto& run : runs)
        total += run.samples.size();
    {
        ProgressBar progress(ProgressBar::Unit::Stages, isatty(fileno(stderr)) ? stderr : nullptr);
        for (const auto& run : runs) {
            if (!ppsd.add(run, [&](size_t d) { progress.update(int64_t(done + d) * 100 / int64_t(total), 100, QStringLiteral("windows")); }))
                std::fprintf(stderr, "morvelctl: %s from %s is at %g Hz, not %g Hz: left out\n", name.toLocal8Bit().constData(),
                             iso(run.start).toLocal8Bit().constData(), run.rate, rate);
            done += run.samples.size();
        }
        progress.finish();
    }
    if (ppsd.windows().empty())
        throw CommandFailure(QStringLiteral("%1: no run of samples without a gap is an hour long (%2 runs, the longest %3 s)")
                                 .arg(name)
                                 .arg(runs.size())
                                 .arg(std::max_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.samples.size() < b.samples.size(); })
                                          ->samples.size() / rate));

    const Ppsd::Statistics statistics = ppsd.statistics();
    if (!QDir().mkpath(request.directory))
        throw CommandFailure(QStringLiteral("cannot make the folder %1").arg(request.directory));
    const QDir directory(request.directory);
    const QString picturePath = directory.filePath(name + QStringLiteral(".ppsd.png"));
    const QString csvPath = directory.filePath(name + QStringLiteral(".psd.csv"));

    const ptime first = ppsd.windows().front().start;
    const ptime last = ppsd.windows().back().start + boost::posix_time::seconds(int(Ppsd::kWindowSeconds));
    PpsdPicture::Caption caption;
    caption.title = QStringLiteral("%1   %2 – %3 UTC").arg(name, toDateTime(first).toString("yyyy-MM-dd HH:mm"), toDateTime(last).toString("yyyy-MM-dd HH:mm"));
    caption.lines << QStringLiteral("%1 one-hour windows at %2 Hz from %3 run(s) of samples without a gap; response: %4")
                         .arg(statistics.windows)
                         .arg(rate)
                         .arg(runs.size())
                         .arg(resolved.response->description());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!PpsdPicture::draw(statistics, caption).save(&buffer, "PNG"))
        throw CommandFailure(QStringLiteral("cannot draw the picture of %1").arg(name));
    writeFile(picturePath, png);
    writeFile(csvPath, csvOf(ppsd));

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
    output.print(document, QStringLiteral("%1: %2 windows from %3 to %4\npicture: %5\nwindows: %6\nresponse: %7")
                               .arg(name)
                               .arg(statistics.windows)
                               .arg(iso(first), iso(last), picturePath, csvPath, resolved.response->description()));
    return 0;
}

} // namespace

void registerPsdCommand(std::vector<CommandSpec>& table) {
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
                    "Example: morvelctl psd /data/sds --channel XX.SIM01..HHZ --from 2026-03-01 --to 2026-03-02 --sensitivity 1.5e9",
                    1, -1,
                    {{"--channel", "NET.STA.LOC.CHA", {}, "the channel"},
                     {"--from", "TIME", {}, "start of the span (UTC)"},
                     {"--to", "TIME", {}, "end of the span (UTC)"},
                     {"--response", "FILE", {}, "StationXML file with the channel's response"},
                     {"--sensitivity", "COUNTS_PER_M_PER_S", {}, "a flat sensitivity instead of a response"},
                     {"-o", "DIR", {}, "where the picture and the CSV are written"}},
                    true, validatePsd, nullptr};
    psd.runWithoutRecorder = runPsd;
    table.push_back(psd);
}
