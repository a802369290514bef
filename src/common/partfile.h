#pragma once

#include <QFile>
#include <QString>

// A file that is complete or absent: written as NAME.part beside its final name and renamed to
// that name only when it was written and closed without an error. A failed write or close removes
// the partial file and logs which file failed and why.
class PartFile {
public:
    static constexpr const char* kSuffix = ".part";

    PartFile() = default;
    // Finishes the file that is open.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Finishes the file that is open, then starts `finalPath` (an existing partial file is
    // truncated). False, with the reason in errorString(), when it cannot be created.
    bool open(const QString& finalPath);
    bool isOpen() const { return file_.isOpen(); }
    // The final name of the file that is open or was open last.
    QString finalPath() const { return finalPath_; }
    QString errorString() const { return error_; }

    // False once any write to the current file failed; later writes are dropped.
    bool write(const char* data, qint64 size);
    bool flush();
    // Closes the file and gives it its final name, replacing a file of that name; on any failure
    // the partial file is removed. True when the file now exists under its final name.
    bool commit();

private:
    void fail(const QString& reason);

    QFile file_;
    QString finalPath_;
    QString error_;
    bool failed_ = false;
};
