#pragma once

#include "device/featurefactory.h"
#include "io/task.h"

#include <QMetaType>
#include <array>
#include <cstdint>

// The per-channel calibration of a Morvel-8L, computed by the host and kept by the recorder.
class Morvel8LCalibrationFeature : public Feature {
    Q_OBJECT
public:
    static constexpr int kChannels = 6;

    struct Calibrations {
        std::array<int32_t, kChannels> offsets{};
        // In the host's form; the recorder keeps coefficients (see coefficientFromScale).
        std::array<uint32_t, kChannels> scales{};

        bool operator==(const Calibrations& other) const = default;
    };

    Morvel8LCalibrationFeature();
    ~Morvel8LCalibrationFeature() override;

    std::string name() override { return "calibration"; }
    std::string implementationName() override { return "morvel8L-calibration"; }

    // K = 2^31 * 4000000 / value, in both directions: truncated to 64 bits, of which the low 32 are
    // kept; 0 stays 0.
    static uint32_t coefficientFromScale(uint32_t scale);
    static uint32_t scaleFromCoefficient(uint32_t coefficient);
    // The second argument of setVoltagePoint for a voltage: the recorder measures above 15 V in
    // its upper range.
    static int voltageRange(double volts) { return volts > 15.0 ? 1 : 0; }

public Q_SLOTS:
    // Channel by channel; calibrationsUploaded() follows the last one, or calibrationsUploadFailed()
    // (the channels before the failing one are written then).
    void uploadCalibrations(const Morvel8LCalibrationFeature::Calibrations& calibrations);
    // Channel by channel; calibrationsReceived() follows the last one, or calibrationsRequestFailed().
    void requestCalibrations();
    // calibrationsReset() follows, or calibrationsResetFailed().
    void resetCalibrations();
    // voltagePointSet() follows, or voltagePointFailed().
    void setVoltagePoint(int first, int second, double volts);

Q_SIGNALS:
    void calibrationsUploaded();
    void calibrationsReceived(Morvel8LCalibrationFeature::Calibrations calibrations);
    void calibrationsReset();
    void voltagePointSet(double volts);
    // Why the operation did not complete (TaskFailure's words).
    void calibrationsUploadFailed(QString reason);
    void calibrationsRequestFailed(QString reason);
    void calibrationsResetFailed(QString reason);
    void voltagePointFailed(QString reason);

};

Q_DECLARE_METATYPE(Morvel8LCalibrationFeature::Calibrations)

class Morvel8LCalibrationFeatureFactory : public SimpleFeatureFactory<Morvel8LCalibrationFeature> {
public:
    Morvel8LCalibrationFeatureFactory() : SimpleFeatureFactory(kDefaultFeatureId, {210}) {}
};
