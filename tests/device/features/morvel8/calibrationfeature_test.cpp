#include "device/features/featuretestbed.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// Values run from 1 to 251 and repeat after 251 bytes, not 256, so pieces sent twice or in the
// wrong order differ. With seed 1, the first piece starts with 2 and the second with 67. The two
// images use different seeds to tell them apart.
byte_array imageOf(int size, int seed) {
    byte_array out(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        out[size_t(i)] = std::byte((i * 13 + seed) % 251 + 1); // never zero, so padding shows
    return out;
}

class CalibrationExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Both signals go into one log, the stage as "current/maximum", so their order can be
        // compared as well.
        QObject::connect(bed.feature.get(), &CalibrationFeature::offsetCalibrationStage,
                         [this](int current, int max) { emitted.add(std::to_string(current) + "/" + std::to_string(max)); });
        QObject::connect(bed.feature.get(), &CalibrationFeature::gpsFirmwareUpdateMessage, [this](const QString& m) { emitted.add(m.toStdString()); });
        // Every request is acknowledged with an empty answer of its command.
        bed.respond([](const MmxpPacket& r) { return std::vector<byte_array>{MmxpPacket(r.type(), {}).serialize()}; });
    }
    // The file is closed when the function returns, so its content is complete before the feature
    // opens it.
    QString writeFile(const QString& name, const byte_array& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(content.data()), qint64(content.size()));
        return path;
    }

    QTemporaryDir dir;
    LogCapture log;
    FeatureTestbed<CalibrationFeature> bed{std::make_shared<CalibrationFeature>()};
    EventLog emitted;
    const MmxpPacketFactory factory;
};

TEST_F(CalibrationExchange, StageAnswerGivesCurrentAndMaximum) {
    // The stage is read from the second and third bytes of the answer: 0, 3, 7 gives stage 3 of 7.
    bed.respond([](const MmxpPacket&) { return std::vector<byte_array>{MmxpPacket(9, bytesOf({0, 3, 7})).serialize()}; });
    bed.feature->getOffsetCalibrationStage();
    ASSERT_TRUE(emitted.waitForCount(1));
    EXPECT_EQ(emitted.events(), std::vector<std::string>{"3/7"});
    EXPECT_EQ(bed.sentFrames(), std::vector<byte_array>{factory.sqnumRequest().serialize()});
}

TEST_F(CalibrationExchange, EmptyStageAnswerEndsTheTaskWithoutSignal) {
    // The fixture's default answer has no payload, so there are no stage bytes to read. The task
    // has to end with an error and not report a made-up stage.
    bed.feature->getOffsetCalibrationStage();
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task"));
    EXPECT_TRUE(emitted.events().empty());
}

