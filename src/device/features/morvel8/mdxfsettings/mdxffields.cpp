/*
 * Converts settings values to and from the text, fixed-point and flag fields of chunks. Writing
 * and reading a field must use the same width, factor or bit list, as none of these is stored with
 * it.
 */
#include "device/features/morvel8/mdxfsettings/mdxffields.h"

#include "common/errors.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

void writeMdxfText(ByteWriter& writer, const QVariant& value, size_t width) {
    const QByteArray utf8 = value.toString().toUtf8();
    std::string_view text(utf8.constData(), static_cast<size_t>(utf8.size()));
    // Without a zero byte find() gives npos, and substr() then keeps the whole text.
    text = text.substr(0, text.find('\0'));
    writer.writeFixedString(text, width);
}

QString readMdxfText(ByteReader& reader, size_t width) {
    const std::string field = reader.readString(width);
    // npos is the largest size_t, so min() falls back to the full field when no zero byte is
    // found.
    const size_t end = std::min(field.find('\0'), field.size());
    return QString::fromUtf8(field.data(), static_cast<int>(end));
}

// With a factor of 10, 1.29 gives 12 and -1.5 gives -15, stored as 0xFFFFFFF1.
uint32_t toMdxfFixedPoint(const QVariant& value, double factor) {
    const double scaled = std::trunc(value.toDouble() * factor);
    // NaN has to be caught before the integer cast, which is undefined for it; clamping does not
    // remove it.
    if (std::isnan(scaled))
        return 0;
    // Negative values keep their two's complement; the rest of the u32 range stays usable.
    const double low = std::numeric_limits<int32_t>::min();
    const double high = std::numeric_limits<uint32_t>::max();
    const auto whole = static_cast<int64_t>(std::clamp(scaled, low, high));
    return static_cast<uint32_t>(static_cast<uint64_t>(whole) & 0xFFFFFFFFu);
}

double fromMdxfFixedPoint(uint32_t field, double factor) { return static_cast<double>(field) / factor; }

uint32_t packMdxfFlags(const QMap<QString, QVariant>& values, std::initializer_list<MdxfFlagBit> bits) {
    uint32_t word = 0;
    for (const MdxfFlagBit& flag : bits) {
        // A missing key counts as false, and bits not listed stay 0.
        if (values.value(QString::fromLatin1(flag.key)).toBool())
            word |= uint32_t{1} << flag.bit;
    }
    return word;
}

// Sets every listed key, false ones included, and ignores other bits: word 5 with bits 0 and 1
// listed gives true and false.
void unpackMdxfFlags(uint32_t word, std::initializer_list<MdxfFlagBit> bits, QMap<QString, QVariant>& values) {
    for (const MdxfFlagBit& flag : bits)
        values.insert(QString::fromLatin1(flag.key), ((word >> flag.bit) & 1u) != 0);
}

void requireFirstMdxfInstance(int index, const char* shortName) {
    if (index != 0)
        throwError<logic_error>(std::string(shortName) + ": invalid index requested");
}
