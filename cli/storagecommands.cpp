// sqnum, reset-storage, free, erase, ls, get
#include "commandsupport.h"
#include "progressbar.h"

#include "common/errors.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/filetransferplan.h"
#include "device/features/common/genericdatastreamfeature.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>
#include <deque>
#include <unistd.h>

namespace {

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
    requireFinished(session, session.runTasks(1, [&stream] { stream->resetDatastorage(); }));
    output.print(QJsonObject{{"storage", "reset"}}, QStringLiteral("storage reset"));
    return 0;
}

int runFree(const Invocation&, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");
    qulonglong free = 0;
    Connections connections;
    connections << QObject::connect(files.get(), &FilesystemFeature::freeSpaceUpdate, &session, [&free](qulonglong bytes) { free = bytes; });
    runOperation(session, files.get(), &FilesystemFeature::freeSpaceUpdate, [&files] { files->requestFreeSpace(); }, "the free space request");
    output.print(QJsonObject{{"free_bytes", double(free)}},
                 QStringLiteral("%1 bytes (%2)").arg(free).arg(ProgressBar::amount(int64_t(free), ProgressBar::Unit::Bytes)));
    return 0;
}

// Asks on the terminal; anything but yes declines.
bool confirmed(const QString& question) {
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin))
        return false;
    const QString text = QString::fromLocal8Bit(answer).trimmed().toLower();
    return text == "y" || text == "yes";
}

int runErase(const Invocation& invocation, Session& session, Output& output) {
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

QList<FilesystemEntry> listDirectory(Session& session, FilesystemFeature& files, const QString& path) {
    QList<FilesystemEntry> listing;
    Connections connections;
    connections << QObject::connect(&files, &FilesystemFeature::directoryListing, &session,
                                    [&listing](const QList<FilesystemEntry>& list) { listing = list; });
    runOperation(session, &files, &FilesystemFeature::directoryListing, [&files, &path] { files.requestFilelist(path); },
                 QStringLiteral("listing %1").arg(path));
    return listing;
}

int runLs(const Invocation& invocation, Session& session, Output& output) {
    const QString path = FileTransferPlan::normalizedPath(invocation.arguments.value(0, "/"));
    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");
    const QList<FilesystemEntry> listing = listDirectory(session, *files, path);
    QJsonArray entries;
    QString text;
    for (const FilesystemEntry& entry : listing) {
        entries.append(QJsonObject{{"name", entry.name}, {"size", entry.size}, {"directory", entry.isDirectory}, {"events", entry.hasEvents}});
        text += QStringLiteral("%1%2 %3  %4\n")
                    .arg(entry.isDirectory ? 'd' : '-')
                    .arg(entry.hasEvents ? 'e' : '-')
                    .arg(entry.size, 12)
                    .arg(entry.isDirectory ? entry.name + "/" : entry.name);
    }
    output.print(QJsonObject{{"path", path}, {"entries", entries}}, text);
    return 0;
}

struct QueuedEntry {
    QString path;
    int size = 0;
    bool isDirectory = false;
};

DownloadFormat downloadFormat(const QString& name) {
    if (name == "raw")
        return DownloadFormat::Raw;
    if (name == "xx")
        return DownloadFormat::Xx;
    return DownloadFormat::Miniseed;
}

int runGet(const Invocation& invocation, Session& session, Output& output) {
    const QString target = QDir(invocation.option("-o", ".")).absolutePath();
    if (!QDir().mkpath(target))
        throw UsageError(QStringLiteral("cannot create the directory %1").arg(target));
    const DownloadFormat format = downloadFormat(invocation.option("--format", "miniseed"));
    const bool appendStationId = invocation.has("--station-suffix");

    const Device::Ptr device = session.open();
    const auto files = requireFeature<FilesystemFeature>(session, device, "filesystem");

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

    // Directories are listed first, breadth first, so that the whole amount is known; every file
    // goes into the one target directory, as the file browser does.
    std::vector<QueuedEntry> downloads;
    int64_t total = 0;
    while (!queue.empty()) {
        const QueuedEntry entry = queue.front();
        queue.pop_front();
        if (!entry.isDirectory) {
            downloads.push_back(entry);
            total += entry.size;
            continue;
        }
        for (const FilesystemEntry& child : listDirectory(session, *files, entry.path))
            queue.push_back({FileTransferPlan::childPath(entry.path, child.name), child.size, child.isDirectory});
    }

    // Every file lands in the one directory: two recorder files of one name would leave only the
    // second. Such a selection is refused before anything is fetched.
    QMap<QString, QString> localNames;
    for (const QueuedEntry& entry : downloads) {
        const FileTransferPlan plan =
            FileTransferPlan::choose(format, FileTransferPlan::fileNameOf(entry.path), device->type(), device->serial(), appendStationId);
        if (plan.kind != FileTransferPlan::Kind::Raw)
            continue;
        if (localNames.contains(plan.localFileName))
            throw UsageError(QStringLiteral("%1 and %2 would both be saved as %3; fetch them into different directories")
                                 .arg(localNames.value(plan.localFileName), entry.path, plan.localFileName));
        localNames.insert(plan.localFileName, entry.path);
    }

    ProgressBar bar(ProgressBar::Unit::Bytes);
    QJsonArray downloaded;
    QStringList lines;
    int64_t doneBefore = 0;
    for (const QueuedEntry& entry : downloads) {
        const QString fileName = FileTransferPlan::fileNameOf(entry.path);
        const FileTransferPlan plan = FileTransferPlan::choose(format, fileName, device->type(), device->serial(), appendStationId);
        FileDataSink::Ptr sink;
        try {
            sink = plan.createSink(target, entry.size, device);
        } catch (const morvel_control_error& e) {
            throw CommandFailure(QStringLiteral("%1: unable to download %2: %3").arg(session.address(), entry.path, QString::fromUtf8(e.what())));
        }
        Connections connections;
        connections << QObject::connect(sink.get(), &FileDataSink::progress, &session, [&bar, &entry, doneBefore, total](int received, int) {
            bar.update(doneBefore + received, total, entry.path);
        });
        bool finished = false;
        connections << QObject::connect(sink.get(), &FileDataSink::fileDownloaded, &session, [&session, &finished] {
            finished = true;
            session.wake();
        });
        session.issue(1, [&] { files->requestFile(entry.path, sink, 0, entry.size); });
        const bool complete = session.waitUntil([&] { return finished || session.allTasksEnded(); });
        if (!complete) {
            // Ctrl-C: nothing more arrives once the reactors stand; the file keeps what came.
            session.stopReactors();
            sink->finish();
            bar.finish();
            throw CommandFailure(QStringLiteral("%1: interrupted; %2 is incomplete").arg(session.address(), entry.path));
        }
        if (!finished)
            throw CommandFailure(QStringLiteral("%1: the download of %2 failed").arg(session.address(), entry.path));
        doneBefore += entry.size;
        const QString written = plan.kind == FileTransferPlan::Kind::Raw ? plan.localFileName : plan.fileNameScheme;
        downloaded.append(QJsonObject{{"path", entry.path}, {"size", entry.size}, {"written", written}});
        lines << QStringLiteral("%1 -> %2").arg(entry.path, written);
    }
    bar.finish();
    output.print(QJsonObject{{"directory", target}, {"files", downloaded}}, lines.join('\n'));
    return 0;
}

} // namespace

