#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <span>
#include <string>

// The start time fields of a miniSEED fixed header as they are written, before any check.
struct SeedStartTime {
    int year = 0;
    int dayOfYear = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0; // units of 100 µs

    // Reads the big-endian fields at bytes 20 to 29 of a header.
    static SeedStartTime read(const std::byte* header);
};

// What an archive or a live-data client needs of a miniSEED 2 record without decoding its samples:
// the stream's codes, when its data starts and whether it carries samples at all. Big-endian
// headers only, as the recorders and the project's encoder write them.
struct MiniseedRecordHeader {
    static constexpr size_t kRecordLength = 512;

    std::string network;
    std::string station;
    std::string location;
    std::string channel;
    boost::posix_time::ptime start;
    int sampleCount = 0;
    double sampleRate = 0.0;

    // Metadata records (blockette 2000) carry no samples: they are not waveform data.
    bool isData() const { return sampleCount > 0 && sampleRate > 0.0; }
    // The time just after the record's last sample.
    boost::posix_time::ptime end() const;
    // "NET.STA.LOC.CHA", the stream's name in archives and logs.
    std::string streamId() const;

    // Reads the fixed header of a whole record; throws decoding_error when it is no miniSEED data
    // header (wrong size, impossible time, sample rate or quality code).
    static MiniseedRecordHeader read(std::span<const std::byte> record);
    // Puts the codes into the record's header, each blank-padded in its field. Throws format_error
    // naming the code that does not fit its field (network 2, station 5, location 2, channel 3
    // characters, of capital letters and digits), and then leaves the record as it was.
    static void writeCodes(std::span<std::byte> record, const std::string& network, const std::string& station,
                           const std::string& location, const std::string& channel);
    // The header's rate factor and multiplier: positive values multiply, negative ones divide
    // (factor 250 with multiplier -3 is 83.333… Hz). `exact` is false when no pair of 16-bit
    // values gives the rate exactly; the pair is then the nearest one.
    struct RatePair {
        int16_t factor = 0;
        int16_t multiplier = 0;
        bool exact = true;
    };
    static RatePair ratePair(double rate);
    // Puts the rate pair of `rate` into bytes 32 to 35 of a record's header.
    static RatePair writeSampleRate(std::span<std::byte> record, double rate);
    // Whether `code` fits a header field of `width` characters.
    static bool validCode(const std::string& code, size_t width, bool mayBeEmpty);
};
