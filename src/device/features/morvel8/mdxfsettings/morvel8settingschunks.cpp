/*
 * Turns an empty MdxfSettings into one that knows the Morvel-8 chunks. createMorvel8MdxfSettings
 * makes the object and passes it to registerMorvel8SettingsChunks, which appends the definitions.
 * MdxfSettings then uses that one list for reading and for building, so a chunk kind left out here
 * is neither understood nor sent.
 */
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"

#include "device/features/morvel8/mdxfsettings/genericuint32settingschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8channelchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ethernetchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8evdetchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ftpchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8gpschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8gpschunkv3.h"
#include "device/features/morvel8/mdxfsettings/morvel8logchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8nameschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ntpsettingschunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8ntpsettingschunk_v2.h"
#include "device/features/morvel8/mdxfsettings/morvel8registrationchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8seedlinkchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8telnetchunk.h"
#include "device/features/morvel8/mdxfsettings/morvel8wifichunk.h"

// Appends without looking for duplicates: a second call on the same object would make build() emit
// each chunk twice.
void registerMorvel8SettingsChunks(MdxfSettings& settings) {
    settings.addChunkDefinition(std::make_shared<Morvel8NamesChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8EthernetChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8WifiChunk>());
    // A chunk holding one number needs no class of its own; the id, version 0 and the key are
    // passed in.
    settings.addChunkDefinition(
        std::make_shared<GenericUint32SettingsChunk>(mdxfChunkId("FLEN"), 0, QStringLiteral("filelength")));
    settings.addChunkDefinition(std::make_shared<Morvel8RegistrationChunk>());
    // This single definition yields twelve chunks, one per channel.
    settings.addChunkDefinition(std::make_shared<Morvel8ChannelChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8FtpChunk>());
    // Both versions are built from the same "gps/" keys, so the recorder gets equal base values in
    // each.
    settings.addChunkDefinition(std::make_shared<Morvel8GpsChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8GpsChunkV3>());
    settings.addChunkDefinition(std::make_shared<Morvel8EvdetChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8LogChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8TelnetChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8NtpSettingsChunk>());
    settings.addChunkDefinition(std::make_shared<Morvel8NtpSettingsChunk_v2>());
    settings.addChunkDefinition(std::make_shared<Morvel8SeedlinkChunk>());
}

// The object can parse or build at once. Building before values are set sends zeros, cleared flags
// and empty texts.
MdxfSettings::Ptr createMorvel8MdxfSettings() {
    auto settings = std::make_shared<MdxfSettings>();
    registerMorvel8SettingsChunks(*settings);
    return settings;
}
