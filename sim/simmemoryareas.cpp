/*
 * Serves reads from the committed areas and keeps written pieces apart in uploads_ until a commit,
 * so a reader does not see a half-written area. handle() checks the area number and subcode once
 * for all three requests and holds the lock until its answer is made.
 */
#include "simmemoryareas.h"

#include "device/features/morvel8/timetable.h"
#include "log.h"

#include <algorithm>

namespace {

MmxpPacket answer(const byte_array& payload) { return MmxpPacket(mmxp::command::kSettings, payload); }
MmxpPacket refusal() { return MmxpPacket(mmxp::command::kSettings | mmxp::kNakBit, {}); }

} // namespace

SimMemoryAreas::SimMemoryAreas(std::map<int, byte_array> areas) : areas_(std::move(areas)) {}

byte_array SimMemoryAreas::defaultTimetable() {
    const QDate day(2026, 1, 1);
    Timetable timetable;
    timetable.append({QDateTime(day, QTime(6, 0), Qt::UTC), TimetableEntry::DailyStart, 250, {1, 1, 1, 0, 0, 0}});
    timetable.append({QDateTime(day, QTime(18, 0), Qt::UTC), TimetableEntry::DailyStop, 0, {}});
    byte_array data = serializeTimetable(timetable);
    // The appended record of zero bytes is the end mark after the two entries.
    data.resize(data.size() + TimetableCodec::kRecordLength, std::byte{0});
    return data;
}

byte_array SimMemoryAreas::area(int number) const {
    std::lock_guard lock(lock_);
    const auto it = areas_.find(number);
    return it == areas_.end() ? byte_array{} : it->second;
}

int SimMemoryAreas::commitCount() const {
    std::lock_guard lock(lock_);
    return commits_;
}

std::vector<MmxpPacket> SimMemoryAreas::handle(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    const int number = reader.readU8();
    // Taken before the lookup, because the area is used by reference until the end of the request.
    std::lock_guard lock(lock_);
    const auto found = areas_.find(number);
    if (found == areas_.end() || !handles(subcode)) {
        LOG(INFO) << "Area " << number << ": subcode " << int{subcode} << " refused: NAK";
        return {refusal()};
    }
    byte_array& area = found->second;
    switch (subcode) {
    case mmxp::settings::kReadArea: {
        const size_t offset = reader.readU32();
        const size_t length = std::min<size_t>(reader.readU32(), kLongestPiece);
        byte_array piece;
        // An offset at or past the end leaves the piece empty. Otherwise the end is cut to the
        // area: 256 bytes asked at offset 256 of a 300-byte area give 44.
        if (offset < area.size())
            piece.assign(area.begin() + static_cast<long>(offset), area.begin() + static_cast<long>(std::min(area.size(), offset + length)));
        LOG(INFO) << "Area " << number << " read at " << offset << ": " << piece.size() << " bytes";
        return {answer(piece)};
    }
    case mmxp::settings::kWriteArea: {
        const size_t offset = reader.readU32();
        const byte_array piece = reader.readRest();
        // Checked before the upload grows, so a refused piece leaves the earlier ones as they
        // were.
        if (offset + piece.size() > kLargestArea) {
            LOG(INFO) << "Area " << number << " write beyond " << kLargestArea << " bytes: NAK";
            return {refusal()};
        }
        // The first piece after a commit creates or refills an empty upload; the area itself stays
        // unchanged.
        byte_array& upload = uploads_[number];
        // Grows but never shrinks, so pieces may come in any order. A gap is filled with zeros:
        // 100 bytes at 0 and 50 at 200 make 250 bytes, of which 100 to 199 are zero until written.
        if (upload.size() < offset + piece.size())
            upload.resize(offset + piece.size());
        std::copy(piece.begin(), piece.end(), upload.begin() + static_cast<long>(offset));
        LOG(INFO) << "Area " << number << " write at " << offset << ": " << piece.size() << " bytes";
        return {answer(ByteWriter().writeU32(mmxp::settings::kWriteArea).data())};
    }
    // Only the commit gets here, since handles() has refused other subcodes above.
    default: {
        const size_t size = reader.readU32();
        if (size > kLargestArea) {
            LOG(INFO) << "Area " << number << " commit of " << size << " bytes: NAK";
            return {refusal()};
        }
        // Leaves an empty upload behind, so the next one starts without old bytes.
        byte_array upload = std::exchange(uploads_[number], {});
        // Pads with zeros as well as cuts: a commit longer than the written pieces, or without
        // any, still gives an area of exactly this size.
        upload.resize(size);
        area = std::move(upload);
        ++commits_;
        LOG(INFO) << "Area " << number << " committed: " << size << " bytes";
        return {answer(ByteWriter().writeU32(mmxp::settings::kCommitArea).data())};
    }
    }
}
