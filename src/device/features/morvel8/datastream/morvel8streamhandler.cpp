#include "device/features/morvel8/datastream/morvel8streamhandler.h"

#include "common/errors.h"
#include "log.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>

namespace {

// A chunk id as the little-endian number of its four characters.
constexpr uint32_t chunkId(const char (&id)[5]) {
    // Going through uint8_t keeps a character above 0x7F from sign-extending into the higher
    // bytes. "GPSS" gives 0x53535047.
    return uint32_t(uint8_t(id[0])) | (uint32_t(uint8_t(id[1])) << 8) | (uint32_t(uint8_t(id[2])) << 16) | (uint32_t(uint8_t(id[3])) << 24);
}

constexpr uint32_t kChannelChunk = chunkId("CHAN");
constexpr uint32_t kGpsChunk = chunkId("GPSS");
constexpr uint32_t kStationChunk = chunkId("STAT");
constexpr size_t kGpsRecordSize = 8;

// Builds the bit pattern from one or two u32 reads, low word first, and copies it with memcpy,
// because reading it through a cast pointer would break the aliasing rules. The reader itself must
// be little-endian, as it decides the byte order within each word. The double 1.0 arrives as the
// words 0x00000000 and 0x3FF00000.
template <class T>
T readLittleEndian(ByteReader& reader) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    uint64_t bits = reader.readU32();
    if constexpr (sizeof(T) == 8)
        bits |= uint64_t(reader.readU32()) << 32;
    T value;
    if constexpr (sizeof(T) == 4) {
        const uint32_t narrow = static_cast<uint32_t>(bits);
        std::memcpy(&value, &narrow, sizeof value);
    } else {
        std::memcpy(&value, &bits, sizeof value);
    }
    return value;
}

} // namespace

Morvel8StreamHandler::Morvel8StreamHandler() {
    LOG(TRACE) << "Morvel8StreamHandler created";
}

Morvel8StreamHandler::~Morvel8StreamHandler() {
    LOG(TRACE) << "Morvel8StreamHandler destroyed";
}

void Morvel8StreamHandler::feedData(const byte_array& bytes) {
    pending_.append(bytes);
}

bool Morvel8StreamHandler::parseData() {
    // An undecodable record is dropped and the next one tried, so that one bad record neither
    // holds back the records behind it nor loses them at the end of a download.
    while (pending_.size() >= kRecordSize) {
        // The record leaves the queue before it is decoded, so a failure cannot make the loop meet
        // the same bytes again. Of 1300 pending bytes, two records can be taken and 276 bytes wait
        // for more.
        const byte_array record = pending_.take(kRecordSize);
        try {
            decoder_.decode(record);
        } catch (const decoding_error& e) {
            LOG(WARNING) << "Unable to parse blockette: " << e.what();
            noteDecodingProblem(QStringLiteral("not a miniSEED record: %1").arg(QString::fromUtf8(e.what())));
            if (const auto* text = boost::get_error_info<error_text>(e))
                LOG(WARNING) << "Error info: " << *text;
            else if (const auto* qtext = boost::get_error_info<error_qtext>(e))
                LOG(WARNING) << "Error info: " << qtext->toStdString();
            continue;
        }
        const SampleTime start = decoder_.startTime();
        LOG(DEBUG) << "Blockette: " << decoder_.sequenceNumber();
        LOG(DEBUG) << "Blockette time: " << start.seconds << "/" << start.sample << "(" << decoder_.sampleCount() << ")";
        LOG(DEBUG) << "Blockette points: " << decoder_.sampleCount();
        // Replaced for each decoded record: a data record leaves this empty, which sends
        // writeParsedDataToGroup() down the sample path instead of repeating earlier metadata.
        metadata_ = decoder_.metadata();
        lastStation_ = decoder_.stationCode();
        lastTime_ = start.toPtime(decoder_.samplingRate());
        return true;
    }
    // Less than one record is left; it stays queued until feedData() completes it.
    return false;
}

void Morvel8StreamHandler::writeParsedDataToGroup(const ChannelGroup::Ptr& group) {
    if (!metadata_.empty()) {
        parseXxMetadata(group, metadata_);
        return;
    }
    auto buffer = getChannelBuffer(group, QString::fromStdString(decoder_.channelCode()), QString::fromStdString(decoder_.locationCode()));
    if (!buffer)
        return;
    if (group->stationInfo().stationName.isEmpty())
        group->stationInfo().stationName = QString::fromStdString(decoder_.stationCode());
    if (!decoder_.networkCode().empty())
        buffer->setNetwork(QString::fromStdString(decoder_.networkCode()));
    buffer->setTimingQuality(decoder_.timingQuality());
    updateSamplingRate(buffer, decoder_.samplingRate());
    writeOrClearGroup(group, buffer, decoder_.samples(), lastTime_);
}

