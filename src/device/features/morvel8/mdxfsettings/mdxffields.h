#pragma once

#include "common/bytes.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <initializer_list>

// Field encodings shared by the settings chunk definitions.

// A text field of `width` bytes: the UTF-8 form up to its first zero byte, cut at the width,
// zero-filled, with no terminating zero when it fills the field.
void writeMdxfText(ByteWriter& writer, const QVariant& value, size_t width);
// The UTF-8 bytes before the field's first zero byte (all of them when there is none).
QString readMdxfText(ByteReader& reader, size_t width);

// A real number times `factor`, truncated toward zero to 32 bits (negative values as two's
// complement). Values beyond the 32-bit range saturate and NaN gives 0, so that no input is undefined.
uint32_t toMdxfFixedPoint(const QVariant& value, double factor);
double fromMdxfFixedPoint(uint32_t field, double factor);

// One boolean key carried by one bit of a flags word.
struct MdxfFlagBit {
    int bit;
    const char* key;
};

uint32_t packMdxfFlags(const QMap<QString, QVariant>& values, std::initializer_list<MdxfFlagBit> bits);
void unpackMdxfFlags(uint32_t word, std::initializer_list<MdxfFlagBit> bits, QMap<QString, QVariant>& values);

// Single-instance definitions that refuse any index but 0 throw logic_error with
// "<shortName>: invalid index requested".
void requireFirstMdxfInstance(int index, const char* shortName);
