// morvelctl psd on an SDS archive written for the test: the known level of white noise, the files
// it writes, the response it is refused without, and bad usage.
#include "dataformats/miniseedrecordheader.h"
#include "morvelctlrun.h"
#include "support/libmseedpeer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace {

constexpr int kRate = 20;
constexpr int64_t kStart = 1772323200; // 2026-03-01 00:00:00 UTC, day 060
constexpr double kSensitivity = 1e9;
constexpr double kSigma = 1e-6; // m/s

class PsdCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Three hours of white velocity noise: windows start every half hour while an hour fits.
        std::mt19937 generator(17);
        std::normal_distribution<double> normal(0.0, kSigma * kSensitivity);
        std::vector<int32_t> samples(3 * 3600 * kRate);
        for (auto& s : samples)
            s = int32_t(std::lround(normal(generator)));
        QByteArray bytes;
        for (auto& record : libmseedpeer::pack("SIM01", "", "HHZ", libmseedpeer::hptimeOf(kStart, 0, kRate), kRate, samples)) {
            MiniseedRecordHeader::writeCodes(record, "XX", "SIM01", "", "HHZ");
            bytes.append(reinterpret_cast<const char*>(record.data()), int(record.size()));
        }
        const QString folder = root_.filePath("sds/2026/XX/SIM01/HHZ.D");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/XX.SIM01..HHZ.D.2026.060");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    Outcome psd(const QStringList& arguments) {
        return runProgram(QStringList{"psd", root_.filePath("sds"), "--channel", "XX.SIM01..HHZ"} + arguments, root_.path());
    }

    QTemporaryDir root_;
};

} // namespace

