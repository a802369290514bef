#pragma once

// Spelling out little-endian layouts in test fixtures.

#include "common/bytes.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string_view>

inline byte_array le32(uint32_t v) { return bytesOf({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }
inline byte_array le16(uint16_t v) { return bytesOf({v & 0xFF, v >> 8}); }
inline byte_array zeros(size_t n) { return byte_array(n, std::byte{0}); }

// `text` in a zero-filled field of `width` bytes (the text must fit).
inline byte_array field(std::string_view text, size_t width) {
    byte_array out = toByteArray(text);
    out.resize(width, std::byte{0});
    return out;
}

inline byte_array cat(std::initializer_list<byte_array> parts) {
    byte_array out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One chunk as it travels: id, length, checksum, version, reserved, data.
inline byte_array chunkBytes(std::string_view id, int version, const byte_array& data) {
    int sum = 0;
    for (std::byte b : data)
        sum += std::to_integer<int>(b);
    return cat({toByteArray(id), le32(static_cast<uint32_t>(data.size())), bytesOf({sum & 0xFF, version, 0, 0}), data});
}

inline byte_array cutLast(const byte_array& data, size_t n) {
    return byte_array(data.begin(), data.end() - static_cast<long>(n));
}

inline byte_array versionChunk() { return chunkBytes("VERS", 1, le32(1)); }
inline byte_array endMarker() { return zeros(4); }

// Same keys, and for every key the same type and value (QVariant alone compares 5u equal to 5).
inline void expectSameValues(const QMap<QString, QVariant>& actual, const QMap<QString, QVariant>& expected) {
    EXPECT_EQ(actual.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            continue;
        const QVariant& a = actual[it.key()];
        EXPECT_STREQ(a.typeName(), it.value().typeName()) << it.key().toStdString();
        EXPECT_EQ(a, it.value()) << it.key().toStdString() << ": " << a.toString().toStdString() << " vs "
                                 << it.value().toString().toStdString();
    }
}
