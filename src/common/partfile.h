#pragma once

#include "common/bytes.h"

#include <QFile>
#include <QString>

#include <optional>
#include <vector>

// A file written under a temporary name beside its final one ("NAME.part") and renamed only once
// every write and the close succeeded, so that a failed or interrupted write never leaves a file
// under the final name. The temporary file is removed unless committed.
class PartFile {
public:
    static constexpr const char* kSuffix = ".part";

    // With a `blockSize`, small writes are gathered into blocks of that size, written when full and
    // at the commit (a download's many small packets); without, every write goes straight to the
    // file, where a reader of the temporary file sees it.
    explicit PartFile(const QString& finalPath, size_t blockSize = 0);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    static QString partPathOf(const QString& finalPath) { return finalPath + QLatin1String(kSuffix); }

    QString finalPath() const { return finalPath_; }
    QString partPath() const { return part_.fileName(); }
    // Why the last open, write or commit failed.
    QString errorString() const { return error_; }

    // Creates the missing directories and opens the temporary file, emptied. A directory that has
    // the final name is refused here, not when the file is complete.
    bool open();
    // A full disk shows at the write, or with blocks at the write or commit, that hit it.
    bool write(const byte_array& bytes);
    bool write(const char* data, qint64 size);
    // Closes the file and gives it its final name. An existing file of that name is replaced only
    // with `replaceExisting`; otherwise the commit fails and the temporary file is removed.
    bool commit(bool replaceExisting);
    // Closes and removes the temporary file.
    void discard();

private:
    bool fail(const QString& reason);
    bool writeThrough(const char* data, qint64 size);
    bool flushBlock();

    QString finalPath_;
    QFile part_;
    const size_t blockSize_;
    std::vector<char> block_;
    QString error_;
    bool committed_ = false;
    bool created_ = false;
};

// Why the last write, flush or close of `file` failed. Qt says "Unknown error" after a buffered
// write that failed; the system's reason is still in errno then, so call it right away.
QString writeErrorText(const QFileDevice& file);

// Renames `from` to `to`; replaces an existing `to` only with `replaceExisting`. The reason for a
// failure goes to `error`.
bool renameFile(const QString& from, const QString& to, bool replaceExisting, QString* error);

// The files of a recording, one after the other (the stream's XX and miniSEED files): each is a
// PartFile committed, replacing an older file of its name, when the next starts or the recording
// ends. The first failure of a file is logged with the file and the reason; that file's further
// writes are dropped and it is removed.
class RecordingFile {
public:
    RecordingFile() = default;
    // Finishes the file that is open.
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Finishes the file that is open, then starts `finalPath`. False when it cannot be created.
    bool start(const QString& finalPath);
    // True from start() to finish(), also when the file has failed.
    bool isOpen() const { return current_; }
    // The final name of the file being written; empty when none is.
    QString currentPath() const { return file_ ? file_->finalPath() : QString(); }
    // False once a write to the current file failed.
    bool write(const char* data, qint64 size);
    // Closes the file under its final name; true when it is there, complete.
    bool finish();
    // Why the current or last file failed; empty when it did not.
    QString errorString() const { return error_; }

private:
    void fail();

    std::optional<PartFile> file_; // empty once the current file failed
    bool current_ = false;
    QString error_;
};