TEST_F(CalibrationExchange, SignalAndStartRequestsWithTheirRecords) {
    bed.feature->requestSensorSignal();
    bed.feature->startOffsetCalibration();
    ASSERT_TRUE(bed.line->waitForRequests(2));
    EXPECT_EQ(bed.sentFrames(), (std::vector<byte_array>{factory.sensorSignalRequest().serialize(), factory.startOffsetCalibrationRequest().serialize()}));
    // Each with the operator's record of its outcome, naming the recorder.
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Operator action: unnamed (tcp://127.0.0.1:5513): offset calibration start: "));
    EXPECT_EQ(log.messages(el::Level::Info),
              (std::vector<std::string>{"Calibration: request sensor calibration signal", "Calibration: start offset calibration",
                                        "Operator action: unnamed (tcp://127.0.0.1:5513): sensor calibration signal: done",
                                        "Operator action: unnamed (tcp://127.0.0.1:5513): offset calibration start: done"}));
}

// File sizes in bytes and the exact progress messages they lead to, ending with "Done".
struct FirmwareCase {
    const char* name;
    int size1;
    int size2;
    std::vector<std::string> messages;
};

class GpsFirmware : public CalibrationExchange, public ::testing::WithParamInterface<FirmwareCase> {};

// Each image as 256-byte pieces, the last padded with zeros, between its begin and end.
TEST_P(GpsFirmware, SendsBothImagesInPaddedPieces) {
    const byte_array image1 = imageOf(GetParam().size1, 1), image2 = imageOf(GetParam().size2, 2);
    bed.feature->updateGpsFirmware(writeFile("gps1.bin", image1), writeFile("gps2.bin", image2));
    // The last message of a successful update, so the events and frames are complete after it.
    ASSERT_TRUE(emitted.waitFor("Done"));
    EXPECT_EQ(emitted.events(), GetParam().messages);

    std::vector<byte_array> expected;
    // Target numbers tell the two images apart; the second goes out only after the first has been
    // ended.
    for (const auto& [target, image] : {std::pair{0x10000, image1}, std::pair{0x10001, image2}}) {
        // The begin request states the true size, not the padded one, which lets the receiver tell
        // content from filling.
        expected.push_back(factory.firmwareBeginRequest(target, int(image.size())).serialize());
        // An image of 1000 bytes gives pieces at 0, 256, 512 and 768; the last holds 232 bytes of
        // content and 24 zeros. One of 512 bytes gives exactly two pieces and no empty third.
        for (size_t offset = 0; offset < image.size(); offset += 256) {
            byte_array piece(256, std::byte{0});
            std::copy(image.begin() + long(offset), image.begin() + long(std::min(image.size(), offset + 256)), piece.begin());
            expected.push_back(factory.firmwareDataRequest(piece).serialize());
        }
        expected.push_back(factory.firmwareEndRequest().serialize());
    }
    // The whole sequence is compared, so an extra, missing or reordered request fails as well.
    EXPECT_EQ(bed.sentFrames(), expected);
    EXPECT_TRUE(log.contains(el::Level::Info, "File sizes: " + std::to_string(GetParam().size1) + "/" + std::to_string(GetParam().size2)));
}

// The sizes cover a single byte, an exact multiple of 256, one byte over a piece and a partly
// filled last piece. Progress starts again from zero with the second file.
INSTANTIATE_TEST_SUITE_P(
    CalibrationFeature, GpsFirmware,
    ::testing::Values(FirmwareCase{"OneByteAndTwoPieces", 1, 512, {"Sent: 256/1 bytes", "Sent: 256/512 bytes", "Sent: 512/512 bytes", "Done"}},
                      // Progress counts whole pieces, so it ends above the size.
                      FirmwareCase{"ShortLastPiece", 1000, 257,
                                   {"Sent: 256/1000 bytes", "Sent: 512/1000 bytes", "Sent: 768/1000 bytes", "Sent: 1024/1000 bytes",
                                    "Sent: 256/257 bytes", "Sent: 512/257 bytes", "Done"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A size is used only when its file is not missing; size 0 creates an empty file.
struct UnusableFilesCase {
    const char* name;
    bool missing1, missing2;
    int size1, size2;
    // %1 and %2 stand for the two paths.
    std::string message;
    // The text expected in the log at info level, which is shorter than the message shown to the
    // operator.
    std::string record;
};

class UnusableFirmware : public CalibrationExchange, public ::testing::WithParamInterface<UnusableFilesCase> {};

TEST_P(UnusableFirmware, NothingIsSent) {
    const auto& c = GetParam();
    // The path lies in the temporary directory but is never created, so opening it fails for
    // certain.
    const QString path1 = c.missing1 ? dir.filePath("absent1.bin") : writeFile("gps1.bin", imageOf(c.size1, 1));
    const QString path2 = c.missing2 ? dir.filePath("absent2.bin") : writeFile("gps2.bin", imageOf(c.size2, 2));
    bed.feature->updateGpsFirmware(path1, path2);
    ASSERT_TRUE(emitted.waitForCount(1));
    // The paths are known only at run time, so they are put into the expected texts here.
    const auto fill = [&](const std::string& text) { return QString::fromStdString(text).replace("%1", path1).replace("%2", path2).toStdString(); };
    EXPECT_EQ(emitted.events(), std::vector<std::string>{fill(c.message)});
    EXPECT_TRUE(log.contains(el::Level::Info, fill(c.record)));
    // Both files are checked before the first request. Otherwise a bad second file would leave the
    // receiver with only the first image.
    EXPECT_TRUE(bed.line->requests().empty());
}

// With both files missing only the first is reported, since the check stops at the first failure.
INSTANTIATE_TEST_SUITE_P(
    CalibrationFeature, UnusableFirmware,
    ::testing::Values(UnusableFilesCase{"FirstMissing", true, false, 0, 10, "Unable to open firmware file1: %1: No such file or directory", "Cant' open file: %1"},
                      UnusableFilesCase{"BothMissing", true, true, 0, 0, "Unable to open firmware file1: %1: No such file or directory", "Cant' open file: %1"},
                      UnusableFilesCase{"SecondMissing", false, true, 10, 0, "Unable to open firmware file2: %2: No such file or directory", "Cant' open file: %2"},
                      UnusableFilesCase{"FirstEmpty", false, false, 0, 10, "Invalid firmware files: %1 is empty", "Invalid firmware files"},
                      UnusableFilesCase{"SecondEmpty", false, false, 10, 0, "Invalid firmware files: %2 is empty", "Invalid firmware files"}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver holds a partial image then: the last message says so, never "Done".
TEST_F(CalibrationExchange, RefusedPieceEndsTheUpdateWithoutDone) {
    auto answered = std::make_shared<std::atomic<int>>(0);
    bed.respond([answered](const MmxpPacket& r) {
        // The third request is refused: the first begins the image, the second carries bytes 0 to
        // 255, the third the next piece. The refusal is the request's own type with the NAK bit
        // set.
        const int type = ++*answered == 3 ? r.type() | mmxp::kNakBit : r.type();
        return std::vector<byte_array>{MmxpPacket(type, {}).serialize()};
    });
    bed.feature->updateGpsFirmware(writeFile("gps1.bin", imageOf(1000, 1)), writeFile("gps2.bin", imageOf(10, 2)));
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: NAK packet received"));
    // Nothing follows the refusal, neither more pieces, nor an end request, nor the second image.
    EXPECT_EQ(bed.line->requests().size(), 3u);
    // Only the acknowledged piece counts, so the failure is reported after 256 bytes although 512
    // were sent.
    EXPECT_EQ(emitted.events(), (std::vector<std::string>{"Sent: 256/1000 bytes",
                                                          "GPS firmware update failed after 256 bytes of file #1: the recorder refused the request"}));
}

TEST(CalibrationFeatureFactory, DefaultFeatureOfMorvel8Recorders) {
    CalibrationFeatureFactory factory;
    EXPECT_TRUE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 202));
    EXPECT_TRUE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 203));
    // Includes 204, right next to the accepted types, and 18, which has a settings feature of its
    // own but no calibration.
    for (int type : {18, 120, 204, 210})
        EXPECT_FALSE(factory.canCreate(FeatureFactory::kDefaultFeatureId, type)) << type;
    const auto feature = factory.create(FeatureFactory::kDefaultFeatureId, 202);
    EXPECT_EQ(feature->name(), "calibration");
    EXPECT_EQ(feature->implementationName(), "morvel8-calibration");
}

} // namespace
