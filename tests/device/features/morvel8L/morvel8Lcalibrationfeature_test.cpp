/*
 * Runs the calibration feature against a scripted line and checks the frames it sends, the signals
 * it emits and the log lines it writes. An upload turns scales into coefficients and a download
 * turns them back, so the bare conversion is tested first and its numbers return in the exchange
 * tests. Requests are carried out in tasks, so a test has to wait for a signal, a log line or a
 * request count before it looks at the results. The fixture acknowledges each request until a test
 * installs a responder of its own.
 */
#include "device/features/featuretestbed.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QVariant>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using Calibrations = Morvel8LCalibrationFeature::Calibrations;

struct ConversionCase {
    uint32_t value;
    uint32_t converted;
};

class ScaleConversion : public ::testing::TestWithParam<ConversionCase> {};

// The same formula serves both directions, so every case is checked both ways.
TEST_P(ScaleConversion, BothDirections) {
    EXPECT_EQ(Morvel8LCalibrationFeature::coefficientFromScale(GetParam().value), GetParam().converted);
    EXPECT_EQ(Morvel8LCalibrationFeature::scaleFromCoefficient(GetParam().value), GetParam().converted);
}

// The results follow 2^33 * 1000000 / value with the fraction dropped: 8589934592000000 /
// 3000000000 = 2863311.53 gives 2863311. Zero maps to zero instead of being divided by. The
// dropped fraction means that a value need not survive both directions: 2863311 converts back to
// 3000000555.
INSTANTIATE_TEST_SUITE_P(Morvel8LCalibrationFeature, ScaleConversion,
                         ::testing::Values(ConversionCase{2147483648u, 4000000}, ConversionCase{4000000, 2147483648u},
                                           ConversionCase{4294967295u, 2000000}, ConversionCase{3000000000u, 2863311},
                                           ConversionCase{0, 0},
                                           // Low 32 bits of 2863311530666666.
                                           ConversionCase{3, 2863311530u}));

Calibrations sample() {
    Calibrations c;
    // The last two are the ends of the signed 32-bit range. The lowest is written as a difference
    // because 2147483648 does not fit an int.
    c.offsets = {-120000, 0, 7, -1, 2147483647, -2147483647 - 1};
    // These values come from the conversion cases above, so the coefficients an upload must send
    // are already known.
    c.scales = {2147483648u, 4294967295u, 3000000000u, 0, 2147483648u, 4000000};
    return c;
}

class CalibrationExchange : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(bed.feature.get(), &Morvel8LCalibrationFeature::calibrationsUploaded, [this] { emitted.add("uploaded"); });
        QObject::connect(bed.feature.get(), &Morvel8LCalibrationFeature::calibrationsReceived, [this](const Calibrations& c) {
            // The copy is stored before the event is added, so a test that has waited for
            // "received" finds the values complete.
            received = c;
            emitted.add("received");
        });
        // An empty packet of the request's own type serves as the acknowledgement. That is enough
        // for writes and resets, but a download needs a responder that returns values.
        bed.respond([](const MmxpPacket& r) { return std::vector<byte_array>{MmxpPacket(r.type(), {}).serialize()}; });
    }

    // Declared before the testbed, so it is built first and destroyed last.
    LogCapture log;
    FeatureTestbed<Morvel8LCalibrationFeature> bed{std::make_shared<Morvel8LCalibrationFeature>()};
    EventLog emitted;
    Calibrations received;
    const MmxpPacketFactory factory;
};

TEST_F(CalibrationExchange, UploadSendsCoefficientThenOffsetPerChannel) {
    bed.feature->uploadCalibrations(sample());
    ASSERT_TRUE(emitted.waitFor("uploaded"));
    // The coefficients of sample().scales, worked out by hand rather than by calling the
    // conversion, so that a wrong formula in the feature shows up here too.
    const std::vector<uint32_t> coefficients = {4000000, 2000000, 2863311, 0, 4000000, 2147483648u};
    std::vector<byte_array> expected;
    for (int c = 0; c < 6; ++c) {
        expected.push_back(factory.writeCalibrationScaleRequest(c, coefficients[size_t(c)]).serialize());
        expected.push_back(factory.writeCalibrationOffsetRequest(c, sample().offsets[size_t(c)]).serialize());
    }
    EXPECT_EQ(bed.sentFrames(), expected);
    // The signal does not prove that the closing log line has been written, so the test waits for
    // that line before it counts messages.
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Operator action: "));
    const auto info = log.messages(el::Level::Info);
    // One line for the start, one for each of the six channels and one for the outcome. Channels 0
    // to 5 are at indexes 1 to 6, which is why index 6 names channel 5.
    ASSERT_EQ(info.size(), 8u);
    EXPECT_EQ(info.front(), "M8L: Calibration: start calibration");
    EXPECT_EQ(info[6], "M8L: Uploading calibrations for channel 5");
    EXPECT_EQ(info.back(), "Operator action: unnamed (tcp://127.0.0.1:5513): channel calibrations upload: done");
}

