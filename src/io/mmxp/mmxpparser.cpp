/*
 * Turns received bytes, cut at any point, into packets: it searches for a start byte, gathers the
 * header, then the body, and queues each frame whose checksums hold. The state is kept between
 * calls of feed, so a frame may span several of them. A running sum modulo 256 covers header and
 * body separately and must end at 0 for each.
 */
#include "io/mmxp/mmxpparser.h"

#include "log.h"

#include <algorithm>

namespace {
// Start byte, type, two length bytes and the header checksum.
constexpr size_t kHeaderSize = 5;
}

void MmxpParser::feed(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        if (state_ == Body) {
            // In this state at least one body byte is still due, so feedBody takes something and
            // the loop advances.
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
    // With 11 bytes expected, 4 held and 20 given, 7 are taken and the other 13 stay with feed for
    // the next frame.
    const size_t take = std::min<size_t>(bytes.size(), expectedBody_ - body_.size());
    const auto run = bytes.first(take);
    checksum_ = static_cast<uint8_t>(checksum_ + mmxpByteSum(run));
    body_.insert(body_.end(), run.begin(), run.end());
    if (body_.size() == expectedBody_) {
        completeFrame();
        state_ = WaitStart;
    }
    return take;
}

// The queue must not be empty.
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
        header_.clear();
        header_.push_back(b);
        checksum_ = std::to_integer<uint8_t>(b);
        state_ = Header;
        return;

    case Header: {
        header_.push_back(b);
        checksum_ = static_cast<uint8_t>(checksum_ + std::to_integer<uint8_t>(b));
        if (header_.size() < kHeaderSize)
            return;
        // A bad header is dropped silently; the search resumes with the next byte.
        if (checksum_ != 0) {
            ++checksumErrors_;
            state_ = WaitStart;
            return;
        }
        // Low byte first: 0x2C and 0x01 give 44 + 256 = 300.
        const size_t length = std::to_integer<size_t>(header_[2]) + 256 * std::to_integer<size_t>(header_[3]);
        // An empty payload has no checksum byte after it, so the packet is complete with its
        // header.
        if (length == 0) {
            queue_.emplace_back(std::to_integer<int>(header_[1]), std::span<const std::byte>());
            state_ = WaitStart;
            return;
        }
        // One more than the payload, for its checksum byte.
        expectedBody_ = length + 1;
        body_.clear();
        body_.reserve(expectedBody_);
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
        ++checksumErrors_;
        LOG(WARNING) << "Received packet with invalid checksum, packet size: " << header_.size() + body_.size();
        // Only the header: the payload may hold settings with passwords.
        LOG(WARNING) << "Packet: " << hexDump(header_) << "(+" << body_.size() << " bytes not shown)";
        LOG(WARNING) << "Checksum remainder: " << static_cast<int>(checksum_);
        return;
    }
    body_.pop_back(); // the checksum
    queue_.push_back(MmxpPacket::withPayload(std::to_integer<int>(header_[1]), std::move(body_)));
    // A moved-from container has no specified content, so the member is given a fresh one.
    body_ = byte_array();
}

// Drops the unfinished frame and also the packets not yet taken; the checksum error count is kept.
void MmxpParser::reset() {
    state_ = WaitStart;
    checksum_ = 0;
    header_.clear();
    body_.clear();
    queue_.clear();
}
