/*
 * Reduces a PSD to its median height above the low noise model in three period bands and formats
 * them as one line of text. The periods must be in rising order, as the first and last are taken
 * for the PSD's ends, and each level belongs to the period at the same index.
 */
#include "core/noise/noiseverdict.h"

#include "core/noise/noisemodels.h"
#include "core/noise/ppsd.h"

#include <QStringList>
#include <cmath>

NoiseVerdict NoiseVerdict::of(const std::vector<double>& periods, const std::vector<double>& db) {
    NoiseVerdict verdict;
    for (const auto& [shortest, longest] : {std::pair{0.1, 1.0}, {1.0, 10.0}, {10.0, 100.0}}) {
        std::vector<double> above;
        // Both band ends are inclusive, so a period of exactly 1 s or 10 s counts in two bands.
        for (size_t i = 0; i < periods.size() && i < db.size(); ++i)
            if (periods[i] >= shortest && periods[i] <= longest)
                above.push_back(db[i] - noisemodels::lowNoiseDb(periods[i]));
        Band band{shortest, longest, std::nullopt};
        // A band the PSD reaches only the edge of (a short window's longest periods) says nothing.
        const double middle = std::sqrt(shortest * longest);
        const bool reaches = !periods.empty() && periods.front() <= middle && periods.back() >= middle;
        if (!above.empty() && reaches)
            band.medianAboveLowDb = percentile(above, 50);
        verdict.bands.push_back(band);
    }
    return verdict;
}

QString NoiseVerdict::text() const {
    QStringList parts;
    for (const Band& band : bands) {
        const QString span = QStringLiteral("%1-%2 s").arg(band.shortest).arg(band.longest);
        // A negative number brings its own sign, so only the plus is added: 23.4 is shown as +23
        // dB.
        parts << (band.medianAboveLowDb ? QStringLiteral("%1: %2%3 dB").arg(span, *band.medianAboveLowDb >= 0 ? QStringLiteral("+") : QString())
                                               .arg(*band.medianAboveLowDb, 0, 'f', 0)
                                         : span + QStringLiteral(": —"));
    }
    return parts.join(QStringLiteral(" · "));
}
