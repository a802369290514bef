/*
 * Checks how the lines of a settings file are sorted against one recorder's present settings
 * before anything is written. Each case's text is split into lines, from which the plan makes
 * changes, refusals, keys the type does not have and keys left out. A line whose value the
 * recorder already holds lands in none of these lists.
 */
#include "device/features/morvel8/mdxfsettings/morvel8settingsfields.h"
#include "fleet/settingsapplyplan.h"

#include <gtest/gtest.h>

namespace {

// A Morvel-8's settings as read: its address, network and a password of its own.
QMap<QString, QVariant> current() {
    // The first octet lies in the lowest byte: 0x6400A8C0 is C0, A8, 00, 64, or 192, 168, 0, 100.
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

class SettingsApplyPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(SettingsApplyPlanTest, SortsEveryLineOfTheFile) {
    const PlanCase& c = GetParam();
    QStringList malformed;
    const auto lines = settingsTextLines(QString::fromUtf8(c.text), malformed);
    ASSERT_TRUE(malformed.isEmpty());
    const SettingsApplyPlan plan = SettingsApplyPlan::make(lines, morvel8SettingsField, current(), c.withUnitSpecific);
    // The changes come sorted by key and not in file order; leftOut keeps the order of the file.
    EXPECT_EQ(QStringList(plan.changes.keys()), c.changed);
    QStringList refusedKeys;
    // A refusal starts with its key and a colon; only the key is compared.
    for (const QString& refusal : plan.refused)
        refusedKeys << refusal.section(':', 0, 0);
    EXPECT_EQ(refusedKeys, c.refusedKeys) << plan.refused.join("; ").toStdString();
    EXPECT_EQ(plan.notApplicable, c.notApplicable);
    EXPECT_EQ(plan.leftOut, c.leftOut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsApplyPlanTest,
    testing::Values(
        PlanCase{"ChangedOnly", "frequency=500\nfilelength=60\n", false, {"frequency"}, {}, {}, {}},
        PlanCase{"OtherTypesKeys", "sampling_rate=128000\nfrequency=500\n", false, {"frequency"}, {}, {"sampling_rate"}, {}},
        PlanCase{"UnitOwnLeftOut", "station_name=COPY\nethernet/ip=10.0.0.5\nfrequency=500\n", false, {"frequency"}, {}, {},
                 {"station_name", "ethernet/ip"}},
        PlanCase{"UnitOwnTakenWhenAsked", "station_name=COPY\nethernet/ip=192.168.0.7\n", true, {"ethernet/ip", "station_name"}, {}, {}, {}},
        PlanCase{"MaskedPasswordIsNoPassword", "ftp/password=********\n", true, {}, {}, {}, {"ftp/password"}},
        PlanCase{"ValueThatDoesNotFit", "frequency=-1\nfilelength=30\n", false, {"filelength"}, {"frequency"}, {}, {}},
        PlanCase{"GatewayOutsideTheNetwork", "ethernet/ip=10.0.0.5\n", true, {"ethernet/ip"}, {"ethernet/gateway"}, {}, {}},
        PlanCase{"NetmaskWithHoles", "ethernet/netmask=255.0.255.0\n", true, {"ethernet/netmask"}, {"ethernet/netmask"}, {}, {}},
        PlanCase{"LastLineOfAKeyWins", "frequency=500\nfrequency=250\n", false, {}, {}, {}, {}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

} // namespace
