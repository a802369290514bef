/*
 * Carries scales and offsets of six channels to and from the recorder, and also resets them or
 * sets a voltage point. Each public slot queues one task that sends its requests in turn and ends
 * in a success signal, or in a failure signal with the reason. Scales pass through the same
 * conversion in both directions, since the recorder keeps coefficients; offsets travel unchanged.
 */
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"

#include "device/device.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "log.h"

#include <fmt/format.h>

namespace {

uint32_t convert(uint32_t value) {
    // Dividing by 0 would give infinity, whose conversion to an integer is undefined.
    if (value == 0)
        return 0;
    // The product, 8589934592000000, lies below 2^53, so a double holds it exactly.
    constexpr double kNumerator = 2147483648.0 * 4000000.0;
    // The step through 64 bits keeps the conversion defined for quotients of 2^32 and more, which
    // values up to 2000000 give; the narrowing then drops the high bits, so 2000000 itself gives
    // 0.
    return static_cast<uint32_t>(static_cast<int64_t>(kNumerator / value));
}

} // namespace

// Dividing a constant by the value is its own inverse except for the truncation: a scale of
// 3000000000 becomes the coefficient 2863311, which reads back as 3000000555.
uint32_t Morvel8LCalibrationFeature::coefficientFromScale(uint32_t scale) { return convert(scale); }

uint32_t Morvel8LCalibrationFeature::scaleFromCoefficient(uint32_t coefficient) { return convert(coefficient); }

Morvel8LCalibrationFeature::Morvel8LCalibrationFeature() {
    qRegisterMetaType<Calibrations>("Morvel8LCalibrationFeature::Calibrations");
    LOG(TRACE) << "Morvel8LCalibrationFeature created";
}

Morvel8LCalibrationFeature::~Morvel8LCalibrationFeature() { LOG(TRACE) << "Morvel8LCalibrationFeature destroyed"; }

void Morvel8LCalibrationFeature::uploadCalibrations(const Calibrations& calibrations) {
    LOG(INFO) << "M8L: Calibration: start calibration";
    // The calibrations are captured by value, as the task may run after the caller's object is
    // gone.
    addRecordedTask("channel calibrations upload", [this, calibrations](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacketFactory factory;
        for (int c = 0; c < kChannels; ++c) {
            LOG(INFO) << "M8L: Uploading calibrations for channel " << c;
            const MmxpPacket scale = factory.writeCalibrationScaleRequest(c, coefficientFromScale(calibrations.scales[c]));
            co_await Task::request(yield, scale);
            const MmxpPacket offset = factory.writeCalibrationOffsetRequest(c, calibrations.offsets[c]);
            co_await Task::request(yield, offset);
        }
        Q_EMIT calibrationsUploaded();
    }, [this](const QString& reason) { Q_EMIT calibrationsUploadFailed(reason); });
}

void Morvel8LCalibrationFeature::requestCalibrations() {
    LOG(INFO) << "M8L: Calibration: request calibration";
    addTask([this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacketFactory factory;
        // Filled channel by channel and sent out only after the last answer, so a read that fails
        // midway delivers no partial set.
        Calibrations calibrations;
        for (int c = 0; c < kChannels; ++c) {
            LOG(INFO) << "M8L: Downloading calibrations for channel " << c;
            const MmxpPacket scaleRequest = factory.readCalibrationScaleRequest(c);
            const MmxpPacket scale = co_await Task::request(yield, scaleRequest);
            calibrations.scales[c] = scaleFromCoefficient(CalibrationScaleAnswer::read(scale.payload()).coefficient);
            const MmxpPacket offsetRequest = factory.readCalibrationOffsetRequest(c);
            const MmxpPacket offset = co_await Task::request(yield, offsetRequest);
            calibrations.offsets[c] = CalibrationOffsetAnswer::read(offset.payload()).offset;
        }
        Q_EMIT calibrationsReceived(calibrations);
    }, [this](const QString& reason) { Q_EMIT calibrationsRequestFailed(reason); });
}

void Morvel8LCalibrationFeature::resetCalibrations() {
    LOG(INFO) << "M8L: Calibration: reset";
    addRecordedTask("channel calibrations reset", [this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().resetCalibrationsRequest();
        co_await Task::request(yield, request);
        Q_EMIT calibrationsReset();
    }, [this](const QString& reason) { Q_EMIT calibrationsResetFailed(reason); });
}

// The request is built in the task: a voltage the packet cannot carry ends the task, not the page.
void Morvel8LCalibrationFeature::setVoltagePoint(int first, int second, double volts) {
    LOG(INFO) << "M8L: Calibration: set voltage point: " << first << "/" << second << " " << volts;
    // The text for the record is made at the call, with the voltage in short form: 12.0 reads as
    // "12 V".
    addRecordedTask(fmt::format("voltage point {}/{} set to {:g} V", first, second, volts),
                    [this, first, second, volts](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().voltagePointRequest(first, second, volts);
        co_await Task::request(yield, request);
        // Reports the voltage that was asked for, not one measured by the recorder.
        Q_EMIT voltagePointSet(volts);
    }, [this](const QString& reason) { Q_EMIT voltagePointFailed(reason); });
}
