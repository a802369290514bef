/*
 * Plays the recorder's calibration and its GPS firmware upload. handleCalibration() changes
 * channel values and starts an offset calibration, whose progress stageAnswer() then works out
 * from the clock, with no timer or thread. handleFirmware() gathers an image per target, in the
 * order begin, data, end. One mutex guards the state these share, and the getters return copies,
 * so another thread can look on. A payload that is too short makes the reader throw out of the
 * handler.
 */
#include "simcalibrationservice.h"

#include "log.h"

#include <algorithm>

namespace {

using namespace mmxp::calibration;
using namespace mmxp::gps_firmware;

// No GPS receiver image is larger.
constexpr uint32_t kLargestImage = 4 * 1024 * 1024;
constexpr size_t kPieceSlack = 256;

// The subcode arrives as one byte but is acknowledged as a 32-bit word.
MmxpPacket ack(int command, uint8_t subcode) { return MmxpPacket(command, ByteWriter().writeU32(subcode).data()); }
MmxpPacket refusal(int command) { return MmxpPacket(command | mmxp::kNakBit, {}); }

} // namespace

// The duration is raised to at least 1 ms because currentStage() divides by it: zero would be a
// division by zero, and a negative value would count stages backwards.
SimCalibrationService::SimCalibrationService(SimRecorderState::Clock clock, std::chrono::milliseconds stageDuration)
    : clock_(std::move(clock)), stageDuration_(std::max(stageDuration, std::chrono::milliseconds(1))) {
    coefficients_.fill(kDefaultCoefficient);
}

// Call with lock_ held and calibrationStart_ set, as stageAnswer() does: the optional is read
// without a check.
int SimCalibrationService::currentStage() const {
    // A clock that has gone back behind the start counts as no time elapsed, so the stage is never
    // negative.
    const auto elapsed = std::max(clock_() - *calibrationStart_, std::chrono::system_clock::duration::zero());
    // Dividing two durations gives a whole count, rounded down: 1700 ms at 500 ms a stage is stage
    // 3, before the cap below. The cap is applied in 64 bits, so a long wait cannot overflow the
    // int.
    const auto stages = elapsed / stageDuration_;
    return static_cast<int>(std::min<int64_t>(stages, kMaximumStage));
}

std::vector<MmxpPacket> SimCalibrationService::handleCalibration(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    std::lock_guard lock(lock_);
    // Subcodes without a channel are finished in this switch. The four that address a channel
    // break out of it, to share the channel check below.
    switch (subcode) {
    case kStartOffsetCalibration:
        // A start during a running calibration sets the time anew, so the stages begin again at 0.
        calibrationStart_ = clock_();
        ++offsetCalibrations_;
        LOG(INFO) << "Calibration: offset calibration started";
        return {ack(mmxp::command::kCalibration, subcode)};
    case kResetCalibrations:
        // Only the channel values go back to their defaults. Voltage points, counters and a
        // running calibration are left alone.
        offsets_.fill(0);
        coefficients_.fill(kDefaultCoefficient);
        LOG(INFO) << "Calibration: channels reset";
        return {ack(mmxp::command::kCalibration, subcode)};
    case kSensorSignal:
        ++sensorSignals_;
        LOG(INFO) << "Calibration: sensor signal";
        return {ack(mmxp::command::kCalibration, subcode)};
    case kVoltagePoint: {
        VoltagePoint point;
        // The request carries the second number before the first, so the order of these reads
        // matters.
        point.second = reader.readU8();
        point.first = reader.readU8();
        // Signed fixed point with 16 fraction bits: 98304 is 1.5 V, and 0xFFFF8000 becomes -32768,
        // which is -0.5 V.
        point.fixedVolts = static_cast<int32_t>(reader.readU32());
        voltagePoints_.push_back(point);
        LOG(INFO) << "Calibration: voltage point " << point.first << "/" << point.second << " " << point.fixedVolts / 65536.0 << " V";
        return {ack(mmxp::command::kCalibration, subcode)};
    }
    case kWriteOffset:
    case kWriteScale:
    case kReadOffset:
    case kReadScale:
        break;
    default:
        LOG(INFO) << "Calibration: unknown subcode " << int{subcode} << ": NAK";
        return {refusal(mmxp::command::kCalibration)};
    }

    const int channel = reader.readU8();
    // The channel comes from an unsigned byte, so only the upper bound needs a test. It must pass
    // before the arrays are indexed below.
    if (channel >= kChannels) {
        LOG(INFO) << "Calibration: no channel " << channel << ": NAK";
        return {refusal(mmxp::command::kCalibration)};
    }
    switch (subcode) {
    case kWriteOffset:
        // If the value is missing, the read throws before the assignment and the channel keeps its
        // old offset.
        offsets_[channel] = static_cast<int32_t>(reader.readU32());
        LOG(INFO) << "Calibration: channel " << channel << " offset " << offsets_[channel];
        return {ack(mmxp::command::kCalibration, subcode)};
    case kWriteScale:
        coefficients_[channel] = reader.readU32();
        LOG(INFO) << "Calibration: channel " << channel << " coefficient " << coefficients_[channel];
        return {ack(mmxp::command::kCalibration, subcode)};
    case kReadOffset:
        // A read is answered with the bare value, without the subcode. The cast keeps the bits, so
        // -1 is sent as 0xFFFFFFFF.
        return {MmxpPacket(mmxp::command::kCalibration, ByteWriter().writeU32(static_cast<uint32_t>(offsets_[channel])).data())};
    // Only kReadScale can get here, since the first switch lets just four subcodes through.
    default:
        return {MmxpPacket(mmxp::command::kCalibration, ByteWriter().writeU32(coefficients_[channel]).data())};
    }
}

