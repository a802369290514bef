/*
 * Checks a noise analysis chain against levels worked out by hand. Synthetic signals are rounded
 * to integer counts, an instrument response turns those back into ground motion, and an estimator
 * gives acceleration levels in dB per period bin. Above that, sample pieces are joined into
 * gapless runs, windows from the runs are gathered into statistics, and a median curve is reduced
 * to a verdict per period band. The response comes either from a flat sensitivity or from a
 * StationXML text held here, and the last test covers the history kept per live channel.
 */
#include "core/noise/livenoisehistory.h"
#include "core/noise/noisemodels.h"
#include "core/noise/noiseverdict.h"
#include "core/noise/ppsd.h"
#include "core/noise/psdestimator.h"
#include "core/noise/samplerun.h"
#include "core/noise/stationxmlresponse.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

constexpr double kPi = std::numbers::pi;

// A fixed seed repeats the same sequence on each run, so the tolerances below are met or missed
// consistently and not by chance.
std::vector<double> whiteNoise(size_t n, double sigma, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<double> x(n);
    for (double& v : x)
        v = normal(generator);
    return x;
}

// Rounds to the nearest count. The signals are scaled to about 1000 counts or more where their
// level matters, so the rounding error, at most half a count, adds next to nothing to the
// spectrum.
std::vector<int> counts(const std::vector<double>& x) {
    std::vector<int> c(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        c[i] = int(std::lround(x[i]));
    return c;
}

// `signal` as the instrument would record it: its spectrum times `response(f)`.
std::vector<double> throughResponse(const std::vector<double>& signal, double rate, const std::function<std::complex<double>(double)>& response) {
    const int n = int(signal.size());
    std::vector<double> in = signal;
    std::vector<std::complex<double>> spectrum(size_t(n / 2 + 1));
    // FFTW_ESTIMATE plans without touching the arrays, which is why the input may be filled
    // beforehand; a measuring plan would overwrite it. A real transform of n samples yields n / 2
    // + 1 complex values, and std::complex has the memory layout FFTW expects.
    fftw_plan forward = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(spectrum.data()), FFTW_ESTIMATE);
    fftw_execute(forward);
    fftw_destroy_plan(forward);
    // The constant term is dropped and the loop starts at 1, because the response passed in may
    // divide by the frequency.
    spectrum[0] = 0;
    // FFTW does not normalise, so a forward and a backward transform together multiply by n;
    // dividing here restores the original scale.
    for (int k = 1; k <= n / 2; ++k)
        spectrum[size_t(k)] *= response(k * rate / n) / double(n);
    std::vector<double> out(static_cast<size_t>(n));
    // The complex-to-real transform may overwrite its input, which is harmless because the
    // spectrum is not read again.
    fftw_plan backward = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(spectrum.data()), out.data(), FFTW_ESTIMATE);
    fftw_execute(backward);
    fftw_destroy_plan(backward);
    return out;
}

// Finds a bin by its centre period, within 1e-9 of an octave, so a period that is merely near a
// bin does not match. A missing bin fails the test and gives NAN, which also fails the comparison
// it is used in.
double levelAt(const PeriodBins& bins, const std::vector<double>& db, double period) {
    for (size_t i = 0; i < bins.size(); ++i)
        if (std::abs(std::log2(bins.periods[i] / period)) < 1e-9)
            return db[i];
    ADD_FAILURE() << "no bin at " << period << " s";
    return NAN;
}

