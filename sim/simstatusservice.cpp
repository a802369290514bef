/*
 * Changes the shared recorder state on request and reports it from a snapshot. A status answer is
 * an id followed by an MDXF container: basicAnswer() and extendedAnswer() write their own state
 * and time chunks, then addCommonChunks() appends the same rest to both. Values go out as
 * fixed-width unsigned fields, so the position goes as bit patterns and signed numbers are cast.
 * Refused requests leave the switch in handle() for one shared NAK.
 */
#include "simstatusservice.h"

#include "device/features/morvel8/mdxfsettings/mdxfbuilder.h"
#include "log.h"

#include <bit>
#include <cmath>

namespace {

// The array bound of 5 means four characters and the terminator, so a shorter name needs padding,
// as in LLA with its trailing space.
MdxfChunk chunk(const char (&id)[5], const ByteWriter& data) { return MdxfChunk(mdxfChunkId(id), 1, data.data()); }

// Whole part and hundredths, as the recorder sends voltage and current.
ByteWriter& writeHundredths(ByteWriter& writer, double value) {
    const long total = std::lround(value * 100.0);
    // Rounds the whole part down, so that the hundredths stay between 0 and 99. 12.34 gives 12 and
    // 34; -0.25 gives total -25, whole -(124 / 100) = -1 and hundredths -25 + 100 = 75.
    const long whole = total >= 0 ? total / 100 : -((-total + 99) / 100);
    writer.writeU16(static_cast<uint16_t>(static_cast<int16_t>(whole)));
    return writer.writeU16(static_cast<uint16_t>(total - whole * 100));
}

// The first flag becomes the lowest bit: {true, false, true} gives 1 + 4 = 5.
uint32_t bits(std::initializer_list<bool> flags) {
    uint32_t out = 0;
    int n = 0;
    for (bool f : flags)
        out |= (f ? 1u : 0u) << n++;
    return out;
}

// The chunks both answers carry.
void addCommonChunks(MdxfBuilder& builder, const SimRecorderState::Snapshot& s) {
    builder.addChunk(chunk("LLA ", ByteWriter()
                                        .writeU32(std::bit_cast<uint32_t>(s.latitude))
                                        .writeU32(std::bit_cast<uint32_t>(s.longitude))
                                        .writeU32(std::bit_cast<uint32_t>(s.altitude))));
    builder.addChunk(chunk("ETHS", ByteWriter().writeU32(s.ethernetLinkBits).writeU32(s.ethernetIp)));
    builder.addChunk(chunk("WIFI", ByteWriter().writeU32(s.wifiLinkBits).writeU32(s.wifiIp)));
    // A negative leap delta survives the casts as two's complement: -1 goes out as 0xFFFF. The
    // closing zero byte brings the chunk's data to eight bytes.
    builder.addChunk(chunk("UTCC", ByteWriter()
                                        .writeU32(s.nextLeapGpsSeconds)
                                        .writeU16(static_cast<uint16_t>(static_cast<int16_t>(s.leapDelta)))
                                        .writeU8(static_cast<uint8_t>(s.leapSource))
                                        .writeU8(0)));
    // Voltage and current share one chunk, in that order. A current of 0.25 A becomes 2.5 tenths
    // and is written as 2 and 50.
    ByteWriter power;
    writeHundredths(power, s.voltage);
    // The current travels in tenths of an ampere.
    writeHundredths(power, s.current * 10.0);
    builder.addChunk(chunk("POWR", power));
}

byte_array answerWithId(uint32_t id, const MdxfBuilder& builder) {
    ByteWriter writer;
    writer.writeU32(id).writeBytes(builder.build());
    return writer.take();
}

} // namespace

SimStatusService::SimStatusService(std::shared_ptr<SimRecorderState> state, bool extendedStatus)
    : state_(std::move(state)), extendedStatus_(extendedStatus) {}

byte_array SimStatusService::basicAnswer(const SimRecorderState::Snapshot& s) {
    MdxfBuilder builder;
    builder.addChunk(chunk("STAT", ByteWriter().writeU32(static_cast<uint32_t>(s.stateCode))));
    builder.addChunk(chunk("TIME", ByteWriter().writeU32(s.gpsSeconds)));
    addCommonChunks(builder, s);
    return answerWithId(mmxp::state::kStatus, builder);
}

byte_array SimStatusService::extendedAnswer(const SimRecorderState::Snapshot& s) {
    MdxfBuilder builder;
    // The state code has 16 bits here, next to the error bits, where STAT gives it 32.
    builder.addChunk(chunk("STA2", ByteWriter().writeU16(static_cast<uint16_t>(s.stateCode)).writeU16(static_cast<uint16_t>(s.errorBits))));
    // The last field holds synchronized in bit 0, valid in bit 1 and antenna in bit 2; a valid GPS
    // and a connected antenna without synchronization give 6.
    builder.addChunk(chunk("TIM2", ByteWriter()
                                        .writeU32(s.gpsSeconds)
                                        .writeU32(s.lastValidUnixSeconds)
                                        .writeU16(static_cast<uint16_t>(s.satellites))
                                        .writeU16(static_cast<uint16_t>(bits({s.gpsSynchronized, s.gpsValid, s.antennaConnected})))));
    addCommonChunks(builder, s);
    return answerWithId(mmxp::state::kExtendedStatus, builder);
}

std::vector<MmxpPacket> SimStatusService::handle(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    switch (subcode) {
    case mmxp::state::kChangeState: {
        // The code is passed on as received, and the reply carries just the subcode, widened to 32
        // bits.
        const int code = reader.readU8();
        LOG(INFO) << "State changed to " << code;
        state_->setStateCode(code);
        return {MmxpPacket(mmxp::command::kState, ByteWriter().writeU32(mmxp::state::kChangeState).data())};
    }
    case mmxp::state::kStatus:
        // One snapshot feeds the whole answer, so a state change in between cannot mix old and new
        // values across its chunks.
        return {MmxpPacket(mmxp::command::kState, basicAnswer(state_->snapshot()))};
    case mmxp::state::kExtendedStatus:
        if (!extendedStatus_) {
            LOG(INFO) << "Extended status not supported: NAK";
            break;
        }
        return {MmxpPacket(mmxp::command::kState, extendedAnswer(state_->snapshot()))};
    default:
        LOG(INFO) << "Status: unknown subcode " << int{subcode} << ": NAK";
        break;
    }
    return {MmxpPacket(mmxp::command::kState | mmxp::kNakBit, {})};
}
