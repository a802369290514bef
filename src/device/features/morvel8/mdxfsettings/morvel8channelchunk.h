#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "CHAN": one chunk per channel. Channels 0-5 are physical and carry a gain index; 6-11 are
// virtual, derived from a base channel by a frequency divisor.
class Morvel8ChannelChunk : public MdxfSettingsChunk {
public:
    static constexpr int kChannelCount = 12;
    static constexpr int kPhysicalChannelCount = 6;

    // "channel[i]", the prefix of every key of channel i.
    static QString keyPrefix(int channel);

    int instanceCount() const override { return kChannelCount; }
    uint32_t chunkId() const override { return mdxfChunkId("CHAN"); }
    int chunkVersion() const override { return 0; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;
};
