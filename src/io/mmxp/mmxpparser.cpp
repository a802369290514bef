#include "io/mmxp/mmxpparser.h"

#include "log.h"

namespace {
constexpr size_t kHeaderSize = 5;
}

void MmxpParser::feed(std::span<const std::byte> bytes) {
    for (std::byte b : bytes)
        feedByte(b);
}

void MmxpParser::feedByte(std::byte b) {
    switch (state_) {
    case WaitStart:
        if (b != mmxp::kStartByte)
            return;
        frame_.clear();
        frame_.push_back(b);
        checksum_ = std::to_integer<uint8_t>(b);
        state_ = Header;
        return;

    case Header: {
        frame_.push_back(b);
        checksum_ = static_cast<uint8_t>(checksum_ + std::to_integer<uint8_t>(b));
        if (frame_.size() < kHeaderSize)
            return;
        // A bad header is dropped silently; the search resumes with the next byte.
        if (checksum_ != 0) {
            state_ = WaitStart;
            return;
        }
        const uint64_t length = std::to_integer<uint64_t>(frame_[2]) + 256 * std::to_integer<uint64_t>(frame_[3]);
        if (length == 0) {
            queue_.emplace_back(std::to_integer<int>(frame_[1]), std::span<const std::byte>());
            state_ = WaitStart;
            return;
        }
        expectedSize_ = length + 6;
        checksum_ = 0;
        state_ = Body;
        return;
    }

    case Body:
        frame_.push_back(b);
        checksum_ = static_cast<uint8_t>(checksum_ + std::to_integer<uint8_t>(b));
        if (frame_.size() < expectedSize_)
            return;
        completeFrame();
        state_ = WaitStart;
        return;
    }
}

void MmxpParser::completeFrame() {
    if (checksum_ != 0) {
        LOG(WARNING) << "Received packet with invalid checksum, packet size: " << frame_.size();
        // Only the header: the payload may hold settings with passwords.
        LOG(WARNING) << "Packet: " << hexDump(std::span(frame_).first(kHeaderSize)) << "(+" << frame_.size() - kHeaderSize
                     << " bytes not shown)";
        LOG(WARNING) << "Checksum remainder: " << static_cast<int>(checksum_);
        return;
    }
    const std::span<const std::byte> payload(frame_.data() + kHeaderSize, expectedSize_ - 6);
    queue_.emplace_back(std::to_integer<int>(frame_[1]), payload);
}

void MmxpParser::reset() {
    state_ = WaitStart;
    checksum_ = 0;
    frame_.clear();
    queue_.clear();
}
