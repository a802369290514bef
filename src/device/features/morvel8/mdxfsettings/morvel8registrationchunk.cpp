/*
 * Converts the registration settings to and from two 32-bit words. The first is the frequency; the
 * second shares its bits between the flags and the calibration delay, so both methods take it
 * apart or put it together in two steps.
 */
#include "device/features/morvel8/mdxfsettings/morvel8registrationchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {

// The delay fills bits 24 to 31, so flags must stay below bit 24; kFlags ends at bit 13.
constexpr int kDelayShift = 24;

constexpr std::initializer_list<MdxfFlagBit> kFlags = {
    {0, "flags/start_on_power"},
    {1, "flags/extended_band"},
    {2, "flags/ignore_low_power_check"},
    {3, "flags/write_metadata"},
    {4, "flags/write_logs"},
    {5, "flags/auto_erase_files"},
    {6, "flags/trigger_mode"},
    {7, "flags/timetable_mode"},
    {8, "flags/write_on_sync"},
    {9, "flags/write_coordinate_blockette"},
    {10, "calibration/emit"},
    {11, "flags/do_not_align_files"},
    {12, "flags/enable_timecon"},
    {13, "flags/enable_auxpw"},
};

}  // namespace

byte_array Morvel8RegistrationChunk::make(int index, const QMap<QString, QVariant>& values) const {
    requireFirstMdxfInstance(index, "M8RegistrationChunk");
    // Only eight bits of the delay fit: 300 is sent as 44.
    const auto delay = static_cast<uint32_t>(values.value("calibration/delay").toInt() & 0xFF);
    ByteWriter writer;
    writer.writeU32(values.value("frequency").toUInt());
    // The shift binds tighter than the OR, so it moves the delay alone: a delay of 5 with just
    // start_on_power set gives 0x05000001.
    writer.writeU32(packMdxfFlags(values, kFlags) | delay << kDelayShift);
    return writer.take();
}

void Morvel8RegistrationChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert("frequency", static_cast<uint>(reader.readU32()));
    const uint32_t word = reader.readU32();
    unpackMdxfFlags(word, kFlags, values);
    // The top byte is unsigned: a delay of 200 must not come back negative.
    values.insert("calibration/delay", static_cast<uint>(word >> kDelayShift));
}
