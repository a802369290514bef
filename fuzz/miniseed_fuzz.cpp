// One miniSEED record through the record decoder: decoded, or a decoding_error.
#include "dataformats/decoders/miniseedblockettedecoder.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const byte_array record = fuzzBytes(data, size);
    MiniseedBlocketteDecoder decoder;
    try {
        if (decoder.decode(record)) {
            (void)decoder.samples();
            (void)decoder.startTime();
        }
    } catch (const decoding_error&) {
    }
    return 0;
}
