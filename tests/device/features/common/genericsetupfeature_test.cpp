/*
 * Runs the settings transfer of a GenericSetupFeature against a scripted recorder and compares the
 * frames sent with those the packet factory builds. A read asks for pieces at growing offsets
 * until an empty one comes, then hands the joined block to parseSettings(). A write cuts the
 * result of makeSettings() into pieces and ends with a commit of the total length. Success shows
 * as a signal and failure as a log warning, so each test waits for one of them before it checks
 * frames or stored data.
 */
#include "device/features/common/genericsetupfeature.h"
#include "device/features/featuretestbed.h"
#include "device/features/settingsrecorder.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Its block is whatever the test puts there; it remembers the last block it was given.
class BlockFeature : public GenericSetupFeature {
public:
    BlockFeature() : GenericSetupFeature("block") {}
    QVariant value(const QString&) override { return {}; }
    void setValue(const QString&, const QVariant&) override {}
    QMap<QString, QVariant> values() override { return {}; }
    std::optional<SettingsField> field(const QString&) const override { return std::nullopt; }
    ChannelOrder channelOrder() override { return {}; }
    void parseSettings(const byte_array& data) override { parsed = data; }
    byte_array makeSettings() override { return block; }

    // Stays empty until a read completes, which the size cap test relies on.
    byte_array parsed;
    byte_array block;
};

// The values step by 7 modulo 251 and repeat only after 251 bytes. Pieces therefore start
// differently (byte 0 is 0, byte 500 is 237, byte 1000 is 223), and a misplaced or repeated piece
// changes the block.
byte_array numbered(size_t size) {
    byte_array out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = std::byte(i * 7 % 251);
    return out;
}

// offset + length must not exceed the data. A length of 0 gives an empty piece, as the empty write
// case needs.
byte_array slice(const byte_array& data, size_t offset, size_t length) {
    return byte_array(data.begin() + long(offset), data.begin() + long(offset + length));
}

class SetupExchange : public ::testing::Test {
protected:
    // The recorder lives as long as the line may still call it.
    SettingsRecorder& play(byte_array stored, size_t pieceLimit = 500) {
        // pieceLimit bounds what one answer carries. Its default equals the 500 bytes the reader
        // asks for; a smaller value makes the recorder answer short.
        auto recorder = std::make_shared<SettingsRecorder>(std::move(stored), pieceLimit);
        bed.respond([recorder](const MmxpPacket& r) { return recorder->answer(r); });
        return *recorder;
    }
    void SetUp() override {
        // Only the success signals are logged, so an empty event list means that neither transfer
        // completed.
        QObject::connect(bed.feature.get(), &GenericSetupFeature::settingsUpdated, [this] { emitted.add("updated"); });
        QObject::connect(bed.feature.get(), &GenericSetupFeature::settingsUploaded, [this] { emitted.add("uploaded"); });
    }

    // Declared before the testbed, so it captures from before the feature exists until after it is
    // gone.
    LogCapture log;
    FeatureTestbed<BlockFeature> bed{std::make_shared<BlockFeature>()};
    EventLog emitted;
    const MmxpPacketFactory factory;
};

struct ReadCase {
    const char* name;
    size_t blockSize;
    size_t pieceLimit;
    // The offset of each expected request, including the last one, which equals the block size and
    // gets the empty answer.
    std::vector<int> offsets;
};

class SettingsRead : public SetupExchange, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRead, AsksPieceAfterPieceUntilAnEmptyAnswer) {
    const byte_array block = numbered(GetParam().blockSize);
    play(block, GetParam().pieceLimit);
    bed.feature->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_EQ(bed.feature->parsed, block);

    std::vector<byte_array> expected;
    // The length asked for stays 500, whatever the recorder returned before.
    for (int offset : GetParam().offsets)
        expected.push_back(factory.readSettingsRequest(offset, 500).serialize());
    EXPECT_EQ(bed.sentFrames(), expected);
}

