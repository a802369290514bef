// A settings container with every chunk reader of the Morvel-8, then built again from what was read
// (what the settings page does before an upload).
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const byte_array container = fuzzBytes(data, size);
    expectOnlyRefusals([&] {
        auto settings = createMorvel8MdxfSettings();
        if (settings->parse(container))
            (void)settings->build();
    });
    return 0;
}
