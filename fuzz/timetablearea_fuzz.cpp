// The recorder's timetable memory area, and the area written again from what was read.
#include "device/features/morvel8/timetable.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const byte_array area = fuzzBytes(data, size);
    expectOnlyRefusals([&] {
        const Timetable timetable = deserializeTimetable(area);
        (void)serializeTimetable(timetable);
    });
    return 0;
}