// 1234 bytes arrive as 500 + 500 + 234, and a request at 1234 gets the empty piece. A short piece
// alone does not end the read, and a block of exactly 1000 bytes needs the extra request too.
INSTANTIATE_TEST_SUITE_P(GenericSetupFeature, SettingsRead,
                         ::testing::Values(ReadCase{"ThousandBytes", 1000, 500, {0, 500, 1000}},
                                           ReadCase{"ShortLastPiece", 1234, 500, {0, 500, 1000, 1234}},
                                           ReadCase{"EmptyBlock", 0, 500, {0}},
                                           // The reader follows the lengths it gets, not those it asked for.
                                           ReadCase{"RecorderAnswersLessThanAsked", 250, 100, {0, 100, 200, 250}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
    const char* name;
    size_t blockSize;
    std::vector<std::pair<size_t, size_t>> pieces; // offset, length
};

class SettingsWrite : public SetupExchange, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWrite, SendsPiecesThenCommitsTheLength) {
    // The recorder starts with another block of 10 bytes, so finding the new one stored shows it
    // was replaced, even when the new one is empty.
    SettingsRecorder& recorder = play(numbered(10));
    bed.feature->block = numbered(GetParam().blockSize);
    bed.feature->writeSettings();
    ASSERT_TRUE(emitted.waitFor("uploaded"));

    std::vector<byte_array> expected;
    for (const auto& [offset, length] : GetParam().pieces)
        expected.push_back(factory.writeSettingsRequest(int(offset), slice(bed.feature->block, offset, length)).serialize());
    // The commit comes once, after the last piece, and carries the length of the whole block, not
    // of that piece.
    expected.push_back(factory.commitSettingsRequest(int(GetParam().blockSize)).serialize());
    EXPECT_EQ(bed.sentFrames(), expected);
    EXPECT_EQ(recorder.stored(), bed.feature->block);
    EXPECT_EQ(recorder.commits(), 1);
}

// 1000 bytes go out as two pieces with no empty one behind them; only an empty block sends a piece
// of length 0, followed by a commit of 0.
INSTANTIATE_TEST_SUITE_P(GenericSetupFeature, SettingsWrite,
                         ::testing::Values(WriteCase{"ShortLastPiece", 1234, {{0, 500}, {500, 500}, {1000, 234}}},
                                           WriteCase{"WholePieces", 1000, {{0, 500}, {500, 500}}},
                                           WriteCase{"OddLength", 91, {{0, 91}}},
                                           WriteCase{"EmptyBlockAsOneEmptyPiece", 0, {{0, 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupExchange, RefusedPieceEndsTheWriteWithoutCommit) {
    SettingsRecorder& recorder = play(numbered(10));
    recorder.refuseWrites();
    bed.feature->block = numbered(700);
    bed.feature->writeSettings();
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: NAK packet received"));
    // 700 bytes would take two pieces, 500 and 200; a single request shows that the second was
    // held back after the refusal.
    EXPECT_EQ(bed.line->requests().size(), 1u);
    EXPECT_EQ(recorder.commits(), 0);
    // Without a commit the recorder keeps its former settings.
    EXPECT_EQ(recorder.stored(), numbered(10));
    EXPECT_FALSE(emitted.contains("uploaded"));
}

TEST_F(SetupExchange, SilentRecorderEndsTheReadWithoutSignal) {
    // play() was not called, so nothing answers and the first request runs into its timeout.
    bed.feature->readSettings();
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: Timeout"));
    EXPECT_TRUE(emitted.events().empty());
}

TEST_F(SetupExchange, EndlessBlockStopsAtTheSizeCapWithoutSignal) {
    // A broken recorder that never sends the empty piece: every read gets a full piece back.
    bed.respond([](const MmxpPacket&) {
        return std::vector<byte_array>{MmxpPacket(mmxp::command::kSettings, numbered(500)).serialize()};
    });
    bed.feature->readSettings();
    // The longer wait allows for more than two thousand exchanges before the cap is hit.
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: Settings block larger than 1048576 bytes", 60s));
    EXPECT_TRUE(emitted.events().empty());
    EXPECT_TRUE(bed.feature->parsed.empty());
    // 2097 full pieces make 1048500 bytes, still within the cap of 1048576; piece 2098 brings
    // 1049000 and ends the read.
    EXPECT_EQ(bed.line->requests().size(), GenericSetupFeature::kMaximumBlockSize / 500 + 1);
}

} // namespace
