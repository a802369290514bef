// A recorder's live stream, cut into arbitrary reads, through the Morvel-8 (miniSEED records and
// metadata records) or the Morvel-18 (sample blocks) stream handler into a channel group.
#include "device/features/morvel18/datastream/morvel18streamhandler.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "fuzzsupport.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    if (size < 1)
        return 0;
    // First byte: the handler (lowest bit) and the read size.
    std::unique_ptr<GenericStreamHandler> handler;
    if (data[0] & 1)
        handler = std::make_unique<Morvel18StreamHandler>();
    else
        handler = std::make_unique<Morvel8StreamHandler>();
    auto group = std::make_shared<ChannelGroup>();
    handler->addGroup(group);
    const size_t run = 64 + (data[0] >> 1) * 16;
    const byte_array stream = fuzzBytes(data + 1, size - 1);
    expectOnlyRefusals([&] {
        for (size_t at = 0; at < stream.size(); at += run) {
            const size_t n = std::min(run, stream.size() - at);
            handler->process(byte_array(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
        }
        handler->finalize();
    });
    if (group->channelCount() > GenericStreamHandler::kMaxChannels)
        std::abort();
    return 0;
}
