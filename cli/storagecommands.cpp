// sqnum, reset-storage, free, erase, ls, get
#include "commandsupport.h"
#include "progressbar.h"

#include "common/errors.h"
#include "device/features/common/downloaddiscovery.h"
#include "device/features/common/downloadjob.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/filetransferplan.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/common/genericsetupfeature.h"
#include "log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <unistd.h>

namespace {

// Queries, lists, downloads and clears a recorder's storage. Each handler opens the session,
// obtains the feature it needs, runs its operations and prints a JSON object together with a text
// form. Downloading is the long path: named paths are looked up, directories expanded into a flat
// list of files, local names planned and checked against the target directory, and then the files
// are fetched one at a time. The code that waits for a listing or a file sleeps on the session,
// and signal handlers set their flags before waking it. Trouble with single files is collected
// while the rest is fetched, and raised as one error after the summary is printed.
int runSqnum(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto stream = requireFeature<GenericDatastreamFeature>(session, device, "datastream");
    runOperation(session, stream.get(), &GenericDatastreamFeature::currentSqnumUpdated, [&stream] { stream->requestCurrentSqnum(); },
                 "the sequence number request");
    output.print(QJsonObject{{"sqnum", stream->currentSqnum()}}, QString::number(stream->currentSqnum()));
    return 0;
}

int runResetStorage(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto stream = requireFeature<GenericDatastreamFeature>(session, device, "datastream");
    // No signal of the feature is named here, unlike in the neighbouring commands: completion is
    // judged from the session's task alone.
    requireFinished(session, session.runTasks(1, [&stream] { stream->resetDatastorage(); }));
    output.print(QJsonObject{{"storage", "reset"}}, QStringLiteral("storage reset"));
    return 0;
}

int runFree(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");
    qulonglong free = 0;
    Connections connections;
    // The number of bytes is taken from the signal's argument, so this connection has to exist
    // before the request goes out; otherwise the answer could arrive with nothing to store it.
    connections << QObject::connect(files.get(), &FilesystemFeature::freeSpaceUpdate, &session, [&free](qulonglong bytes) { free = bytes; });
    runOperation(session, files.get(), &FilesystemFeature::freeSpaceUpdate, [&files] { files->requestFreeSpace(); }, "the free space request");
    // QJsonValue has no unsigned 64-bit form, so the JSON number is a double, exact up to 2^53
    // bytes. The text line prints the integer itself.
    output.print(QJsonObject{{"free_bytes", double(free)}},
                 QStringLiteral("%1 bytes (%2)").arg(free).arg(ProgressBar::amount(int64_t(free), ProgressBar::Unit::Bytes)));
    return 0;
}

// Asks on the terminal; anything but yes declines.
bool confirmed(const QString& question) {
    // The question goes to standard error so that standard output carries only the command's
    // result. Without a newline at its end it is flushed explicitly.
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    char answer[16] = {};
    // End of input or a read error counts as no.
    if (!std::fgets(answer, sizeof answer, stdin))
        return false;
    // fgets keeps the newline, which trimmed() removes, and case does not matter: "YES\n" is
    // compared as "yes".
    const QString text = QString::fromLocal8Bit(answer).trimmed().toLower();
    return text == "y" || text == "yes";
}

int runErase(const Invocation& invocation, Session& session, Output& output) {
    // Consent is settled before the session is opened, so a refusal or a no never reaches the
    // recorder. Declining is raised as a CommandFailure rather than returned as success, so a
    // caller can tell that nothing was erased.
    if (!invocation.has("--yes")) {
        // A script, cron or pipe cannot answer: erasing every recording needs --yes there.
        if (::isatty(STDIN_FILENO) != 1)
            throw UsageError(QStringLiteral("erase asks for confirmation, and standard input is not a terminal: give --yes to erase without asking"));
        if (!confirmed(QStringLiteral("Erase every recording on %1?").arg(invocation.address)))
            throw CommandFailure(QStringLiteral("%1: not erased").arg(invocation.address));
    }
    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");
    runOperation(session, files.get(), &FilesystemFeature::eraseDone, [&files] { files->eraseAll(); }, "erasing the storage");
    output.print(QJsonObject{{"storage", "erased"}}, QStringLiteral("storage erased"));
    return 0;
}

// The listing of `path`, or the reason the recorder did not list it.
struct Listing {
    QList<FilesystemEntry> entries;
    // Empty means that `entries` is the answer, even when the directory has no entries. Whoever
    // fills in a failure must therefore give it some text.
    QString failure;
};

// Requests one listing and waits for whichever comes first: the listing, a refusal, or the end of
// the session's tasks without either. A refusal comes back in the result instead of as an
// exception, so that discoverFiles can note it and go on.
Listing tryListDirectory(Session& session, FilesystemFeature& files, const QString& path) {
    Listing listing;
    // Kept apart from the entries because an empty directory is a proper answer and must not look
    // like a missing one.
    bool answered = false;
    Connections connections;
    connections << QObject::connect(&files, &FilesystemFeature::directoryListing, &session,
                                    [&](const QList<FilesystemEntry>& list) {
                                        listing.entries = list;
                                        answered = true;
                                        session.wake();
                                    });
    connections << QObject::connect(&files, &FilesystemFeature::directoryListingFailed, &session,
                                    [&](const QString&, const QString& reason) {
                                        // A refusal without a reason still needs text here, since
                                        // an empty failure would be read as success.
                                        listing.failure = reason.isEmpty() ? QStringLiteral("failed") : reason;
                                        answered = true;
                                        session.wake();
                                    });
    session.issue(1, [&files, &path] { files.requestFilelist(path); });
    // The allTasksEnded test keeps the wait from hanging when the task ends without sending either
    // signal; `answered` is then still false and the listing is marked failed below.
    requireFinished(session, session.waitUntil([&] { return answered || session.allTasksEnded(); }));
    if (!answered)
        listing.failure = QStringLiteral("failed");
    return listing;
}

// The listing of `path`, or CommandFailure naming why there is none.
QList<FilesystemEntry> listDirectory(Session& session, FilesystemFeature& files, const QString& path) {
    // Used where one failed listing leaves nothing to go on with: the ls command and the lookup of
    // paths named for get.
    Listing listing = tryListDirectory(session, files, path);
    if (!listing.failure.isEmpty())
        throw CommandFailure(QStringLiteral("%1: listing %2 failed: %3").arg(session.address(), path, listing.failure));
    return listing.entries;
}

int runLs(const Invocation& invocation, Session& session, Output& output) {
    // Without an argument the root directory is listed.
    const QString path = FileTransferPlan::normalizedPath(invocation.arguments.value(0, "/"));
    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");
    const QList<FilesystemEntry> listing = listDirectory(session, *files, path);
    QJsonArray entries;
    QString text;
    for (const FilesystemEntry& entry : listing) {
        entries.append(QJsonObject{{"name", entry.name}, {"size", qint64(entry.size)}, {"directory", entry.isDirectory}, {"events", entry.hasEvents}});
        // The size is right-aligned in twelve columns, and a longer number widens its line rather
        // than being cut. A file with events of 4096 bytes starts with "-e", followed by the
        // padded 4096. The name is filled in last, so a percent sign and digit in it are not taken
        // for a placeholder.
        text += QStringLiteral("%1%2 %3  %4\n")
                    .arg(entry.isDirectory ? 'd' : '-')
                    .arg(entry.hasEvents ? 'e' : '-')
                    .arg(entry.size, 12)
                    .arg(entry.isDirectory ? entry.name + "/" : entry.name);
    }
    output.print(QJsonObject{{"path", path}, {"entries", entries}}, text);
    return 0;
}

using QueuedEntry = DownloadDiscovery::Entry;

// Everything except "raw" and "xx" falls through to miniSEED. A format added to the option's
// choices needs its own branch here, or it would silently be fetched as miniSEED.
DownloadFormat downloadFormat(const QString& name) {
    if (name == "raw")
        return DownloadFormat::Raw;
    if (name == "xx")
        return DownloadFormat::Xx;
    return DownloadFormat::Miniseed;
}

// What was left out while the files were found, in the command's words.
void addLeftOut(const DownloadDiscovery& discovery, QStringList& failures) {
    for (const DownloadDiscovery::LeftOut& left : discovery.leftOut()) {
        switch (left.why) {
        case DownloadDiscovery::LeftOut::Why::RefusedName:
            failures << QStringLiteral("%1: the recorder lists an entry named '%2'; left out: %3").arg(left.directory, left.name, left.reason);
            break;
        case DownloadDiscovery::LeftOut::Why::NotListed:
            failures << QStringLiteral("%1: not listed: %2").arg(left.directory, left.reason);
            break;
        case DownloadDiscovery::LeftOut::Why::TooDeep:
        case DownloadDiscovery::LeftOut::Why::TooManyDirectories:
            failures << QStringLiteral("%1: nested more than %2 directories deep; not listed").arg(left.directory).arg(DownloadDiscovery::kMaxDepth);
            break;
        }
    }
}

// The download's questions, answered from the options: names that collide and files already in
// the target directory are refused before fetching (status 2), unless the options say what to
// do with existing files; a file kept because it is there with the listing's size is skipped.
class OptionAnswers : public DownloadQuestions {
public:
    explicit OptionAnswers(const Invocation& invocation)
        : overwrite_(invocation.has("--overwrite")), skipExisting_(invocation.has("--skip-existing")) {}

