#pragma once

#include "io/mmxp/mmxppacketfactory.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

// The recorder's side of the settings requests for responders of FakeLine: serves its stored
// block in pieces of at most `pieceLimit` bytes, collects written pieces and takes them as the
// new block on commit. A received piece may end in the frame's padding; the next piece or the
// commit's length cuts it off.
class SettingsRecorder {
public:
    explicit SettingsRecorder(byte_array stored = {}, size_t pieceLimit = 500) : stored_(std::move(stored)), pieceLimit_(pieceLimit) {}

    std::vector<byte_array> answer(const MmxpPacket& request) {
        std::lock_guard lock(lock_);
        ByteReader reader(request.payload());
        const uint8_t subcode = reader.readU8();
        if (subcode == 2 && refuseWrites_)
            return {MmxpPacket(mmxp::command::kSettings | mmxp::kNakBit, {}).serialize()};
        const size_t offset = reader.readU32();
        byte_array answer;
        if (subcode == 1) {
            const size_t length = std::min<size_t>(reader.readU32(), pieceLimit_);
            if (offset < stored_.size())
                answer.assign(stored_.begin() + long(offset), stored_.begin() + long(std::min(stored_.size(), offset + length)));
        } else if (subcode == 2) {
            const byte_array piece = reader.readRest();
            if (pending_.size() < offset + piece.size())
                pending_.resize(offset + piece.size());
            std::copy(piece.begin(), piece.end(), pending_.begin() + long(offset));
        } else if (subcode == 3) {
            pending_.resize(offset);
            stored_ = std::exchange(pending_, {});
            ++commits_;
        }
        return {MmxpPacket(mmxp::command::kSettings, answer).serialize()};
    }

    byte_array stored() const {
        std::lock_guard lock(lock_);
        return stored_;
    }
    int commits() const { return commits_; }
    void refuseWrites() {
        std::lock_guard lock(lock_);
        refuseWrites_ = true;
    }

private:
    mutable std::mutex lock_;
    byte_array stored_;
    byte_array pending_;
    const size_t pieceLimit_;
    bool refuseWrites_ = false;
    std::atomic<int> commits_{0};
};