// A 1 Hz geophone-like sensor: two zeros at the origin, two poles at 0.707 critical damping,
// normalised to 1 at 5 Hz, 100 V/(m/s) and a digitiser of 1e6 counts per volt.
constexpr const char* kStationXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<FDSNStationXML xmlns="http://www.fdsn.org/xml/station/1" schemaVersion="1.1">
  <Source>test</Source>
  <Network code="XX">
    <Station code="SIM01">
      <Channel code="HHZ" locationCode="" startDate="2020-01-01T00:00:00" endDate="2025-01-01T00:00:00">
        <Response>
          <InstrumentSensitivity><Value>5.0E7</Value><Frequency>5.0</Frequency>
            <InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
          </InstrumentSensitivity>
        </Response>
      </Channel>
      <Channel code="HHZ" locationCode="" startDate="2025-01-01T00:00:00">
        <Response>
          <InstrumentSensitivity><Value>1.0E8</Value><Frequency>5.0</Frequency>
            <InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
          </InstrumentSensitivity>
          <Stage number="1">
            <PolesZeros>
              <InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>V</Name></OutputUnits>
              <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>
              <NormalizationFactor>1.0</NormalizationFactor>
              <NormalizationFrequency>5.0</NormalizationFrequency>
              <Zero number="0"><Real>0</Real><Imaginary>0</Imaginary></Zero>
              <Zero number="1"><Real>0</Real><Imaginary>0</Imaginary></Zero>
              <Pole number="0"><Real>-4.443</Real><Imaginary>4.443</Imaginary></Pole>
              <Pole number="1"><Real>-4.443</Real><Imaginary>-4.443</Imaginary></Pole>
            </PolesZeros>
            <StageGain><Value>100</Value><Frequency>5.0</Frequency></StageGain>
          </Stage>
          <Stage number="2">
            <Coefficients><InputUnits><Name>V</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
              <CfTransferFunctionType>DIGITAL</CfTransferFunctionType></Coefficients>
            <StageGain><Value>1000000</Value><Frequency>5.0</Frequency></StageGain>
          </Stage>
        </Response>
      </Channel>
      <Channel code="HDF" locationCode="00" startDate="2020-01-01T00:00:00">
        <Response>
          <InstrumentSensitivity><Value>1000</Value><Frequency>1.0</Frequency>
            <InputUnits><Name>PA</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
          </InstrumentSensitivity>
        </Response>
      </Channel>
    </Station>
  </Network>
</FDSNStationXML>)";

// The empty third code is the blank location code, which has to match the document as such.
const ChannelCode kHhz{"XX", "SIM01", "", "HHZ"};
// Falls in the second HHZ epoch, the one with poles and zeros; the first ended at the start of
// 2025.
const QDateTime kIn2026 = QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);

} // namespace

TEST(NoiseModels, LowBelowHighAndContinuousAcrossTheirTables) {
    // Peterson's segments meet at their breakpoints: a mistyped coefficient shows as a step.
    const double lowBreaks[] = {0.17, 0.4, 0.8, 1.24, 2.4, 4.3, 5.0, 6.0, 10.0, 12.0, 15.6, 21.9, 31.6, 45.0, 70.0, 101.0, 154.0, 328.0, 600.0, 10000.0};
    const double highBreaks[] = {0.22, 0.32, 0.8, 3.8, 4.6, 6.3, 7.9, 15.4, 20.0, 354.8};
    // Compares the curve 0.01 % to either side of each breakpoint, where the slope contributes
    // almost nothing and a mismatch between neighbouring segments would stand out.
    for (double p : lowBreaks)
        EXPECT_NEAR(noisemodels::lowNoiseDb(p * 0.9999), noisemodels::lowNoiseDb(p * 1.0001), 0.6) << "NLNM at " << p << " s";
    for (double p : highBreaks)
        EXPECT_NEAR(noisemodels::highNoiseDb(p * 0.9999), noisemodels::highNoiseDb(p * 1.0001), 0.6) << "NHNM at " << p << " s";
    // Growing by 10 % a step covers six decades of period evenly on a logarithmic scale.
    for (double p = 0.1; p <= 100000; p *= 1.1)
        EXPECT_LT(noisemodels::lowNoiseDb(p), noisemodels::highNoiseDb(p)) << p;
    EXPECT_NEAR(noisemodels::lowNoiseDb(0.1), -168.0, 0.05);
    // Periods outside the models' range, here 0.05 s and 200000 s, give NaN and not an
    // extrapolated level, so callers must be ready for it.
    EXPECT_TRUE(std::isnan(noisemodels::lowNoiseDb(0.05)));
    EXPECT_TRUE(std::isnan(noisemodels::highNoiseDb(200000)));
}

