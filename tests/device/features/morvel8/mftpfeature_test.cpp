/*
 * Drives an MftpFeature against a simulated recorder and checks listings, free space, erasing and
 * downloads by the signals, sink calls, log lines and requests that result. A typical test
 * installs a responder that turns a request into raw frames, starts an operation and then waits,
 * because results arrive on the reactor thread. A listing opens the directory, asks for the
 * filelist, learns a stream number from the answer and then reads blocks from that stream. A
 * download needs one request, and its stream feeds a sink. The responder must be in place before
 * the operation starts, and listings and received bytes that cross threads are guarded by a lock.
 */
#include "device/features/morvel8/mftpfeature.h"

#include "common/errors.h"
#include "device/features/featuretestbed.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpparser.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr int kCommand = mmxp::command::kMftp;
constexpr uint8_t kFileList = 3, kOpenDirectory = 4, kFile = 5, kErase = 6, kFreeSpace = 7;

struct Item {
    std::string name;
    uint32_t size = 0;
    uint32_t flags = 0;
};

// One listing block as the recorder writes it: u32 count, then name length, name, size, flags.
byte_array listingBlock(const std::vector<Item>& items) {
    // The count covers every item, even when a test later cuts the bytes, so a cut block promises
    // more entries than it holds. An empty vector gives just the four count bytes. The name length
    // is a single byte, so names here must stay within 255 characters.
    ByteWriter writer;
    writer.writeU32(static_cast<uint32_t>(items.size()));
    for (const auto& item : items)
        writer.writeU8(static_cast<uint8_t>(item.name.size())).writeBytes(toByteArray(item.name)).writeU32(item.size).writeU32(item.flags);
    return writer.data();
}

// A stream packet on the wire, unpadded so that its data arrives exactly.
byte_array streamFrame(int stream, const byte_array& data, bool last) {
    // Three bytes precede the data: the stream number, then 4 on the last packet or 1 on an
    // earlier one, then zero. Padding would add bytes that the listing parser or the sink would
    // take for data.
    byte_array payload{std::byte(stream), std::byte(last ? 4 : 1), std::byte{0}};
    payload.insert(payload.end(), data.begin(), data.end());
    return MmxpPacket(0x3D, payload).serializeUnpadded();
}

byte_array answer(const byte_array& payload) { return MmxpPacket(kCommand, payload).serialize(); }
// A refusal is the command code with the NAK bit set and no payload, so it carries no subcode to
// read.
byte_array refusal() { return MmxpPacket(kCommand | mmxp::kNakBit, {}).serialize(); }
byte_array streamAnswer(uint8_t subcode, int stream) { return answer(ByteWriter().writeU8(subcode).writeU8(uint8_t(stream)).data()); }

// A request as the recorder receives it, payload padded.
MmxpPacket onTheWire(const MmxpPacket& packet) {
    // Serializing and parsing again gives the expected packet the same padding as the one the fake
    // line recorded. Comparing with the factory's packet directly could fail on the padding alone.
    MmxpParser parser;
    parser.feed(packet.serialize());
    return parser.frontPacket();
}

// The at() call throws on an empty payload, so this fits only requests that carry a subcode.
uint8_t subcodeOf(const MmxpPacket& request) { return std::to_integer<uint8_t>(request.payload().at(0)); }

std::vector<std::string> names(const QList<FilesystemEntry>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list)
        out.push_back(entry.name.toStdString());
    return out;
}

byte_array bytesOfFile(size_t size) {
    byte_array out(size);
    // The i / 251 term shifts the pattern as the offset grows, so blocks 1000 bytes apart differ.
    // Byte 0 is 0 and byte 1000 is 7003 modulo 256, which is 91. A block that is repeated, lost or
    // swapped therefore shows up in the comparison.
    for (size_t i = 0; i < size; ++i)
        out[i] = std::byte(i * 7 + i / 251);
    return out;
}

