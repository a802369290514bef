#include "device/features/morvel8/mdxfsettings/morvel8settingsfields.h"
#include "device/features/common/settingschangeplan.h"

#include <gtest/gtest.h>

namespace {

// A Morvel-8's settings as read: its address, network and a password of its own.
QMap<QString, QVariant> current() {
    return {{"frequency", 250u},
            {"filelength", 60u},
            {"station_name", "ALP01"},
            {"ethernet/ip", 0x6400A8C0u},      // 192.168.0.100
            {"ethernet/netmask", 0x00FFFFFFu}, // 255.255.255.0
            {"ethernet/gateway", 0x0100A8C0u}, // 192.168.0.1
            {"ftp/password", "secret"}};
}

struct PlanCase {
    const char* name;
    const char* text;
    bool withUnitSpecific;
    QStringList changed;
    QStringList refusedKeys;
    QStringList notApplicable;
    QStringList leftOut;
};

class SettingsChangePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(SettingsChangePlanTest, SortsEveryLineOfTheFile) {
    const PlanCase& c = GetParam();
    QStringList malformed;
    const auto lines = settingsTextLines(QString::fromUtf8(c.text), malformed);
    ASSERT_TRUE(malformed.isEmpty());
    const SettingsChangePlan plan = SettingsChangePlan::make(lines, settingsOriginOf(QString::fromUtf8(c.text)), 202, morvel8SettingsField, current());
    EXPECT_EQ(QStringList(plan.values(c.withUnitSpecific).keys()), c.changed);
    EXPECT_EQ(plan.count(c.withUnitSpecific), c.changed.size());
    QStringList refusedKeys;
    for (const QString& refusal : plan.refused(c.withUnitSpecific))
        refusedKeys << refusal.section(':', 0, 0);
    EXPECT_EQ(refusedKeys, c.refusedKeys) << plan.refused(c.withUnitSpecific).join("; ").toStdString();
    EXPECT_EQ(plan.notApplicable(), c.notApplicable);
    QStringList leftOut = plan.leftOut(c.withUnitSpecific);
    leftOut.sort();
    QStringList expectedLeftOut = c.leftOut;
    expectedLeftOut.sort();
    EXPECT_EQ(leftOut, expectedLeftOut);
    EXPECT_TRUE(plan.foreign().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsChangePlanTest,
    testing::Values(
        PlanCase{"ChangedOnly", "frequency=500\nfilelength=60\n", false, {"frequency"}, {}, {}, {}},
        PlanCase{"OtherTypesKeys", "sampling_rate=128000\nfrequency=500\n", false, {"frequency"}, {}, {"sampling_rate"}, {}},
        PlanCase{"UnitOwnLeftOut", "station_name=COPY\nethernet/ip=10.0.0.5\nfrequency=500\n", false, {"frequency"}, {}, {},
                 {"station_name", "ethernet/ip"}},
        PlanCase{"UnitOwnTakenWhenAsked", "station_name=COPY\nethernet/ip=192.168.0.7\n", true, {"ethernet/ip", "station_name"}, {}, {}, {}},
        PlanCase{"MaskedPasswordIsNoPassword", "ftp/password=********\n", true, {}, {}, {}, {"ftp/password"}},
        PlanCase{"ValueThatDoesNotFit", "frequency=-1\nfilelength=30\n", false, {"filelength"}, {"frequency"}, {}, {}},
        PlanCase{"GatewayOutsideTheNetwork", "ethernet/ip=10.0.0.5\n", true, {"ethernet/ip"}, {"ethernet/gateway"}, {}, {}},
        // Left out, the address is not written and cannot cut the recorder off.
        PlanCase{"AddressLeftOutIsNoRefusal", "ethernet/ip=10.0.0.5\nfrequency=500\n", false, {"frequency"}, {}, {}, {"ethernet/ip"}},
        PlanCase{"SameFamilyFromAnotherType", "# family: Morvel-8\n# type: 210\nfrequency=500\n", false, {"frequency"}, {}, {}, {}},
        PlanCase{"NetmaskWithHoles", "ethernet/netmask=255.0.255.0\n", true, {"ethernet/netmask"}, {"ethernet/netmask"}, {}, {}},
        PlanCase{"LastLineOfAKeyWins", "frequency=500\nfrequency=250\n", false, {}, {}, {}, {}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// A Morvel-18 names its channels with the same keys: a Morvel-8's file must not reach them.
TEST(SettingsChangePlan, FileOfAnotherFamilyIsRefusedWhole) {
    const QString text = settingsOriginText(202) + "channel[0]/name=N\nchannel[0]/gain_index=0\n";
    EXPECT_EQ(settingsOriginOf(text).family, QString("Morvel-8"));
    EXPECT_EQ(settingsOriginOf(text).type, 202u);
    QStringList malformed;
    const auto lines = settingsTextLines(text, malformed);
    const auto anyField = [](const QString&) { return morvel8SettingsField("station_name"); };
    const QMap<QString, QVariant> channels{{"channel[0]/name", "HHZ"}, {"channel[0]/gain_index", "3"}};
    const SettingsChangePlan foreign = SettingsChangePlan::make(lines, settingsOriginOf(text), 18, anyField, channels);
    EXPECT_EQ(foreign.foreign(), QString("the file was read from a Morvel-8 (type 202); this recorder is a Morvel-18"));
    EXPECT_TRUE(foreign.changes().isEmpty());
    // Files that name no origin are judged key by key, as before they did.
    const SettingsChangePlan unnamed = SettingsChangePlan::make(lines, {}, 18, anyField, channels);
    EXPECT_TRUE(unnamed.foreign().isEmpty());
    EXPECT_EQ(unnamed.count(true), 2);
}

TEST(SettingsChangePlan, OriginIsReadFromTheHeadOnly) {
    EXPECT_FALSE(settingsOriginOf("frequency=500\n# family: Morvel-18\n").known());
    EXPECT_EQ(settingsOriginOf("\n#family:Morvel-18\n#type:18\nx=1\n").type, 18u);
    EXPECT_TRUE(settingsOriginText(999).isEmpty());
}

} // namespace
