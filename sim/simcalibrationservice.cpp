#include "simcalibrationservice.h"

#include "log.h"

#include <algorithm>

namespace {

// Command 16.
constexpr uint8_t kStartOffsetCalibration = 1;
constexpr uint8_t kResetCalibrations = 3;
constexpr uint8_t kSensorSignal = 6;
constexpr uint8_t kWriteOffset = 17;
constexpr uint8_t kWriteScale = 18;
constexpr uint8_t kReadOffset = 19;
constexpr uint8_t kReadScale = 20;
constexpr uint8_t kVoltagePoint = 48;
// Command 17.
constexpr uint8_t kFirmwareBegin = 16;
constexpr uint8_t kFirmwareData = 17;
constexpr uint8_t kFirmwareEnd = 18;
// Command 9.
constexpr uint32_t kStageQuestion = 4;

// No GPS receiver image is larger.
constexpr uint32_t kLargestImage = 4 * 1024 * 1024;
constexpr size_t kPieceSlack = 256;

MmxpPacket ack(int command, uint8_t subcode) { return MmxpPacket(command, ByteWriter().writeU32(subcode).data()); }
MmxpPacket refusal(int command) { return MmxpPacket(command | MmxpPacket::kNakBit, {}); }

} // namespace

SimCalibrationService::SimCalibrationService(SimRecorderState::Clock clock, std::chrono::milliseconds stageDuration)
    : clock_(std::move(clock)), stageDuration_(std::max(stageDuration, std::chrono::milliseconds(1))) {
    coefficients_.fill(kDefaultCoefficient);
}

int SimCalibrationService::currentStage() const {
    const auto elapsed = std::max(clock_() - *calibrationStart_, std::chrono::system_clock::duration::zero());
    const auto stages = elapsed / stageDuration_;
    return static_cast<int>(std::min<int64_t>(stages, kMaximumStage));
}

std::vector<MmxpPacket> SimCalibrationService::handleCalibration(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    std::lock_guard lock(lock_);
    switch (subcode) {
    case kStartOffsetCalibration:
        calibrationStart_ = clock_();
        ++offsetCalibrations_;
        LOG(INFO) << "Calibration: offset calibration started";
        return {ack(kCalibrationCommand, subcode)};
    case kResetCalibrations:
        offsets_.fill(0);
        coefficients_.fill(kDefaultCoefficient);
        LOG(INFO) << "Calibration: channels reset";
        return {ack(kCalibrationCommand, subcode)};
    case kSensorSignal:
        ++sensorSignals_;
        LOG(INFO) << "Calibration: sensor signal";
        return {ack(kCalibrationCommand, subcode)};
    case kVoltagePoint: {
        VoltagePoint point;
        point.second = reader.readU8();
        point.first = reader.readU8();
        point.fixedVolts = static_cast<int32_t>(reader.readU32());
        voltagePoints_.push_back(point);
        LOG(INFO) << "Calibration: voltage point " << point.first << "/" << point.second << " " << point.fixedVolts / 65536.0 << " V";
        return {ack(kCalibrationCommand, subcode)};
    }
    case kWriteOffset:
    case kWriteScale:
    case kReadOffset:
    case kReadScale:
        break;
    default:
        LOG(INFO) << "Calibration: unknown subcode " << int{subcode} << ": NAK";
        return {refusal(kCalibrationCommand)};
    }

    const int channel = reader.readU8();
    if (channel >= kChannels) {
        LOG(INFO) << "Calibration: no channel " << channel << ": NAK";
        return {refusal(kCalibrationCommand)};
    }
    switch (subcode) {
    case kWriteOffset:
        offsets_[channel] = static_cast<int32_t>(reader.readU32());
        LOG(INFO) << "Calibration: channel " << channel << " offset " << offsets_[channel];
        return {ack(kCalibrationCommand, subcode)};
    case kWriteScale:
        coefficients_[channel] = reader.readU32();
        LOG(INFO) << "Calibration: channel " << channel << " coefficient " << coefficients_[channel];
        return {ack(kCalibrationCommand, subcode)};
    case kReadOffset:
        return {MmxpPacket(kCalibrationCommand, ByteWriter().writeU32(static_cast<uint32_t>(offsets_[channel])).data())};
    default:
        return {MmxpPacket(kCalibrationCommand, ByteWriter().writeU32(coefficients_[channel]).data())};
    }
}

