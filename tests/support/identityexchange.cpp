#include "support/identityexchange.h"

#include "io/task.h"

#include <future>
#include <memory>

namespace {
constexpr int kIdentificationType = 63;
constexpr uint32_t kIdSubcode = 4;
constexpr size_t kNameWidth = 16;
} // namespace

MmxpPacket identificationRequest() {
    ByteWriter writer;
    writer.writeU32(kIdSubcode);
    return MmxpPacket(kIdentificationType, writer.data());
}

MmxpPacket identificationResponse(const RecorderIdentity& identity) {
    ByteWriter writer;
    writer.writeU32(kIdSubcode)
        .writeU32(identity.deviceType)
        .writeU32(identity.serialNumber)
        .writeU16(identity.revision)
        .writeU16(identity.firmwareVersion)
        .writeFixedString(identity.name, kNameWidth);
    return MmxpPacket(kIdentificationType, writer.data());
}

RecorderIdentity parseIdentification(const MmxpPacket& response) {
    ByteReader reader(response.data());
    if (reader.readU32() != kIdSubcode)
        throw std::runtime_error("Invalid ID response");
    RecorderIdentity identity;
    identity.deviceType = reader.readU32();
    identity.serialNumber = reader.readU32();
    identity.revision = reader.readU16();
    identity.firmwareVersion = reader.readU16();
    const std::string field = reader.readString(kNameWidth);
    identity.name = field.substr(0, field.find('\0'));
    return identity;
}

byte_array IdentifyingRecorder::answer(std::span<const std::byte> received) {
    parser_.feed(received);
    byte_array out;
    for (; parser_.packetCount() > 0; parser_.popPacket()) {
        const MmxpPacket request = parser_.frontPacket();
        if (request.type() != kIdentificationType || ByteReader(request.data()).readU32() != kIdSubcode)
            continue;
        const byte_array frame = identificationResponse(identity_).serialize();
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::optional<RecorderIdentity> identifyThroughReactor(Reactor& reactor, const QString& lineId,
                                                       std::chrono::milliseconds limit) {
    auto result = std::make_shared<std::promise<std::optional<RecorderIdentity>>>();
    auto future = result->get_future();
    reactor.addTask(lineId, [result](Task::YieldType& yield) -> TaskCoroutine {
        std::optional<RecorderIdentity> identity;
        try {
            const MmxpPacket response = co_await Task::request(yield, identificationRequest());
            identity = parseIdentification(response);
        } catch (const std::exception&) {
        }
        result->set_value(identity);
    });
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}
