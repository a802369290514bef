/*
 * Declares the definition that ties the "evdet/" keys to a single chunk, found by MdxfSettings
 * through its id and version.
 */
#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "EVDT" version 3: the STA/LTA event detector.
class Morvel8EvdetChunk : public MdxfSettingsChunk {
public:
    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return mdxfChunkId("EVDT"); }
    // Compared exactly on reading, so EVDT chunks of other versions do not reach this parse.
    int chunkVersion() const override { return 3; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;
};