// receivingTarget_ links the requests: begin sets it, data and end need it, and end clears it.
// Data requests do not name a target themselves.
std::vector<MmxpPacket> SimCalibrationService::handleFirmware(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    std::lock_guard lock(lock_);
    switch (subcode) {
    case kBegin: {
        const uint32_t target = reader.readU32();
        const uint32_t size = reader.readU32();
        if (size > kLargestImage) {
            LOG(INFO) << "GPS firmware: image of " << size << " bytes refused: NAK";
            return {refusal(mmxp::command::kGpsFirmware)};
        }
        // A new begin discards whatever was stored for this target, even a finished image. If
        // another target was being received, its image stays as it is, not marked complete.
        images_[target] = FirmwareImage{size, {}, false};
        receivingTarget_ = target;
        LOG(INFO) << "GPS firmware: begin target " << target << ", " << size << " bytes";
        return {ack(mmxp::command::kGpsFirmware, subcode)};
    }
    case kData: {
        if (!receivingTarget_) {
            LOG(INFO) << "GPS firmware: data without begin: NAK";
            return {refusal(mmxp::command::kGpsFirmware)};
        }
        // With the subcode byte already read, this puts the start of the data at offset 4 of the
        // payload.
        reader.skip(3);
        const byte_array piece = reader.readRest();
        FirmwareImage& image = images_[*receivingTarget_];
        // The last piece of the largest image may carry up to a piece of padding.
        if (image.data.size() + piece.size() > kLargestImage + kPieceSlack) {
            LOG(INFO) << "GPS firmware: more data than announced: NAK";
            return {refusal(mmxp::command::kGpsFirmware)};
        }
        image.data.insert(image.data.end(), piece.begin(), piece.end());
        return {ack(mmxp::command::kGpsFirmware, subcode)};
    }
    case kEnd:
        if (!receivingTarget_) {
            LOG(INFO) << "GPS firmware: end without begin: NAK";
            return {refusal(mmxp::command::kGpsFirmware)};
        }
        // Set because end was received; the announced size is not compared with the data here.
        images_[*receivingTarget_].complete = true;
        LOG(INFO) << "GPS firmware: end target " << *receivingTarget_ << ", " << images_[*receivingTarget_].data.size() << " bytes received";
        // Cleared last, as the lines above still need the target. Further data is refused until
        // the next begin.
        receivingTarget_.reset();
        return {ack(mmxp::command::kGpsFirmware, subcode)};
    default:
        LOG(INFO) << "GPS firmware: unknown subcode " << int{subcode} << ": NAK";
        return {refusal(mmxp::command::kGpsFirmware)};
    }
}

// Returns nothing when the request is not about a running offset calibration, which leaves the
// caller to answer it some other way.
std::optional<MmxpPacket> SimCalibrationService::stageAnswer(const MmxpPacket& request) {
    if (request.type() != mmxp::command::kDatastream)
        return std::nullopt;
    ByteReader reader(request.payload());
    // The length is tested first, so a short payload yields no answer here instead of an
    // exception.
    if (reader.remaining() < 4 || reader.readU32() != mmxp::datastream::kOffsetCalibrationStage)
        return std::nullopt;
    std::lock_guard lock(lock_);
    if (!calibrationStart_)
        return std::nullopt;
    const int stage = currentStage();
    // Reporting the last stage ends the calibration: that stage is answered once, and the next
    // request gets nothing from here.
    if (stage >= kMaximumStage)
        calibrationStart_.reset();
    LOG(INFO) << "Calibration: stage " << stage << "/" << kMaximumStage;
    return MmxpPacket(mmxp::command::kDatastream, bytesOf({0, stage, kMaximumStage}));
}

// Time alone does not end a calibration. This stays true until stageAnswer() has reported the last
// stage.
bool SimCalibrationService::offsetCalibrationRunning() const {
    std::lock_guard lock(lock_);
    return calibrationStart_.has_value();
}

int SimCalibrationService::sensorSignalCount() const {
    std::lock_guard lock(lock_);
    return sensorSignals_;
}

int SimCalibrationService::offsetCalibrationCount() const {
    std::lock_guard lock(lock_);
    return offsetCalibrations_;
}

std::array<int32_t, SimCalibrationService::kChannels> SimCalibrationService::offsets() const {
    std::lock_guard lock(lock_);
    return offsets_;
}

std::array<uint32_t, SimCalibrationService::kChannels> SimCalibrationService::coefficients() const {
    std::lock_guard lock(lock_);
    return coefficients_;
}

// A negative channel turns into a huge index, so at() throws for it just as for one that is too
// large. The first at() throws before either value has changed.
void SimCalibrationService::setChannel(int channel, int32_t offset, uint32_t coefficient) {
    std::lock_guard lock(lock_);
    offsets_.at(static_cast<size_t>(channel)) = offset;
    coefficients_.at(static_cast<size_t>(channel)) = coefficient;
}

// Points are in order of arrival, with repeats kept.
std::vector<SimCalibrationService::VoltagePoint> SimCalibrationService::voltagePoints() const {
    std::lock_guard lock(lock_);
    return voltagePoints_;
}

// Images still being received are included, with complete false and the data gathered so far.
std::map<uint32_t, SimCalibrationService::FirmwareImage> SimCalibrationService::firmwareImages() const {
    std::lock_guard lock(lock_);
    return images_;
}
