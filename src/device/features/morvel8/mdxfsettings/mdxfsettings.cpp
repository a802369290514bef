/*
 * Moves recorder settings between MDXF containers and one key/value map, leaving the byte layout
 * of every chunk to the registered definitions. Reading matches each good chunk to a definition,
 * which writes into the map; building runs the other way, with every definition making its chunks
 * from that map. Definitions must therefore be registered before either direction is used.
 */
#include "device/features/morvel8/mdxfsettings/mdxfsettings.h"

#include "common/contract.h"
#include "device/features/morvel8/mdxfsettings/mdxfbuilder.h"
#include "device/features/morvel8/mdxfsettings/mdxfparser.h"
#include "log.h"

// Chunk data carries passwords: records name chunks, never their content.

void MdxfSettings::addChunkDefinition(MdxfSettingsChunk::Ptr definition) {
    MORVEL_EXPECTS(definition != nullptr);
    definitions_.push_back(std::move(definition));
}

// Both id and version must match: a "CORD" chunk of version 3 finds nothing while only version 2
// is registered.
const MdxfSettingsChunk* MdxfSettings::findDefinition(uint32_t id, int version) const {
    for (const auto& definition : definitions_) {
        if (definition->chunkId() == id && definition->chunkVersion() == version)
            return definition.get();
    }
    return nullptr;
}

bool MdxfSettings::parse(const byte_array& data) {
    MdxfParser parser;
    // Only a missing version chunk stops here. PartlyParsed goes on, so one bad checksum does not
    // cost the remaining chunks.
    if (parser.parse(data, true) == MdxfParser::Rejected) {
        LOG(WARNING) << "Mdxf parser failed";
        return false;
    }

    LOG(DEBUG) << "Parsing chunks";
    for (int i = 0; i < parser.chunkCount(); ++i) {
        const MdxfChunk chunk = parser.chunk(i);
        const std::string idText = mdxfChunkIdText(chunk.id());
        LOG(DEBUG) << "Searching chunk definition: " << idText << "/" << chunk.version();
        if (const MdxfSettingsChunk* definition = findDefinition(chunk.id(), chunk.version())) {
            LOG(DEBUG) << "Parsing chunk: " << idText;
            definition->parse(chunk.data(), values_);
        } else {
            LOG(WARNING) << "Unknown chunk in settings: " << idText;
        }
    }
    LOG(DEBUG) << "Done";
    return true;
}

byte_array MdxfSettings::build() const {
    MdxfBuilder builder;
    for (const auto& definition : definitions_) {
        // A definition with 12 instances, such as "CHAN", gives 12 chunks, made with index 0 to
        // 11.
        for (int index = 0; index < definition->instanceCount(); ++index)
            builder.addChunk(MdxfChunk(definition->chunkId(), definition->chunkVersion(), definition->make(index, values_)));
    }
    return builder.build();
}