class Mftp : public ::testing::Test {
protected:
    Mftp() {
        // The connections have no receiver object, so the lambdas run directly on the emitting
        // thread. The list is stored before "listing" is added, so whoever is woken by that event
        // finds it in lists.
        QObject::connect(bed.feature.get(), &MftpFeature::directoryListing, [this](const QList<FilesystemEntry>& list) {
            std::lock_guard lock(listsLock);
            lists.push_back(list);
            emitted.add("listing");
        });
        QObject::connect(bed.feature.get(), &MftpFeature::eraseDone, [this] { emitted.add("erased"); });
        QObject::connect(bed.feature.get(), &MftpFeature::directoryListingFailed, [this](const QString& path, const QString& reason) {
            emitted.add("failed " + path.toStdString() + ": " + reason.toStdString());
        });
    }

    // The listing that arrived, or an empty optional when none did in time.
    std::optional<QList<FilesystemEntry>> listingOf(const QString& path) {
        // Takes the first listing of the fixture's life, so it suits a test that asks once. A
        // second call would find the old "listing" event and return the old list.
        bed.feature->requestFilelist(path);
        if (!emitted.waitFor("listing"))
            return std::nullopt;
        std::lock_guard lock(listsLock);
        return lists.front();
    }

    size_t listingCount() {
        std::lock_guard lock(listsLock);
        return lists.size();
    }

    // Declared before the testbed, so the capture is built first and destroyed last, and covers
    // what the feature logs while it starts and stops.
    LogCapture log;
    FeatureTestbed<MftpFeature> bed{std::make_shared<MftpFeature>()};
    EventLog emitted;
    std::mutex listsLock;
    std::vector<QList<FilesystemEntry>> lists;
};

// A recorder that lists the given blocks on stream 9 for every filelist request.
FakeLine::Responder listingPeer(std::vector<byte_array> blocks) {
    // Anything that is not an open-directory request is answered as a filelist request. The blocks
    // are captured by value, so the responder can outlive the call that made it. Just the final
    // block carries the end mark; with no blocks at all the stream is named but never ends.
    return [blocks](const MmxpPacket& request) -> std::vector<byte_array> {
        if (subcodeOf(request) == kOpenDirectory)
            return {answer(ByteWriter().writeU8(kOpenDirectory).data())};
        std::vector<byte_array> frames{streamAnswer(kFileList, 9)};
        for (size_t i = 0; i < blocks.size(); ++i)
            frames.push_back(streamFrame(9, blocks[i], i + 1 == blocks.size()));
        return frames;
    };
}

// ---- Listings -------------------------------------------------------------------------------

TEST_F(Mftp, ListingLeavesOutDotsAndShortNamesButLog) {
    // Short names are the edge here: "x", "ab" and "abc" are dropped, "data" with four letters
    // stays, and "log" stays although it has three. Being a directory does not save "ab".
    bed.respond(listingPeer({listingBlock({{".", 0, 1},
                                           {"..", 0, 1},
                                           {"log", 4096, 0},
                                           {"abc", 10, 0},
                                           {"data", 0, 1},
                                           {"ab", 5, 1},
                                           {"logs", 7, 0},
                                           {"rec-0001.msd", 307200, 2},
                                           {"x", 1, 0}})}));
    const auto list = listingOf("/2026-12-12");
    ASSERT_TRUE(list);
    // Flag value 1 comes out as the first of the entry's two booleans and flag value 2 as the
    // second, so "data" is {true, false} and "rec-0001.msd" is {false, true}.
    const QList<FilesystemEntry> expected{{"log", 4096, false, false},
                                          {"data", 0, true, false},
                                          {"logs", 7, false, false},
                                          {"rec-0001.msd", 307200, false, true}};
    EXPECT_EQ(*list, expected);
    EXPECT_EQ(bed.feature->lastListing(), expected);

    // The directory is opened first, then listed.
    const auto requests = bed.line->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], onTheWire(MmxpPacketFactory().openDirectoryRequest("/2026-12-12")));
    EXPECT_EQ(requests[1], onTheWire(MmxpPacketFactory().filelistRequest()));
    EXPECT_TRUE(log.contains(el::Level::Info, "MFTP: Requesting filelist: /2026-12-12, try number: 0"));
}

