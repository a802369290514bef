#include "device/features/common/genericfiledatasink.h"

#include "common/errors.h"
#include "common/partfile.h"
#include "log.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>

GenericFileDataSink::GenericFileDataSink(std::shared_ptr<GenericStreamHandler> handler, uint64_t expectedSize)
    : handler_(std::move(handler)), expectedSize_(expectedSize) {
    LOG(TRACE) << "GenericFileDataSink created";
}

GenericFileDataSink::~GenericFileDataSink() { LOG(TRACE) << "GenericFileDataSink destroyed"; }

QString GenericFileDataSink::stageInto(const QString& targetDirectory, std::vector<std::shared_ptr<Encoder>> encoders,
                                       DownloadNames::Ptr names) {
    QDir().mkpath(targetDirectory);
    // Hidden and named as unfinished, inside the target so that the final move is a rename.
    staging_ = std::make_unique<QTemporaryDir>(QDir(targetDirectory).filePath(QStringLiteral(".converting-XXXXXX")));
    if (!staging_->isValid())
        throwError<morvel_control_error>(tr("Unable to create a directory in %1: %2").arg(QDir::toNativeSeparators(targetDirectory), staging_->errorString()));
    targetDirectory_ = targetDirectory;
    encoders_ = std::move(encoders);
    names_ = names ? std::move(names) : std::make_shared<DownloadNames>();
    return staging_->path();
}

void GenericFileDataSink::process(const byte_array& bytes) {
    LOG(TRACE) << "GenericFileDataSink: chunk of " << bytes.size() << " bytes";
    if (ended_)
        return;
    handler_->process(bytes);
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
    handler_->finalize();
    if (staging_) {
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
    for (const QString& file : files) {
        const DownloadNames::Placement placement = names_->place(targetDirectory_, file);
        if (placement.action == DownloadNames::Placement::Action::Refuse)
            return tr("%1 exists already").arg(QDir::toNativeSeparators(placement.path));
        moves.push_back({staging.filePath(file), placement});
    }
    QStringList moved;
    for (const Move& move : moves) {
        if (move.placement.action == DownloadNames::Placement::Action::Skip) {
            skipped_ << move.placement.path;
            continue;
        }
        QString error;
        if (!renameFile(move.from, move.placement.path, move.placement.replace, &error)) {
            // All of the recording or none of it.
            for (const QString& path : moved)
                QFile::remove(path);
            return error;
        }
        moved << move.placement.path;
    }
    written_ = moved;
    return {};
}

void GenericFileDataSink::abort(const QString& reason) {
    if (ended_)
        return;
    ended_ = true;
    // The encoders close their files before the staging directory goes.
    try {
        if (staging_)
            handler_->finalize();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Closing the converted files: " << e.what();
    }
    staging_.reset();
    LOG(WARNING) << "Conversion failed: " << reason.toStdString();
    Q_EMIT downloadFailed(reason);
}
