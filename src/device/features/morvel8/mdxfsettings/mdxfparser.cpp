#include "device/features/morvel8/mdxfsettings/mdxfparser.h"

#include "common/contract.h"

namespace {

struct ReadChunk {
    MdxfChunk chunk;
    bool checksumGood = true;
};

// Reads the chunk at the reader's position; the end marker (id 0) gives the empty chunk. Data that
// ends inside the chunk throws StreamEndException. No padding follows the data.
ReadChunk readChunk(ByteReader& reader) {
    const uint32_t id = reader.readU32();
    if (id == 0)
        return {};
    const uint32_t length = reader.readU32();
    const uint8_t checksum = reader.readU8();
    const uint8_t version = reader.readU8();
    reader.skip(2);
    byte_array data = reader.readBytes(length);
    const bool good = mdxfChecksum(data) == checksum;
    return {MdxfChunk(id, version, std::move(data)), good};
}

}  // namespace

MdxfParser::ParseResult MdxfParser::parse(const byte_array& data, bool requireVersionChunk) {
    ByteReader reader(data);
    if (requireVersionChunk) {
        // Only its presence matters; its content is not examined and it is not kept.
        if (readChunk(reader).chunk.id() != MdxfChunk::kVersionChunkId)
            return Rejected;
    }

    int errors = 0;
    while (!reader.atEnd()) {
        try {
            ReadChunk read = readChunk(reader);
            if (read.chunk.isEmpty())
                break;
            if (!read.checksumGood) {
                ++errors;
                continue;
            }
            chunks_.push_back(std::move(read.chunk));
        } catch (const StreamEndException&) {
            ++errors;
            break;
        }
    }
    return errors == 0 ? Parsed : PartlyParsed;
}

MdxfChunk MdxfParser::chunk(int index) const {
    MORVEL_EXPECTS(index >= 0 && index < chunkCount());
    return chunks_[static_cast<size_t>(index)];
}

MdxfChunk MdxfParser::findChunk(uint32_t id, int occurrence) const {
    for (const MdxfChunk& chunk : chunks_) {
        if (chunk.id() == id && occurrence-- == 0)
            return chunk;
    }
    return {};
}