// Blocks of a listing add up; a block cut inside an entry keeps what came before the cut.
TEST_F(Mftp, ListingJoinsItsBlocksAndSurvivesACutBlock) {
    byte_array cut = listingBlock({{"first.msd", 1, 0}, {"second.msd", 2, 0}, {"third.msd", 3, 0}, {"fourth.msd", 4, 0}, {"fifth.msd", 5, 0}});
    // Inside the third entry's size.
    cut.resize(4 + (1 + 9 + 8) + (1 + 10 + 8) + (1 + 9 + 2));
    // Three bytes cannot even hold the u32 count, so this block adds no entry, and the block after
    // it must still be read.
    const byte_array tooShort(3, std::byte{0xFF});
    bed.respond(listingPeer({listingBlock({{"a-dir", 0, 1}}), cut, tooShort, listingBlock({{"last.msd", 9, 2}, {"..", 0, 1}})}));

    const auto list = listingOf("/");
    ASSERT_TRUE(list);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"a-dir", "first.msd", "second.msd", "last.msd"}));
    // Two damaged blocks give one truncation warning between them, and neither makes the try fail:
    // the listing arrives without a repeat.
    EXPECT_EQ(log.count(el::Level::Warning, "MFTP: Truncated stream"), 1);
    EXPECT_EQ(log.count(el::Level::Warning, "MFTP filelist request error"), 0);
}

struct ListingFailure {
    const char* name;
    // How the recorder fails the first `failures` tries of a listing.
    std::function<std::vector<byte_array>(const MmxpPacket&)> fail;
    std::string warning;
    std::string reason; // as the pages show it
};

// Lets the test framework print the case's name in failure messages instead of the raw bytes of
// the struct.
void PrintTo(const ListingFailure& f, std::ostream* os) { *os << f.name; }

class ListingTries : public Mftp, public ::testing::WithParamInterface<ListingFailure> {};

// Each try starts over; after three failed tries nothing is reported.
TEST_P(ListingTries, FailedTriesAreRepeatedThreeTimesInAll) {
    // With 2 failures the third try succeeds; with 3 no try is left. The two rounds share one
    // fixture, so the log is cleared and listings are counted from where the round began.
    for (int failures : {2, 3}) {
        SCOPED_TRACE(failures);
        log.clear();
        // Shared ownership keeps the counter alive for the responder, which stays installed in the
        // testbed after this round's locals are gone.
        auto tries = std::make_shared<std::atomic<int>>(0);
        const auto good = listingPeer({listingBlock({{"kept.msd", 1, 0}})});
        bed.respond([=, fail = GetParam().fail](const MmxpPacket& request) {
            // A try begins with its open-directory request, so counting those counts tries. The
            // filelist request that follows sees the same count and gets the same treatment: with
            // 2 failures, counts 1 and 2 fail and count 3 is served in full.
            if (subcodeOf(request) == kOpenDirectory)
                ++*tries;
            return *tries <= failures ? fail(request) : good(request);
        });
        const size_t listingsBefore = listingCount();
        bed.feature->requestFilelist("/");
        if (failures < MftpFeature::kTries) {
            ASSERT_TRUE(waitUntil([&] { return listingCount() > listingsBefore; }));
            // The callback writes lists under this lock, so it is held while the newest entry is
            // read. Exactly "kept.msd" is expected: a name left from a failed try would break the
            // comparison.
            std::lock_guard lock(listsLock);
            EXPECT_EQ(names(lists.back()), std::vector<std::string>{"kept.msd"});
        } else {
            ASSERT_TRUE(log.waitFor(el::Level::Warning, "MFTP filelist request error", 10s));
            ASSERT_TRUE(waitUntil([&] { return log.count(el::Level::Warning, "MFTP filelist request error") == 3; }));
            // Long enough for a fourth try to show.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(tries->load(), 3);
            EXPECT_EQ(listingCount(), listingsBefore);
            // The failure signal comes once the tries are used up and carries the path with the
            // readable reason, while the log keeps the technical wording.
            EXPECT_TRUE(emitted.waitFor("failed /: " + GetParam().reason));
        }
        EXPECT_EQ(log.count(el::Level::Warning, "MFTP filelist request error: " + GetParam().warning), failures);
        // Try numbers start at 0. Two failures need tries 0, 1 and 2, and three failures use the
        // same three, so the upper bound is 3 in both rounds.
        for (int i = 0; i < std::min(failures + 1, 3); ++i)
            EXPECT_TRUE(log.contains(el::Level::Info, "MFTP: Requesting filelist: /, try number: " + std::to_string(i)));
    }
}

