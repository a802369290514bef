/*
 * Declares the definition that ties the "log/" keys to one chunk in the settings container.
 */
#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "LOGS" version 1: what the recorder writes to its log.
class Morvel8LogChunk : public MdxfSettingsChunk {
public:
    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return mdxfChunkId("LOGS"); }
    // Belongs to the three-word layout of make and parse; a LOGS chunk of another version is not
    // given to this class.
    int chunkVersion() const override { return 1; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;
};
