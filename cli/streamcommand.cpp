// stream
#include "commandsupport.h"
#include "progressbar.h"

#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/datastream/streamrecording.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdio>

namespace {

constexpr int kDefaultFileLengthMinutes = 60;

// Passes blocks on to the recording sink up to a limit, counting them; blocks beyond the limit
// are dropped, so that a stream of N blocks writes exactly N. Runs on the reactor thread, and
// wakes the session only when the limit is reached: the progress line reads the count on a timer.
class CountingSink : public DatastreamSink {
public:
    CountingSink(DatastreamSink::Ptr sink, std::optional<int64_t> limit, Session& session)
        : sink_(std::move(sink)), limit_(limit), session_(&session) {}

    void process(const byte_array& bytes) override {
        if (limit_ && count_.load() >= *limit_) {
            ++dropped_;
            return;
        }
        sink_->process(bytes);
        if (++count_ == limit_)
            QMetaObject::invokeMethod(session_, [session = session_] { session->wake(); }, Qt::QueuedConnection);
    }
    int64_t count() const { return count_.load(); }
    // Blocks that came after the limit.
    int64_t dropped() const { return dropped_.load(); }

private:
    const DatastreamSink::Ptr sink_;
    const std::optional<int64_t> limit_;
    Session* const session_;
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> dropped_{0};
};

// A whole-number option with the largest value that makes sense, far from where the arithmetic on
// it would overflow.
struct NumberOption {
    const char* name;
    int64_t most;
};
constexpr NumberOption kBlocksOption{"--blocks", 1'000'000'000};
constexpr NumberOption kSecondsOption{"--seconds", 366 * 24 * 3600};
constexpr NumberOption kFileLengthOption{"--file-length", 24 * 60};

std::optional<int64_t> positiveNumber(const Invocation& invocation, const NumberOption& option) {
    if (!invocation.has(option.name))
        return std::nullopt;
    bool ok = false;
    const QString text = invocation.option(option.name);
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value <= 0 || value > option.most)
        throw UsageError(QStringLiteral("%1 needs a whole number from 1 to %2, not '%3'").arg(option.name).arg(option.most).arg(text));
    return value;
}

void validateStream(const Invocation& invocation) {
    if (invocation.has("--blocks") && invocation.has("--seconds"))
        throw UsageError(QStringLiteral("stream takes --blocks or --seconds, not both"));
    positiveNumber(invocation, kBlocksOption);
    positiveNumber(invocation, kSecondsOption);
    positiveNumber(invocation, kFileLengthOption);
    const QString from = invocation.option("--from", "current");
    bool ok = false;
    if (from != "current" && (from.toInt(&ok), !ok || from.toInt() < 0))
        throw UsageError(QStringLiteral("--from is a block sequence number or current, not '%1'").arg(from));
}

int runStream(const Invocation& invocation, Session& session, Output& output) {
    const std::optional<int64_t> blocks = positiveNumber(invocation, kBlocksOption);
    const std::optional<int64_t> seconds = positiveNumber(invocation, kSecondsOption);
    StreamRecording recording;
    recording.format = invocation.option("--format", "miniseed");
    recording.root = QDir(invocation.option("-o", ".")).absolutePath();
    recording.fileLengthMinutes = int(positiveNumber(invocation, kFileLengthOption).value_or(kDefaultFileLengthMinutes));
    if (recording.format != "none" && !QDir().mkpath(recording.root))
        throw UsageError(QStringLiteral("cannot create the directory %1").arg(recording.root));

    const Device::Ptr device = session.open();
    const auto stream = requireFeature<GenericDatastreamFeature>(session, device, "datastream");
    if (invocation.serialFolder && recording.format != "none") {
        // One of a fleet: each recorder's files in a folder of its own, known only now.
        recording.root = QDir(recording.root).filePath(serialFolderName(device->serial()));
        if (!QDir().mkpath(recording.root))
            throw CommandFailure(QStringLiteral("%1: cannot create the directory %2").arg(session.address(), recording.root));
    }
    // The recorder's channels and their rates decide, before any file, whether the recording can
    // be made; a recorder whose settings cannot be read is recorded as it streams.
    if (const auto settings = device->featureAs<Morvel8SettingsFeature>("settings"); settings && recording.format != "none") {
        try {
            runOperation(session, settings.get(), &GenericSetupFeature::settingsUpdated, [&settings] { settings->readSettings(); },
                         "reading the settings");
        } catch (const std::exception& e) {
            LOG(WARNING) << "Recording without the recorder's settings: " << e.what();
        }
        if (const QString refusal = recording.refusal(device); !refusal.isEmpty())
            throw CommandFailure(QStringLiteral("%1: %2").arg(session.address(), refusal));
    }
    int from = 0;
    if (invocation.option("--from", "current") == "current") {
        runOperation(session, stream.get(), &GenericDatastreamFeature::currentSqnumUpdated, [&stream] { stream->requestCurrentSqnum(); },
                     "the sequence number request");
        from = stream->currentSqnum();
    } else {
        from = invocation.option("--from").toInt();
    }

    const auto recordingSink = recording.createSink(device);
    const auto sink = std::make_shared<CountingSink>(recordingSink, blocks, session);
    // A file that could not be written (a full disk) is said at once and again at the end; the
    // recording goes on in a new file when writing works again.
    QStringList failures;
    QJsonArray failuresJson;
    QObject::connect(recordingSink.get(), &Morvel8DecodingDatastreamSink::recordingFileFailed, &session,
                     [&](const QString& file, const QDateTime& time, const QString& reason, bool kept) {
                         const QString when = time.isValid() ? time.toString(Qt::ISODateWithMs) : QStringLiteral("the start");
                         const QString message = kept ? QStringLiteral("%1 could not be written from %2 on: %3; it keeps what was written before")
                                                            .arg(QDir::toNativeSeparators(file), when, reason)
                                                      : QStringLiteral("%1 could not be written from %2 on: %3")
                                                            .arg(QDir::toNativeSeparators(file), when, reason);
                         std::fprintf(stderr, "morvelctl: %s\n", Output::terminalSafe(message).toLocal8Bit().constData());
                         std::fflush(stderr);
                         failures << message;
                         failuresJson.append(QJsonObject{{"file", file}, {"time", when}, {"reason", reason}, {"kept", kept}});
                     });
    ProgressBar bar(ProgressBar::Unit::Blocks);
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, &session, [&] { bar.update(sink->count(), blocks.value_or(0), QStringLiteral("from %1").arg(from)); });
    if (bar.enabled())
        redraw.start(200);
    bool timeUp = false;
    QTimer duration;
    duration.setSingleShot(true);
    QObject::connect(&duration, &QTimer::timeout, &session, [&] {
        timeUp = true;
        session.wake();
    });
    if (seconds)
        duration.start(int(std::min<int64_t>(*seconds * 1000, std::numeric_limits<int>::max())));

