/*
 * Turns a status container into key/value pairs. parseStatus looks up each known chunk by id,
 * hands those present to their reader and collects the results in one local map, which is merged
 * into the feature's status at the end. Readers take fields strictly in wire order through a
 * ByteReader and share only that map, so a later reader can overwrite a key set by an earlier one.
 */
#include "device/features/morvel8/morvel8statusfeature.h"

#include "device/features/morvel8/mdxfsettings/mdxfparser.h"
#include "log.h"

#include <QDateTime>
#include <bit>

namespace {

QDateTime utcFromUnixSeconds(int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// The sum needs 64 bits: the largest count, 4294967295, plus the offset gives 4610932095, which no
// longer fits in 32. A count of 0 gives the epoch itself, not an invalid date.
QDateTime utcFromGpsSeconds(uint32_t seconds) {
    return utcFromUnixSeconds(int64_t{seconds} + Morvel8StatusFeature::kGpsEpochOffset);
}

// The shift binds tighter than the mask: for bits = 5, n = 2 gives 1 and true, while n = 1 gives 2
// & 1 = 0 and false.
bool bit(uint32_t bits, int n) { return (bits >> n & 1u) != 0; }

// Reinterprets the word's bits instead of converting its number: 0x3F800000 becomes 1.0.
float readFloat(ByteReader& reader) { return std::bit_cast<float>(reader.readU32()); }
// The cast restores the sign: 0xFFFF becomes -1, not 65535.
int readI16(ByteReader& reader) { return static_cast<int16_t>(reader.readU16()); }

// A whole part and hundredths, as the recorder reports voltage and current.
double readFixedHundredths(ByteReader& reader) {
    // Two statements fix the read order, which the operands of a single + would leave open. Words
    // 12 and 34 give 12.34.
    const int whole = readI16(reader);
    const int hundredths = reader.readU16();
    return whole + hundredths / 100.0;
}

// Codes outside 0 to 3 give "Unknown" instead of failing, so the rest of the chunk is still
// reported.
QString leapSourceName(int source) {
    switch (source) {
    case 0:
        return QStringLiteral("None");
    case 1:
        return QStringLiteral("Manual");
    case 2:
        return QStringLiteral("NTP");
    case 3:
        return QStringLiteral("GPS");
    default:
        return QStringLiteral("Unknown");
    }
}

} // namespace

Morvel8StatusFeature::Morvel8StatusFeature() : GenericStatusFeature("morvel8_status") {}

void Morvel8StatusFeature::parseStatus(const byte_array& data) {
    using Reader = void (Morvel8StatusFeature::*)(const MdxfChunk&, StatusMap&);
    // The array order is the read order. The extended state and time readers must stay after the
    // basic ones, because they write the same keys and the last write wins.
    static constexpr std::pair<uint32_t, Reader> kReaders[] = {
        {kBasicStateId, &Morvel8StatusFeature::parseBasicState},
        {kBasicTimeId, &Morvel8StatusFeature::parseBasicTime},
        {kPositionId, &Morvel8StatusFeature::parseLLA},
        {kExtendedStateId, &Morvel8StatusFeature::parseExtendedState},
        {kExtendedTimeId, &Morvel8StatusFeature::parseExtendedTime},
        {kEthernetId, &Morvel8StatusFeature::parseEthernet},
        {kWifiId, &Morvel8StatusFeature::parseWifi},
        {kLeapSecondId, &Morvel8StatusFeature::parseLeapSecond},
        {kPowerId, &Morvel8StatusFeature::parsePower},
    };

    // A container cut short is used as far as it goes.
    MdxfParser parser;
    parser.parse(data, false);

    StatusMap values;
    try {
        // Chunks are taken in table order, whatever their order in the container; an absent or
        // empty one is skipped and adds no keys.
        for (const auto& [id, reader] : kReaders) {
            const MdxfChunk chunk = parser.findChunk(id);
            if (!chunk.isEmpty())
                (this->*reader)(chunk, values);
        }
    } catch (...) {
        // Merging before the rethrow keeps what earlier readers collected, while the caller still
        // learns of the failure.
        mergeStatus(values);
        throw;
    }
    mergeStatus(values);
}

void Morvel8StatusFeature::parseBasicState(const MdxfChunk& chunk, StatusMap& status) {
    LOG(TRACE) << "parseBasicState";
    ByteReader reader(chunk.data());
    // The right side of the assignment is evaluated first, so a chunk that is too short throws
    // before the key is touched.
    status["current_state_code"] = static_cast<int>(reader.readU32());
}

void Morvel8StatusFeature::parseBasicTime(const MdxfChunk& chunk, StatusMap& status) {
    LOG(TRACE) << "parseBasicTime";
    ByteReader reader(chunk.data());
    status["current_time"] = utcFromGpsSeconds(reader.readU32());
}

void Morvel8StatusFeature::parseLLA(const MdxfChunk& chunk, StatusMap& status) {
    LOG(TRACE) << "parseLLA";
    ByteReader reader(chunk.data());
    // All three values are read before any is stored, so a short chunk cannot leave a new latitude
    // beside an old longitude. The other readers with several fields keep the same rule.
    const float latitude = readFloat(reader);
    const float longitude = readFloat(reader);
    const float altitude = readFloat(reader);
    status["latitude"] = latitude;
    status["longitude"] = longitude;
    status["altitude"] = altitude;
}

void Morvel8StatusFeature::parseExtendedState(const MdxfChunk& chunk, StatusMap& status) {
    LOG(TRACE) << "parseExtendedState";
    ByteReader reader(chunk.data());
    // The state takes 16 bits here, against 32 in the basic chunk; the other half of the word
    // holds the error bits. An error word of 5 sets adc_error and sd_error and clears fpga_error.
    const int state = reader.readU16();
    const uint32_t errors = reader.readU16();
    LOG(DEBUG) << "Current state code: " << state;
    status["current_state_code"] = state;
    status["adc_error"] = bit(errors, 0);
    status["fpga_error"] = bit(errors, 1);
    status["sd_error"] = bit(errors, 2);
}

void Morvel8StatusFeature::parseExtendedTime(const MdxfChunk& chunk, StatusMap& status) {
    LOG(TRACE) << "parseExtendedTime";
    ByteReader reader(chunk.data());
    const QDateTime current = utcFromGpsSeconds(reader.readU32());
    // Unlike the current time, the last valid time already counts from 1970.
    const QDateTime lastValid = utcFromUnixSeconds(reader.readU32());
    const int satellites = reader.readU16();
    // A word of 3 means synchronized and valid with no antenna connected. Each flag is written
    // either way, so a cleared bit resets an earlier true.
    const uint32_t gps = reader.readU16();
    LOG(DEBUG) << "Current time: " << current.toString(Qt::TextDate);
    status["current_time"] = current;
    status["last_valid_time"] = lastValid;
    status["satellites_number"] = satellites;
    status["gps_synchronized"] = bit(gps, 0);
    status["gps_valid"] = bit(gps, 1);
    status["gps_antenna_connected"] = bit(gps, 2);
}

void Morvel8StatusFeature::parseEthernet(const MdxfChunk& chunk, StatusMap& status) {
    ByteReader reader(chunk.data());
    // The flag word comes before the address. A value of 5 reports link and seedlink as true, ftp
    // and ptp_master as false.
    const uint32_t links = reader.readU32();
    const uint ip = reader.readU32();
    // The address stays a plain number; no dotted text is made here.
    status["ethernet/ip"] = ip;
    status["ethernet/link"] = bit(links, 0);
    status["ethernet/ftp"] = bit(links, 1);
    status["ethernet/seedlink"] = bit(links, 2);
    status["ethernet/ptp_master"] = bit(links, 3);
}

void Morvel8StatusFeature::parseWifi(const MdxfChunk& chunk, StatusMap& status) {
    ByteReader reader(chunk.data());
    const uint32_t links = reader.readU32();
    const uint ip = reader.readU32();
    status["wifi/ip"] = ip;
    status["wifi/link"] = bit(links, 0);
}

void Morvel8StatusFeature::parseLeapSecond(const MdxfChunk& chunk, StatusMap& status) {
    ByteReader reader(chunk.data());
    const QDateTime next = utcFromGpsSeconds(reader.readU32());
    // Signed, so a negative delta survives: 0xFFFF is reported as -1.
    const int delta = readI16(reader);
    const int source = reader.readU8();
    status["time/leap_second"] = next;
    status["time/leap_delta"] = delta;
    status["time/leap_source"] = leapSourceName(source);
}

void Morvel8StatusFeature::parsePower(const MdxfChunk& chunk, StatusMap& status) {
    ByteReader reader(chunk.data());
    // Voltage comes first, then current, two 16-bit words each. Current words 3 and 50 read as 3.5
    // and are stored as 0.35.
    const double voltage = readFixedHundredths(reader);
    // The recorder reports the current in tenths of the unit shown.
    const double current = readFixedHundredths(reader) / 10.0;
    status["power/voltage"] = voltage;
    status["power/current"] = current;
}
