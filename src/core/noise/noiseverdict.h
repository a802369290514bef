#pragma once

#include <QString>
#include <optional>
#include <vector>

// How far a PSD lies above the low noise model in three period bands: the median, over the
// band's period bins, of the PSD's dB minus the model's.
struct NoiseVerdict {
    struct Band {
        double shortest;
        double longest;
        // None when the PSD does not reach the band's middle (the geometric mean of its ends).
        std::optional<double> medianAboveLowDb;
    };
    std::vector<Band> bands;

    static NoiseVerdict of(const std::vector<double>& periods, const std::vector<double>& db);
    // "0.1-1 s: +23 dB · 1-10 s: +31 dB · 10-100 s: —"
    QString text() const;
};
