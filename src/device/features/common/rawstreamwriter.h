#pragma once

#include "common/bytes.h"
#include "common/partfile.h"

#include <QDir>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <memory>
#include <string>

// Stores a live stream's bytes unchanged, in files cut by time: a new file starts with the first
// call whose time reaches the next multiple of the file length since 1970 (0: files never split). A file that cannot be
// created (a read-only folder) is told once, as is a file whose write fails, which is kept with
// the calls written before; the next call tries a new file, and until one can be written the
// calls are dropped.
class RawStreamWriter {
public:
    using Ptr = std::shared_ptr<RawStreamWriter>;

    // Creates `directory` (with its parents) when missing.
    RawStreamWriter(const QString& directory, int fileLengthSeconds);
    virtual ~RawStreamWriter();
    RawStreamWriter(const RawStreamWriter&) = delete;
    RawStreamWriter& operator=(const RawStreamWriter&) = delete;

    // `name` is the stream's name from the recorder; it only ever names a file inside the directory.
    virtual void write(const byte_array& bytes, const std::string& name, const boost::posix_time::ptime& time);
    virtual void close();
    // Told when a file could not be written further (once until a file is written again).
    void setFailureHandler(RecordingFailureHandler handler) { failureHandler_ = std::move(handler); }
    // The file being written (its final name); empty when none is.
    QString currentFile() const { return file_.currentPath(); }

private:
    void newFile(const std::string& name, const boost::posix_time::ptime& time);
    bool crossesFileBoundary(const boost::posix_time::ptime& time) const;
    // Closes the file under its name; a sync or close that failed is reported.
    void finishFile();

    // Under its final name only once complete.
    RecordingFile file_;
    QDir directory_;
    int fileLength_;
    bool failed_ = false;
    // A file failed and nothing was written since.
    bool failing_ = false;
    RecordingFailureHandler failureHandler_;
    boost::posix_time::ptime firstTime_;
    // The time of the last call written.
    boost::posix_time::ptime lastTime_;
};
