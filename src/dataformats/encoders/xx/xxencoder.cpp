#include "dataformats/encoders/xx/xxencoder.h"

#include "common/errors.h"
#include "common/partfile.h"
#include "dataformats/encoders/outputpath.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <algorithm>
#include <limits>
#include <vector>

namespace {
constexpr int64_t kSecondsPerDay = 86400;

int64_t floorMod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

// Numbers carried in the GPS status record of the stream metadata.
struct GpsSummary {
    uint16_t satellites = 0;
    uint16_t minutesWithoutFix = 0;
};

GpsSummary summarizeGps(const byte_array& gps) {
    GpsSummary summary;
    if (gps.size() >= 4) {
        uint32_t seconds = 0;
        for (int i = 3; i >= 0; --i)
            seconds = seconds << 8 | std::to_integer<uint32_t>(gps[i]);
        summary.minutesWithoutFix = static_cast<uint16_t>(seconds / 60);
    }
    if (gps.size() >= 7)
        summary.satellites = std::to_integer<uint16_t>(gps[6]);
    return summary;
}
} // namespace

XxEncoder::XxEncoder() { LOG(TRACE) << "XxEncoder created"; }

XxEncoder::~XxEncoder() { LOG(TRACE) << "XxEncoder destroyed"; }

void XxEncoder::poll() {
    if (!group_)
        return;
    // Frames are written a run of contiguous time at a time. Aligning only shortens buffers, and
    // by what their start times say, which new samples do not change: while too few frames are
    // there and no run has ended, it can wait for the poll that writes.
    if (smallestBufferSize() < kMinFramesPerWrite && !anyRunEnded())
        return;
    alignChannels();
    const int frames = smallestBufferSize();
    if (frames < kMinFramesPerWrite && !(frames > 0 && anyRunEnded()))
        return;
    tryEncode(frames);
}

void XxEncoder::finalize() {
    if (group_) {
        // Every run that all channels hold; each tryEncode() takes at least one frame of each.
        for (int frames = smallestBufferSize(); frames > 0; frames = smallestBufferSize()) {
            const int before = totalSamples();
            tryEncode(frames);
            alignChannels();
            if (totalSamples() == before)
                break;
        }
    }
    closeFile();
    // Frames that still come after this belong to a new file, not to a closed one.
    fileStarted_ = false;
    splitPending_ = false;
    fileFailed_ = false;
}

bool XxEncoder::anyRunEnded() const {
    for (const ChannelBuffer::Ptr& buffer : group_->channels())
        if (buffer->runEnded())
            return true;
    return false;
}

int XxEncoder::totalSamples() const {
    int total = 0;
    for (const ChannelBuffer::Ptr& buffer : group_->channels())
        total += buffer->size();
    return total;
}

int XxEncoder::smallestBufferSize() const {
    // Asked after every record: the list in one lock, each size without one.
    const QList<ChannelBuffer::Ptr> channels = group_->channels();
    if (channels.isEmpty())
        return 0;
    // Only the oldest run of each: a frame never joins samples from both sides of a gap.
    int smallest = std::numeric_limits<int>::max();
    for (const ChannelBuffer::Ptr& buffer : channels)
        smallest = std::min(smallest, buffer->size() == 0 ? 0 : buffer->runSize());
    return smallest;
}

void XxEncoder::alignChannels() {
    using boost::posix_time::ptime;
    const int count = group_->channelCount();
    for (int i = 0; i < count; ++i) {
        if (group_->channel(i)->size() == 0)
            return;
    }
    ptime latest;
    for (int i = 0; i < count; ++i) {
        const ptime start = group_->channel(i)->startTime();
        if (latest.is_not_a_date_time() || start > latest)
            latest = start;
    }
    for (int i = 0; i < count; ++i) {
        const ChannelBuffer::Ptr buffer = group_->channel(i);
        const int64_t lagMicros = (latest - buffer->startTime()).total_microseconds();
        if (lagMicros > 0) {
            const int64_t drop = lagMicros * buffer->samplingRate() / 1000000;
            buffer->drop(static_cast<int>(std::min<int64_t>(drop, std::numeric_limits<int>::max())));
        }
    }
}

void XxEncoder::tryEncode(int frames) {
    const int rate = group_->channel(0)->samplingRate();
    for (int i = 1; i < group_->channelCount(); ++i) {
        if (group_->channel(i)->samplingRate() != rate) {
            refuseMixedRates(frames);
            return;
        }
    }
    if (rate <= 0)
        return;

    if (!fileStarted_ || splitPending_) {
        if (!startNextFile())
            return;
    } else if (fileFailed_ && !resumeAfterFailure(frames)) {
        return;
    }
    if (rate != fileRate_) {
        LOG(INFO) << "Sampling rate changed, starting new file";
        if (!startNextFile())
            return;
    }
    if (timeDiscrepancyDetected() && !startNextFile())
        return;
    if (group_->channelCount() != header_.channelCount) {
        LOG(DEBUG) << "Channels number changed, starting new file";
        if (!startNextFile())
            return;
    }

    if (!splitsFiles()) {
        writeFrames(frames);
        return;
    }
    if (const int64_t toBoundary = framesToFileBoundary(); frames > toBoundary) {
        const bool started = writeFrames(static_cast<int>(toBoundary));
        LOG(DEBUG) << "File split triggered";
        if (!started)
            startNextFile();
    } else {
        writeFrames(frames);
    }
}

