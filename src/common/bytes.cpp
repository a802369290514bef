/*
 * Reads and writes integers, text and raw bytes in either byte order. Reads in ByteReader check
 * the remaining length through require before the cursor moves, so a failed one changes nothing.
 * ByteWriter only appends, and its integer writes share writeUnsigned. The helpers at the end turn
 * text and number lists into byte arrays and print them.
 */
#include "common/bytes.h"

#include <algorithm>

ByteReader::ByteReader(byte_array data, ByteOrder order) : data_(std::move(data)), order_(order) {}

ByteReader::ByteReader(std::span<const std::byte> data, ByteOrder order)
    : data_(data.begin(), data.end()), order_(order) {}

// pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a huge n.
void ByteReader::require(size_t n) const {
    if (n > data_.size() - pos_)
        throw StreamEndException();
}

// The bytes 34 12 read as 0x1234 in little-endian order and as 0x3412 in big-endian. The width may
// be at most 8, the size of the result.
uint64_t ByteReader::readUnsigned(size_t width) {
    require(width);
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const auto b = std::to_integer<uint64_t>(data_[pos_ + i]);
        if (order_ == ByteOrder::LittleEndian)
            v |= b << (8 * i);
        else
            v = (v << 8) | b;
    }
    pos_ += width;
    return v;
}

uint8_t ByteReader::readU8() { return static_cast<uint8_t>(readUnsigned(1)); }
uint16_t ByteReader::readU16() { return static_cast<uint16_t>(readUnsigned(2)); }
uint32_t ByteReader::readU32() { return static_cast<uint32_t>(readUnsigned(4)); }

void ByteReader::skip(size_t n) {
    require(n);
    pos_ += n;
}

byte_array ByteReader::readBytes(size_t n) {
    require(n);
    byte_array out(data_.begin() + pos_, data_.begin() + pos_ + n);
    pos_ += n;
    return out;
}

std::string ByteReader::readString(size_t n) {
    require(n);
    std::string out(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return out;
}

// At the end of the data this gives an empty array and does not throw.
byte_array ByteReader::readRest() { return readBytes(data_.size() - pos_); }

void ByteWriter::writeUnsigned(uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        // Big-endian starts with the highest byte: for width 2 the shifts are 8, then 0.
        const size_t shift = order_ == ByteOrder::LittleEndian ? 8 * i : 8 * (width - 1 - i);
        data_.push_back(static_cast<std::byte>((v >> shift) & 0xFF));
    }
}

ByteWriter& ByteWriter::writeU8(uint8_t v) {
    writeUnsigned(v, 1);
    return *this;
}
ByteWriter& ByteWriter::writeU16(uint16_t v) {
    writeUnsigned(v, 2);
    return *this;
}
ByteWriter& ByteWriter::writeU32(uint32_t v) {
    writeUnsigned(v, 4);
    return *this;
}

ByteWriter& ByteWriter::writeBytes(std::span<const std::byte> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::writeFixedString(std::string_view utf8, size_t width) {
    // The width counts bytes, not characters. A shorter text gets width - n zeros after it, one of
    // exactly the width gets none.
    const size_t n = std::min(utf8.size(), width);
    for (size_t i = 0; i < n; ++i)
        data_.push_back(static_cast<std::byte>(utf8[i]));
    data_.insert(data_.end(), width - n, std::byte{0});
    return *this;
}

byte_array toByteArray(std::string_view text) {
    byte_array out(text.size());
    std::transform(text.begin(), text.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
    return out;
}

// Takes plain ints because std::byte has no implicit conversion from them; only the low 8 bits
// stay, so -1 becomes 0xFF.
byte_array bytesOf(std::initializer_list<int> values) {
    byte_array out;
    out.reserve(values.size());
    for (int v : values)
        out.push_back(static_cast<std::byte>(v & 0xFF));
    return out;
}

std::ostream& operator<<(std::ostream& os, const byte_array& bytes) {
    os << "byte_array(";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            os << ", ";
        os << std::to_integer<int>(bytes[i]);
    }
    return os << ")";
}