    bool keepFolders(const QList<QStringList>&) override { return false; }
    ExistingFileAnswer existingFile(const PlannedDownload& file, const QString& localPath) override {
        const qint64 localSize = QFileInfo(localPath).size();
        if (skipExisting_ && localSize >= 0 && quint64(localSize) == file.entry.size)
            return ExistingFileAnswer::Skip;
        if (overwrite_)
            return ExistingFileAnswer::Replace;
        refused << QFileInfo(localPath).fileName();
        return ExistingFileAnswer::Skip;
    }
    bool startFetching(const std::vector<PlannedDownload>& planned) override {
        if (!refused.isEmpty())
            return false;
        if (beforeFetching)
            beforeFetching(planned);
        return true;
    }

    QStringList refused;
    std::function<void(const std::vector<PlannedDownload>& planned)> beforeFetching;

private:
    const bool overwrite_;
    const bool skipExisting_;
};

int runGet(const Invocation& invocation, Session& session, Output& output) {
    QString target = QDir(invocation.option("-o", ".")).absolutePath();
    if (!QDir().mkpath(target))
        throw UsageError(QStringLiteral("cannot create the directory %1").arg(target));

    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");
    if (invocation.serialFolder) {
        // One of a fleet: each recorder's files in a folder of its own, known only now.
        target = QDir(target).filePath(serialFolderName(device->serial()));
        if (!QDir().mkpath(target))
            throw CommandFailure(QStringLiteral("%1: cannot create the directory %2").arg(session.address(), target));
    }

    // What was named: "/" is the root directory; anything else is looked up in its directory.
    std::deque<QueuedEntry> queue;
    for (const QString& argument : invocation.arguments) {
        const QString path = FileTransferPlan::normalizedPath(argument);
        if (path == "/") {
            queue.push_back({path, 0, true});
            continue;
        }
        const QString parent = path.left(path.lastIndexOf('/'));
        const QString name = FileTransferPlan::fileNameOf(path);
        bool found = false;
        for (const FilesystemEntry& entry : listDirectory(session, *files, parent.isEmpty() ? "/" : parent))
            if (entry.name == name) {
                queue.push_back({path, entry.size, entry.isDirectory});
                found = true;
                break;
            }
        if (!found)
            throw CommandFailure(QStringLiteral("%1: no such file or directory on the recorder: %2").arg(session.address(), path));
    }

    // Every file goes into the one target directory, as the file browser does; each directory is
    // listed as the job asks for it.
    DownloadJob::Options options;
    options.format = downloadFormat(invocation.option("--format", "miniseed"));
    options.appendStationId = invocation.has("--station-suffix");
    options.target = target;
    options.convertedExisting = invocation.has("--overwrite")       ? ExistingFiles::Replace
                                : invocation.has("--skip-existing") ? ExistingFiles::Skip
                                                                    : ExistingFiles::Refuse;
    OptionAnswers answers(invocation);
    // A conversion names its records with the recorder's codes where the recordings carry none
    // (a Morvel-18's carry no codes at all): its settings are read first.
    answers.beforeFetching = [&session, &device](const std::vector<PlannedDownload>& planned) {
        const bool converts = std::any_of(planned.begin(), planned.end(),
                                          [](const PlannedDownload& file) { return file.plan.kind != FileTransferPlan::Kind::Raw; });
        if (const auto settings = device->featureAs<GenericSetupFeature>("settings"); converts && settings) {
            try {
                runOperation(session, settings.get(), &GenericSetupFeature::settingsUpdated, [&settings] { settings->readSettings(); },
                             "reading the settings");
            } catch (const CommandFailure& e) {
                LOG(WARNING) << "Converting without the recorder's settings: " << e.what();
            }
        }
    };
    DownloadJob* running = nullptr;
    DownloadJob job(files, std::move(queue), options, answers,
                    [&session, &files, &running](const QString& path) {
                        const Listing listing = tryListDirectory(session, *files, path);
                        if (listing.failure.isEmpty())
                            running->listed(listing.entries);
                        else
                            running->notListed(listing.failure);
                    },
                    [&session](const std::function<void()>& request) { session.issue(1, request); });
    running = &job;
    bool fetched = false;
    QObject::connect(&job, &DownloadJob::finished, &session, [&session, &fetched] {
        fetched = true;
        session.wake();
    });
    QStringList skipped;
    QStringList failures;
    ProgressBar bar(ProgressBar::Unit::Bytes);
    QJsonArray downloaded;
    QJsonArray skippedJson;
    QStringList lines;
    int written = 0;
    // One file at a time, each request counted as a task of the session, so that a transfer whose
    // task ends without a word of its sink is known to have failed.
    // Without a terminal nothing is drawn: the reports would only wake this thread.
    if (bar.enabled())
        QObject::connect(&job, &DownloadJob::progress, &session, [&bar, &job](qint64 done, qint64 total) {
            bar.update(done, total, job.planned()[size_t(std::max(job.fetcher()->current(), 0))].entry.path);
        });
    QObject::connect(&job, &DownloadJob::fileEnded, &session, [&](int index, const DownloadFetcher::Ended& ended) {
        const PlannedDownload& file = job.planned()[size_t(index)];
        const QueuedEntry& entry = file.entry;
        session.wake();
        if (ended.how == DownloadFetcher::Ended::How::Failed || ended.how == DownloadFetcher::Ended::How::Cancelled) {
            failures << QStringLiteral("%1: %2").arg(entry.path, ended.reason);
            return;
        }
        for (const QString& path : ended.skipped) {
            skippedJson.append(path);
            lines << QStringLiteral("%1 skipped: there already").arg(QFileInfo(path).fileName());
        }
        QStringList writtenNames;
        for (const QString& path : ended.written)
            writtenNames << QFileInfo(path).fileName();
        // Every file of the recording was there already and kept: nothing was written.
        if (writtenNames.isEmpty()) {
            skipped << entry.path;
            return;
        }
        ++written;
        downloaded.append(QJsonObject{{"path", entry.path}, {"size", qint64(entry.size)}, {"written", writtenNames.join(", ")}});
        lines << QStringLiteral("%1 -> %2").arg(entry.path, writtenNames.join(", "));
    });
    QObject::connect(&job, &DownloadJob::discovered, &session, [&job, &failures] { addLeftOut(job.discovery(), failures); });
    job.start();
    if (!job.clashes().isEmpty()) {
        const QStringList& clash = job.clashes().first();
        const auto named = std::find_if(job.planned().begin(), job.planned().end(),
                                        [&clash](const PlannedDownload& file) { return file.entry.path == clash.value(1); });
        throw UsageError(QStringLiteral("%1 and %2 would both be saved as %3; fetch them into different directories")
                             .arg(clash.value(0), clash.value(1), named->plan.localFileName));
    }
    if (!answers.refused.isEmpty())
        throw UsageError(QStringLiteral("not replacing what is in %1 already: %2; --overwrite replaces, --skip-existing keeps files of the "
                                        "recorder's size")
                             .arg(QDir::toNativeSeparators(target), answers.refused.join(", ")));
    for (const PlannedDownload& file : job.skipped()) {
        skipped << file.entry.path;
        skippedJson.append(file.entry.path);
        lines << QStringLiteral("%1 skipped: there already").arg(file.entry.path);
    }
    while (!fetched) {
        // A sink still open when every task has ended will hear nothing more.
        const DownloadFetcher* fetcher = job.fetcher();
        const bool ended = session.waitUntil([&] { return fetched || (fetcher->sink() && session.allTasksEnded()); });
        if (!ended) {
            // Ctrl-C: once the reactors stand nothing more arrives, and the unfinished file goes.
            session.stopReactors();
            const QString path = job.planned()[size_t(std::max(fetcher->current(), 0))].entry.path;
            if (fetcher->sink())
                fetcher->sink()->abort(QStringLiteral("interrupted"));
            bar.finish();
            throw CommandFailure(QStringLiteral("%1: interrupted; %2 was not saved").arg(session.address(), path));
        }
        if (!fetched && fetcher->sink())
            fetcher->sink()->abort(QStringLiteral("failed"));
    }
    bar.finish();
    QJsonArray failedJson;
    for (const QString& failure : std::as_const(failures))
        failedJson.append(failure);
    const int fileCount = written + int(skipped.size()) + int(failures.size());
    lines << QStringLiteral("%1 of %2 files written, %3 skipped, %4 failed").arg(written).arg(fileCount).arg(skipped.size()).arg(failures.size());
    output.print(QJsonObject{{"directory", target}, {"files", downloaded}, {"skipped", skippedJson}, {"failed", failedJson}}, lines.join('\n'));
    // A file that failed is absent, never half there; the others are kept.
    if (!failures.isEmpty())
        throw CommandFailure(QStringLiteral("%1: %2 of %3 files not saved: %4")
                                 .arg(session.address())
                                 .arg(failures.size())
                                 .arg(fileCount)
                                 .arg(failures.join("; ")));
    return 0;
}

} // namespace

