/*
 * Tests reading and writing a recorder's settings through Morvel8SettingsFeature, with a
 * SettingsRecorder that stores a block and answers the requests. A read fills the feature's values
 * and signals "updated"; a write sends the block back and signals "uploaded", after which the
 * stored block is decoded and compared. Other tests use the feature or its factory alone, to check
 * the channel order and which ids and types are accepted.
 */
#include "device/features/featuretestbed.h"
#include "device/features/morvel8/mdxfsettings/mdxftestbytes.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/settingsrecorder.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

namespace {

using Values = QMap<QString, QVariant>;

const Values kPasswords = {
    {"ftp/password", "Ftp-S3cret"},
    {"telnet/password", "Telnet-S3cret"},
    {"seedlink/password", "Slink-S3cret"},
    {"wifi/password", "Wifi-S3cret"},
};

// A recorder's settings block holding these values over the standard defaults.
byte_array blockWith(const Values& values) {
    // Starting from a complete standard set means that the block also holds keys no test names, so
    // a write that damages one of them can be noticed.
    auto settings = createMorvel8MdxfSettings();
    for (auto it = values.begin(); it != values.end(); ++it)
        settings->setValue(it.key(), it.value());
    return settings->build();
}

Values decoded(const byte_array& block) {
    auto settings = createMorvel8MdxfSettings();
    // Parsing goes into a fresh set each time, so the result owes nothing to values set earlier. A
    // failed parse marks the test as failed but still returns what is there.
    EXPECT_TRUE(settings->parse(block));
    return settings->values();
}

class Morvel8Settings : public ::testing::Test {
protected:
    Morvel8Settings() {
        bed.respond([this](const MmxpPacket& r) { return recorder.answer(r); });
        QObject::connect(bed.feature.get(), &GenericSetupFeature::settingsUpdated, [this] { emitted.add("updated"); });
        QObject::connect(bed.feature.get(), &GenericSetupFeature::settingsUploaded, [this] { emitted.add("uploaded"); });
    }

    LogCapture log;
    // The order of these members matters: recorder is built from recorded, so recorded must be
    // declared first. The testbed comes after recorder because its responder calls into it, and it
    // is therefore destroyed before it.
    const Values recorded = [] {
        Values v = kPasswords;
        v.insert("station_name", "STA01");
        v.insert("channel[0]/name", "N");
        v.insert("frequency", 250u);
        v.insert("ethernet/ip", 0xC0A80102u);
        return v;
    }();
    SettingsRecorder recorder{blockWith(recorded)};
    FeatureTestbed<Morvel8SettingsFeature> bed{std::make_shared<Morvel8SettingsFeature>(createMorvel8MdxfSettings())};
    EventLog emitted;
};

// The standard block is over 1500 bytes: several pieces each way.
TEST_F(Morvel8Settings, ChangedKeysReachTheRecorderAndNothingElseChanges) {
    ASSERT_GT(recorder.stored().size(), 1500u);
    bed.feature->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_EQ(bed.feature->value("station_name"), QVariant("STA01"));
    EXPECT_EQ(bed.feature->value("wifi/password"), QVariant("Wifi-S3cret"));

    const Values changes = {
        {"station_name", "STA02"},
        {"frequency", 500u},
        {"channel[3]/name", "Z"},
        {"telnet/password", "N3w-Telnet"},
        {"gps/powersave", true},
    };
    for (auto it = changes.begin(); it != changes.end(); ++it)
        bed.feature->setValue(it.key(), it.value());
    bed.feature->writeSettings();
    ASSERT_TRUE(emitted.waitFor("uploaded"));
    // Although the block travels in several pieces, the write must end in exactly one commit.
    EXPECT_EQ(recorder.commits(), 1);

    // The expected values pass through the same build and parse as the stored block, so both sides
    // have the same form. Laying the changes on top then checks changed and untouched keys in one
    // comparison.
    Values expected = decoded(blockWith(recorded));
    for (auto it = changes.begin(); it != changes.end(); ++it)
        expected.insert(it.key(), it.value());
    expectSameValues(decoded(recorder.stored()), expected);

    // No record carries a password, the old ones or the new one.
    ASSERT_FALSE(log.records().empty());
    for (const auto& record : log.records()) {
        for (const QVariant& password : kPasswords.values() + QList<QVariant>{"N3w-Telnet"})
            EXPECT_EQ(record.message.find(password.toString().toStdString()), std::string::npos) << record.message;
    }
}

TEST_F(Morvel8Settings, RefusedBlockLeavesTheValuesAndStillSignals) {
    bed.feature->setValue("station_name", "KEEP");
    // The block holds a single NAME chunk of 48 zero bytes, and this responder replaces the one
    // from the fixture. Shared ownership keeps the recorder alive as long as the responder.
    auto noVersion = std::make_shared<SettingsRecorder>(chunkBytes("NAME", 0, zeros(48)));
    bed.respond([noVersion](const MmxpPacket& r) { return noVersion->answer(r); });
    bed.feature->readSettings();
    // "updated" marks the end of a read, not its success, so a listener must not take it as proof
    // of new values.
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_EQ(bed.feature->value("station_name"), QVariant("KEEP"));
}

TEST(Morvel8SettingsFeature, ChannelOrderGivesNamedChannelsTheirIndex) {
    Morvel8SettingsFeature feature(createMorvel8MdxfSettings());
    feature.setValue("channel[0]/name", "N");
    // A name of blanks counts as no name and gets no position, and it does not shift later
    // channels: the one at index 5 keeps position 5. Index 11 is still accepted, while 12 is past
    // the end and its name is not found.
    feature.setValue("channel[3]/name", "  ");
    feature.setValue("channel[5]/name", " E ");
    feature.setValue("channel[11]/name", "Z");
    feature.setValue("channel[12]/name", "X");
    const ChannelOrder order = feature.channelOrder();
    EXPECT_EQ(order.position("N"), 0);
    EXPECT_EQ(order.position("  "), -1);
    // Stored as written, untrimmed.
    EXPECT_EQ(order.position(" E "), 5);
    EXPECT_EQ(order.position("E"), -1);
    EXPECT_EQ(order.position("Z"), 11);
    EXPECT_EQ(order.position("X"), -1);
}

TEST(Morvel8SettingsFeatureFactory, MakesStandardSettingsForMorvel8Types) {
    Morvel8SettingsFeatureFactory factory;
    for (int type : {202, 203, 204, 210})
        EXPECT_TRUE(factory.canCreate(FeatureFactory::kDefaultFeatureId, type)) << type;
    EXPECT_FALSE(factory.canCreate(FeatureFactory::kDefaultFeatureId, 18));
    EXPECT_FALSE(factory.canCreate(1, 202));
    const auto feature = std::dynamic_pointer_cast<GenericSetupFeature>(factory.create(FeatureFactory::kDefaultFeatureId, 202));
    // The cast gives null if the factory made another kind of feature, and stopping here avoids
    // using that null below.
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->name(), "settings");
    EXPECT_EQ(feature->implementationName(), "morvel8_settings");
    EXPECT_EQ(feature->makeSettings(), createMorvel8MdxfSettings()->build());
    // Each feature has its own values.
    feature->setValue("station_name", "A");
    const auto other = std::dynamic_pointer_cast<GenericSetupFeature>(factory.create(FeatureFactory::kDefaultFeatureId, 202));
    // A new feature has no station name until one is set or read, so an invalid value shows that
    // "A" did not leak over from the first feature.
    EXPECT_FALSE(other->value("station_name").isValid());
}

} // namespace
