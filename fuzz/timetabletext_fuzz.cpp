// A timetable text file as an operator (or anything else) may hand it to the program.
#include "device/features/morvel8/timetabletextfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    expectOnlyRefusals([&] {
        if (const auto timetable = TimetableTextFile::read(text))
            (void)TimetableTextFile::write(*timetable);
    });
    return 0;
}