// The option lists and help texts here describe behaviour that lives in the handlers, so the two
// have to change together.
void registerStorageCommands(std::vector<CommandSpec>& table) {
    table.push_back({"sqnum", "", "the current block sequence number", "Asks the recorder for its current block sequence number.", 0, 0,
                     {}, false, nullptr, runSqnum});
    table.push_back({"reset-storage", "", "reset the data storage (data stream feature)",
                     "Resets the recorder's block storage through its data stream feature.", 0, 0, {}, false, nullptr, runResetStorage});
    table.push_back({"free", "", "free space of the storage, in bytes", "Asks for the free space of the recorder's storage.", 0, 0, {}, false,
                     nullptr, runFree});
    // The refusal without a terminal that this text promises is the isatty test in runErase.
    table.push_back({"erase", "[--yes]", "erase the storage (file system feature)",
                     "Erases every file on the recorder's storage. It asks first, unless --yes; without a terminal to "
                     "ask on it refuses (status 2) unless --yes.", 0, 0,
                     {{"--yes", "", {}, "do not ask for confirmation"}}, false, nullptr, runErase});
    table.push_back({"ls", "[PATH]", "directory listing (default /): name, size, directory, events",
                     "Lists a directory of the recorder's storage. Text lines: 'd' for directories, 'e' for files\n"
                     "with events, the size in bytes and the name.",
                     0, 1, {}, false, nullptr, runLs});
    // The choices listed for --format must match the names downloadFormat knows. Of the help text,
    // the refusal before fetching is kept by planDownloads, the entries left out by discoverFiles,
    // and the final count and failure status by runGet.
    table.push_back(
        {"get", "PATH... [-o DIR] [--format raw|miniseed|xx] [--station-suffix] [--overwrite] [--skip-existing]",
         "download files, or whole directories recursively",
         "Downloads the named files, and every file below the named directories, into DIR (default\n"
         "the working directory), one after another, as the file browser does. --format miniseed\n"
         "(the default) converts recordings to miniSEED files named from the data, except on a\n"
         "Morvel-8, whose files are miniSEED already and are saved as they are; xx converts to XX\n"
         "files; raw saves every file as it is. A file called log is always saved as it is.\n"
         "--station-suffix appends _ and the recorder's serial number (8 hex digits) to the names.\n\n"
         "A file is written under a temporary name of its own (NAME.PID-RANDOM.part) and renamed\n"
         "when it is complete, never over a file that appeared meanwhile: a file that fails (short\n"
         "file, full disk, recorder error) leaves nothing under its name; the others go on, and\n"
         "the status is 1, naming each failed file and why. So are an entry whose name would lead\n"
         "elsewhere (../x) and a directory the recorder does not list: the rest is fetched. The\n"
         "last line counts the files written, skipped and failed. Files already in DIR are not replaced:\n"
         "the command refuses before fetching (status 2, naming them) unless --overwrite, or\n"
         "--skip-existing, which keeps a file that has the recorder's size and reports it skipped,\n"
         "so that a nightly get can be run again. Names that differ only in case are one name.\n"
         "Converted files that would take a name written before in the same run get _2, _3...\n"
         "No time limit unless --timeout; Ctrl-C stops, removing the unfinished file.\n\n"
         "Example: morvelctl get tcp://192.168.1.20:5513 /DATA/2026 -o ~/recordings --format xx",
         1, -1,
         {{"-o", "DIR", {}, "target directory (created when missing)"},
          {"--format", "FORMAT", {"raw", "miniseed", "xx"}, "raw, miniseed (default) or xx"},
          {"--station-suffix", "", {}, "append the recorder's serial number to file names"},
          {"--overwrite", "", {}, "replace files that are in the target directory already"},
          {"--skip-existing", "", {}, "keep files already there with the recorder's size, and skip them"}},
         true, nullptr, runGet});
}