void registerStorageCommands(std::vector<CommandSpec>& table) {
    table.push_back({"sqnum", "", "the current block sequence number", "Asks the recorder for its current block sequence number.", 0, 0,
                     {}, false, nullptr, runSqnum});
    table.push_back({"reset-storage", "", "reset the data storage (data stream feature)",
                     "Resets the recorder's block storage through its data stream feature.", 0, 0, {}, false, nullptr, runResetStorage});
    table.push_back({"free", "", "free space of the storage, in bytes", "Asks for the free space of the recorder's storage.", 0, 0, {}, false,
                     nullptr, runFree});
    table.push_back({"erase", "[--yes]", "erase the storage (file system feature)",
                     "Erases every file on the recorder's storage. It asks first, unless --yes; without a terminal to "
                     "ask on it refuses (status 2) unless --yes.", 0, 0,
                     {{"--yes", "", {}, "do not ask for confirmation"}}, false, nullptr, runErase});
    table.push_back({"ls", "[PATH]", "directory listing (default /): name, size, directory, events",
                     "Lists a directory of the recorder's storage. Text lines: 'd' for directories, 'e' for files\n"
                     "with events, the size in bytes and the name.",
                     0, 1, {}, false, nullptr, runLs});
    table.push_back(
        {"get", "PATH... [-o DIR] [--format raw|miniseed|xx] [--station-suffix]", "download files, or whole directories recursively",
         "Downloads the named files, and every file below the named directories, into DIR (default\n"
         "the working directory), one after another, as the file browser does. --format miniseed\n"
         "(the default) converts recordings to miniSEED files named from the data, except on a\n"
         "Morvel-8, whose files are miniSEED already and are saved as they are; xx converts to XX\n"
         "files; raw saves every file as it is. A file called log is always saved as it is.\n"
         "--station-suffix appends _ and the recorder's serial number (8 hex digits) to the names.\n"
         "No time limit unless --timeout; Ctrl-C stops with the current file closed.\n\n"
         "Example: morvelctl get tcp://192.168.1.20:5513 /DATA/2026 -o ~/recordings --format xx",
         1, -1,
         {{"-o", "DIR", {}, "target directory (created when missing)"},
          {"--format", "FORMAT", {"raw", "miniseed", "xx"}, "raw, miniseed (default) or xx"},
          {"--station-suffix", "", {}, "append the recorder's serial number to file names"}},
         true, nullptr, runGet});
}
