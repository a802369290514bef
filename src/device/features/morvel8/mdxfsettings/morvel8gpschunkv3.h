/*
 * Declares the longer GPS chunk definition, which shares its id with Morvel8GpsChunk.
 */
#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "CORD" version 3: version 2 plus leap seconds and the coordination schedule.
class Morvel8GpsChunkV3 : public MdxfSettingsChunk {
public:
    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return mdxfChunkId("CORD"); }
    // The version alone separates the two CORD definitions on lookup; were it equal to the other's
    // 2, only the first registered would be found.
    int chunkVersion() const override { return 3; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;
};
