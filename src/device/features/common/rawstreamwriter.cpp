#include "device/features/common/rawstreamwriter.h"

#include "common/safefilename.h"
#include "log.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>
#include <utility>

RawStreamWriter::RawStreamWriter(const QString& directory, int fileLengthSeconds)
    : directory_(directory), fileLength_(fileLengthSeconds) {
    directory_.mkpath(QStringLiteral("."));
    LOG(TRACE) << "RawStreamWriter created: " << directory.toStdString();
}

RawStreamWriter::~RawStreamWriter() {
    close();
    LOG(TRACE) << "RawStreamWriter destroyed";
}

void RawStreamWriter::write(const byte_array& bytes, const std::string& name, const boost::posix_time::ptime& time) {
    if (failed_)
        return;
    if (time.is_special()) {
        // Without a time neither the file name nor the cut can be decided; such input is not a record.
        LOG(WARNING) << "Raw stream data without a time dropped";
        return;
    }
    if (!file_.isOpen() || crossesFileBoundary(time))
        newFile(name, time);
    if (failed_ || !file_.isOpen())
        return;
    if (file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()))) {
        failing_ = false;
        lastTime_ = time;
        return;
    }
    // A file kept with records is always told; one that kept nothing only once: a disk that stays
    // full fails every new file as well.
    const bool kept = !file_.keptPath().isEmpty();
    if (!kept && std::exchange(failing_, true))
        return;
    failing_ = true;
    if (failureHandler_)
        failureHandler_({file_.failedPath(), time, file_.errorString(), !file_.keptPath().isEmpty()});
}

bool RawStreamWriter::crossesFileBoundary(const boost::posix_time::ptime& time) const {
    // Files split on every multiple of the file length counted from 1970-01-01 00:00 UTC, as XX
    // files do; a record is never cut, so the one that reaches a boundary starts the next file.
    if (fileLength_ <= 0)
        return false;
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const auto period = [this, &epoch](const boost::posix_time::ptime& t) {
        const int64_t seconds = (t - epoch).total_seconds();
        return seconds >= 0 ? seconds / fileLength_ : (seconds - fileLength_ + 1) / fileLength_;
    };
    return period(time) != period(firstTime_);
}

void RawStreamWriter::finishFile() {
    if (!file_.isOpen() || file_.finish())
        return;
    // The file is named all the same; what its sync or close lost is not known.
    if (failureHandler_)
        failureHandler_({file_.failedPath(), lastTime_, file_.errorString(), !file_.keptPath().isEmpty()});
}

void RawStreamWriter::newFile(const std::string& name, const boost::posix_time::ptime& time) {
    finishFile();
    const auto date = time.date();
    const auto clock = time.time_of_day();
    const std::string fileName = (boost::format("%04d%02d%02d%02d%02d%02d_%s.seed") % int(date.year()) % int(date.month()) %
                                  int(date.day()) % clock.hours() % clock.minutes() % clock.seconds() % safeFileNamePart(name))
                                     .str();
    const QString path = directory_.filePath(QString::fromStdString(fileName));
    if (file_.start(path)) {
        LOG(INFO) << "Datastream: new file: " << path.toStdString();
        firstTime_ = time;
    } else if (failing_) {
        // Tried again with the next call.
        LOG(DEBUG) << "Still unable to write raw stream: " << path.toStdString();
    } else {
        // Told once, as a full disk is; the stream goes on and the next call tries again.
        LOG(WARNING) << "Unable to open file to write raw stream: " << path.toStdString();
        failing_ = true;
        if (failureHandler_)
            failureHandler_({path, time, file_.errorString(), false});
    }
}

void RawStreamWriter::close() {
    if (!failed_)
        finishFile();
}
