// Writes the seed corpora of the fuzz targets from what the simulated recorder sends:
//   morvel-fuzz-corpus DIR   (DIR/<target>/<seed> for every target; fuzz/corpus holds the result)
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/timetable.h"
#include "device/features/morvel8/timetabletextfile.h"
#include "io/mmxp/mmxppacket.h"
#include "io/mmxp/mmxpprotocol.h"
#include "simmemoryareas.h"
#include "simmftpservice.h"
#include "simrecordgenerator.h"
#include "simrecorderstate.h"
#include "simsettingsservice.h"
#include "simstatusservice.h"
#include "simstorage.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// Builds sample inputs with the simulator's own generators and encoders and stores each as a file
// in a folder named after its fuzz target. main sets this root folder from its argument before the
// first call of seed, which puts it in front of every path. Targets that read a leading control
// byte get it through prefixed, so those values must follow the way the target decodes them. Some
// samples are used twice: the generated records feed the miniSEED, stream and frame seeds, and the
// extended status answer feeds both the status and the frame seeds.
QString root;

// Creates the target's folder when needed and replaces a seed of the same name. A folder that
// could not be made shows up as a failed open; that or a short write ends the program with status
// 1, so a partial corpus is not reported as success.
void seed(const QString& target, const QString& name, const byte_array& bytes) {
    QDir().mkpath(root + "/" + target);
    QFile file(root + "/" + target + "/" + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Returns a new array with the byte in front and leaves rest unchanged, so one payload can be
// stored under several control bytes.
byte_array prefixed(uint8_t first, const byte_array& rest) {
    byte_array out{std::byte{first}};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Lowest byte first whatever the host's byte order: 0x602 becomes 02 06 00 00.
byte_array le32(std::initializer_list<uint32_t> words) {
    byte_array out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(std::byte((w >> (8 * i)) & 0xff));
    return out;
}

void append(byte_array& to, const byte_array& more) { to.insert(to.end(), more.begin(), more.end()); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvel-fuzz-corpus DIR\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    // A constant instead of the clock, so the start time is the same on every run.
    const int64_t start = 1450000000;

    SimRecordGenerator generator(SimRecordingConfig{}, start);
    const byte_array metadata = generator.metadataRecord(start);
    // Must yield at least one record: front() is taken here and again for the frame seeds.
    const std::vector<byte_array> records = generator.advanceTo(start + 6);
    seed("miniseed_fuzz", "data-record", records.front());
    seed("miniseed_fuzz", "metadata-record", metadata);
    byte_array stream = metadata;
    for (const auto& r : records)
        append(stream, r);
    // 0x10 has its lowest bit clear, which selects the Morvel-8 handler, and gives reads of 64 + 8
    // * 16 = 192 bytes.
    seed("streamhandlers_fuzz", "morvel8-stream", prefixed(0x10, stream));

    // The four words fill 16 bytes and the resize pads them with zeros to 512. Two blocks of 512
    // bytes follow, 1536 in all; the second block's bytes are one higher than the first's, modulo
    // 256.
    byte_array morvel18 = le32({0xFADC2563, 1450000000, 0, 250});
    morvel18.resize(512, std::byte{0});
    for (int block = 0; block < 2; ++block)
        for (int i = 0; i < 512; ++i)
            morvel18.push_back(std::byte((i * 7 + block) & 0xff));
    // 0x11 differs from 0x10 only in the lowest bit: the Morvel-18 handler, again with reads of
    // 192 bytes.
    seed("streamhandlers_fuzz", "morvel18-stream", prefixed(0x11, morvel18));

    SimRecorderState state;
    const byte_array basic = SimStatusService::basicAnswer(state.snapshot());
    const byte_array extended = SimStatusService::extendedAnswer(state.snapshot());
    // The answers start with their 4-byte id; the container follows.
    seed("status_fuzz", "basic", byte_array(basic.begin() + 4, basic.end()));
    seed("status_fuzz", "extended", byte_array(extended.begin() + 4, extended.end()));

    for (uint32_t type : {202u, 210u})
        seed("mdxfsettings_fuzz", QString("settings-%1").arg(type), SimSettingsService::initialBlock(type));

    seed("morvel18settings_fuzz", "defaults", Morvel18SettingsRecord::encode({}));

    const auto card = SimStorage::defaultCard();
    seed("mftplisting_fuzz", "root", SimMftpService::listingBlock(*card->list("/")));

    const byte_array timetable = SimMemoryAreas::defaultTimetable();
    seed("timetablearea_fuzz", "default", timetable);
    // Made from the same default timetable as the binary seed above, so both targets start from
    // equal content.
    const QByteArray text = TimetableTextFile::write(deserializeTimetable(timetable));
    seed("timetabletext_fuzz", "default", byte_array(reinterpret_cast<const std::byte*>(text.constData()), reinterpret_cast<const std::byte*>(text.constData()) + text.size()));

    // Answers: the selector byte, then a payload of the reader's layout.
    const std::pair<uint8_t, byte_array> answers[] = {
        {0, le32({1, 0, 0x602})}, {1, le32({4, 202, 1234, 0x00010003, 0x41414141, 0, 0, 0})}, {2, {std::byte{3}, std::byte{'v'}, std::byte{'1'}, std::byte{'0'}}},
        {3, le32({1, 0})},        {4, le32({0x0300})},                                     {6, le32({0, 1000})},
        {8, le32({4, 77})},       {9, le32({0x00030100})},                                 {10, le32({0xfffffff0})},
    };
    // The selectors are below 12, so the target's remainder leaves them as they are. 5, 7 and 11
    // have no seed here.
    for (const auto& [selector, payload] : answers)
        seed("mmxpanswers_fuzz", QString("answer-%1").arg(selector), prefixed(selector, payload));

    // Three frames in a row: an answer with a payload, a stream record and a refusal with an empty
    // payload. The status answer keeps its 4-byte id here, unlike in the status seed.
    byte_array frames;
    append(frames, MmxpPacket(mmxp::command::kState, extended).serialize());
    append(frames, MmxpPacket(mmxp::packet_type::kStreamData, records.front()).serialize());
    append(frames, MmxpPacket(mmxp::command::kState | mmxp::kNakBit, byte_array{}).serialize());
    // The target computes the run as 1 + byte % 64, so 6 gives runs of 7 bytes and 63 below gives
    // the longest, 64.
    seed("mmxpparser_fuzz", "frames-run7", prefixed(6, frames));
    seed("mmxpparser_fuzz", "frames-run64", prefixed(63, frames));
    return 0;
}
