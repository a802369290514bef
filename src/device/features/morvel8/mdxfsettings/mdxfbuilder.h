#pragma once

#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"

#include <vector>

// Collects chunks and lays them out as one MDXF container: the version chunk, the chunks in the
// order added, the end marker.
class MdxfBuilder {
public:
    static constexpr uint32_t kContainerVersion = 1;

    MdxfBuilder() = default;
    virtual ~MdxfBuilder() = default;

    void addChunk(const MdxfChunk& chunk);
    byte_array build() const;

private:
    std::vector<MdxfChunk> chunks_;
};