TEST(PsdEstimator, WhiteVelocityThroughAFlatSensitivity) {
    // Velocity of variance s^2 sampled at fs has the one-sided PSD 2 s^2 / fs; in acceleration that
    // is multiplied by (2 pi f)^2, whose mean over an octave [fc/sqrt2, fc sqrt2] is (2 pi fc)^2 7/6.
    const double rate = 20, sigma = 1e-6, sensitivity = 1e9;
    const int window = 1200 * 20;
    // A velocity of 1e-6 m/s times 1e9 counts per m/s gives a standard deviation of 1000 counts.
    const std::vector<int> samples = counts(whiteNoise(size_t(window), sigma * sensitivity, 3));
    PsdEstimator estimator(rate, window, InstrumentResponse::flat(sensitivity));
    const std::vector<double> db = estimator.windowLevels(samples.data());
    int checked = 0;
    for (size_t i = 0; i < estimator.bins().size(); ++i) {
        const double period = estimator.bins().periods[i];
        // An octave at a long period spans few frequencies, so its average scatters more and would
        // need a wider tolerance.
        if (period > 10)
            continue;
        const double w = 2 * kPi / period;
        // At a period of 1 s this is 2e-12 / 20 = 1e-13, times (2 pi)^2 = 39.5 and 7/6, about
        // 4.6e-12, or -113.4 dB.
        const double expected = 10 * std::log10(2 * sigma * sigma / rate * w * w * 7.0 / 6.0);
        EXPECT_NEAR(db[i], expected, 0.6) << period << " s";
        ++checked;
    }
    // Keeps the test from passing because the bins were few or were all skipped.
    EXPECT_GT(checked, 40);
}

TEST(PsdEstimator, SineOfKnownAmplitudeAndFrequency) {
    // A sine's power A^2/2 spread over the octave around it: the bin at the sine's period holds
    // (2 pi f0 A)^2 / 2 divided by the octave's width f0 (sqrt2 - 1/sqrt2).
    const double rate = 40, f0 = 1.0, amplitude = 2e-6, sensitivity = 1e9;
    const int window = 600 * 40;
    std::vector<int> samples(static_cast<size_t>(window));
    for (int i = 0; i < window; ++i)
        samples[size_t(i)] = int(std::lround(amplitude * sensitivity * std::sin(2 * kPi * f0 * i / rate + 0.3)));
    PsdEstimator estimator(rate, window, InstrumentResponse::flat(sensitivity));
    const std::vector<double> db = estimator.windowLevels(samples.data());
    // The derivative of a sine multiplies its amplitude by 2 pi f0, so the velocity of 2e-6 m/s
    // becomes an acceleration of about 1.26e-5 m/s^2.
    const double acceleration = 2 * kPi * f0 * amplitude;
    // The mean square of 7.9e-11 over a width of 0.707 Hz gives about 1.12e-10, or -99.5 dB.
    const double expected = 10 * std::log10(acceleration * acceleration / 2 / (f0 * (std::numbers::sqrt2 - 1 / std::numbers::sqrt2)));
    EXPECT_NEAR(levelAt(estimator.bins(), db, 1.0), expected, 0.3);
    // Two octaves away the taper keeps the sine out.
    EXPECT_LT(levelAt(estimator.bins(), db, 0.25), expected - 60);
    // The same two octaves on the other side, at 0.25 Hz, so leakage is checked both above and
    // below the sine.
    EXPECT_LT(levelAt(estimator.bins(), db, 4.0), expected - 60);
}

