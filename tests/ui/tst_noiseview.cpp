// The Stream tab's noise view: what it says per channel (a verdict, no response, not enough data
// without a gap), and the response remembered per recorder.
#include "core/noise/noisemodels.h"
#include "temporarysettings.h"
#include "ui/common/noise/noiseview.h"

#include <QLineEdit>
#include <QtTest>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <algorithm>
#include <cmath>
#include <random>

namespace {

// White velocity noise of 1e-6 m/s at 20 Hz through 1e9 counts per m/s.
std::vector<int> whiteCounts(size_t n) {
    std::mt19937 generator(4);
    std::normal_distribution<double> normal(0.0, 1000.0);
    std::vector<int> counts(n);
    for (int& c : counts)
        c = int(std::lround(normal(generator)));
    return counts;
}

} // namespace

class NoiseViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saysPerChannelWhatItCanShow() {
        TemporarySettings settings;
        NoiseView view(0x1234);
        view.setMinutes(2);
        QCOMPARE(view.verdicts(), QStringList{"No stream yet: start the stream to see its noise."});
        const auto t0 = boost::posix_time::time_from_string("2026-03-01 00:00:00");
        view.history()->append("HHZ", "SIM01", "", t0, 20, whiteCounts(2 * 60 * 20));
        view.history()->append("HHN", "SIM01", "", t0, 20, whiteCounts(60 * 20)); // one minute only
        view.refresh();
        QCOMPARE(view.verdicts().size(), 2);
        QVERIFY2(view.verdicts()[0] == "HHZ: no response: SIM01..HHZ has no StationXML file or sensitivity given",
                 qPrintable(view.verdicts()[0]));

        view.setResponseChoice(ResponseChoice{QString(), 1e9});
        QTRY_VERIFY_WITH_TIMEOUT(!view.computing(), 10000); // the spectra come from a thread of their own
        // The level of the white noise at period p is 2 s^2/fs (2 pi / p)^2 7/6: the 1-10 s band's
        // median above the NLNM over the bins 2^(j/8) s in it.
        std::vector<double> aboveLow;
        for (int j = 0; j <= 26; ++j) {
            const double p = std::exp2(j / 8.0);
            aboveLow.push_back(10 * std::log10(2e-12 / 20 * 4 * M_PI * M_PI / (p * p) * 7.0 / 6.0) - noisemodels::lowNoiseDb(p));
        }
        std::sort(aboveLow.begin(), aboveLow.end());
        const double expected = aboveLow[aboveLow.size() / 2];
        QVERIFY2(view.verdicts()[0].startsWith("HHZ: 0.1-1 s: +"), qPrintable(view.verdicts()[0]));
        QVERIFY2(view.verdicts()[0].endsWith("10-100 s: —"), qPrintable(view.verdicts()[0])); // 2 minutes do not reach 10 s periods
        const QString oneSecondBand = view.verdicts()[0].section(" · ", 1, 1);
        const int above = oneSecondBand.section('+', 1).section(' ', 0, 0).toInt();
        QVERIFY2(std::abs(above - expected) <= 2, qPrintable(oneSecondBand + QString(" expected +%1").arg(expected)));
        QCOMPARE(view.verdicts()[1], QString("HHN: 1.0 of 2 min without a gap so far"));
    }

    void remembersTheResponseByTheRecordersSerialNumber() {
        TemporarySettings settings;
        {
            NoiseView first(0xAB);
            first.setResponseChoice(ResponseChoice{"/data/network.xml", 1.5e9});
        }
        NoiseView again(0xAB);
        QCOMPARE(again.responseChoice().stationXmlPath, QString("/data/network.xml"));
        QCOMPARE(*again.responseChoice().countsPerMeterPerSecond, 1.5e9);
        NoiseView other(0xAC);
        QVERIFY(other.responseChoice().empty());

        // A sensitivity that is not one is refused and the choice stays.
        auto* field = other.findChild<QLineEdit*>("e_sensitivity");
        field->setText("lots");
        Q_EMIT field->editingFinished();
        QVERIFY(other.responseChoice().empty());
        field->setText("2e9");
        Q_EMIT field->editingFinished();
        QCOMPARE(*NoiseView(0xAC).responseChoice().countsPerMeterPerSecond, 2e9);
    }
};

QTEST_MAIN(NoiseViewTest)
#include "tst_noiseview.moc"
