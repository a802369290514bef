#pragma once

#include "common/bytes.h"
#include "core/channelbuffers/channelgroup.h"
#include "dataformats/encoders/encoder.h"
#include "device/features/common/rawstreamwriter.h"

#include <QList>
#include <QStringList>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <memory>
#include <string>

// Turns a recorder's stream bytes into channel buffers: cuts them into records, writes each parsed
// record into every group, polls the encoders that write files from those groups and hands each
// call's input to the raw stream writers. Used by one thread at a time.
class GenericStreamHandler {
public:
    using Ptr = std::shared_ptr<GenericStreamHandler>;

    GenericStreamHandler() = default;
    virtual ~GenericStreamHandler();
    GenericStreamHandler(const GenericStreamHandler&) = delete;
    GenericStreamHandler& operator=(const GenericStreamHandler&) = delete;

    void addGroup(const ChannelGroup::Ptr& group);
    void addEncoder(const std::shared_ptr<Encoder>& encoder);
    void addRawWriter(const RawStreamWriter::Ptr& writer);

    // Feeds the bytes and handles every record they complete. Errors of the program's own family
    // (an encoder's encoding_error) leave to the caller.
    virtual void process(const byte_array& bytes);
    // Finalizes every encoder, then closes every raw stream writer.
    virtual void finalize();
    // Forgets the encoders and raw stream writers (after finalize()): later records are decoded
    // into the groups only.
    void detachWriters();
    // The files the encoders and raw stream writers are writing now.
    QStringList recordingFiles() const;

    virtual void feedData(const byte_array& bytes) = 0;
    // True when one record was parsed and its data can be written.
    virtual bool parseData() = 0;
    virtual void writeParsedDataToGroup(const ChannelGroup::Ptr& group) = 0;
    // The name raw stream writers put into file names.
    virtual std::string streamName();
    // The time of the most recently parsed record.
    virtual boost::posix_time::ptime currentTime();

    // A stream names at most this many channels; a broken or hostile one naming more must not
    // grow the group (and the views drawing it) without bound.
    static constexpr int kMaxChannels = 64;

    // The group's channel of that name, created with `location` when there is none; null (after one
    // warning per handler) when the group holds kMaxChannels channels already.
    ChannelBuffer::Ptr getChannelBuffer(const ChannelGroup::Ptr& group, const QString& name, const QString& location = {});

    // Why data of the stream was left undecoded (the first record that could not be read, a
    // header that is not one), or an empty string: a conversion that wrote nothing says why.
    QString decodingProblem() const { return decodingProblem_; }

protected:
    // Keeps the first problem only: the later ones usually follow from it.
    void noteDecodingProblem(const QString& text) {
        if (decodingProblem_.isEmpty())
            decodingProblem_ = text;
    }
    // Writes a block to a buffer; a refused block clears the whole group, so that every channel
    // starts afresh with the next block.
    static void writeOrClearGroup(const ChannelGroup::Ptr& group, const ChannelBuffer::Ptr& buffer, const QVector<int>& samples,
                                  const boost::posix_time::ptime& time);
    // Takes the rate the data says, logging a change.
    static void updateSamplingRate(const ChannelBuffer::Ptr& buffer, int rate);

private:
    static constexpr size_t kMaxUnwrittenRaw = 65536;

    void keepForRawWriters(const byte_array& bytes);

    QList<ChannelGroup::Ptr> groups_;
    QList<std::shared_ptr<Encoder>> encoders_;
    QList<RawStreamWriter::Ptr> rawWriters_;
    // Input not yet handed to the raw writers.
    byte_array unwrittenRaw_;
    bool channelLimitWarned_ = false;
    QString decodingProblem_;
};
