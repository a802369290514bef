#pragma once

#include "common/bytes.h"

#include <cstdint>
#include <string>

// Chunk ids are four ASCII characters kept in the order they appear on the wire, read as a
// little-endian u32: "CHAN" is 0x4E414843.
constexpr uint32_t mdxfChunkId(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// The id's four characters for log records; bytes that are not printable ASCII show as '?'.
std::string mdxfChunkIdText(uint32_t id);

// One chunk of an MDXF container: id, format version and its data. Id 0 is "no chunk".
class MdxfChunk {
public:
    static constexpr uint32_t kVersionChunkId = mdxfChunkId("VERS");

    MdxfChunk() = default;
    // The version must fit its byte on the wire (0..255).
    MdxfChunk(uint32_t id, int version, byte_array data);
    virtual ~MdxfChunk() = default;
    MdxfChunk(const MdxfChunk&) = default;
    MdxfChunk& operator=(const MdxfChunk&) = default;
    MdxfChunk(MdxfChunk&&) = default;
    MdxfChunk& operator=(MdxfChunk&&) = default;

    uint32_t id() const { return id_; }
    int version() const { return version_; }
    const byte_array& data() const { return data_; }
    bool isEmpty() const { return id_ == 0; }

    bool operator==(const MdxfChunk& other) const = default;

private:
    uint32_t id_ = 0;
    int version_ = 0;
    byte_array data_;
};

// Low 8 bits of the sum of the bytes: the checksum of a chunk's data.
uint8_t mdxfChecksum(const byte_array& data);
