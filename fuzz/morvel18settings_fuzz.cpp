// The Morvel-18 settings record, and a record encoded again from what was decoded.
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const byte_array record = fuzzBytes(data, size);
    expectOnlyRefusals([&] {
        const auto values = Morvel18SettingsRecord::decode(record);
        (void)Morvel18SettingsRecord::encode(values);
    });
    return 0;
}
