// Every answer reader, given any payload: a value or a refusal.
#include "fuzzsupport.h"
#include "io/mmxp/mmxpanswers.h"

// Picks one of twelve answer readers by the first input byte and gives it the remaining bytes as
// payload. An input without that byte ends at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    if (size < 1)
        return 0;
    const byte_array payload = fuzzBytes(data + 1, size - 1);
    expectOnlyRefusals([&] {
        // The remainder makes every byte value usable: 2 and 14 both reach VersionNameAnswer. The
        // stored seeds rely on these numbers, so renumbering a case sends them to another reader.
        switch (data[0] % 12) {
        case 0: (void)FeaturesAnswer::read(payload); break;
        case 1: (void)IdAnswer::read(payload); break;
        case 2: (void)VersionNameAnswer::read(payload); break;
        case 3: (void)StatusAnswer::read(payload); break;
        case 4: (void)FilelistAnswer::read(payload); break;
        case 5: (void)FileStreamAnswer::read(payload); break;
        case 6: (void)FreeSpaceAnswer::read(payload).freeBytes(); break;
        case 7: (void)DatastreamAnswer::read(payload); break;
        case 8: (void)SqnumAnswer::read(payload); break;
        case 9: (void)OffsetCalibrationStageAnswer::read(payload); break;
        case 10: (void)CalibrationOffsetAnswer::read(payload); break;
        default: (void)CalibrationScaleAnswer::read(payload); break;
        }
    });
    return 0;
}
