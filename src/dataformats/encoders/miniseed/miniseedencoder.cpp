#include "dataformats/encoders/miniseed/miniseedencoder.h"

#include "common/errors.h"
#include "common/partfile.h"
#include "dataformats/encoders/outputpath.h"
#include "dataformats/timingquality.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <boost/date_time/posix_time/time_formatters.hpp>

MiniseedEncoder::MiniseedEncoder() { LOG(TRACE) << "MiniseedEncoder created"; }

MiniseedEncoder::~MiniseedEncoder() { LOG(TRACE) << "MiniseedEncoder destroyed"; }

void MiniseedEncoder::poll() {
    if (!group_)
        return;
    // Polled after every record: the list is read in one lock, not one per channel.
    const QList<ChannelBuffer::Ptr> channels = group_->channels();
    if (channels.isEmpty())
        return;
    const ChannelBuffer::Ptr& first = channels.front();
    // The file is named after channel 0's first sample: wait until there is one.
    if (first->samplingRate() <= 0 || first->startTime().is_not_a_date_time())
        return;
    if (!file_.isOpen())
        newFile();

    known_.resize(static_cast<size_t>(channels.size()));
    for (int i = 0; i < channels.size(); ++i) {
        const ChannelBuffer::Ptr& buffer = channels[i];
        KnownChannel& known = known_[static_cast<size_t>(i)];
        if (known.buffer != buffer) {
            const QString& name = buffer->name();
            auto entry = entries_.find(name);
            if (entry == entries_.end()) {
                entries_.insert(name, makeEntry(*buffer));
                LOG(DEBUG) << "Miniseed encoder: starting block, time = "
                           << boost::posix_time::to_simple_string(buffer->startTime());
                continue;
            }
            known = {buffer, &*entry};
        }
        if (buffer->size() > 0)
            encodeBuffer(*known.entry, *buffer);
    }
    // Records reach the disk through the file's buffer, a block at a time: a write of its own for
    // each 512-byte record cost a quarter of a conversion. A write that fails (a full disk) is
    // still noticed by the record whose write hit it, or by the close.
}

MiniseedEncoder::ChannelEntry MiniseedEncoder::makeEntry(const ChannelBuffer& buffer) const {
    ChannelEntry entry;
    entry.name = buffer.name();
    entry.rate = buffer.samplingRate();
    entry.coder = std::make_shared<MiniseedCoder>();
    entry.coder->reset();
    entry.coder->setRecordLength(kRecordLength);
    entry.coder->setRate(entry.rate);

    return entry;
}

void MiniseedEncoder::encodeBuffer(ChannelEntry& entry, ChannelBuffer& buffer) {
    MiniseedCoder& coder = *entry.coder;
    // One run of contiguous samples at a time: a record never spans a gap or an overlap, and
    // the record after one starts at its samples' own time.
    while (buffer.size() > 0) {
        const int rate = buffer.samplingRate();
        if (rate <= 0)
            return;
        const SampleTime start = SampleTime::fromPtime(buffer.startTime(), rate);
        const bool continues = entry.started && rate == entry.rate &&
                               coder.seconds() + MiniseedCoder::kGpsEpochOffset == start.seconds &&
                               coder.sampleIndex() == start.sample;
        if (!continues) {
            if (entry.started && coder.sampleCount() > 0) {
                coder.finish();
                writeRecord(coder);
            }
            if (rate != entry.rate) {
                entry.rate = rate;
                coder.setRate(rate);
            }
            applyRecordHeader(coder, buffer);
            coder.startRecord(MiniseedCoder::kSteim2, start.seconds - MiniseedCoder::kGpsEpochOffset, start.sample);
            entry.started = true;
        }

        const QVector<int> samples = buffer.take(buffer.size());
        std::span<const int32_t> rest(samples.constData(), static_cast<size_t>(samples.size()));
        while (!rest.empty()) {
            const int taken = coder.pack(rest);
            rest = rest.subspan(static_cast<size_t>(taken));
            if (rest.empty())
                break;
            // The record is full: write it and go on in a new one.
            coder.finish();
            writeRecord(coder);
            LOG(DEBUG) << "Encoder:sec/tick = " << coder.seconds() << "/" << coder.sampleIndex();
            applyRecordHeader(coder, buffer);
            coder.startRecord(MiniseedCoder::kSteim2, coder.seconds(), coder.sampleIndex());
        }
    }
}

void MiniseedEncoder::applyRecordHeader(MiniseedCoder& coder, const ChannelBuffer& buffer) const {
    // The source records' codes, as they are when the record starts (a channel may be met in the
    // stream's metadata before its first data record); where they carry none, the recorder's own
    // (its settings).
    const QString network = buffer.network().isEmpty() ? defaultNetwork_ : buffer.network();
    const QString station = group_->stationInfo().stationName.isEmpty() ? defaultStation_ : group_->stationInfo().stationName;
    coder.setIds(station.toLatin1().toStdString(), buffer.location().toLatin1().toStdString(),
                 buffer.name().toLatin1().toStdString(), network.toLatin1().toStdString());
    // The source records' own timing quality where they carry one; otherwise what the
    // recorder's GPS state says.
    const std::optional<GpsTimingState> gps = gpsTimingStateOfStatusRecord(group_->stationInfo().gps);
    const int own = buffer.timingQuality();
    coder.setTimingQuality(own >= 0 ? own : gps ? timingQualityPercent(*gps) : 0);
    coder.setClockLocked(gps ? clockLocked(*gps) : own >= 100);
}

void MiniseedEncoder::writeRecord(const MiniseedCoder& coder) {
    const auto record = coder.record();
    if (file_.write(reinterpret_cast<const char*>(record.data()), static_cast<qint64>(record.size())) != qint64(record.size()) &&
        writeError_.isEmpty())
        writeError_ = writeErrorText(file_);
}

void MiniseedEncoder::finalize() {
    if (group_) {
        for (int i = 0; i < group_->channelCount(); ++i) {
            const auto entry = entries_.find(group_->channel(i)->name());
            if (entry == entries_.end()) {
                LOG(WARNING) << "MiniseedEncoder: unable to find channel entry in finalize";
                continue;
            }
            poll();
            if (entry->coder->sampleCount() > 0) {
                entry->coder->finish();
                writeRecord(*entry->coder);
            }
        }
    }
    // Synced before the staging directory's files are renamed into place (a power cut).
    if (file_.isOpen() && !syncFile(file_) && writeError_.isEmpty())
        writeError_ = writeErrorText(file_);
    file_.close();
    // close() keeps the error of the flush or close that failed.
    if (file_.error() != QFileDevice::NoError && writeError_.isEmpty())
        writeError_ = writeErrorText(file_);
    // Whatever comes after finalize() belongs to a new file: the records just written must not
    // be written again.
    entries_.clear();
    known_.clear();
}

void MiniseedEncoder::newFile() {
    const QString path = encoderOutputPath(directory_, scheme_, group_->stationInfo().stationName,
                                           group_->channel(0)->startTime(), QStringLiteral("seed"));
    // The output directory, or a subdirectory a template names, may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    file_.setFileName(path);
    LOG(INFO) << "Opening file: " << path.toStdString();
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwError<encoding_error>(QCoreApplication::translate("MiniseedEncoder", "Unable to open file: %1").arg(path));
}
