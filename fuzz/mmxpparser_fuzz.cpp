// The frame parser, fed in runs of varying length, must find exactly the packets it finds when fed
// one byte at a time: the bulk payload path and the byte-wise state machine agree.
#include "fuzzsupport.h"
#include "io/mmxp/mmxpparser.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<MmxpPacket> drain(MmxpParser& parser) {
    std::vector<MmxpPacket> packets;
    while (parser.packetCount() > 0)
        packets.push_back(parser.takePacket());
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    if (size < 1)
        return 0;
    // The first byte chooses the run length, the rest is the line's bytes.
    const size_t run = 1 + data[0] % 64;
    const byte_array bytes = fuzzBytes(data + 1, size - 1);

    MmxpParser inRuns;
    std::vector<MmxpPacket> fromRuns;
    for (size_t at = 0; at < bytes.size(); at += run) {
        inRuns.feed(std::span(bytes).subspan(at, std::min(run, bytes.size() - at)));
        for (auto& p : drain(inRuns))
            fromRuns.push_back(std::move(p));
    }

    MmxpParser byteWise;
    for (std::byte b : bytes)
        byteWise.feedByte(b);
    const std::vector<MmxpPacket> fromBytes = drain(byteWise);

    if (fromRuns != fromBytes || inRuns.state() != byteWise.state())
        std::abort();
    return 0;
}
