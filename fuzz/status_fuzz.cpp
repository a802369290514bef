// The status chunks of a status answer's container.
#include "device/features/morvel8/morvel8statusfeature.h"
#include "fuzzsupport.h"

// Parses the input as a status container into one feature object that is kept between inputs, then
// reads the status back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    static Morvel8StatusFeature feature;
    const byte_array container = fuzzBytes(data, size);
    expectOnlyRefusals([&] {
        feature.parseStatus(container);
        (void)feature.status();
    });
    return 0;
}
