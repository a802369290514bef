#pragma once

#include "common/bytes.h"

#include <boost/circular_buffer.hpp>
#include <cstddef>

// Bytes of a stream waiting to be cut into fixed-size records. Holds 65536 bytes; one input larger
// than the free room grows the ring instead of overwriting bytes not yet parsed.
class StreamByteRing {
public:
    static constexpr size_t kCapacity = 65536;

    StreamByteRing() : bytes_(kCapacity) {}

    void append(const byte_array& bytes) {
        if (bytes_.size() + bytes.size() > bytes_.capacity())
            bytes_.set_capacity(bytes_.size() + bytes.size());
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    size_t size() const { return bytes_.size(); }

    // Removes and returns the oldest `n` bytes; the caller checks size() first.
    byte_array take(size_t n) {
        byte_array out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
        bytes_.erase_begin(n);
        if (bytes_.empty() && bytes_.capacity() > kCapacity)
            bytes_.set_capacity(kCapacity);
        return out;
    }

    void clear() { bytes_.clear(); }

private:
    boost::circular_buffer<std::byte> bytes_;
};