bool XxEncoder::startNextFile() {
    try {
        newFile();
    } catch (const encoding_error& e) {
        // The stream goes on: the failure is told, the frames are dropped until a file can be
        // created again, which every poll tries.
        LOG(WARNING) << "XX recording: " << e.what();
        fileStarted_ = true;
        fileFailed_ = true;
        if (!failureReported_ && failureHandler_)
            failureHandler_({file_.failedPath().isEmpty() ? attemptedPath_ : file_.failedPath(),
                             group_->channel(0)->startTime(), file_.errorString().isEmpty() ? QString::fromUtf8(e.what()) : file_.errorString(), false});
        failureReported_ = true;
        if (writeError_.isEmpty())
            writeError_ = QString::fromUtf8(e.what());
        dropFrames(smallestBufferSize());
        return false;
    }
    return true;
}

void XxEncoder::refuseMixedRates(int frames) {
    // One file holds one sample clock: channels of several rates cannot share it. Told once; the
    // stream and its display go on without XX files.
    if (!mixedRatesReported_) {
        mixedRatesReported_ = true;
        QStringList rates;
        for (const ChannelBuffer::Ptr& buffer : group_->channels())
            rates << QStringLiteral("%1 %2 Hz").arg(buffer->name()).arg(buffer->samplingRate());
        const QString reason =
            QCoreApplication::translate("XxEncoder", "Channels have different sampling rates (%1); an XX file holds channels of one rate")
                .arg(rates.join(QStringLiteral(", ")));
        LOG(WARNING) << reason.toStdString();
        if (writeError_.isEmpty())
            writeError_ = reason;
        // The file that would have held them.
        const QString file = currentFile().isEmpty() ? encoderOutputPath(directory_, scheme_, group_->stationInfo().stationName,
                                                                          group_->channel(0)->startTime(), QStringLiteral("xx"))
                                                     : currentFile();
        if (failureHandler_)
            failureHandler_({file, group_->channel(0)->startTime(), reason, false});
    }
    dropFrames(frames);
}

bool XxEncoder::timeDiscrepancyDetected() const {
    for (int i = 0; i < group_->channelCount(); ++i) {
        const ChannelBuffer::Ptr buffer = group_->channel(i);
        const SampleTime t = SampleTime::fromPtime(buffer->startTime(), buffer->samplingRate());
        if (t != expected_) {
            LOG(INFO) << "Time discrepancy: " << expected_.seconds << "/" << expected_.sample << " -> " << t.seconds
                      << "/" << t.sample << " (" << buffer->name().toStdString() << ")";
            return true;
        }
    }
    return false;
}

int64_t XxEncoder::framesToFileBoundary() const {
    const int64_t position = floorMod(expected_.seconds, fileLength_) * fileRate_ + expected_.sample;
    return static_cast<int64_t>(fileLength_) * fileRate_ - position;
}

bool XxEncoder::writeFrames(int frames) {
    // A new file's alignment may have shortened some buffers: never write a frame with a hole.
    frames = std::min(frames, smallestBufferSize());
    const QList<ChannelBuffer::Ptr> channels = group_->channels();
    const size_t count = static_cast<size_t>(channels.size());
    std::vector<QVector<int>> samples;
    std::vector<const int*> columns;
    samples.reserve(count);
    for (const ChannelBuffer::Ptr& buffer : channels)
        columns.push_back(samples.emplace_back(buffer->take(frames)).constData());

    // Frames interleave the channels' samples as 32-bit little-endian words.
    const size_t frameBytes = count * sizeof(uint32_t);
    std::vector<char> out(static_cast<size_t>(frames) * frameBytes);
    char* at = out.data();
    for (int j = 0; j < frames; ++j)
        for (size_t c = 0; c < count; ++c, at += sizeof(uint32_t))
            qToLittleEndian(static_cast<uint32_t>(columns[c][j]), at);

    // Written in runs up to the next file boundary, where a new file starts.
    bool startedNewFile = false;
    const char* unwritten = out.data();
    for (int left = frames; left > 0;) {
        int run = left;
        if (splitsFiles())
            run = static_cast<int>(std::min<int64_t>(left, framesToFileBoundary()));
        writeFrameBytes(unwritten, static_cast<qint64>(static_cast<size_t>(run) * frameBytes), static_cast<qint64>(frameBytes));
        unwritten += static_cast<size_t>(run) * frameBytes;
        left -= run;
        expected_ = expected_.advanced(run, fileRate_);
        if (splitsFiles() && expected_.sample == 0 && floorMod(expected_.seconds, fileLength_) == 0) {
            startedNewFile = true;
            // The next file is made with its first frame: the last frames of a recording leave no
            // empty file behind.
            if (left == 0) {
                closeFile();
                splitPending_ = true;
            } else if (!startNextFile()) {
                break;
            }
        }
    }
    return startedNewFile;
}

