/*
 * Plays the recorder's part in reading and writing its settings block. Reads are served from the
 * stored block, while written pieces gather in a separate upload buffer that replaces the block
 * only on commit, so a reader never sees a half-written upload. One mutex guards the block, the
 * upload and the commit count. The starting block is built from the recorder's type code.
 */
#include "simsettingsservice.h"

#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "log.h"

#include <QDateTime>
#include <algorithm>

// The block carries passwords: records give offsets and lengths only.

namespace {

// A recorder is not expected to hold more than this; a larger upload is refused.
constexpr size_t kLargestBlock = 1 << 20;

// Sets only the values below; the rest stay as createMorvel8MdxfSettings() leaves them.
byte_array morvel8Block(const std::string& station) {
    auto settings = createMorvel8MdxfSettings();
    settings->setValue("station_name", QString::fromStdString(station));
    settings->setValue("network_name", "XX");
    // From the lowest byte up: 0xC0 is 192, 0xA8 is 168, then 0 and 0x64, which is 100.
    settings->setValue("ethernet/ip", 0x6400A8C0u); // 192.168.0.100, first octet lowest
    settings->setValue("ethernet/netmask", 0x00FFFFFFu); // 255.255.255.0
    settings->setValue("ethernet/gateway", 0x0100A8C0u); // 192.168.0.1
    // Within what the recorder takes (0.3 to 10 s, 1 to 300 s): a recorder never holds 0 here.
    settings->setValue("evdet/sta_length", 1.0);
    settings->setValue("evdet/lta_length", 30.0);
    settings->setValue("frequency", 250u);
    settings->setValue("filelength", 60u);
    const char* names[] = {"N", "E", "Z"};
    for (int i = 0; i < 3; ++i)
        settings->setValue(QStringLiteral("channel[%1]/name").arg(i), names[i]);
    settings->setValue("ftp/login", "operator");
    settings->setValue("ftp/password", "sim-ftp-password");
    return settings->build();
}

byte_array morvel18Block(const std::string& station) {
    QMap<QString, QVariant> values;
    values["sampling_rate"] = 512000u;
    values["station_name"] = QString::fromStdString(station);
    values["channel[0]/name"] = "HHZ";
    values["channel[0]/gain_index"] = 2u;
    values["capture_interval"] = 60;
    // Addresses with their first octet in the lowest byte, as the recorder holds them.
    values["ethernet/ip"] = 0x6500A8C0u;      // 192.168.0.101
    values["ethernet/netmask"] = 0x00FFFFFFu; // 255.255.255.0
    values["ethernet/gateway"] = 0x0100A8C0u; // 192.168.0.1
    return Morvel18SettingsRecord::encode(values);
}

MmxpPacket answer(const byte_array& payload) { return MmxpPacket(mmxp::command::kSettings, payload); }
// The same command with the NAK bit set and no payload.
MmxpPacket refusal() { return MmxpPacket(mmxp::command::kSettings | mmxp::kNakBit, {}); }

} // namespace

SimSettingsService::SimSettingsService(byte_array block, std::shared_ptr<SimMemoryAreas> areas)
    : areas_(std::move(areas)), block_(std::move(block)) {}

byte_array SimSettingsService::initialBlock(uint32_t typeCode, const std::string& station) {
    switch (typeCode) {
    case 202:
    case 203:
    case 204:
    case 210:
        return morvel8Block(station);
    case 18:
        return morvel18Block(station);
    default:
        // An empty block is still served: reads get an empty piece, not a NAK.
        return {};
    }
}

byte_array SimSettingsService::block() const {
    std::lock_guard lock(lock_);
    return block_;
}

// Leaves a pending upload and the commit count as they are.
void SimSettingsService::setBlock(byte_array block) {
    std::lock_guard lock(lock_);
    block_ = std::move(block);
}

int SimSettingsService::commitCount() const {
    std::lock_guard lock(lock_);
    return commits_;
}

std::vector<MmxpPacket> SimSettingsService::handle(const MmxpPacket& request) {
    // A payload too short for its fields throws StreamEndException out of handle(), before any
    // state has changed.
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    // Passed on before lock_ is taken; without areas, every subcode goes to the switch below.
    if (areas_ && SimMemoryAreas::handles(subcode))
        return areas_->handle(request);
    std::lock_guard lock(lock_);
    switch (subcode) {
    case mmxp::settings::kReadSettings: {
        const size_t offset = reader.readU32();
        const size_t length = std::min<size_t>(reader.readU32(), kLongestPiece);
        byte_array piece;
        // With a 1200-byte block, a read of 4000 at 1000 is first limited to 500, then ends at
        // 1200 and returns 200 bytes. An offset at or past the end returns an empty piece.
        if (offset < block_.size()) {
            const size_t end = std::min(block_.size(), offset + length);
            piece.assign(block_.begin() + static_cast<long>(offset), block_.begin() + static_cast<long>(end));
        }
        LOG(INFO) << "Settings read at " << offset << ": " << piece.size() << " bytes";
        return {answer(piece)};
    }
    case mmxp::settings::kWriteSettings: {
        const size_t offset = reader.readU32();
        const byte_array piece = reader.readRest();
        // Checked before the buffer grows, so a refused piece leaves the upload untouched; a piece
        // ending exactly at the limit is taken.
        if (offset + piece.size() > kLargestBlock) {
            LOG(INFO) << "Settings write beyond " << kLargestBlock << " bytes: NAK";
            return {refusal()};
        }
        // Only ever grows, so pieces may come in any order: 500 bytes at offset 500 written first
        // make 1000 bytes, the first 500 zero until their piece arrives.
        if (upload_.size() < offset + piece.size())
            upload_.resize(offset + piece.size());
        std::copy(piece.begin(), piece.end(), upload_.begin() + static_cast<long>(offset));
        LOG(INFO) << "Settings write at " << offset << ": " << piece.size() << " bytes";
        return {answer(ByteWriter().writeU32(mmxp::settings::kWriteSettings).data())};
    }
    case mmxp::settings::kCommitSettings: {
        const size_t size = reader.readU32();
        if (size > kLargestBlock) {
            LOG(INFO) << "Settings commit of " << size << " bytes: NAK";
            return {refusal()};
        }
        // Cuts the upload to the announced length, or fills it up with zeros when fewer bytes were
        // written: two 500-byte pieces committed as 910 lose the last 90.
        upload_.resize(size);
        // Leaves the upload empty, so bytes of this one cannot show up in the next. A refused
        // commit does not get here and keeps the pieces.
        block_ = std::exchange(upload_, {});
        ++commits_;
        LOG(INFO) << "Settings committed: " << size << " bytes";
        return {answer(ByteWriter().writeU32(mmxp::settings::kCommitSettings).data())};
    }
    default:
        LOG(INFO) << "Settings: unknown subcode " << int{subcode} << ": NAK";
        return {refusal()};
    }
}