    LOG(INFO) << "Streaming from " << from << " into " << recording.root.toStdString() << " as " << recording.format.toStdString();
    // A clean stop whatever ended the stream: the stream task goes, the recorder is told to close
    // the stream, then the writers complete their files with nothing more arriving.
    const auto finishFiles = [&] {
        redraw.stop();
        bar.finish();
        session.stopWatchingLine();
        if (!session.allTasksEnded())
            session.forgetTasks(1);
        try {
            session.issue(1, [&stream] { stream->stopStream(); });
            session.waitUntilEvenIfInterrupted([&session] { return session.allTasksEnded(); });
        } catch (const CommandFailure& e) {
            LOG(WARNING) << "Closing the stream: " << e.what();
        }
        session.stopReactors();
        recordingSink->handler()->finalize();
        // Failures reported from the reactor thread before it stopped.
        QCoreApplication::sendPostedEvents(&session, QEvent::MetaCall);
    };
    // The stream task goes on through breaks of the line or refusals; they are only remembered,
    // to say why nothing arrived. A sink that cannot take a block ends the command.
    int request = 0;
    QString lastInterruption;
    bool rewound = false;
    Connections connections;
    connections << QObject::connect(stream.get(), &GenericDatastreamFeature::streamInterrupted, &session,
                                    [&](int r, const QString& reason, int) {
                                        if (r == request)
                                            lastInterruption = reason;
                                    });
    connections << QObject::connect(stream.get(), &GenericDatastreamFeature::streamRewound, &session, [&](int r, int, int) {
        if (r == request)
            rewound = true;
    });
    connections << QObject::connect(stream.get(), &GenericDatastreamFeature::streamEnded, &session, [&](int r, const QString& failure) {
        if (r == request && !failure.isEmpty())
            session.fail(QStringLiteral("%1: the stream stopped: %2").arg(session.address(), failure));
    });
    session.issue(1, [&] { request = stream->requestDatastreamFrom(from, sink, true, false); });
    session.watchLine(std::chrono::seconds(1));
    try {
        // The stream task only ends when the recorder ends the stream.
        session.waitUntil([&] { return timeUp || (blocks && sink->count() >= *blocks) || session.allTasksEnded(); });
    } catch (const CommandFailure&) {
        finishFiles();
        throw;
    }
    finishFiles();

