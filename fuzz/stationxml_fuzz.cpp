// A StationXML file as an operator hands it to the program for a channel's response: read, and
// the response evaluated where a PSD would use it.
#include "core/noise/stationxmlresponse.h"
#include "fuzzsupport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const ChannelCode& code : {ChannelCode{"XX", "SIM01", "", "HHZ"}, ChannelCode{"", "SIM01", "", "HHZ"}}) {
        const auto result = StationXmlResponse::parse(document, code);
        if (result.response)
            for (double f : {0.001, 0.1, 1.0, 10.0, 50.0})
                (void)result.response->accelerationGainSquared(f);
        else if (result.error.isEmpty())
            __builtin_trap(); // a refusal always says why
    }
    return 0;
}
