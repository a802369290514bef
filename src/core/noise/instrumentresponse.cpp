/*
 * Evaluates a channel's response as a complex number at one frequency and converts it to a squared
 * gain against ground acceleration. The sensitivity sets the absolute level and the stages only
 * the shape, because their product is divided by its own magnitude at the sensitivity's frequency.
 * A flat response has no stages, so its shape is 1 everywhere.
 */
#include "core/noise/instrumentresponse.h"

#include <cmath>
#include <numbers>

std::complex<double> PolesZerosStage::at(double frequency) const {
    const std::complex<double> s(0.0, hertz ? frequency : 2.0 * std::numbers::pi * frequency);
    std::complex<double> value(normalizationFactor * gain, 0.0);
    for (const auto& z : zeros)
        value *= s - z;
    for (const auto& p : poles)
        value /= s - p;
    return value;
}

InstrumentResponse InstrumentResponse::flat(double countsPerMeterPerSecond) {
    InstrumentResponse response;
    response.sensitivity_ = countsPerMeterPerSecond;
    response.description_ = QStringLiteral("flat sensitivity %1 counts per m/s").arg(countsPerMeterPerSecond, 0, 'g', 6);
    return response;
}

InstrumentResponse InstrumentResponse::fromStages(double sensitivity, double frequency, Motion motion,
                                                  std::vector<PolesZerosStage> stages, QString description) {
    InstrumentResponse response;
    response.sensitivity_ = sensitivity;
    response.frequency_ = frequency;
    response.motion_ = motion;
    response.stages_ = std::move(stages);
    response.description_ = std::move(description);
    std::complex<double> shape(1.0, 0.0);
    for (const auto& stage : response.stages_)
        shape *= stage.at(frequency);
    // Only the magnitude is kept, so the stages' phase stays in what at() returns. A product of 0
    // here would turn every later division by it into infinity or NaN, so 1 stands in.
    response.shapeAtSensitivity_ = std::abs(shape) > 0 ? std::abs(shape) : 1.0;
    return response;
}

std::complex<double> InstrumentResponse::at(double frequency) const {
    std::complex<double> shape(1.0, 0.0);
    for (const auto& stage : stages_)
        shape *= stage.at(frequency);
    return sensitivity_ * shape / shapeAtSensitivity_;
}

double InstrumentResponse::accelerationGainSquared(double frequency) const {
    const double gain = std::norm(at(frequency));
    const double omega = 2.0 * std::numbers::pi * frequency;
    switch (motion_) {
    case Motion::Acceleration:
        return gain;
    case Motion::Velocity: // a = i w v: counts per (m/s^2) = counts per (m/s) / w
        // The gain is already squared, so w enters squared too.
        return gain / (omega * omega);
    case Motion::Displacement:
        // Displacement differs from acceleration by w^2, squared again here: at 1 Hz w is 6.28 and
        // the divisor about 1559.
        return gain / (omega * omega * omega * omega);
    }
    return gain;
}