TEST(PsdEstimator, PolesAndZerosResponseFromStationXmlComesBackFlat) {
    // White acceleration recorded by a 1 Hz sensor: the counts fall by 40 dB a decade below 1 Hz,
    // and with the response removed the PSD is flat at 2 s^2 / fs again.
    const auto read = StationXmlResponse::parse(kStationXml, kHhz, kIn2026, "test.xml");
    ASSERT_TRUE(read.response) << read.error.toStdString();
    const InstrumentResponse& response = *read.response;
    // With a normalisation factor of 1.0 the poles and zeros alone give about 0.9992 at 5 Hz.
    // Agreement to 1e-9 thus requires the response to be scaled so that it equals the stated
    // sensitivity at its frequency.
    EXPECT_NEAR(std::abs(response.at(5.0)), 1e8, 1e8 * 1e-9);

    const double rate = 50, sigma = 1e-5;
    const int window = 900 * 50;
    const std::vector<double> acceleration = whiteNoise(size_t(window), sigma, 5);
    // The response is in counts per m/s. Velocity is acceleration divided by i 2 pi f, so that
    // division gives the response to acceleration.
    const std::vector<int> samples = counts(throughResponse(acceleration, rate, [&](double f) {
        return response.at(f) / std::complex<double>(0, 2 * kPi * f); // counts per m/s^2
    }));
    PsdEstimator estimator(rate, window, response);
    const std::vector<double> db = estimator.windowLevels(samples.data());
    // 2e-10 / 50 is 4e-12, about -114 dB. Acceleration is the quantity reported, so no factor of
    // frequency remains and one number serves all periods.
    const double flat = 10 * std::log10(2 * sigma * sigma / rate);
    // The periods lie on both sides of the sensor's 1 s corner, where the correction goes from
    // nearly none to a large one.
    for (double period : {0.125, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0})
        EXPECT_NEAR(levelAt(estimator.bins(), db, period), flat, 0.8) << period << " s";

    // Taken as flat in velocity, the same counts read 40 dB a decade low below the corner.
    PsdEstimator flatEstimator(rate, window, InstrumentResponse::flat(1e8));
    const std::vector<double> wrong = flatEstimator.windowLevels(samples.data());
    // At 16 s the sensor's response is down by (1/16)^2, or 1/256, which is 48 dB, so a margin of
    // 40 dB is enough to show the correction matters.
    EXPECT_LT(levelAt(flatEstimator.bins(), wrong, 16.0), flat - 40);
}

