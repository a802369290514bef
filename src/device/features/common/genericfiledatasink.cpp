/*
 * Feeds the chunks of a download through a stream handler and, when staging is set up, publishes
 * the converted files in one all-or-nothing step. stageInto() gives the directory the encoders
 * write to, process() passes on and counts the chunks, and finish() or abort() closes the run.
 * Both set ended_, after which further chunks and closing calls do nothing. Without staging the
 * handler is still fed and finalized, but the size check and the file moves are left out.
 */
#include "device/features/common/genericfiledatasink.h"

#include "common/errors.h"
#include "common/partfile.h"
#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>
#include <algorithm>
#include <limits>

GenericFileDataSink::GenericFileDataSink(std::shared_ptr<GenericStreamHandler> handler, uint64_t expectedSize)
    : handler_(std::move(handler)), expectedSize_(expectedSize) {
    LOG(TRACE) << "GenericFileDataSink created";
}

GenericFileDataSink::~GenericFileDataSink() { LOG(TRACE) << "GenericFileDataSink destroyed"; }

QString GenericFileDataSink::stageInto(const QString& targetDirectory, std::vector<std::shared_ptr<Encoder>> encoders,
                                       DownloadNames::Ptr names) {
    // Hidden and named as unfinished, inside the target so that the final move is a rename.
    staging_ = std::make_unique<StagingDirectory>(targetDirectory);
    if (!staging_->isValid())
        throwError<morvel_control_error>(tr("Unable to create a directory in %1: %2").arg(QDir::toNativeSeparators(targetDirectory), staging_->errorString()));
    targetDirectory_ = targetDirectory;
    encoders_ = std::move(encoders);
    // A null `names` gets a fresh DownloadNames, so publish() can use the pointer unchecked.
    names_ = names ? std::move(names) : std::make_shared<DownloadNames>();
    return staging_->path();
}

void GenericFileDataSink::process(const byte_array& bytes) {
    LOG(TRACE) << "GenericFileDataSink: chunk of " << bytes.size() << " bytes";
    if (ended_)
        return;
    handler_->process(bytes);
    // Asked after each chunk, so a full disk ends the conversion early and not after the whole
    // download. The throw leaves ended_ unset, so a following abort() still closes and removes the
    // files.
    for (const auto& encoder : encoders_)
        if (const QString error = encoder->writeError(); !error.isEmpty())
            throwError<morvel_control_error>(tr("Unable to write the converted file: %1").arg(error));
    total_ += bytes.size();
    reportProgress(total_, expectedSize_);
}

void GenericFileDataSink::finish() {
    if (ended_)
        return;
    reportFinalProgress(total_, expectedSize_);
    // Finalizing comes before the checks below: it makes the encoders write out and close, which
    // can bring up write errors process() has not seen.
    handler_->finalize();
    if (staging_) {
        // With 1000 bytes expected and 900 received, nothing is published. More bytes than
        // expected pass.
        if (total_ < expectedSize_) {
            abort(tr("short file: %1 of %2 bytes received").arg(total_).arg(expectedSize_));
            return;
        }
        for (const auto& encoder : encoders_)
            if (const QString error = encoder->writeError(); !error.isEmpty()) {
                abort(tr("Unable to write the converted file: %1").arg(error));
                return;
            }
        // The whole file arrived, but none of it could be read as a recording.
        if (QDir(staging_->path()).entryList(QDir::Files).isEmpty()) {
            const QString problem = handler_->decodingProblem();
            abort(tr("nothing could be converted: %1").arg(problem.isEmpty() ? tr("the file holds no samples") : problem));
            return;
        }
        if (const QString error = publish(); !error.isEmpty()) {
            abort(error);
            return;
        }
        // Only after publish(): the staging directory holds the files to move and those set aside
        // for a rollback.
        staging_.reset();
    }
    ended_ = true;
    Q_EMIT fileDownloaded();
}

QString GenericFileDataSink::publish() {
    const QDir staging(staging_->path());
    const QStringList files = staging.entryList(QDir::Files, QDir::Name);
    struct Move {
        QString from;
        DownloadNames::Placement placement;
    };
    std::vector<Move> moves;
    // All placements are settled before the first move, so one refusal leaves the target directory
    // untouched.
    for (const QString& file : files) {
        const DownloadNames::Placement placement = names_->place(targetDirectory_, file);
        if (placement.action == DownloadNames::Placement::Action::Refuse)
            return tr("%1 exists already").arg(QDir::toNativeSeparators(placement.path));
        moves.push_back({staging.filePath(file), placement});
    }
    // Each file that is replaced is first set aside in the staging directory, so that a move
    // failing later can bring it back.
    struct Moved {
        QString path;
        QString setAside; // the file it replaced, or empty
    };
    std::vector<Moved> moved;
    // Undoes the moves, latest first. If a and b were moved, a over an older file, and c fails, b
    // is removed and the old a is renamed back.
    const auto rollBack = [&moved] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            QString error;
            if (it->setAside.isEmpty() ? !QFile::remove(it->path) : !renameFile(it->setAside, it->path, true, &error))
                LOG(WARNING) << "Unable to undo the move to " << it->path.toStdString() << ": " << error.toStdString();
        }
    };
    int setAsideCount = 0;
    for (const Move& move : moves) {
        if (move.placement.action == DownloadNames::Placement::Action::Skip) {
            // The staged copy stays where it is and goes with the staging directory.
            skipped_ << move.placement.path;
            continue;
        }
        QString error;
        QString setAside;
        if (move.placement.replace && QFileInfo::exists(move.placement.path) && !QFileInfo(move.placement.path).isDir()) {
            setAside = staging.filePath(QStringLiteral("replaced-%1").arg(++setAsideCount));
            // A link keeps the old file under its name until the new one takes it; where links do
            // not exist (FAT) it is moved aside.
            if (::link(QFile::encodeName(move.placement.path).constData(), QFile::encodeName(setAside).constData()) != 0 &&
                !renameFile(move.placement.path, setAside, false, &error)) {
                rollBack();
                return error;
            }
        }
        if (!renameFile(move.from, move.placement.path, move.placement.replace, &error)) {
            // This move is not in `moved` yet, so rollBack() would miss the file it set aside.
            if (!setAside.isEmpty())
                renameFile(setAside, move.placement.path, true, nullptr);
            // All of the recording or none of it.
            rollBack();
            return error;
        }
        moved.push_back({move.placement.path, setAside});
    }
    // Filled only once every move has succeeded, so a failed publish lists no written files.
    for (const Moved& m : moved)
        written_ << m.path;
    syncDirectory(targetDirectory_);
    return {};
}

void GenericFileDataSink::abort(const QString& reason) {
    if (ended_)
        return;
    ended_ = true;
    // The encoders close their files before the staging directory goes.
    try {
        // An exception from finalize() is only logged, so the staging directory still goes and
        // downloadFailed() is still sent.
        if (staging_)
            handler_->finalize();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Closing the converted files: " << e.what();
    }
    staging_.reset();
    LOG(WARNING) << "Conversion failed: " << reason.toStdString();
    Q_EMIT downloadFailed(reason);
}
