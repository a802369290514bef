#pragma once

#include <QString>
#include <complex>
#include <vector>

// One poles-and-zeros stage of a response: normalizationFactor * prod(s - z) / prod(s - p), with
// s = 2 pi i f (Laplace in radians per second) or s = i f (in hertz), times the stage's gain.
struct PolesZerosStage {
    bool hertz = false;
    double normalizationFactor = 1.0;
    double gain = 1.0;
    std::vector<std::complex<double>> zeros;
    std::vector<std::complex<double>> poles;

    std::complex<double> at(double frequency) const;
};

// How a channel turns ground motion into counts: its overall sensitivity at one frequency and the
// shape of its analogue stages around it. Stages that are not poles and zeros (the digitiser's
// FIR filters) count with their gains only, which holds below their corner near the Nyquist
// frequency.
class InstrumentResponse {
public:
    enum class Motion { Displacement, Velocity, Acceleration };

    // A sensor flat in velocity: `countsPerMeterPerSecond` at every frequency.
    static InstrumentResponse flat(double countsPerMeterPerSecond);
    // `sensitivity` counts per unit of `motion` at `frequency`, shaped by the stages (normalised to
    // the sensitivity there).
    static InstrumentResponse fromStages(double sensitivity, double frequency, Motion motion,
                                         std::vector<PolesZerosStage> stages, QString description);

    // Counts per unit of the input motion at `frequency` (hertz).
    std::complex<double> at(double frequency) const;
    // |counts per m/s^2|^2 at `frequency` > 0: what a PSD in counts^2/Hz is divided by to give
    // (m/s^2)^2/Hz.
    double accelerationGainSquared(double frequency) const;

    double sensitivity() const { return sensitivity_; }
    double sensitivityFrequency() const { return frequency_; }
    Motion motion() const { return motion_; }
    const std::vector<PolesZerosStage>& stages() const { return stages_; }
    // What a plot says about the response it used ("flat sensitivity 1.5e+09 counts per m/s").
    const QString& description() const { return description_; }

private:
    double sensitivity_ = 1.0;
    double frequency_ = 1.0;
    Motion motion_ = Motion::Velocity;
    std::vector<PolesZerosStage> stages_;
    // |shape| at the sensitivity's frequency, which the shape is divided by.
    double shapeAtSensitivity_ = 1.0;
    QString description_;
};
