#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The byte buffer of every binary interface: MMXP payloads, MDXF containers, stream and file bytes.
using byte_array = std::vector<std::byte>;

enum class ByteOrder { LittleEndian, BigEndian };

// Thrown by ByteReader when a read or skip would pass the end of its data.
class StreamEndException : public std::runtime_error {
public:
    StreamEndException() : std::runtime_error("") {}
};

// Cursor over its own copy of a byte_array. A failed read leaves the cursor where it was.
class ByteReader {
public:
    explicit ByteReader(byte_array data, ByteOrder order = ByteOrder::LittleEndian);
    ByteReader(std::span<const std::byte> data, ByteOrder order = ByteOrder::LittleEndian);

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    void skip(size_t n);
    bool atEnd() const { return pos_ >= data_.size(); }
    byte_array readBytes(size_t n);
    std::string readString(size_t n);
    byte_array readRest();

    size_t position() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }

private:
    uint64_t readUnsigned(size_t width);
    void require(size_t n) const;

    byte_array data_;
    ByteOrder order_;
    size_t pos_ = 0;
};

// Appends to a growing byte_array in the chosen byte order.
class ByteWriter {
public:
    explicit ByteWriter(ByteOrder order = ByteOrder::LittleEndian) : order_(order) {}

    ByteWriter& writeU8(uint8_t v);
    ByteWriter& writeU16(uint16_t v);
    ByteWriter& writeU32(uint32_t v);
    ByteWriter& writeBytes(std::span<const std::byte> bytes);
    // UTF-8 text in a zero-filled field of `width` bytes, cut at the width, no terminating zero.
    ByteWriter& writeFixedString(std::string_view utf8, size_t width);

    const byte_array& data() const { return data_; }
    byte_array take() { return std::move(data_); }
    size_t size() const { return data_.size(); }

private:
    void writeUnsigned(uint64_t v, size_t width);

    byte_array data_;
    ByteOrder order_;
};

// Helpers for building byte arrays in code and tests.
byte_array toByteArray(std::string_view text);
byte_array bytesOf(std::initializer_list<int> values);

// "byte_array(1, 2, 3)"
std::ostream& operator<<(std::ostream& os, const byte_array& bytes);
