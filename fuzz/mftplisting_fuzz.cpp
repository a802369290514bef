// A directory listing block as the recorder sends it.
#include "device/features/morvel8/mftpfeature.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const byte_array block = fuzzBytes(data, size);
    QList<FilesystemEntry> entries;
    expectOnlyRefusals([&] { MftpFeature::readListingBlock(block, entries); });
    return 0;
}
