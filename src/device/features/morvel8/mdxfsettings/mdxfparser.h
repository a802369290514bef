#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"

#include <vector>

// Reads one MDXF container into its list of good chunks. Used once per container.
class MdxfParser {
public:
    enum ParseResult {
        Rejected = 0,      // the version chunk was required and the container does not start with it
        PartlyParsed = 1,  // a chunk was dropped for its checksum, or the data ended inside a chunk
        Parsed = 2,
    };

    MdxfParser() = default;
    virtual ~MdxfParser() = default;

    // A container that ends inside its leading version chunk throws StreamEndException.
    ParseResult parse(const byte_array& data, bool requireVersionChunk);

    int chunkCount() const { return static_cast<int>(chunks_.size()); }
    // The index must lie in 0..chunkCount()-1.
    MdxfChunk chunk(int index) const;
    // The occurrence-th (0-based) chunk with this id, or the empty chunk when there are fewer.
    MdxfChunk findChunk(uint32_t id, int occurrence = 0) const;

private:
    std::vector<MdxfChunk> chunks_;
};
