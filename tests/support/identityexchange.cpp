/*
 * Plays both ends of the identification exchange for line tests. One side builds the request and
 * sends it through a reactor task; the other parses received bytes and answers with a fixed
 * identity. The parser keeps its state between calls, so a frame cut in two is answered once its
 * last bytes arrive.
 */
#include "support/identityexchange.h"

#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpprotocol.h"
#include "io/task.h"

#include <future>
#include <memory>

namespace {
bool isIdentificationRequest(const MmxpPacket& request) {
    // The type is checked first, so the data of other commands is never read as a subcode.
    return request.type() == mmxp::command::kIdentification && ByteReader(request.data()).readU32() == mmxp::identification::kId;
}
} // namespace

MmxpPacket identificationRequest() { return MmxpPacketFactory().idRequest(); }

MmxpPacket identificationResponse(const IdAnswer& identity) {
    ByteWriter writer;
    writer.writeU32(mmxp::identification::kId)
        .writeU32(identity.deviceType)
        .writeU32(identity.serialNumber)
        .writeU16(identity.typeRevision)
        .writeU16(identity.firmwareVersion)
        .writeFixedString(identity.deviceName.toStdString(), mmxp::identification::kNameWidth);
    return MmxpPacket(mmxp::command::kIdentification, writer.data());
}

void PrintTo(const IdAnswer& identity, std::ostream* os) {
    *os << "{type " << identity.deviceType << ", serial " << identity.serialNumber << ", revision " << identity.typeRevision
        << ", firmware " << identity.firmwareVersion << ", name \"" << identity.deviceName.toStdString() << "\"}";
}

byte_array IdentifyingRecorder::answer(std::span<const std::byte> received) {
    parser_.feed(received);
    byte_array out;
    // The pop sits in the loop header so that `continue` also discards the frames that get no
    // answer.
    for (; parser_.packetCount() > 0; parser_.popPacket()) {
        if (!isIdentificationRequest(parser_.frontPacket()))
            continue;
        const byte_array frame = identificationResponse(identity_).serialize();
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::optional<IdAnswer> identifyThroughReactor(Reactor& reactor, const QString& lineId, std::chrono::milliseconds limit) {
    // Ownership is shared with the task because this function may give up at the limit; a task
    // that ends later still has a promise to fulfil.
    auto result = std::make_shared<std::promise<std::optional<IdAnswer>>>();
    auto future = result->get_future();
    reactor.addTask(lineId, [result](Task::YieldType& yield) -> TaskCoroutine {
        std::optional<IdAnswer> identity;
        try {
            const MmxpPacket response = co_await Task::request(yield, identificationRequest());
            identity = IdAnswer::read(response.payload());
        } catch (const std::exception&) {
        }
        // Reached after success and after a caught exception alike, so a failed exchange ends the
        // wait at once with an empty result.
        result->set_value(identity);
    });
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}
