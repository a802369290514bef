/*
 * Declares the definition that ties the three naming keys to one chunk.
 */
#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "NAME": station, network and location names.
class Morvel8NamesChunk : public MdxfSettingsChunk {
public:
    // MdxfSettings::build calls make with indexes below this count, so make is asked for index 0
    // alone.
    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return mdxfChunkId("NAME"); }
    int chunkVersion() const override { return 0; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;
};