TEST(StationXmlResponse, ChoosesTheChannelByCodesAndEpochAndSaysWhyNot) {
    // This time lies in the first epoch, which has only an overall sensitivity, so the response is
    // flat and has no stages.
    const auto earlier = StationXmlResponse::parse(kStationXml, kHhz, QDateTime(QDate(2022, 1, 1), QTime(0, 0), Qt::UTC));
    ASSERT_TRUE(earlier.response);
    EXPECT_DOUBLE_EQ(earlier.response->sensitivity(), 5e7);
    EXPECT_TRUE(earlier.response->stages().empty());
    // Without a time the most recent epoch is chosen.
    const auto latest = StationXmlResponse::parse(kStationXml, kHhz);
    ASSERT_TRUE(latest.response);
    EXPECT_DOUBLE_EQ(latest.response->sensitivity(), 1e8);
    // The document has two stages, but only the one with poles and zeros is listed; the digitiser
    // stage has only a gain.
    ASSERT_EQ(latest.response->stages().size(), 1u);
    EXPECT_EQ(latest.response->stages()[0].poles.size(), 2u);

    // A stream without its network code finds the one network that has the channel.
    const auto anyNetwork = StationXmlResponse::parse(kStationXml, {"", "SIM01", "", "HHZ"}, {}, "test.xml");
    ASSERT_TRUE(anyNetwork.response);
    EXPECT_EQ(anyNetwork.response->description(), "test.xml: XX.SIM01..HHZ");
    // Adds a second network with the same station and channel, so that leaving the network code
    // out becomes ambiguous. The array must outlive the table below, which holds a bare pointer
    // into it.
    QByteArray twoNetworks = kStationXml;
    twoNetworks.replace("</FDSNStationXML>", "<Network code=\"YY\"><Station code=\"SIM01\"><Channel code=\"HHZ\" locationCode=\"\"/></Station></Network></FDSNStationXML>");

    // An empty `at` asks for no particular time, and `reason` is the part of the error message
    // that must appear.
    struct Refusal {
        const char* document;
        ChannelCode channel;
        QDateTime at;
        const char* reason;
    };
    // Each row fails at a different point: the text is not XML, the root is not StationXML, the
    // codes or the time match nothing, several networks match, or the response lacks a sensitivity
    // or has unsuitable units.
    const Refusal refusals[] = {
        {kStationXml, {"XX", "SIM01", "00", "HHZ"}, {}, "has no channel XX.SIM01.00.HHZ"},
        {kStationXml, {"XX", "SIM02", "", "HHZ"}, {}, "has no channel XX.SIM02..HHZ"},
        {kStationXml, kHhz, QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC), "has no channel XX.SIM01..HHZ at 2019-01-01"},
        {kStationXml, {"XX", "SIM01", "00", "HDF"}, {}, "input units \"PA\" are not ground motion"},
        {"<FDSNStationXML><Network code=\"XX\"><Station code=\"SIM01\"><Channel code=\"HHZ\" locationCode=\"\"/></Station></Network></FDSNStationXML>",
         kHhz, {}, "has no instrument sensitivity"},
        {"<html>", kHhz, {}, "is not XML"},
        {twoNetworks.constData(), {"", "SIM01", "", "HHZ"}, {}, "has .SIM01..HHZ in the networks XX, YY"},
        {"<root/>", kHhz, {}, "is not a StationXML file"},
    };
    for (const Refusal& r : refusals) {
        const auto result = StationXmlResponse::parse(r.document, r.channel, r.at, "test.xml");
        EXPECT_FALSE(result.response) << r.reason;
        // Looks for the reason as a substring, so the file name and other wording around it may
        // change freely.
        EXPECT_TRUE(result.error.contains(QString::fromUtf8(r.reason))) << result.error.toStdString() << " / " << r.reason;
    }
    // A file that cannot be opened is reported through the same error field as a parsing failure,
    // with its path.
    EXPECT_TRUE(StationXmlResponse::read("/nonexistent/test.xml", kHhz).error.startsWith("cannot read /nonexistent/test.xml"));
}

TEST(SampleRuns, JoinOnlyWhatFollowsWithoutAGap) {
    const ptime t0 = time_from_string("2026-03-01 00:00:00");
    // Rounds the start to whole microseconds, so a start of 1.004 s becomes exactly 1004000 us.
    // The samples are all 1, since only the lengths of the runs are compared.
    const auto piece = [&](double startSeconds, double rate, size_t n) {
        return SampleRun{t0 + boost::posix_time::microseconds(std::llround(startSeconds * 1e6)), rate, std::vector<int>(n, 1)};
    };
    struct Case {
        const char* name;
        std::vector<SampleRun> pieces;
        std::vector<size_t> runSizes;
    };
    // At 100 Hz half a sample is 5 ms: a piece 4 ms late joins and one 10 ms late does not.
    // Overlapping pieces stay separate with nothing trimmed, and a change of rate splits runs even
    // when the times meet.
    const Case cases[] = {
        {"contiguous", {piece(0, 100, 100), piece(1, 100, 100)}, {200}},
        {"out of order", {piece(1, 100, 100), piece(0, 100, 100), piece(2, 100, 50)}, {250}},
        {"within half a sample", {piece(0, 100, 100), piece(1.004, 100, 100)}, {200}},
        {"a gap of one sample", {piece(0, 100, 100), piece(1.01, 100, 100)}, {100, 100}},
        {"an overlap", {piece(0, 100, 100), piece(0.5, 100, 100)}, {100, 100}},
        {"a change of rate", {piece(0, 100, 100), piece(1, 50, 50)}, {100, 50}},
    };
    for (const Case& c : cases) {
        // The pieces may arrive in any order; in the second case they are put in time order first
        // and come out as a single run of 250.
        const std::vector<SampleRun> runs = joinRuns(c.pieces);
        std::vector<size_t> sizes;
        for (const auto& run : runs)
            sizes.push_back(run.samples.size());
        EXPECT_EQ(sizes, c.runSizes) << c.name;
    }
}

