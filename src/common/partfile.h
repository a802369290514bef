#pragma once

#include "common/bytes.h"

#include <QFile>
#include <QString>

#include <boost/date_time/posix_time/ptime.hpp>
#include <functional>
#include <optional>
#include <vector>

// A file written under a temporary name beside its final one and renamed only once every write,
// the sync and the close succeeded, so that a failed or interrupted write never leaves a file under
// the final name. The temporary name is this writer's own ("NAME.PID-RANDOM.part", created
// exclusively and locked while written): two writers of one name never share a file, and a later
// run can tell a crashed writer's leftover from a file still being written. The temporary file is
// removed unless committed.
class PartFile {
public:
    static constexpr const char* kSuffix = ".part";
    // What a later run does with this file when its writer died before the commit.
    enum class Leftover {
        Remove,  // a download: it can be fetched again
        Recover, // a recording: what reached the disk is kept under the final name
    };

    // With a `blockSize`, small writes are gathered into blocks of that size, written when full and
    // at the commit (a download's many small packets); without, every write goes straight to the
    // file, where a reader of the temporary file sees it.
    explicit PartFile(const QString& finalPath, size_t blockSize = 0, Leftover leftover = Leftover::Remove);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The temporary name for `finalName` with this writer's `tag`. The final name is cut (never the
    // tag) when the whole would not fit a file name of kMaxNameBytes.
    static QString partNameOf(const QString& finalName, const QString& tag, Leftover leftover = Leftover::Remove);
    // The final name a temporary name stands for (cut as partNameOf cut it), the writer's process
    // id and what to do with it as a leftover; nothing when `name` is not one of ours.
    struct PartName {
        QString finalName;
        qint64 pid = 0;
        Leftover leftover = Leftover::Remove;
    };
    static std::optional<PartName> parsePartName(const QString& name);
    // Longest file name in bytes that the file systems recordings go to take (ext4, FAT, exFAT).
    static constexpr int kMaxNameBytes = 255;

    // Whether commits sync the data before the rename and the directory after it (so that a
    // power cut leaves the old file or the whole new one). On by default; the download benchmark
    // switches it off to measure what it costs.
    static void setSyncOnCommit(bool sync);

    QString finalPath() const { return finalPath_; }
    // Empty until open() created it.
    QString partPath() const { return partPath_; }
    // Why the last open, write or commit failed.
    QString errorString() const { return error_; }
    // Bytes that reached the file (not those still gathered into a block).
    qint64 writtenSize() const { return written_; }

    // Creates the missing directories and creates the temporary file. A directory that has the
    // final name is refused here, not when the file is complete.
    bool open();
    // A full disk shows at the write, or with blocks at the write or commit, that hit it.
    bool write(const byte_array& bytes);
    bool write(const char* data, qint64 size);
    // Cuts the file to its first `size` bytes (what was written before a failed write).
    bool truncate(qint64 size);
    // Writes out, syncs and closes the file, then gives it its final name. An existing file of
    // that name is replaced only with `replaceExisting`: otherwise one that is there, or appears
    // meanwhile, makes the commit fail, and the temporary file is removed.
    bool commit(bool replaceExisting);
    // As commit(false), but a name that is taken is not a failure: the file takes the first free
    // of "NAME_2.EXT", "NAME_3.EXT"...; the name it took, or nothing when it failed. With
    // `keepAfterCloseFailure`, a sync or close that failed still gives the file a name (what it
    // holds is worth more than nothing), and errorString() says why it may be incomplete.
    std::optional<QString> commitNumbered(bool keepAfterCloseFailure = false);
    // Closes and removes the temporary file.
    void discard();

private:
    bool fail(const QString& reason);
    bool writeThrough(const char* data, qint64 size);
    bool flushBlock();
    // Writes out, syncs and closes; the file stays under its temporary name.
    bool closeFile();

    QString finalPath_;
    QString partPath_;
    QFile part_;
    const size_t blockSize_;
    const Leftover leftover_;
    std::vector<char> block_;
    QString error_;
    qint64 written_ = 0;
    bool committed_ = false;
    bool created_ = false;
};

// Why the last write, flush or close of `file` failed. Qt says "Unknown error" after a buffered
// write that failed; the system's reason is still in errno then, so call it right away.
QString writeErrorText(const QFileDevice& file);

// Renames `from` to `to`. Without `replaceExisting` the rename never replaces a file, also not one
// that appears at the last moment; `taken` is then set when that is why it failed. The reason for
// a failure goes to `error`.
bool renameFile(const QString& from, const QString& to, bool replaceExisting, QString* error, bool* taken = nullptr);

// Makes the last renames and creations in `directory` survive a power cut.
void syncDirectory(const QString& directory);
// Writes out `file`'s buffer and, as commits do, syncs it to the disk; false when that failed.
bool syncFile(QFileDevice& file);

// "NAME_n.EXT" for "NAME.EXT" (n from 2): the name a file takes when its own is taken.
QString numberedPath(const QString& path, int n);

// A recording file that could not be written further, as the writers report it: the file (where it
// was kept, or the one that could not be written when it held nothing to keep), the stream time of
// the first data that was lost, and the reason.
struct RecordingFailure {
    QString file;
    boost::posix_time::ptime time;
    QString reason;
    bool kept = false;
};
using RecordingFailureHandler = std::function<void(const RecordingFailure&)>;

// The files of a recording, one after the other (the stream's XX and miniSEED files): each is a
// PartFile committed when the next starts or the recording ends. A recording cannot be fetched
// again, so nothing written is thrown away: a file never replaces another (a taken name is
// numbered), and when a write fails the file is closed at once under its final name with every
// whole write before the failure, logged with the file and the reason. Writing goes on only when
// the writer starts the next file.
class RecordingFile {
public:
    RecordingFile() = default;
    // Finishes the file that is open.
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Finishes the file that is open, then starts `finalPath`. False when it cannot be created.
    bool start(const QString& finalPath);
    // True from start() to finish() or to a failed write.
    bool isOpen() const { return file_.has_value(); }
    // The final name of the file being written; empty when none is.
    QString currentPath() const { return file_ ? file_->finalPath() : QString(); }
    // The file's header: a file that fails before anything follows its header is not kept.
    bool writeHeader(const char* data, qint64 size);
    // Whole records (or frames) of `unit` bytes each; 0 takes the whole write as one. False when
    // the write failed: the file is then closed and kept with every whole record that reached it.
    bool write(const char* data, qint64 size, qint64 unit = 0);
    // Closes the file under its final name (or a numbered one); true when it is there, complete.
    bool finish();
    // Why the current or last file failed; empty when it did not.
    QString errorString() const { return error_; }
    // Where the last file that failed was kept; empty when it held nothing worth keeping.
    QString keptPath() const { return keptPath_; }
    // Of the write that failed, the bytes kept (its whole records that reached the file; all that
    // reached it, partial record included, when it could not be cut, which errorString() says).
    qint64 keptOfFailedWrite() const { return keptOfFailedWrite_; }
    // The last file that failed: where it was kept, or else the name it was to have.
    QString failedPath() const { return keptPath_.isEmpty() ? failedPath_ : keptPath_; }

private:
    void keepAfterFailure(const QString& reason);

    std::optional<PartFile> file_;
    qint64 headerSize_ = 0;
    qint64 keptOfFailedWrite_ = 0;
    QString error_;
    QString keptPath_;
    QString failedPath_;
};
