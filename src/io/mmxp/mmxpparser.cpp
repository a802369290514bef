#include "io/mmxp/mmxpparser.h"

#include "log.h"

#include <algorithm>

namespace {
constexpr size_t kHeaderSize = 5;

} // namespace

void MmxpParser::feed(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        if (state_ == Body) {
            bytes = bytes.subspan(feedBody(bytes));
            continue;
        }
        if (state_ == WaitStart) {
            // Noise between frames is skipped in one search.
            const auto start = std::find(bytes.begin(), bytes.end(), mmxp::kStartByte);
            bytes = bytes.subspan(static_cast<size_t>(start - bytes.begin()));
            if (bytes.empty())
                return;
        }
        feedByte(bytes.front());
        bytes = bytes.subspan(1);
    }
}

size_t MmxpParser::feedBody(std::span<const std::byte> bytes) {
    const size_t take = std::min<size_t>(bytes.size(), expectedSize_ - frame_.size());
    const auto run = bytes.first(take);
    checksum_ = static_cast<uint8_t>(checksum_ + mmxpByteSum(run));
    frame_.insert(frame_.end(), run.begin(), run.end());
    if (frame_.size() == expectedSize_) {
        completeFrame();
        state_ = WaitStart;
    }
    return take;
}

MmxpPacket MmxpParser::takePacket() {
    MmxpPacket packet = std::move(queue_.front());
    queue_.pop_front();
    return packet;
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
        frame_.reserve(expectedSize_);
        checksum_ = 0;
        state_ = Body;
        return;
    }

    case Body:
        feedBody(std::span(&b, 1));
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
