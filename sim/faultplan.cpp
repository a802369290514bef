/*
 * Keeps a list of fault rules and applies them to the recorder's answers just before they are
 * sent. For each request, shape() looks up the rules by kind and command, uses them up and turns
 * the answers into byte frames with a delay. takeSendBudget() works apart from the rules: it
 * counts outgoing bytes down to a connection drop. The public methods take lock_, so faults can be
 * switched from another thread while answers are being shaped.
 */
#include "faultplan.h"

#include "log.h"
#include "recordermodel.h"
#include "simstreampackets.h"

#include <algorithm>

void FaultPlan::add(Kind kind, int command, int times, std::chrono::milliseconds delay) {
    std::lock_guard lock(lock_);
    rules_.push_back({kind, command, times, delay});
}

void FaultPlan::setGarbage(byte_array garbage) {
    std::lock_guard lock(lock_);
    garbage_ = std::move(garbage);
}

void FaultPlan::dropAfterBytes(uint64_t bytes) {
    std::lock_guard lock(lock_);
    bytesBeforeDrop_ = bytes;
}

void FaultPlan::clear() {
    std::lock_guard lock(lock_);
    rules_.clear();
    garbage_.clear();
    bytesBeforeDrop_.reset();
}

// Rules are searched in insertion order, so an earlier kAnyCommand rule is used before a later one
// for the exact command.
std::optional<FaultPlan::Rule> FaultPlan::use(Kind kind, int command) {
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& rule) {
        return rule.kind == kind && (rule.command == kAnyCommand || rule.command == command);
    });
    if (it == rules_.end())
        return std::nullopt;
    // Copied first, because erase() below invalidates the iterator. A rule added with times 2
    // drops to 1 on its first use and is erased on its second.
    Rule rule = *it;
    if (it->remaining != kAlways && --it->remaining <= 0)
        rules_.erase(it);
    return rule;
}

std::vector<FaultPlan::Outgoing> FaultPlan::shape(const MmxpPacket& request, std::vector<MmxpPacket> answers) {
    std::lock_guard lock(lock_);
    const int command = request.commandCode();
    // Checked first, so a silenced request leaves the counts of the other fault kinds untouched.
    if (use(Kind::Silent, command)) {
        LOG(INFO) << "Fault: no answer to command " << command;
        return {};
    }
    // A file's answer holds all of it: taken over, not copied.
    std::vector<MmxpPacket> packets = std::move(answers);
    if (!packets.empty() && use(Kind::Nak, command)) {
        LOG(INFO) << "Fault: NAK for command " << command;
        packets = {RecorderModel::nak(request)};
    }
    std::chrono::milliseconds delay{0};
    if (auto late = use(Kind::Late, command)) {
        LOG(INFO) << "Fault: answer to command " << command << " delayed by " << late->delay.count() << " ms";
        delay = late->delay;
    }
    const bool corrupt = !packets.empty() && use(Kind::CorruptChecksum, command).has_value();

    std::vector<Outgoing> out;
    for (size_t i = 0; i < packets.size(); ++i) {
        Outgoing frame;
        byte_array serialized = simSerialize(packets[i]);
        if (garbage_.empty()) {
            frame.bytes = std::move(serialized);
        } else {
            frame.bytes = garbage_;
            frame.bytes.insert(frame.bytes.end(), serialized.begin(), serialized.end());
        }
        // The answer itself (the first frame) gets the broken checksum.
        if (corrupt && i == 0) {
            LOG(INFO) << "Fault: corrupted checksum in answer to command " << command;
            // The garbage goes in front, so the last byte still belongs to the packet. XOR with a
            // nonzero value changes it whatever it was.
            frame.bytes.back() ^= std::byte{0x5A};
        }
        frame.delay = delay;
        out.push_back(std::move(frame));
    }
    return out;
}

bool FaultPlan::hung() {
    std::lock_guard lock(lock_);
    return std::any_of(rules_.begin(), rules_.end(), [](const Rule& rule) {
        return rule.kind == Kind::Silent && rule.command == kAnyCommand && rule.remaining == kAlways;
    });
}

void FaultPlan::setHung(bool hung) {
    std::lock_guard lock(lock_);
    // Removing the old hang first keeps repeated calls from stacking rules. The new one goes to
    // the front, where use() finds it before counted Silent rules, whose counts are thus kept for
    // later.
    std::erase_if(rules_, [](const Rule& rule) {
        return rule.kind == Kind::Silent && rule.command == kAnyCommand && rule.remaining == kAlways;
    });
    if (hung)
        rules_.insert(rules_.begin(), Rule{Kind::Silent, kAnyCommand, kAlways, {}});
}

FaultPlan::SendBudget FaultPlan::takeSendBudget(size_t size) {
    std::lock_guard lock(lock_);
    if (!bytesBeforeDrop_)
        return {size, false};
    // With 100 bytes left, a send of 40 passes whole and leaves 60; a following send of 60 or more
    // gets 60 and the drop. An exact fit therefore drops at once, not on the next send.
    if (*bytesBeforeDrop_ > size) {
        *bytesBeforeDrop_ -= size;
        return {size, false};
    }
    const auto allowed = static_cast<size_t>(*bytesBeforeDrop_);
    bytesBeforeDrop_.reset();
    LOG(INFO) << "Fault: connection dropped after " << allowed << " more bytes";
    return {allowed, true};
}
