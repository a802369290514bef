/*
 * Answers requests by looking up the packet type in a map of handlers; the constructor fills in
 * three and setHandler() adds or replaces others. handle() notes the connection before it calls
 * the handler, which lets a stream close reach the push sources for the right connection. Between
 * requests, duePackets() collects what those sources want to send. The maps and lists have no
 * lock, so calls must not overlap; only the counters are atomic.
 */
#include "recordermodel.h"

#include "common/bytes.h"
#include "log.h"

namespace {
using namespace mmxp::identification;

// The recorder's line capabilities word: the system does not read it.
constexpr uint32_t kLineCapabilitiesWord = 0x0001;

MmxpPacket packet(int type, const byte_array& payload) {
    return MmxpPacket(type, payload);
}
} // namespace

// The handlers capture this, so they are valid only as long as the model stays at its address.
RecorderModel::RecorderModel(RecorderIdentity identity) : identity_(std::move(identity)) {
    setHandler(mmxp::command::kIdentification, [this](const MmxpPacket& r) { return identification(r); });
    setHandler(mmxp::command::kStreamControl, [this](const MmxpPacket& r) { return streamControl(r); });
    setHandler(mmxp::command::kReboot, [this](const MmxpPacket& r) { return reboot(r); });
}

void RecorderModel::setHandler(int commandCode, Handler handler) {
    handlers_[commandCode] = std::move(handler);
}

MmxpPacket RecorderModel::nak(const MmxpPacket& request) {
    return MmxpPacket(request.commandCode() | mmxp::kNakBit, {});
}

std::vector<MmxpPacket> RecorderModel::handle(const MmxpPacket& request, ConnectionId connection) {
    // Set before the handler runs, and left in place afterwards until the next request.
    currentConnection_ = connection;
    auto it = handlers_.find(request.type());
    if (it == handlers_.end()) {
        LOG(INFO) << "Unknown command " << request.type() << ": NAK";
        return {nak(request)};
    }
    try {
        // Handlers may read fields without checking lengths: a payload that is too short throws
        // and becomes a NAK. Changes made before the throw remain, so a handler should read all
        // its fields before it changes state.
        return it->second(request);
    } catch (const StreamEndException&) {
        LOG(INFO) << "Truncated request of type " << request.type() << ": NAK";
        return {nak(request)};
    }
}

void RecorderModel::addPushSource(std::shared_ptr<SimPushSource> source) { pushSources_.push_back(std::move(source)); }

// Packets are grouped by source, in the order the sources were added, and each source's own order
// is kept.
std::vector<MmxpPacket> RecorderModel::duePackets(ConnectionId connection) {
    std::vector<MmxpPacket> packets;
    for (const auto& source : pushSources_) {
        auto due = source->due(connection);
        packets.insert(packets.end(), std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    }
    return packets;
}

// Each source is told, even one that never sent anything on this connection, so it has to accept
// an id it does not know.
void RecorderModel::closeConnection(ConnectionId connection) {
    for (const auto& source : pushSources_)
        source->connectionClosed(connection);
}

// The answers are not laid out alike: features, line capabilities and id repeat the subcode first,
// while the version name starts directly with its length byte.
std::vector<MmxpPacket> RecorderModel::identification(const MmxpPacket& request) const {
    ByteReader reader(request.payload());
    const uint32_t subcode = reader.readU32();
    ByteWriter answer;
    switch (subcode) {
    case kFeatures:
        LOG(INFO) << "Identification: features " << identity_.features;
        answer.writeU32(kFeatures).writeU8(0).writeU32(identity_.features);
        break;
    case kLineCapabilities:
        LOG(INFO) << "Identification: line capabilities";
        answer.writeU32(kLineCapabilities).writeU32(kLineCapabilitiesWord);
        break;
    case kId:
        LOG(INFO) << "Identification: type " << identity_.typeCode << ", serial " << identity_.serialNumber;
        answer.writeU32(kId)
            .writeU32(identity_.typeCode)
            .writeU32(identity_.serialNumber)
            .writeU16(identity_.typeRevision)
            .writeU16(identity_.firmwareVersion)
            .writeFixedString(identity_.name.toStdString(), kNameWidth);
        break;
    case kVersionName: {
        // The length is sent as one byte, so the tag is cut to 255 before the cast: 300 bytes
        // become 255, not 300 - 256 = 44. The cut counts UTF-8 bytes, not characters.
        const std::string tag = identity_.versionTag.toUtf8().left(255).toStdString();
        LOG(INFO) << "Identification: version name " << tag;
        answer.writeU8(static_cast<uint8_t>(tag.size())).writeBytes(toByteArray(tag));
        break;
    }
    default:
        LOG(INFO) << "Identification: unknown subcode " << subcode << ": NAK";
        return {nak(request)};
    }
    return {packet(mmxp::command::kIdentification, answer.data())};
}

// The answer to a stream close carries no payload: a "=" packet with a payload would be taken for
// stream data.
std::vector<MmxpPacket> RecorderModel::streamControl(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const int stream = reader.readU8();
    const int operation = reader.readU8();
    LOG(INFO) << "Stream control: stream " << stream << ", operation " << operation;
    // Only an end request has an effect; other operations are just acknowledged. The counter
    // counts requests, whether or not the stream was open.
    if (operation == mmxp::stream_op::kEnd) {
        ++closedStreamCount_;
        // Stream numbers belong to a connection, so the source gets both.
        for (const auto& source : pushSources_)
            source->closeStream(currentConnection_, stream);
    }
    return {MmxpPacket(mmxp::command::kStreamControl, {})};
}

std::vector<MmxpPacket> RecorderModel::reboot(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint32_t subcode = reader.readU32();
    LOG(INFO) << "Reboot requested (subcode " << subcode << ")";
    // The model itself keeps all its state. A reboot shows only in this count, and the answer
    // repeats the subcode.
    ++rebootCount_;
    return {packet(mmxp::command::kReboot, ByteWriter().writeU32(subcode).data())};
}