// Each case sets how a try fails, the text expected in the log and the reason expected in the
// signal. The closing lambda turns the name field into the test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Mftp, ListingTries,
    ::testing::Values(
        // The answer names the stream, and then nothing comes on it.
        ListingFailure{"SilentStream",
                       [](const MmxpPacket& r) -> std::vector<byte_array> {
                           if (subcodeOf(r) == kOpenDirectory)
                               return {answer(ByteWriter().writeU8(kOpenDirectory).data())};
                           return {streamAnswer(kFileList, 9)};
                       },
                       "Stream timeout", "the recorder stopped sending (time-out)"},
        // Part of the listing, then silence: the next try must not keep the part.
        ListingFailure{"StreamStopsHalfway",
                       [](const MmxpPacket& r) -> std::vector<byte_array> {
                           if (subcodeOf(r) == kOpenDirectory)
                               return {answer(ByteWriter().writeU8(kOpenDirectory).data())};
                           return {streamAnswer(kFileList, 9), streamFrame(9, listingBlock({{"partial.msd", 1, 0}}), false)};
                       },
                       "Stream timeout", "the recorder stopped sending (time-out)"},
        ListingFailure{"RefusedDirectory", [](const MmxpPacket&) -> std::vector<byte_array> { return {refusal()}; },
                       "NAK packet received", "the recorder refused the request"},
        ListingFailure{"SilentRecorder", [](const MmxpPacket&) -> std::vector<byte_array> { return {}; }, "Timeout",
                       "no answer from the recorder (time-out)"},
        // An empty answer names no stream.
        ListingFailure{"EmptyFilelistAnswer",
                       [](const MmxpPacket& r) -> std::vector<byte_array> {
                           if (subcodeOf(r) == kOpenDirectory)
                               return {answer(ByteWriter().writeU8(kOpenDirectory).data())};
                           return {MmxpPacket(kCommand, {}).serialize()};
                       },
                       "Truncated filelist response", "the recorder's answer could not be read: Truncated filelist response"}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorder that keeps sending listing blocks without the end mark is stopped at a cap, on the
// first try, and its stream is closed: blocks full of entries at the number of entries, blocks
// that list nothing at the number of bytes. Its own reactor waits long enough for a hundred
// thousand entries written to the debug log.
TEST(MftpCap, ListingWithoutEndMarkStopsAtItsCap) {
    std::vector<Item> thousand;
    for (int i = 0; i < 1000; ++i)
        thousand.push_back({"entry-" + std::to_string(100000 + i), 1, 0});
    // A count of zero followed by filler: the block lists nothing but still weighs 60000 bytes, so
    // only the byte cap can stop a flood of these.
    byte_array empty = ByteWriter().writeU32(0).data();
    empty.resize(60000);
    const struct {
        const char* what;
        byte_array block;
        int blocks;
        std::string reason;
    } cases[] = {
        {"entries", listingBlock(thousand), MftpFeature::kMaxListingEntries / 1000 + 1, "listing stopped: more than 100000 entries"},
        {"bytes", empty, int(MftpFeature::kMaxListingBytes / 60000) + 1, "listing stopped: more than 64 MiB without the end mark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh testbed for each case keeps the request count and the events of one flood out of
        // the other.
        FeatureTestbed<MftpFeature> bed{std::make_shared<MftpFeature>(), ReactorTiming{2s, 2s, 100ms}};
        EventLog emitted;
        QObject::connect(bed.feature.get(), &MftpFeature::directoryListing, [&emitted](const QList<FilesystemEntry>&) { emitted.add("listing"); });
        QObject::connect(bed.feature.get(), &MftpFeature::directoryListingFailed,
                         [&emitted](const QString&, const QString& reason) { emitted.add("failed: " + reason.toStdString()); });
        auto opened = std::make_shared<std::atomic<int>>(0);
        bed.respond([&c, opened](const MmxpPacket& request) -> std::vector<byte_array> {
            // This branch answers the request that closes the stream. It has to come before the
            // subcode is examined, or the close would be taken for a filelist request and start
            // the flood again.
            if (request.commandCode() != kCommand)
                return {MmxpPacket(request.commandCode(), {}).serialize()};
            if (subcodeOf(request) == kOpenDirectory) {
                ++*opened;
                return {answer(ByteWriter().writeU8(kOpenDirectory).data())};
            }
            std::vector<byte_array> frames{streamAnswer(kFileList, 9)};
            for (int i = 0; i < c.blocks; ++i)
                frames.push_back(streamFrame(9, c.block, false));
            return frames;
        });
        bed.feature->requestFilelist("/flood");
        ASSERT_TRUE(emitted.waitFor("failed: " + c.reason, 60s));
        // One open-directory request means one try: going over a cap is final, unlike the
        // time-outs and refusals that are repeated.
        EXPECT_EQ(opened->load(), 1);
        EXPECT_FALSE(emitted.waitFor("listing", 0ms));
        // The three requests are the open, the filelist and the close. The close may follow the
        // failure signal, so the test waits for it before looking at the last request.
        ASSERT_TRUE(waitUntil([&] { return bed.line->requests().size() == 3; }));
        EXPECT_EQ(bed.line->requests().back(), onTheWire(MmxpPacketFactory().closeStreamRequest(9)));
    }
}

// A path that does not fit the request's name field ends the listing at once, with the reason.
TEST_F(Mftp, PathTooLongForTheRequestFailsTheListing) {
    // One slash and 255 letters make 256 bytes, the length the message has to give. The check
    // comes before anything is sent, so no responder is needed and the line stays empty.
    const QString path = "/" + QString(255, 'x');
    bed.feature->requestFilelist(path);
    ASSERT_TRUE(emitted.waitFor("failed " + path.toStdString() + ": Path too long for a request: 256 bytes"));
    EXPECT_TRUE(bed.line->requests().empty());
}

// ---- Free space and erasing -----------------------------------------------------------------

TEST_F(Mftp, FreeSpaceIsReportedInBytes) {
    bed.respond([](const MmxpPacket& request) -> std::vector<byte_array> {
        EXPECT_EQ(request, onTheWire(MmxpPacketFactory().freeSpaceRequest()));
        // The answer starts with 0 rather than kFreeSpace, and the number is still expected from
        // the u32 behind that byte. It counts units of 512 bytes: 2000000 * 512 = 1024000000.
        return {answer(ByteWriter().writeU8(0).writeU32(2000000).data())};
    });
    // The status pages connect by name, with the type spelled out.
    std::atomic<unsigned long long> received{0};
    const QMetaObject* meta = bed.feature->metaObject();
    // A connection made by name is resolved at run time, so a changed signature would still
    // compile. Looking up both signatures here makes such a change fail the test.
    ASSERT_GE(meta->indexOfSignal(QMetaObject::normalizedSignature("freeSpaceUpdate(unsigned long long)")), 0);
    ASSERT_GE(meta->indexOfSlot(QMetaObject::normalizedSignature("requestFreeSpace()")), 0);
    QObject::connect(bed.feature.get(), &FilesystemFeature::freeSpaceUpdate, [&](qulonglong bytes) { received = bytes; });

    ASSERT_TRUE(QMetaObject::invokeMethod(bed.feature.get(), "requestFreeSpace", Qt::DirectConnection));
    ASSERT_TRUE(waitUntil([&] { return received != 0; }));
    EXPECT_EQ(received.load(), 1024000000ull);
}

TEST_F(Mftp, EraseIsReportedOnlyWhenTheRecorderTookIt) {
    // The refused round must come first. The event log is not cleared between rounds, so an
    // "erased" from an accepted request would still be there when its absence is checked.
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        bed.respond([refused](const MmxpPacket& request) -> std::vector<byte_array> {
            EXPECT_EQ(request, onTheWire(MmxpPacketFactory().eraseAllRequest()));
            return {refused ? refusal() : answer(ByteWriter().writeU8(kErase).data())};
        });
        // Called by name, as the status pages do.
        ASSERT_TRUE(QMetaObject::invokeMethod(bed.feature.get(), "eraseAll", Qt::DirectConnection));
        if (refused) {
            ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: NAK packet received"));
            EXPECT_FALSE(emitted.contains("erased"));
        } else {
            EXPECT_TRUE(emitted.waitFor("erased"));
        }
    }
}

// ---- Downloads ------------------------------------------------------------------------------

// Keeps what it is given, from the reactor thread.
class CollectingSink : public FileDataSink {
public:
    void process(const byte_array& bytes) override {
        std::lock_guard lock(lock_);
        // The check comes before the bytes are stored, so a block that would pass the limit is
        // rejected whole. With a limit of 1500 and blocks of 1000, the first is kept and the
        // second throws, leaving 1000 bytes. Set throwAfter before the download starts, as it is
        // read here on the reactor thread.
        if (throwAfter && received_.size() + bytes.size() > *throwAfter)
            throwError<decoding_error>("Broken record");
        received_.insert(received_.end(), bytes.begin(), bytes.end());
    }
    void finish() override { ++finished; }
    void abort(const QString& reason) override {
        std::lock_guard lock(lock_);
        aborts_ << reason;
    }

    byte_array received() const {
        std::lock_guard lock(lock_);
        return received_;
    }
    QStringList aborts() const {
        std::lock_guard lock(lock_);
        return aborts_;
    }

    // Atomic because finish() raises it without taking the lock. It counts calls, so a test can
    // tell one finish from two.
    std::atomic<int> finished{0};
    std::optional<size_t> throwAfter;

private:
    mutable std::mutex lock_;
    byte_array received_;
    QStringList aborts_;
};

// The recorder's answer to a stream control request, and whether a request is one.
bool isStreamControl(const MmxpPacket& request) { return request.type() == mmxp::command::kStreamControl; }
std::vector<byte_array> streamClosed() { return {MmxpPacket(mmxp::command::kStreamControl, {}).serialize()}; }

struct FileRequestSeen {
    uint32_t offset, size;
    std::string path;
    bool operator==(const FileRequestSeen&) const = default;
};

FileRequestSeen fileRequestOf(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    // The subcode is skipped, then come offset, size, a one-byte path length and the path. Reading
    // exactly that many characters leaves any padding behind the path alone.
    reader.skip(1);
    FileRequestSeen seen{};
    seen.offset = reader.readU32();
    seen.size = reader.readU32();
    seen.path = reader.readString(reader.readU8());
    return seen;
}

// Sends the file from the asked offset in blocks of `block` bytes; `lastBlocks` limits how many
// blocks a try gets (the rest never comes), `endMark` whether the last one carries the end mark.
std::vector<byte_array> fileFrames(const byte_array& file, const MmxpPacket& request, size_t block, size_t maxBlocks = SIZE_MAX) {
    // The offset is clamped to the file size, so an offset at or past the end yields a single
    // empty packet with the end mark instead of a read out of range.
    const size_t from = std::min<size_t>(fileRequestOf(request).offset, file.size());
    std::vector<byte_array> frames{streamAnswer(kFile, 5)};
    size_t at = from;
    for (size_t n = 0; n < maxBlocks; ++n) {
        // For 2500 bytes in blocks of 1000 the lengths are 1000, 1000 and 500, and just the third
        // reaches the end and gets the mark. If maxBlocks runs out first, no packet carries it and
        // the stream falls silent.
        const size_t length = std::min(block, file.size() - at);
        frames.push_back(streamFrame(5, byte_array(file.begin() + long(at), file.begin() + long(at + length)), at + length == file.size()));
        at += length;
        if (at == file.size())
            break;
    }
    return frames;
}

TEST_F(Mftp, DownloadHandsEveryBlockToTheSinkAndFinishesAtTheEndMark) {
    const byte_array file = bytesOfFile(2500);
    bed.respond([&file](const MmxpPacket& request) { return fileFrames(file, request, 1000); });
    auto sink = std::make_shared<CollectingSink>();
    bed.feature->requestFile("/2026-12-12/rec.msd", sink, 0, 2500);
    ASSERT_TRUE(waitUntil([&] { return sink->finished == 1; }));
    EXPECT_EQ(sink->received(), file);
    ASSERT_EQ(bed.line->requests().size(), 1u);
    // The single request names offset 0 and the full size; further blocks come without being asked
    // for.
    EXPECT_EQ(fileRequestOf(bed.line->requests()[0]), (FileRequestSeen{0, 2500, "/2026-12-12/rec.msd"}));
    EXPECT_TRUE(log.contains(el::Level::Info, "Requesting file: /2026-12-12/rec.msd"));
}

// A stream that pauses longer than the stream time-out is waited for, without a new request.
TEST_F(Mftp, DownloadWaitsOutAPausingStream) {
    const byte_array file = bytesOfFile(3000);
    bed.respond([&file](const MmxpPacket& request) { return fileFrames(file, request, 1000, 1); });
    auto sink = std::make_shared<CollectingSink>();
    bed.feature->requestFile("/f.msd", sink, 0, 3000);
    // Waiting for the first block before the pause makes sure that the stream is already open when
    // the silence begins. The remaining 2000 bytes are then put on the line by hand, with the end
    // mark.
    ASSERT_TRUE(waitUntil([&] { return sink->received().size() == 1000; }));
    std::this_thread::sleep_for(300ms); // several stream time-outs of the testbed
    bed.line->deliver(streamFrame(5, byte_array(file.begin() + 1000, file.end()), true));
    ASSERT_TRUE(waitUntil([&] { return sink->finished == 1; }));
    EXPECT_EQ(sink->received(), file);
    EXPECT_EQ(bed.line->requests().size(), 1u);
    EXPECT_FALSE(log.contains(el::Level::Warning, "MFTP file download error"));
}

// A line lost after 3000 bytes: the next try asks from 3000 on, and no byte arrives twice.
TEST_F(Mftp, DownloadResumesAtTheOffsetReachedAfterAReconnection) {
    const byte_array file = bytesOfFile(5000);
    auto requestsSeen = std::make_shared<std::atomic<int>>(0);
    bed.respond([&file, requestsSeen](const MmxpPacket& request) {
        // The first request gets three blocks and then silence, so it can't finish by itself.
        // Later requests are served from their offset to the end.
        return fileFrames(file, request, 1000, ++*requestsSeen == 1 ? 3 : SIZE_MAX);
    });
    auto sink = std::make_shared<CollectingSink>();
    bed.feature->requestFile("/f.msd", sink, 0, 5000);
    // The line may only be cut once all 3000 bytes are in the sink, because the offset of the
    // second request is compared exactly.
    ASSERT_TRUE(waitUntil([&] { return sink->received().size() == 3000; }));
    bed.reactor->connectionLost(bed.line->id());
    bed.reactor->connectionRestored(bed.line->id());

    ASSERT_TRUE(waitUntil([&] { return sink->finished == 1; }));
    EXPECT_EQ(sink->received(), file);
    const auto requests = bed.line->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Only the offset moves on. The size stays 5000, the figure first passed in, and is not
    // reduced to the 2000 bytes still wanted.
    EXPECT_EQ(fileRequestOf(requests[1]), (FileRequestSeen{3000, 5000, "/f.msd"}));
    EXPECT_EQ(log.count(el::Level::Warning, "MFTP file download error: Reconnected"), 1);
}

TEST_F(Mftp, DownloadGivesUpAfterThreeRefusedTries) {
    bed.respond([](const MmxpPacket&) -> std::vector<byte_array> { return {refusal()}; });
    auto sink = std::make_shared<CollectingSink>();
    bed.feature->requestFile("/gone.msd", sink, 0, 100);
    ASSERT_TRUE(waitUntil([&] { return log.count(el::Level::Warning, "MFTP file download error: NAK packet received") == 3; }));
    // The sink hears why, so that nobody waits for it for ever.
    ASSERT_TRUE(waitUntil([&] { return !sink->aborts().isEmpty(); }));
    // One abort for three refused tries: the sink hears nothing of the earlier refusals. The
    // "recorder error: " prefix sets this apart from a sink's own error, which is passed on bare.
    EXPECT_EQ(sink->aborts(), QStringList{"recorder error: the recorder refused the request"});
    EXPECT_EQ(bed.line->requests().size(), 3u);
    EXPECT_EQ(sink->finished, 0);
}

// A fault of the sink's own kind ends the download at once: asking again would not mend it.
TEST_F(Mftp, DownloadEndsOnTheSinksOwnError) {
    const byte_array file = bytesOfFile(3000);
    // The close request has to be told apart first, since fileFrames would read an offset and a
    // path out of it.
    bed.respond([&file](const MmxpPacket& request) { return isStreamControl(request) ? streamClosed() : fileFrames(file, request, 1000); });
    auto sink = std::make_shared<CollectingSink>();
    // The second block of 1000 bytes would pass 1500, so the sink throws in the middle of the
    // stream, while the recorder still has data to send.
    sink->throwAfter = 1500;
    bed.feature->requestFile("/f.msd", sink, 0, 3000);
    ASSERT_TRUE(waitUntil([&] { return !sink->aborts().isEmpty(); }));
    // No second try; the recorder is told to end the stream nobody reads.
    ASSERT_TRUE(waitUntil([&] { return bed.sentFrames().size() == 2; }));
    EXPECT_EQ(bed.sentFrames()[1], MmxpPacketFactory().closeStreamRequest(5).serialize());
    EXPECT_EQ(sink->finished, 0);
    EXPECT_EQ(sink->aborts(), QStringList{"Broken record"});
    EXPECT_FALSE(log.contains(el::Level::Warning, "MFTP file download error"));
}

// Cancelled while the recorder is silent: the stream is closed and the sink aborted.
TEST_F(Mftp, CancelEndsADownloadAndClosesTheStream) {
    const byte_array file = bytesOfFile(3000);
    bed.respond([&file](const MmxpPacket& request) { return isStreamControl(request) ? streamClosed() : fileFrames(file, request, 1000, 1); });
    auto sink = std::make_shared<CollectingSink>();
    bed.feature->requestFile("/f.msd", sink, 0, 3000);
    ASSERT_TRUE(waitUntil([&] { return sink->received().size() == 1000; }));
    // The recorder sends nothing after the first block, so the cancellation has to take effect
    // without another packet arriving to wake the download.
    sink->cancel();
    ASSERT_TRUE(waitUntil([&] { return !sink->aborts().isEmpty(); }));
    EXPECT_EQ(sink->aborts(), QStringList{"cancelled"});
    ASSERT_TRUE(waitUntil([&] { return bed.sentFrames().size() == 2; }));
    EXPECT_EQ(bed.sentFrames()[1], MmxpPacketFactory().closeStreamRequest(5).serialize());
    EXPECT_EQ(sink->finished, 0);
}

TEST(MftpFeatureFactory, MakesTheFileSystemForBitTenOnAnyType) {
    MftpFeatureFactory factory;
    // The type plays no part: even 999 is accepted with bit 10, while bit 9 is refused for a type
    // that passes with 10.
    for (int type : {18, 120, 202, 210, 999})
        EXPECT_TRUE(factory.canCreate(10, type)) << type;
    EXPECT_FALSE(factory.canCreate(9, 202));
    const auto feature = factory.create(10, 202);
    EXPECT_EQ(feature->name(), "filesystem");
    EXPECT_EQ(feature->implementationName(), "morvel8-mftp");
}

} // namespace
