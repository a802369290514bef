#pragma once

// Shared by the fuzz targets: the input as the program's byte type, quiet logging, and the one
// rule every target checks: a parser given hostile bytes may refuse them with the program's own
// errors or the documented std::runtime_error of the link layer, and nothing else escapes it.

#include "common/bytes.h"
#include "common/errors.h"
#include "log.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

inline byte_array fuzzBytes(const uint8_t* data, size_t size) {
    const auto* begin = reinterpret_cast<const std::byte*>(data);
    return byte_array(begin, begin + size);
}

// Logging stays on (the parsers' warnings run) but writes nowhere.
inline void quietFuzzLogging() {
    static const bool done = [] {
        el::Configurations conf;
        conf.setToDefault();
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
        conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
        el::Loggers::reconfigureAllLoggers(conf);
        verboseLogging = true;
        return true;
    }();
    (void)done;
}

// Runs `parse`, letting the expected refusals pass; any other exception aborts the run as a finding.
template <class F>
void expectOnlyRefusals(F&& parse) {
    try {
        parse();
    } catch (const morvel_control_error&) {
    } catch (const std::runtime_error&) {
    }
}
