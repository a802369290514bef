/*
 * Declares the wider NTP chunk definition, which feeds the same key as Morvel8NtpSettingsChunk.
 */
#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettingschunk.h"

// "NTPC" version 2: the NTP server in 128 bytes.
class Morvel8NtpSettingsChunk_v2 : public MdxfSettingsChunk {
public:
    int instanceCount() const override { return 1; }
    uint32_t chunkId() const override { return mdxfChunkId("NTPC"); }
    // Must match the version in the chunk exactly, or MdxfSettings does not pass the data to this
    // layout.
    int chunkVersion() const override { return 2; }
    byte_array make(int index, const QMap<QString, QVariant>& values) const override;
    void parse(const byte_array& data, QMap<QString, QVariant>& values) const override;
};