std::string Morvel8StreamHandler::streamName() {
    return lastStation_;
}

boost::posix_time::ptime Morvel8StreamHandler::currentTime() {
    return lastTime_;
}

// Walks chunks made of a 4-byte id, a 4-byte length, 4 skipped bytes and the data, so a length of
// 36 occupies 48 bytes. A zero id or the end of the payload stops the walk, and unknown ids are
// passed over. If the payload ends inside a chunk, the walk stops there and the chunks already
// handled keep their effect.
void Morvel8StreamHandler::parseXxMetadata(const ChannelGroup::Ptr& group, const byte_array& data) {
    ByteReader reader(data, ByteOrder::LittleEndian);
    try {
        while (!reader.atEnd()) {
            const uint32_t id = reader.readU32();
            if (id == 0)
                break;
            const uint32_t length = reader.readU32();
            reader.skip(4); // checksum, version, reserved: not examined in the stream
            // Consumes the whole chunk here, so bytes its parser leaves unread do not shift the
            // next header. A chunk too short for its parser throws from there and ends the walk as
            // well.
            const byte_array chunk = reader.readBytes(length);
            if (id == kChannelChunk)
                parseChannelInfo(group, chunk);
            else if (id == kGpsChunk)
                parseGpsInfo(group, chunk);
            else if (id == kStationChunk)
                parseStationInfo(group, chunk);
        }
    } catch (const StreamEndException&) {
        LOG(WARNING) << "DatastreamListener::parseMetadata: StreamEndException";
    }
}

// The coefficient is at offset 24 and the number after it at 32, so a chunk shorter than 36 bytes
// throws before the group is touched.
void Morvel8StreamHandler::parseChannelInfo(const ChannelGroup::Ptr& group, const byte_array& chunk) {
    ByteReader reader(chunk, ByteOrder::LittleEndian);
    reader.skip(24);
    const double coefficient = readLittleEndian<double>(reader);
    const int32_t second = static_cast<int32_t>(reader.readU32());

    // The name starts at offset 0, in the part skipped above, and ends before the first zero byte;
    // with none, the chunk's size bounds the search.
    size_t nameLength = 0;
    while (nameLength < chunk.size() && chunk[nameLength] != std::byte{0})
        ++nameLength;
    const QString name = QString::fromLatin1(reinterpret_cast<const char*>(chunk.data()), static_cast<int>(nameLength));

    auto buffer = getChannelBuffer(group, name);
    if (!buffer)
        return;
    buffer->setCoefficient(coefficient);
    LOG(DEBUG) << "Channel " << name.toStdString() << "/" << second << "/" << coefficient;
}

void Morvel8StreamHandler::parseGpsInfo(const ChannelGroup::Ptr& group, const byte_array& chunk) {
    ByteReader reader(chunk, ByteOrder::LittleEndian);
    // These bytes are stored undecoded; the fields picked out below serve only the log. A shorter
    // chunk throws here and leaves the group's previous GPS record in place.
    byte_array gps = reader.readBytes(kGpsRecordSize);
    const uint32_t withoutFix = ByteReader(gps, ByteOrder::LittleEndian).readU32();
    LOG(DEBUG) << "GPS: " << std::to_integer<int>(gps[7]) << "; valid: " << withoutFix << "; satellites: " << std::to_integer<int>(gps[6]);
    // Moved only now, because the log record above still reads from gps.
    group->stationInfo().gps = std::move(gps);
}

void Morvel8StreamHandler::parseStationInfo(const ChannelGroup::Ptr& group, const byte_array& chunk) {
    ByteReader reader(chunk, ByteOrder::LittleEndian);
    reader.skip(24);
    // The floats are at offsets 24, 28 and 32. All three are read before the station is changed,
    // so a short chunk cannot leave a half-updated position.
    const float latitude = readLittleEndian<float>(reader);
    const float longitude = readLittleEndian<float>(reader);
    const float elevation = readLittleEndian<float>(reader);
    StationInfo& station = group->stationInfo();
    // The metadata record's own station code names the station, not the chunk.
    station.stationName = QString::fromStdString(decoder_.stationCode());
    station.latitude = latitude;
    station.longitude = longitude;
    station.elevation = elevation;
    LOG(DEBUG) << "File LLA: " << latitude << "/" << longitude << "/" << elevation;
}