void XxEncoder::closeFile() {
    if (!file_.isOpen() || file_.finish())
        return;
    // The file is named all the same; what its sync or close lost is not known.
    noteWriteError();
    if (failureHandler_)
        failureHandler_({file_.failedPath(), expected_.toPtime(fileRate_), file_.errorString(), !file_.keptPath().isEmpty()});
}

void XxEncoder::writeFrameBytes(const char* data, qint64 size, qint64 frameBytes) {
    if (fileFailed_)
        return;
    if (file_.write(data, size, frameBytes)) {
        failureReported_ = false;
        return;
    }
    writeFailed(file_.keptOfFailedWrite() / frameBytes);
}

void XxEncoder::writeFailed(int64_t framesKept) {
    noteWriteError();
    fileFailed_ = true;
    // A file kept with frames is always told; one that kept nothing only once, not again for every
    // new file that fails as well until one is written.
    const bool kept = !file_.keptPath().isEmpty();
    if (!kept && failureReported_)
        return;
    failureReported_ = true;
    // The first frame that did not reach the file is the first that is lost.
    if (failureHandler_)
        failureHandler_({file_.failedPath(), expected_.advanced(framesKept, fileRate_).toPtime(fileRate_), file_.errorString(), kept});
}

bool XxEncoder::resumeAfterFailure(int frames) {
    try {
        newFile();
    } catch (const encoding_error& e) {
        LOG(DEBUG) << "Still unable to write: " << e.what();
        // Not a first file that cannot be opened: the recording goes on without a file for now.
        fileStarted_ = true;
    }
    if (!fileFailed_ && file_.isOpen()) {
        LOG(INFO) << "Writing again after a failure";
        return true;
    }
    // A file that cannot be written takes no frames: they are dropped, as the stream goes on.
    fileFailed_ = true;
    dropFrames(frames);
    return false;
}

void XxEncoder::dropFrames(int frames) {
    for (const ChannelBuffer::Ptr& buffer : group_->channels())
        buffer->drop(frames);
}

void XxEncoder::noteWriteError() {
    if (writeError_.isEmpty())
        writeError_ = file_.errorString();
}

void XxEncoder::newFile() {
    closeFile();
    LOG(DEBUG) << "Starting new file, chnum: " << group_->channelCount();
    alignChannels();
    const ChannelBuffer::Ptr first = group_->channel(0);
    fileRate_ = first->samplingRate();
    expected_ = SampleTime::fromPtime(first->startTime(), fileRate_);

    const QString path = encoderOutputPath(directory_, scheme_, group_->stationInfo().stationName,
                                           first->startTime(), QStringLiteral("xx"));
    attemptedPath_ = path;
    splitPending_ = false;
    const bool opened = file_.start(path);
    LOG(INFO) << "New file: " << path.toStdString();
    // Frames written to a file that is not open would be lost without a word.
    fileStarted_ = opened;
    if (!opened)
        throwError<encoding_error>(QCoreApplication::translate("XxEncoder", "Unable to open file: %1").arg(path));
    fileFailed_ = false;

    fillHeaders();
    // One write: a file that fails in it holds no header to keep.
    byte_array header = xx::headerBytes(header_);
    for (const xx::ChannelRecord& record : channelRecords_) {
        const byte_array bytes = xx::channelRecordBytes(record);
        header.insert(header.end(), bytes.begin(), bytes.end());
    }
    if (!file_.writeHeader(reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size())))
        writeFailed(0);
}

void XxEncoder::fillHeaders() {
    const StationInfo& station = group_->stationInfo();
    // Date and time of day of the first sample, as the file's sample clock counts it.
    const int64_t secondOfDay = floorMod(expected_.seconds, kSecondsPerDay);
    const int64_t days = (expected_.seconds - secondOfDay) / kSecondsPerDay;
    const auto date = boost::gregorian::date(1970, 1, 1) + boost::gregorian::days(static_cast<long>(days));
    const GpsSummary gps = summarizeGps(station.gps);

    header_ = xx::FileHeader();
    header_.channelCount = static_cast<uint16_t>(group_->channelCount());
    header_.day = static_cast<uint16_t>(date.day());
    header_.month = static_cast<uint16_t>(date.month());
    header_.year = static_cast<uint16_t>(date.year());
    header_.satellites = gps.satellites;
    header_.minutesWithoutFix = gps.minutesWithoutFix;
    header_.station = station.stationName;
    header_.samplePeriod = 1.0 / fileRate_;
    header_.timeOfDay = static_cast<double>(secondOfDay) + expected_.sample * header_.samplePeriod;
    header_.latitude = station.latitude;
    header_.longitude = station.longitude;
    LOG(DEBUG) << "Xx: satellites: " << gps.satellites << "; minutes w/o valid: " << gps.minutesWithoutFix;

    channelRecords_.clear();
    for (int i = 0; i < group_->channelCount(); ++i) {
        const ChannelInfo info = group_->channel(i)->info();
        channelRecords_.push_back({static_cast<uint16_t>(i), info.name, info.location, info.coefficient});
    }
}
