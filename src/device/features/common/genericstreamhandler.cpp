/*
 * Drives a stream from received bytes to channel buffers and files. Subclasses cut and decode the
 * records through feedData(), parseData() and writeParsedDataToGroup(), while process() runs the
 * loop: each record goes to the groups, then the encoders are polled, and the raw writers get the
 * untouched input. Groups and writers are added before the data that should reach them; at the end
 * finalize() closes the files, and detachWriters() may follow to go on decoding without them.
 */
#include "device/features/common/genericstreamhandler.h"

#include "common/errors.h"
#include "log.h"

#include <algorithm>
#include <stdexcept>

GenericStreamHandler::~GenericStreamHandler() = default;

void GenericStreamHandler::addGroup(const ChannelGroup::Ptr& group) {
    groups_.append(group);
}

void GenericStreamHandler::addEncoder(const std::shared_ptr<Encoder>& encoder) {
    encoders_.append(encoder);
}

void GenericStreamHandler::addRawWriter(const RawStreamWriter::Ptr& writer) {
    rawWriters_.append(writer);
}

void GenericStreamHandler::process(const byte_array& bytes) {
    feedData(bytes);
    // Kept before parsing, since the bytes that complete a record belong to the raw data handed
    // over in the loop.
    keepForRawWriters(bytes);
    bool firstRecord = true;
    while (parseData()) {
        for (const auto& group : groups_) {
            try {
                writeParsedDataToGroup(group);
            } catch (const std::runtime_error& e) {
                LOG(WARNING) << "Error while writing data to group: " << e.what();
                break;
            }
        }
        for (const auto& encoder : encoders_) {
            try {
                encoder->poll();
            } catch (const std::runtime_error& e) {
                LOG(WARNING) << "Error while polling encoder: " << e.what();
                break;
            }
        }
        // Raw writers store the input as received, once per call that completed a record. Input of
        // calls that completed none goes with it, so that a record split across calls stays whole.
        if (firstRecord) {
            firstRecord = false;
            // Taken out before any writer runs, so a writer that throws does not leave the same
            // bytes to be stored again by the next call. The clear() puts the moved-from container
            // into a known empty state.
            const byte_array raw = std::move(unwrittenRaw_);
            unwrittenRaw_.clear();
            for (const auto& writer : rawWriters_) {
                try {
                    // On the first pass currentTime() is the first completed record's time. A call
                    // that completes three records is thus stored once, under the time of the
                    // first.
                    writer->write(raw, streamName(), currentTime());
                } catch (const std::exception& e) {
                    LOG(WARNING) << "Error while writing raw stream: " << e.what();
                }
            }
        }
    }
}

void GenericStreamHandler::keepForRawWriters(const byte_array& bytes) {
    if (rawWriters_.isEmpty())
        return;
    unwrittenRaw_.insert(unwrittenRaw_.end(), bytes.begin(), bytes.end());
    // A stream that never completes a record must not grow without bound.
    if (unwrittenRaw_.size() > kMaxUnwrittenRaw && unwrittenRaw_.size() > bytes.size()) {
        // The oldest bytes go first, but the current call's input is never cut. With 65000 bytes
        // kept and 1000 new ones, 464 are dropped; with 100 kept and 70000 new ones, just the 100
        // old ones are.
        const size_t excess = unwrittenRaw_.size() - std::max(kMaxUnwrittenRaw, bytes.size());
        unwrittenRaw_.erase(unwrittenRaw_.begin(), unwrittenRaw_.begin() + static_cast<std::ptrdiff_t>(excess));
    }
}

void GenericStreamHandler::finalize() {
    for (const auto& encoder : encoders_)
        encoder->finalize();
    for (const auto& writer : rawWriters_)
        writer->close();
}

void GenericStreamHandler::detachWriters() {
    encoders_.clear();
    rawWriters_.clear();
    // With no raw writers left, keepForRawWriters() returns at once, so nothing gathers here
    // afterwards.
    unwrittenRaw_.clear();
}

QStringList GenericStreamHandler::recordingFiles() const {
    QStringList files;
    for (const auto& encoder : encoders_)
        if (const QString file = encoder->currentFile(); !file.isEmpty())
            files << file;
    for (const auto& writer : rawWriters_)
        if (const QString file = writer->currentFile(); !file.isEmpty())
            files << file;
    return files;
}

std::string GenericStreamHandler::streamName() {
    return {};
}

boost::posix_time::ptime GenericStreamHandler::currentTime() {
    // A default ptime is not_a_date_time, and RawStreamWriter drops data with such a time: a
    // subclass whose stream is to be stored raw must override this.
    return {};
}

ChannelBuffer::Ptr GenericStreamHandler::getChannelBuffer(const ChannelGroup::Ptr& group, const QString& name, const QString& location) {
    // Looked up before the limit is checked, so known channels go on receiving data in a full
    // group. `location` has no effect on a channel that exists already.
    if (auto existing = group->findChannel(name))
        return existing;
    if (group->channelCount() >= kMaxChannels) {
        if (!channelLimitWarned_)
            LOG(WARNING) << "Stream names more than " << kMaxChannels << " channels; channel " << name.toStdString() << " and further new ones are left out";
        channelLimitWarned_ = true;
        return nullptr;
    }
    LOG(DEBUG) << "Creating new channel: " << name.toStdString() << "); channels before add: " << group->channelCount();
    auto buffer = std::make_shared<ChannelBuffer>(name);
    buffer->setLocation(location);
    // The same stream feeds every group: its gaps are logged by the first group's buffers only.
    buffer->setLogsDiscontinuities(groups_.isEmpty() || group == groups_.front());
    group->addChannel(buffer);
    return buffer;
}

void GenericStreamHandler::updateSamplingRate(const ChannelBuffer::Ptr& buffer, int rate) {
    const int old = buffer->samplingRate();
    if (old == rate)
        return;
    LOG(WARNING) << "Channel " << buffer->name().toStdString() << ": sampling rate changed: " << old << "->" << rate;
    buffer->setSamplingRate(rate);
}

void GenericStreamHandler::writeOrClearGroup(const ChannelGroup::Ptr& group, const ChannelBuffer::Ptr& buffer, const QVector<int>& samples,
                                             const boost::posix_time::ptime& time) {
    try {
        buffer->write(samples, time);
    } catch (const channelbuffer_time_error& e) {
        LOG(WARNING) << "Time error: " << e.what();
        // Only a time error is handled here; other exceptions leave to the caller. The refused
        // block is not written again after the clearing.
        group->clearChannels();
    }
}