TEST_F(CalibrationExchange, DownloadConvertsCoefficientsToScales) {
    // Channel c answers coefficients[c] and the offset -c.
    static const std::array<uint32_t, 6> coefficients = {4000000, 8000000, 16000000, 0, 2863311, 3000000};
    bed.respond([](const MmxpPacket& r) {
        ByteReader reader(r.payload());
        const uint8_t subcode = reader.readU8();
        const uint8_t channel = reader.readU8();
        // Subcode 20 asks for the coefficient, and the other request sent here is for the offset.
        // The negative offset travels as its two's complement: channel 1 answers 0xFFFFFFFF, which
        // must be read back as -1.
        const uint32_t value = subcode == 20 ? coefficients.at(channel) : uint32_t(-int32_t(channel));
        return std::vector<byte_array>{MmxpPacket(16, ByteWriter().writeU32(value).data()).serialize()};
    });
    bed.feature->requestCalibrations();
    ASSERT_TRUE(emitted.waitFor("received"));
    Calibrations expected;
    expected.offsets = {0, -1, -2, -3, -4, -5};
    // Each scale is 2^33 * 1000000 divided by the coefficient, so doubling the coefficient halves
    // the scale: 4000000 gives 2147483648 and 8000000 gives 1073741824. The coefficient 0 stays 0.
    expected.scales = {2147483648u, 1073741824, 536870912, 0, 3000000555u, 2863311530u};
    EXPECT_EQ(received.offsets, expected.offsets);
    EXPECT_EQ(received.scales, expected.scales);

    std::vector<byte_array> requests;
    for (int c = 0; c < 6; ++c) {
        requests.push_back(factory.readCalibrationScaleRequest(c).serialize());
        requests.push_back(factory.readCalibrationOffsetRequest(c).serialize());
    }
    EXPECT_EQ(bed.sentFrames(), requests);
}

TEST_F(CalibrationExchange, RefusalLeavesEarlierChannelsDoneAndNoSignal) {
    bed.respond([](const MmxpPacket& r) {
        // Byte 0 of the payload is the subcode and byte 1 the channel, so both requests for
        // channel 2 would be refused. Only the first is ever sent, because the refusal ends the
        // task.
        const bool refuse = r.payload().at(1) == std::byte{2};
        return std::vector<byte_array>{MmxpPacket(refuse ? r.type() | mmxp::kNakBit : r.type(), {}).serialize()};
    });
    bed.feature->uploadCalibrations(sample());
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task: NAK packet received"));
    EXPECT_EQ(bed.line->requests().size(), 5u); // two channels whole, then the refused coefficient
    EXPECT_FALSE(emitted.contains("uploaded"));
    EXPECT_TRUE(log.contains(el::Level::Info, "Operator action: unnamed (tcp://127.0.0.1:5513): channel calibrations upload: failed: "
                                              "the recorder refused the request"));
}

TEST_F(CalibrationExchange, VoltagePointAndReset) {
    bed.feature->setVoltagePoint(0, 1, 24.5);
    bed.feature->resetCalibrations();
    ASSERT_TRUE(bed.line->waitForRequests(2));
    // The last four bytes, read low byte first, are 0x1880 = 6272, which is 24.5 * 256.
    EXPECT_EQ(bed.line->requests().front().payload(), bytesOf({0x30, 0x01, 0x00, 0x00, 0x80, 0x18, 0x00, 0x00}));
    EXPECT_EQ(bed.sentFrames().back(), factory.resetCalibrationsRequest().serialize());
    ASSERT_TRUE(log.waitFor(el::Level::Info, "Operator action: unnamed (tcp://127.0.0.1:5513): channel calibrations reset: "));
    // The whole list is compared, so the order counts: the lines of the two calls come first, then
    // the outcomes in the order of the calls.
    EXPECT_EQ(log.messages(el::Level::Info),
              (std::vector<std::string>{"M8L: Calibration: set voltage point: 0/1 24.5", "M8L: Calibration: reset",
                                        "Operator action: unnamed (tcp://127.0.0.1:5513): voltage point 0/1 set to 24.5 V: done",
                                        "Operator action: unnamed (tcp://127.0.0.1:5513): channel calibrations reset: done"}));
}

// A voltage the request cannot carry ends its task, not the caller.
TEST_F(CalibrationExchange, UncarriableVoltageEndsOnlyTheTask) {
    bed.feature->setVoltagePoint(0, 0, std::nan(""));
    // The request list is also empty before the task has run, so the check below means something
    // only after this warning.
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "Error when executing task"));
    EXPECT_TRUE(bed.line->requests().empty());
}

TEST(Morvel8LCalibrationFeature, CalibrationsAreARegisteredMetaType) {
    const auto feature = Morvel8LCalibrationFeatureFactory().create(FeatureFactory::kDefaultFeatureId, 210);
    EXPECT_EQ(feature->implementationName(), "morvel8L-calibration");
    EXPECT_EQ(feature->name(), "calibration");
    // The name must be registered with its class prefix, exactly as spelled here, and lead to the
    // same id as the type itself.
    EXPECT_EQ(QMetaType::type("Morvel8LCalibrationFeature::Calibrations"), qMetaTypeId<Calibrations>());
    EXPECT_EQ(QVariant::fromValue(sample()).value<Calibrations>(), sample());
}

} // namespace