TEST(Ppsd, AGapGivesWindowsOnEitherSideAndNoneAcrossIt) {
    // 500 s, a 60 s gap, 500 s at 20 Hz with 400 s windows: one window in each run, each starting
    // at its run's first sample; nothing spans the gap.
    const ptime t0 = time_from_string("2026-03-01 00:00:00");
    // 10000 samples at 20 Hz make 500 s, so a piece holds one 400 s window and leaves 100 s over.
    const auto noise = [](unsigned seed) { return counts(whiteNoise(10000, 1000, seed)); };
    const std::vector<SampleRun> runs = joinRuns({SampleRun{t0, 20, noise(1)}, SampleRun{t0 + seconds(560), 20, noise(2)}});
    ASSERT_EQ(runs.size(), 2u);
    Ppsd ppsd(20, InstrumentResponse::flat(1e9), 400);
    for (const auto& run : runs)
        ASSERT_TRUE(ppsd.add(run));
    // The leftover 100 s of the first run must not be combined with the second run, or a window
    // would contain the gap.
    ASSERT_EQ(ppsd.windows().size(), 2u);
    EXPECT_EQ(ppsd.windows()[0].start, t0);
    EXPECT_EQ(ppsd.windows()[1].start, t0 + seconds(560));
    EXPECT_EQ(ppsd.statistics().windows, 2);
    // One more second of data would have been the start of a second window in the first run.
    EXPECT_FALSE(ppsd.add(SampleRun{t0, 50, noise(3)})) << "a run of another rate";
}

TEST(Ppsd, StatisticsOfAQuietAndALoudPart) {
    // Three hours of white noise, then one hour 20 dB louder, 20 minute windows: the mode and the
    // median stay at the quiet level, the 90th percentile is near the loud one.
    const double rate = 10, sigma = 1000;
    std::vector<double> x = whiteNoise(size_t(4 * 3600 * rate), sigma, 9);
    // Ten times the amplitude is a hundred times the power, hence 20 dB.
    for (size_t i = size_t(3 * 3600 * rate); i < x.size(); ++i)
        x[i] *= 10;
    Ppsd ppsd(rate, InstrumentResponse::flat(1e9), 1200);
    size_t lastProgress = 0;
    // The callback is given the number of samples done so far, and its last call must report the
    // whole run.
    ASSERT_TRUE(ppsd.add(SampleRun{time_from_string("2026-03-01 00:00:00"), rate, counts(x)}, [&](size_t done) { lastProgress = done; }));
    EXPECT_EQ(lastProgress, x.size());
    const Ppsd::Statistics s = ppsd.statistics();
    // (14400 - 1200) / 600 + 1 = 23. Of these, 17 lie wholly in the quiet part, one straddles the
    // change and 5 are wholly loud, so the middle one is quiet and the 90th percentile falls among
    // the loud ones.
    EXPECT_EQ(s.windows, 23); // starts every 600 s while a whole window fits
    // The window is given here in samples, 1200 s at 10 Hz, whereas the Ppsd above takes seconds.
    PsdEstimator quiet(rate, 12000, InstrumentResponse::flat(1e9));
    const std::vector<int> quietSamples = counts(x);
    // Only the first 12000 samples are read, which lie well inside the quiet three hours, so this
    // single window serves as the reference level.
    const std::vector<double> quietDb = quiet.windowLevels(quietSamples.data());
    for (size_t i = 0; i < s.periods.size(); ++i) {
        if (s.periods[i] > 10)
            continue;
        EXPECT_NEAR(s.median[i], quietDb[i], 1.0) << s.periods[i];
        EXPECT_NEAR(s.mode[i], quietDb[i], 1.5) << s.periods[i];
        EXPECT_NEAR(s.p90[i], quietDb[i] + 20, 1.5) << s.periods[i];
        EXPECT_LE(s.p10[i], s.median[i]);
        int total = 0;
        for (int c : s.histogram[i])
            total += c;
        // Each window is counted once per period, so a level falling outside the histogram must
        // not go missing.
        EXPECT_EQ(total, 23);
    }
}

