/*
 * Lays out the collected chunks one after another, each as a twelve-byte header and its data;
 * build() leaves the collection unchanged, so it can be repeated.
 */
#include "device/features/morvel8/mdxfsettings/mdxfbuilder.h"

#include "common/contract.h"

namespace {

// The data follows its header directly, with no padding: the parser skips none either.
void writeChunk(ByteWriter& writer, uint32_t id, int version, const byte_array& data) {
    // The length field has 32 bits; a larger size would be cut by the cast, and a reader would
    // look for the next header in the wrong place.
    MORVEL_EXPECTS(data.size() <= 0xFFFFFFFFu);
    writer.writeU32(id)
        .writeU32(static_cast<uint32_t>(data.size()))
        .writeU8(mdxfChecksum(data))
        .writeU8(static_cast<uint8_t>(version))
        .writeU16(0)
        .writeBytes(data);
}

}  // namespace

void MdxfBuilder::addChunk(const MdxfChunk& chunk) { chunks_.push_back(chunk); }

byte_array MdxfBuilder::build() const {
    ByteWriter writer;
    writeChunk(writer, MdxfChunk::kVersionChunkId, 1, ByteWriter().writeU32(kContainerVersion).data());
    for (const MdxfChunk& chunk : chunks_)
        writeChunk(writer, chunk.id(), chunk.version(), chunk.data());
    // The end marker is a bare id, with no length or data after it.
    writer.writeU32(0);
    return writer.take();
}