    const int64_t received = sink->count();
    // A stream that delivered nothing did not do what was asked, whatever ended it.
    if (received == 0) {
        QString why = QStringLiteral("%1: no block arrived from block %2").arg(session.address()).arg(from);
        if (seconds && timeUp)
            why += QStringLiteral(" in %1 s").arg(*seconds);
        if (!lastInterruption.isEmpty())
            why += QStringLiteral(" (last failure: %1)").arg(lastInterruption);
        throw CommandFailure(why);
    }
    // After a restarted recorder was followed from its current block, the blocks do not run on
    // from `from`: the stream's own position says where a new stream would go on.
    const int64_t next = rewound ? stream->streamPosition() - sink->dropped() : from + received;
    output.print(QJsonObject{{"from", from}, {"blocks", qint64(received)}, {"next", qint64(next)}, {"directory", recording.root},
                             {"format", recording.format}, {"failures", failuresJson}},
                 QStringLiteral("%1 blocks from %2 (next %3), %4").arg(received).arg(from).arg(next)
                     .arg(recording.format == "none" ? QStringLiteral("not recorded") : "written to " + recording.root));
    if (!failures.isEmpty())
        throw CommandFailure(QStringLiteral("%1: not every block was recorded: %2").arg(session.address(), failures.join("; ")));
    return 0;
}

} // namespace

void registerStreamCommand(std::vector<CommandSpec>& table) {
    table.push_back(
        {"stream", "[--from SQNUM|current] [--blocks N | --seconds S] [-o DIR] [--format miniseed|xx|none] [--file-length MINUTES]",
         "follow the live stream and record it to files",
         "Follows the recorder's live stream as the stream page does, from block SQNUM or from the\n"
         "current one (the default), and writes it like the page: miniseed (the default) keeps the\n"
         "stream's own miniSEED records, xx writes XX files, none records nothing. Files start anew\n"
         "every --file-length minutes (default 60) under DIR (default the working directory). Runs\n"
         "until N blocks arrived, S seconds passed or Ctrl-C; the files are then complete and closed.\n"
         "A file that cannot be written further (a full disk) is closed with what it holds and named\n"
         "on standard error at once; recording goes on in a new file when writing works again, and\n"
         "the status is then 1, naming each such file.\n"
         "A lost connection is waited for and the stream resumes where it stopped, or from the\n"
         "recorder's current block when it restarted below it. A stream that delivered no block\n"
         "exits with status 1 and the reason.\n\n"
         "Example: morvelctl stream tcp://192.168.1.20:5513 --seconds 3600 -o /data/live --format xx",
         0, 0,
         {{"--from", "SQNUM|current", {}, "first block: a sequence number, or current (default)"},
          {"--blocks", "N", {}, "stop after N blocks"},
          {"--seconds", "S", {}, "stop after S seconds"},
          {"-o", "DIR", {}, "directory for the files (created when missing)"},
          {"--format", "FORMAT", {"miniseed", "xx", "none"}, "miniseed (default), xx or none"},
          {"--file-length", "MINUTES", {}, "length of one file (default 60)"}},
         true, validateStream, runStream});
}