TEST(NoiseVerdict, MedianAboveTheLowModelPerBandAndNoneWhereThePsdEnds) {
    std::vector<double> periods, db;
    // Steps of an eighth of an octave end at about 9.87 s, so the third band, 10 to 100 s,
    // receives no period at all.
    for (double p = 0.1; p <= 10.0; p *= std::exp2(0.125)) {
        periods.push_back(p);
        // The offset from the low model is constant within a band, so the median must return it
        // almost exactly: 10 dB below 1 s and 25 dB from there on.
        db.push_back(noisemodels::lowNoiseDb(p) + (p < 1 ? 10 : 25));
    }
    const NoiseVerdict verdict = NoiseVerdict::of(periods, db);
    ASSERT_EQ(verdict.bands.size(), 3u);
    EXPECT_NEAR(*verdict.bands[0].medianAboveLowDb, 10, 1e-9);
    EXPECT_NEAR(*verdict.bands[1].medianAboveLowDb, 25, 1e-9);
    // A band without data holds no value, as opposed to 0 dB, and the text shows a dash for it.
    EXPECT_FALSE(verdict.bands[2].medianAboveLowDb);
    EXPECT_EQ(verdict.text(), QString::fromUtf8("0.1-1 s: +10 dB · 1-10 s: +25 dB · 10-100 s: —"));
}

TEST(LiveNoiseHistory, KeepsTheNewestRunOfEachChannelAndStartsAgainAtAGap) {
    const ptime t0 = time_from_string("2026-03-01 00:00:00");
    LiveNoiseHistory history(100); // keeps 100 s (and up to a minute more before dropping)
    const std::vector<int> second(20, 7); // one second at 20 Hz
    // Each block begins exactly where the previous one ended, so the 200 calls build a single run.
    for (int s = 0; s < 200; ++s)
        history.append("HHZ", "SIM01", "", t0 + seconds(s), 20, second);
    history.append("HHN", "SIM01", "", t0, 20, second);
    // Asks for the newest 30 s of each channel. HHN has only one second and is still returned, and
    // HHZ comes first although HHN precedes it alphabetically.
    auto channels = history.newest(30);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].channel, "HHZ");
    EXPECT_EQ(channels[0].newest.samples.size(), 600u);
    // The data end at 200 s, so the newest 30 s, 600 samples at 20 Hz, begin at 170 s.
    EXPECT_EQ(channels[0].newest.start, t0 + seconds(170));
    // Old samples are dropped in batches, so the length kept lies between the 100 s asked for and
    // 160 s.
    EXPECT_LE(channels[0].runSeconds, 160);
    EXPECT_GE(channels[0].runSeconds, 100);
    EXPECT_EQ(channels[1].channel, "HHN");

    // Two seconds missing: the spectrum starts again after the gap.
    history.append("HHZ", "SIM01", "", t0 + seconds(202), 20, second);
    channels = history.newest(30);
    // Although 30 s are requested, only the second after the gap is returned; samples from before
    // it are never used to fill up the length.
    EXPECT_EQ(channels[0].newest.start, t0 + seconds(202));
    EXPECT_EQ(channels[0].runSeconds, 1);
}
