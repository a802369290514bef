#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "CORD" version 2: GPS time source and power saving.
class Morvel8GpsChunk : public MdxfSettingsChunk {
public:
    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return mdxfChunkId("CORD"); }
    int chunkVersion() const override { return 2; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;

    // The layout of version 2, which version 3 extends; version 3 also carries bit 3 of the flags.
    static void writeBaseFields(ByteWriter& writer, const QMap<QString, QVariant>& values, bool withLeapSeconds);
    static void readBaseFields(ByteReader& reader, QMap<QString, QVariant>& values, bool withLeapSeconds);
};
