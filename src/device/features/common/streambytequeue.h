#pragma once

#include "common/bytes.h"

#include <cstddef>

// Bytes of a stream waiting to be cut into fixed-size records: appended and taken in whole runs
// (one copy each), the taken front reclaimed once it is half of what is held. Grows to hold any
// input whole, so that no byte not yet parsed is ever overwritten; an emptied queue that had grown
// past kCapacity gives its memory back.
class StreamByteQueue {
public:
    static constexpr size_t kCapacity = 65536;

    StreamByteQueue() { bytes_.reserve(kCapacity); }

    void append(const byte_array& bytes) {
        if (start_ > 0 && start_ >= bytes_.size() / 2) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    size_t size() const { return bytes_.size() - start_; }

    // Removes and returns the oldest `n` bytes; the caller checks size() first.
    byte_array take(size_t n) {
        const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(start_);
        byte_array out(first, first + static_cast<std::ptrdiff_t>(n));
        start_ += n;
        if (start_ == bytes_.size())
            clear();
        return out;
    }

    void clear() {
        start_ = 0;
        if (bytes_.capacity() > kCapacity) {
            byte_array().swap(bytes_);
            bytes_.reserve(kCapacity);
        }
        bytes_.clear();
    }

private:
    byte_array bytes_;
    size_t start_ = 0; // bytes before it are taken
};