std::vector<MmxpPacket> SimCalibrationService::handleFirmware(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    std::lock_guard lock(lock_);
    switch (subcode) {
    case kFirmwareBegin: {
        const uint32_t target = reader.readU32();
        const uint32_t size = reader.readU32();
        if (size > kLargestImage) {
            LOG(INFO) << "GPS firmware: image of " << size << " bytes refused: NAK";
            return {refusal(kFirmwareCommand)};
        }
        images_[target] = FirmwareImage{size, {}, false};
        receivingTarget_ = target;
        LOG(INFO) << "GPS firmware: begin target " << target << ", " << size << " bytes";
        return {ack(kFirmwareCommand, subcode)};
    }
    case kFirmwareData: {
        if (!receivingTarget_) {
            LOG(INFO) << "GPS firmware: data without begin: NAK";
            return {refusal(kFirmwareCommand)};
        }
        reader.skip(3);
        const byte_array piece = reader.readRest();
        FirmwareImage& image = images_[*receivingTarget_];
        // The last piece of the largest image may carry up to a piece of padding.
        if (image.data.size() + piece.size() > kLargestImage + kPieceSlack) {
            LOG(INFO) << "GPS firmware: more data than announced: NAK";
            return {refusal(kFirmwareCommand)};
        }
        image.data.insert(image.data.end(), piece.begin(), piece.end());
        return {ack(kFirmwareCommand, subcode)};
    }
    case kFirmwareEnd:
        if (!receivingTarget_) {
            LOG(INFO) << "GPS firmware: end without begin: NAK";
            return {refusal(kFirmwareCommand)};
        }
        images_[*receivingTarget_].complete = true;
        LOG(INFO) << "GPS firmware: end target " << *receivingTarget_ << ", " << images_[*receivingTarget_].data.size() << " bytes received";
        receivingTarget_.reset();
        return {ack(kFirmwareCommand, subcode)};
    default:
        LOG(INFO) << "GPS firmware: unknown subcode " << int{subcode} << ": NAK";
        return {refusal(kFirmwareCommand)};
    }
}

std::optional<MmxpPacket> SimCalibrationService::stageAnswer(const MmxpPacket& request) {
    if (request.type() != kStageCommand)
        return std::nullopt;
    ByteReader reader(request.payload());
    if (reader.remaining() < 4 || reader.readU32() != kStageQuestion)
        return std::nullopt;
    std::lock_guard lock(lock_);
    if (!calibrationStart_)
        return std::nullopt;
    const int stage = currentStage();
    if (stage >= kMaximumStage)
        calibrationStart_.reset();
    LOG(INFO) << "Calibration: stage " << stage << "/" << kMaximumStage;
    return MmxpPacket(kStageCommand, bytesOf({0, stage, kMaximumStage}));
}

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

void SimCalibrationService::setChannel(int channel, int32_t offset, uint32_t coefficient) {
    std::lock_guard lock(lock_);
    offsets_.at(static_cast<size_t>(channel)) = offset;
    coefficients_.at(static_cast<size_t>(channel)) = coefficient;
}

std::vector<SimCalibrationService::VoltagePoint> SimCalibrationService::voltagePoints() const {
    std::lock_guard lock(lock_);
    return voltagePoints_;
}

std::map<uint32_t, SimCalibrationService::FirmwareImage> SimCalibrationService::firmwareImages() const {
    std::lock_guard lock(lock_);
    return images_;
}
