#pragma once

#include "device/features/common/genericstreamhandler.h"
#include "device/features/common/streambytequeue.h"

#include <QVector>
#include <cstdint>

// The Morvel-18 stream: a 512-byte header block, then 512-byte blocks of 170 little-endian 24-bit
// samples of the single channel "DATA", timed by counting samples from the header's start time.
class Morvel18StreamHandler : public GenericStreamHandler {
public:
    static constexpr size_t kBlockSize = 512;
    static constexpr size_t kHeaderSize = 32;
    static constexpr int kSamplesPerBlock = 170;
    static constexpr uint32_t kHeaderMagic = 0xFADC2563;

    Morvel18StreamHandler();
    ~Morvel18StreamHandler() override;

    void feedData(const byte_array& bytes) override;
    bool parseData() override;
    void writeParsedDataToGroup(const ChannelGroup::Ptr& group) override;
    std::string streamName() override;
    boost::posix_time::ptime currentTime() override;

    // The block parseData() took last: its samples, the index of its first sample in the stream
    // (from the header on) and the header's sampling rate. For readers that want the samples
    // without a channel group.
    const QVector<int>& blockSamples() const { return samples_; }
    uint64_t blockFirstSample() const { return delivered_ - uint64_t(samples_.size()); }
    int samplingRate() const { return static_cast<int>(rate_); }
    // Each block's line in the log goes to debug instead of info: a program that reads recordings
    // day and night would write little else.
    void setQuietBlocks(bool quiet) { quietBlocks_ = quiet; }
    // The recorder's station and channel names (its settings): its blocks carry no codes.
    // Without them the channel and station are named "DATA".
    void setCodes(const QString& station, const QString& channel) {
        station_ = station.trimmed();
        channel_ = channel.trimmed();
    }

private:
    QString station_;
    QString channel_;
    // Takes the header block; false when the stream is not to be decoded.
    bool readHeader(const byte_array& block);
    void decodeSamples(const byte_array& block);

    StreamByteQueue pending_;
    bool firstBlock_ = true;
    // Set by a header that is not one: nothing of the stream is decoded then.
    bool refused_ = false;
    bool quietBlocks_ = false;
    byte_array header_;
    uint32_t rate_ = 0;
    boost::posix_time::ptime startTime_;
    boost::posix_time::ptime blockTime_;
    uint64_t delivered_ = 0;
    QVector<int> samples_;
};