TEST_F(PsdCommand, WhiteNoiseOfAKnownVarianceGivesItsLevelAndTheFiles) {
    const Outcome run = psd({"--sensitivity", "1e9", "-o", root_.filePath("out"), "--json"});
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const QJsonObject json = run.json();
    EXPECT_EQ(json["windows"].toInt(), 5);
    const QJsonArray periods = json["period_s"].toArray();
    ASSERT_GT(periods.size(), 40);
    for (const char* key : {"mode_db", "median_db", "p10_db", "p90_db"})
        EXPECT_EQ(json[key].toArray().size(), periods.size()) << key;
    // 2 s^2 / fs in velocity, times (2 pi f)^2 averaged over the octave (7/6 of its centre's).
    for (int i = 0; i < periods.size(); ++i) {
        const double period = periods[i].toDouble();
        if (period < 0.2 || period > 10)
            continue;
        const double w = 2 * M_PI / period;
        const double expected = 10 * std::log10(2 * kSigma * kSigma / kRate * w * w * 7.0 / 6.0);
        EXPECT_NEAR(json["median_db"].toArray()[i].toDouble(), expected, 0.7) << period;
    }

    const QImage picture(root_.filePath("out/XX.SIM01..HHZ.ppsd.png"));
    EXPECT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 800);
    QFile csv(root_.filePath("out/XX.SIM01..HHZ.psd.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("window_start,"));
    EXPECT_TRUE(lines[1].startsWith("2026-03-01T00:00:00Z,"));
    EXPECT_TRUE(lines[5].startsWith("2026-03-01T02:00:00Z,"));
    EXPECT_EQ(lines[1].count(','), periods.size());

    // A span: only the windows inside it.
    const Outcome span = psd({"--sensitivity", "1e9", "--from", "2026-03-01T00:30:00", "--to", "2026-03-01 02:00", "-o", root_.filePath("span"), "--json"});
    ASSERT_EQ(span.exitCode, 0) << describe(span);
    EXPECT_EQ(span.json()["windows"].toInt(), 2);
    EXPECT_EQ(span.json()["start"].toString(), "2026-03-01T00:30:00Z");
}

TEST_F(PsdCommand, AResponseFromStationXmlOrARefusalNamingWhy) {
    QFile xml(root_.filePath("network.xml"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(R"(<?xml version="1.0"?>
<FDSNStationXML xmlns="http://www.fdsn.org/xml/station/1" schemaVersion="1.1">
  <Network code="XX"><Station code="SIM01"><Channel code="HHZ" locationCode="">
    <Response><InstrumentSensitivity><Value>1.0E9</Value><Frequency>1.0</Frequency>
      <InputUnits><Name>M/S</Name></InputUnits></InstrumentSensitivity></Response>
  </Channel></Station></Network>
</FDSNStationXML>)");
    xml.close();
    const Outcome withResponse = psd({"--response", root_.filePath("network.xml"), "-o", root_.filePath("out"), "--json"});
    ASSERT_EQ(withResponse.exitCode, 0) << describe(withResponse);
    EXPECT_EQ(withResponse.json()["response"].toString(), "network.xml: XX.SIM01..HHZ");

    const Outcome otherChannel = runProgram({"psd", root_.filePath("sds"), "--channel", "XX.SIM01..HHZ", "--response", root_.filePath("missing.xml")}, root_.path());
    EXPECT_EQ(otherChannel.exitCode, 1) << describe(otherChannel);
    EXPECT_TRUE(otherChannel.err.contains("no response: cannot read")) << describe(otherChannel);

    xml.open(QIODevice::WriteOnly);
    xml.write("<FDSNStationXML><Network code=\"YY\"/></FDSNStationXML>");
    xml.close();
    const Outcome noChannel = psd({"--response", root_.filePath("network.xml")});
    EXPECT_EQ(noChannel.exitCode, 1);
    EXPECT_TRUE(noChannel.err.contains("XX.SIM01..HHZ: no response: network.xml has no channel XX.SIM01..HHZ")) << describe(noChannel);
    EXPECT_FALSE(QFile::exists(root_.filePath("XX.SIM01..HHZ.ppsd.png")));
}

TEST_F(PsdCommand, APatternTakesEveryChannelItMatchesAndNamesThoseWithout) {
    // A second channel beside HHZ, and a StationXML file that has only HHZ.
    const QString hhz = root_.filePath("sds/2026/XX/SIM01/HHZ.D/XX.SIM01..HHZ.D.2026.060");
    QDir().mkpath(root_.filePath("sds/2026/XX/SIM01/HHN.D"));
    ASSERT_TRUE(QFile::copy(hhz, root_.filePath("sds/2026/XX/SIM01/HHN.D/XX.SIM01..HHN.D.2026.060")));
    // The copy's records still say HHZ in their headers: rewrite them as HHN's.
    QFile hhn(root_.filePath("sds/2026/XX/SIM01/HHN.D/XX.SIM01..HHN.D.2026.060"));
    ASSERT_TRUE(hhn.open(QIODevice::ReadWrite));
    QByteArray bytes = hhn.readAll();
    for (int at = 0; at + 512 <= bytes.size(); at += 512)
        bytes.replace(at + 15, 3, "HHN");
    hhn.seek(0);
    hhn.write(bytes);
    hhn.close();

    const Outcome both = psd({"--sensitivity", "1e9", "-o", root_.filePath("out"), "--json"});
    ASSERT_EQ(both.exitCode, 0) << describe(both); // the exact HHZ: one document as before
    const Outcome run = runProgram({"--json", "psd", root_.filePath("sds"), "--channel", "XX.*..HH?", "--sensitivity", "1e9", "-o", root_.filePath("all")}, root_.path());
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const QJsonArray channels = run.json()["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels[0].toObject()["channel"].toString(), "XX.SIM01..HHN");
    EXPECT_EQ(channels[1].toObject()["channel"].toString(), "XX.SIM01..HHZ");
    EXPECT_EQ(channels[0].toObject()["windows"].toInt(), 5);
    EXPECT_TRUE(QFile::exists(root_.filePath("all/XX.SIM01..HHN.ppsd.png")));

    QFile xml(root_.filePath("network.xml"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(R"(<FDSNStationXML><Network code="XX"><Station code="SIM01"><Channel code="HHZ" locationCode="">
      <Response><InstrumentSensitivity><Value>1.0E9</Value><Frequency>1.0</Frequency><InputUnits><Name>M/S</Name></InputUnits>
      </InstrumentSensitivity></Response></Channel></Station></Network></FDSNStationXML>)");
    xml.close();
    const Outcome partly = runProgram({"--json", "psd", root_.filePath("sds"), "--channel", "XX.SIM01..HH?", "--response", root_.filePath("network.xml"), "-o", root_.filePath("xml")}, root_.path());
    EXPECT_EQ(partly.exitCode, 1) << describe(partly);
    ASSERT_EQ(partly.json()["channels"].toArray().size(), 1);
    const QJsonObject failed = partly.json()["failed"].toArray()[0].toObject();
    EXPECT_EQ(failed["channel"].toString(), "XX.SIM01..HHN");
    EXPECT_TRUE(failed["reason"].toString().contains("no response: network.xml has no channel XX.SIM01..HHN")) << describe(partly);
    EXPECT_TRUE(partly.err.contains("1 of 2 channels have no PPSD")) << describe(partly);
}

TEST_F(PsdCommand, RefusesBadUsageAndSaysWhenThereIsNothingToShow) {
    struct Case {
        QStringList arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"psd", "sds", "--sensitivity", "1e9"}, 2, "psd needs --channel"},
        {{"psd", "sds", "--channel", "XX.SIM01.HHZ", "--sensitivity", "1e9"}, 2, "--channel is NET.STA.LOC.CHA"},
        {{"psd", "sds", "--channel", "XX.SIM01..HHZ"}, 2, "needs the channel's response"},
        {{"psd", "sds", "--channel", "XX.SIM01..HHZ", "--sensitivity", "1e9", "--response", "a.xml"}, 2, "needs the channel's response"},
        {{"psd", "sds", "--channel", "XX.SIM01..HHZ", "--sensitivity", "-3"}, 2, "--sensitivity is a number"},
        {{"psd", "sds", "--channel", "XX.SIM01..HHZ", "--sensitivity", "1e9", "--from", "yesterday"}, 2, "--from is a UTC time"},
        {{"psd", "sds", "--channel", "XX.SIM01..HHZ", "--sensitivity", "1e9", "--from", "2026-03-02", "--to", "2026-03-01"}, 2, "--to must be after --from"},
        {{"psd", "sds", "--channel", "XX.SIM02..HHZ", "--sensitivity", "1e9"}, 1, "no miniSEED files of XX.SIM02..HHZ"},
        {{"psd", "sds", "--channel", "XX.SIM0[12]..HHZ", "--sensitivity", "1e9"}, 2, "--channel is NET.STA.LOC.CHA"},
        {{"psd", "sds", "--channel", "YY.*.*.*", "--sensitivity", "1e9"}, 1, "no miniSEED files of YY.*.*.*"},
        {{"psd", "sds", "--channel", "XX.SIM01..HHZ", "--sensitivity", "1e9", "--from", "2026-03-01T02:30:00"}, 1, "no run of samples without a gap is an hour long"},
    };
    for (const Case& c : cases) {
        const Outcome run = runProgram(c.arguments, root_.path());
        EXPECT_EQ(run.exitCode, c.status) << describe(run);
        EXPECT_TRUE(run.err.contains(c.says)) << describe(run);
    }
}
