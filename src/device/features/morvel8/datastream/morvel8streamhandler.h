#pragma once

#include "dataformats/decoders/miniseedblockettedecoder.h"
#include "device/features/common/genericstreamhandler.h"
#include "device/features/common/streambytequeue.h"

// The Morvel-8 stream: 512-byte miniSEED records, Steim-2 data records and metadata records whose
// opaque payload holds the station's channel, GPS and position chunks.
class Morvel8StreamHandler : public GenericStreamHandler {
public:
    static constexpr size_t kRecordSize = 512;

    Morvel8StreamHandler();
    ~Morvel8StreamHandler() override;

    void feedData(const byte_array& bytes) override;
    bool parseData() override;
    void writeParsedDataToGroup(const ChannelGroup::Ptr& group) override;
    // The station code of the last decoded record.
    std::string streamName() override;
    // The start time of the last decoded record.
    boost::posix_time::ptime currentTime() override;

private:
    void parseXxMetadata(const ChannelGroup::Ptr& group, const byte_array& data);
    void parseChannelInfo(const ChannelGroup::Ptr& group, const byte_array& chunk);
    void parseGpsInfo(const ChannelGroup::Ptr& group, const byte_array& chunk);
    void parseStationInfo(const ChannelGroup::Ptr& group, const byte_array& chunk);

    StreamByteQueue pending_;
    MiniseedBlocketteDecoder decoder_;
    // Payload of the last record when it was a metadata record; empty for data records.
    byte_array metadata_;
    std::string lastStation_;
    boost::posix_time::ptime lastTime_;
};
