#pragma once

#include <array>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// 512-byte miniSEED 2 records of the relay's own channels: integers (32-bit, uncompressed) at a
// rate of one sample per period, or ASCII text (rate 0), with blockette 1000 and the data at
// byte 64.
namespace sohrecord {

constexpr size_t kLength = 512;
constexpr size_t kDataOffset = 64;
constexpr size_t kIntegers = (kLength - kDataOffset) / 4;
constexpr size_t kTextBytes = kLength - kDataOffset;

struct Codes {
    std::string network, station, location, channel;
};
using Record = std::array<std::byte, kLength>;

Record integers(const Codes& codes, boost::posix_time::ptime start, int periodSeconds, std::span<const int32_t> samples,
                uint32_t sequence);
Record text(const Codes& codes, boost::posix_time::ptime start, std::string_view text, uint32_t sequence);

} // namespace sohrecord
