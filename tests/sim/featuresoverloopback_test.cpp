// The status and settings features against the simulated recorder over loopback TCP, from
// identification on, as the program runs them.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/settingsfield.h"
#include "device/features/morvel18/morvel18settingsfeature.h"
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/mdxfsettings/mdxftestbytes.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "simrecorderfeatures.h"
#include "loopbackconnection.h"
#include "simserver.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Values = QMap<QString, QVariant>;

// The only feature bit the simulated identity announces, whatever the type code. Settings get no
// bit of their own here, yet connect() requires both the status and the settings feature to be
// found.
constexpr uint32_t kStatusFeatureBit = 1u << 1;

RecorderModel::Ptr recorderModel(uint32_t type) {
    RecorderIdentity identity;
    identity.typeCode = type;
    identity.features = kStatusFeatureBit;
    return std::make_shared<RecorderModel>(identity);
}

// One registry serves every type code in these tests. Both settings factories are registered, and
// the tests check by implementation name that 202 gets the morvel8 one and 18 the morvel18 one.
// The single status factory has to cover both.
FeatureFactoryRegistry::Ptr featureRegistry() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel18SettingsFeatureFactory>());
    return registry;
}

// Offsets of the records of one kind that the simulated recorder wrote, in order.
std::vector<std::string> offsetsLogged(const LogCapture& log, const std::string& prefix) {
    // Each offset is the text between the prefix and the first colon, so "Settings read at 500:
    // ..." gives "500". The colon is searched from the start of the message, so a prefix must not
    // contain one itself.
    std::vector<std::string> offsets;
    for (const auto& message : log.messages(el::Level::Info))
        if (message.rfind(prefix, 0) == 0)
            offsets.push_back(message.substr(prefix.size(), message.find(':') - prefix.size()));
    return offsets;
}

// Runs a simulated recorder and a real client connection side by side. Feature signals end up as
// words in the emitted log, which the tests wait on, while sim shows what the recorder's side
// holds. Each test calls connect() first, since device, status and settings are null until then.
class LoopbackRecorder : public ::testing::Test {
protected:
    void connect(uint32_t type) {
        model = recorderModel(type);
        // The simulated features are installed before the server starts, so they are in place when
        // the client identifies the recorder. Port 0 lets the system pick a free port.
        sim = SimRecorderFeatures::install(*model);
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        // A fatal failure inside the nested call would only leave that call; the macro makes this
        // method return as well, before the device is used.
        ASSERT_NO_FATAL_FAILURE(connection.connect(*server));
        device = connection.device;
        ASSERT_EQ(device->type(), type);

        status = device->featureAs<GenericStatusFeature>("status");
        settings = device->featureAs<GenericSetupFeature>("settings");
        ASSERT_TRUE(status && settings);
        // Connected without a context object, these lambdas run directly on whichever thread emits
        // the signal, and they write to a member of the fixture. TearDown() therefore stops the
        // polling and the connection before the members are destroyed.
        QObject::connect(status.get(), &GenericStatusFeature::statusUpdated, [this] { emitted.add("status"); });
        QObject::connect(settings.get(), &GenericSetupFeature::settingsUpdated, [this] { emitted.add("updated"); });
        QObject::connect(settings.get(), &GenericSetupFeature::settingsUploaded, [this] { emitted.add("uploaded"); });
    }

    // Also runs when connect() gave up halfway, hence the null checks. Polling ends first, then
    // the client, and the server goes last.
    void TearDown() override {
        if (status)
            status->stopPeriodicStatusUpdate();
        connection.stop();
        if (server)
            server->stop();
    }

    // Changes the keys through the feature and writes them; false when the upload is not reported.
    bool change(const Values& changes) {
        // All values are set before the single write, so one upload carries them together. An
        // empty map still writes, which is how a save without changes is tested.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            settings->setValue(it.key(), it.value());
        settings->writeSettings();
        return emitted.waitFor("uploaded");
    }

    size_t statusUpdates() const {
        // Kept in a local so that begin and end belong to the same container.
        const auto events = emitted.events();
        return size_t(std::count(events.begin(), events.end(), "status"));
    }

    void expectNoPasswordLogged(const std::vector<QString>& passwords) {
        // Without any captured record the loop below would pass without having checked anything.
        ASSERT_FALSE(log.records().empty());
        for (const auto& record : log.records())
            for (const QString& password : passwords)
                EXPECT_EQ(record.message.find(password.toStdString()), std::string::npos) << record.message;
    }

    // Declared first, so the capture is in place before the other members are built and outlives
    // them when they are destroyed.
    LogCapture log;
    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    LoopbackConnection connection{featureRegistry()};
    Device::Ptr device;
    std::shared_ptr<GenericStatusFeature> status;
    std::shared_ptr<GenericSetupFeature> settings;
    EventLog emitted;
};

// Takes the settings through a full round: read in pieces, change, write in pieces, commit, then
// compare what the recorder ends up with.
TEST_F(LoopbackRecorder, Morvel8SettingsReadChangedAndCommitted) {
    connect(202);
    EXPECT_EQ(settings->implementationName(), "morvel8_settings");
    // Taken before the write, because the simulator's block is different afterwards.
    const byte_array original = sim.settings->block();
    // The offsets expected below depend on this range. Pieces start every 500 bytes, so a block of
    // 1700 bytes gives 0, 500, 1000 and 1500; a block of 1500 or less would have no piece at 1500.
    ASSERT_GT(original.size(), 1500u);
    ASSERT_LT(original.size(), 2000u);

    settings->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    // Reading logs one more offset than writing: the last one equals the block size, where no data
    // is left.
    EXPECT_EQ(offsetsLogged(log, "Settings read at "), (std::vector<std::string>{"0", "500", "1000", "1500", std::to_string(original.size())}));
    EXPECT_EQ(settings->value("station_name"), QVariant("SIM01"));
    EXPECT_EQ(settings->channelOrder().position("Z"), 2);

    const Values changes = {
        {"station_name", "FIELD-3"},
        {"frequency", 1000u},
        {"channel[3]/name", "HYD"},
        {"ethernet/dhcp_on", true},
        {"ftp/password", "n3w-ftp-secret"},
        {"wifi/password", "n3w-wifi-secret"},
    };
    ASSERT_TRUE(change(changes));
    EXPECT_EQ(offsetsLogged(log, "Settings write at "), (std::vector<std::string>{"0", "500", "1000", "1500"}));
    EXPECT_EQ(sim.settings->commitCount(), 1);

    // The expected values are the original block decoded, with the changes laid over it; insert()
    // replaces the value of a key that is already there. Comparing the whole map shows that the
    // changes arrived and that no other key moved.
    auto before = createMorvel8MdxfSettings();
    ASSERT_TRUE(before->parse(original));
    Values expected = before->values();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        expected.insert(it.key(), it.value());
    auto after = createMorvel8MdxfSettings();
    ASSERT_TRUE(after->parse(sim.settings->block()));
    expectSameValues(after->values(), expected);

    expectNoPasswordLogged({"sim-ftp-password", "n3w-ftp-secret", "n3w-wifi-secret"});
}

// The simulator holds what a recorder would: addresses with their first octet in the lowest byte,
// event detection windows within what the recorder takes.
static void expectWhatARecorderHolds(GenericSetupFeature& settings) {
    const auto address = [&settings](const char* key) { return SettingsField::ipv4().toText(settings.value(key)).toStdString(); };
    EXPECT_TRUE(address("ethernet/ip").starts_with("192.168.0.")) << address("ethernet/ip");
    EXPECT_EQ(address("ethernet/netmask"), "255.255.255.0");
    EXPECT_EQ(address("ethernet/gateway"), "192.168.0.1");
}

TEST_F(LoopbackRecorder, Morvel8SettingsHoldWhatARecorderWould) {
    connect(202);
    settings->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    expectWhatARecorderHolds(*settings);
    // A missing key would convert to 0, which lies below both lower limits, so it fails here too.
    const double sta = settings->value("evdet/sta_length").toDouble();
    const double lta = settings->value("evdet/lta_length").toDouble();
    EXPECT_TRUE(sta >= 0.3 && sta <= 10.0) << sta;
    EXPECT_TRUE(lta >= 1.0 && lta <= 300.0) << lta;
}

TEST_F(LoopbackRecorder, Morvel18SettingsHoldWhatARecorderWould) {
    connect(18);
    settings->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    expectWhatARecorderHolds(*settings);
}

TEST_F(LoopbackRecorder, Morvel8StatusPollFollowsTheRecorder) {
    connect(203);
    EXPECT_EQ(status->implementationName(), "morvel8_status");
    status->startPeriodicStatusUpdate(20);
    // The second poll is the first extended one.
    ASSERT_TRUE(waitUntil([&] { return statusUpdates() >= 2; }));
    auto values = status->status();
    // This key tells an extended reply from a basic one: the morvel18 test, where the extended
    // request is refused, expects it to be absent.
    EXPECT_TRUE(values.contains("satellites_number"));
    EXPECT_TRUE(values.contains("power/voltage"));
    // The lowest byte, 0xC0 or 192, is the first octet of the address.
    EXPECT_EQ(values.value("ethernet/ip"), QVariant(0x6400A8C0u));
    EXPECT_LE(std::abs(values.value("current_time").toDateTime().secsTo(QDateTime::currentDateTimeUtc())), 5);

    status->changeState(1);
    // Polling is still running, so the wait gives the new code time to show up in the status. The
    // simulator's own state is checked next, to see that the recorder's side switched as well.
    EXPECT_TRUE(waitUntil([&] { return status->status().value("current_state_code") == QVariant(1); }));
    EXPECT_EQ(sim.state->stateCode(), 1);
    EXPECT_FALSE(log.contains(el::Level::Warning, "Status request error"));
}

TEST_F(LoopbackRecorder, Morvel18SettingsRecordAndBasicStatusOnly) {
    connect(18);
    EXPECT_EQ(settings->implementationName(), "morvel18_settings");
    settings->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_EQ(settings->value("station_name"), QVariant("SIM01"));

    const QDateTime start(QDate(2026, 7, 1), QTime(6, 30, 0), Qt::UTC);
    const Values changes = {{"station_name", "FRAME-1"}, {"frame_mode", true},   {"start_time", start},
                            {"n_frames", 4u},            {"points_on", 1000u},   {"capture_interval", 30}};
    ASSERT_TRUE(change(changes));
    ASSERT_EQ(sim.settings->block().size(), 91u);
    // The starting point comes from the simulator's initial block for this type, so the comparison
    // holds only while nothing but change() has written settings in this test.
    Values expected = Morvel18SettingsRecord::decode(SimSettingsService::initialBlock(18));
    for (auto it = changes.begin(); it != changes.end(); ++it)
        expected.insert(it.key(), it.value());
    expectSameValues(Morvel18SettingsRecord::decode(sim.settings->block()), expected);

    // The refused extended request costs one exchange; the twelfth poll sends nothing.
    status->startPeriodicStatusUpdate(10);
    // Thirteen updates carry the polling past the twelfth poll. Had the extended request been
    // repeated there, a second refusal would be in the log and the count below would not be 1.
    ASSERT_TRUE(waitUntil([&] { return statusUpdates() >= 13; }));
    EXPECT_EQ(log.count(el::Level::Info, "Extended status not supported: NAK"), 1);
    EXPECT_TRUE(status->status().contains("power/voltage"));
    EXPECT_FALSE(status->status().contains("satellites_number"));
}

} // namespace

namespace {

// Every change the operator makes is on record, naming the unit, what changed and how it ended.
TEST_F(LoopbackRecorder, OperatorActionsAreOnRecord) {
    connect(202);
    // Must match the logged text exactly, since its length is also used to cut the records below.
    // The serial is padded to eight uppercase hex digits: 0x1A2B becomes 00001A2B.
    const std::string who = fmt::format("Operator action: {} (serial {:08X}, {}): ", device->name().toStdString(), device->serial(),
                                        device->address().toStdString());
    settings->readSettings();
    ASSERT_TRUE(emitted.waitFor("updated"));
    ASSERT_TRUE(change({{"station_name", "FIELD-3"}, {"frequency", 1000u}, {"ftp/password", "n3w-ftp-secret"}}));
    ASSERT_TRUE(log.waitFor(el::Level::Info, who + "settings save"));
    // Saving again without a change says so.
    ASSERT_TRUE(change({}));
    ASSERT_TRUE(log.waitFor(el::Level::Info, who + "settings save, 0 key(s)"));

    // Makes the simulator refuse the settings command. The write below does not go through
    // change(), which would wait for an upload report that a refused write is not expected to
    // give. The faults are cleared before the next actions, which must succeed.
    server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kSettings);
    settings->setValue("station_name", "REFUSED");
    settings->writeSettings();
    ASSERT_TRUE(log.waitFor(el::Level::Info, who + "settings save, 1 key(s) changed: station_name: failed: "));
    server->faults().clear();

    status->changeState(1);
    ASSERT_TRUE(log.waitFor(el::Level::Info, who + "state switch to registration: "));
    device->rebootDevice();
    ASSERT_TRUE(log.waitFor(el::Level::Info, who + "reboot: "));

    // The filter looks only at the common start, but the cut removes the full length of who. A
    // record naming another unit would therefore leave a different text and fail the comparison.
    std::vector<std::string> records;
    for (const std::string& message : log.messages(el::Level::Info))
        if (message.rfind("Operator action: ", 0) == 0)
            records.push_back(message.substr(who.size()));
    // Comparing the whole list checks the order and number of records too, so an extra or missing
    // one fails. Changed keys appear in alphabetical order, not in the order they were given to
    // change().
    EXPECT_EQ(records, (std::vector<std::string>{
                           "settings save, 3 key(s) changed: frequency, ftp/password, station_name: done",
                           "settings save, 0 key(s) changed: done",
                           "settings save, 1 key(s) changed: station_name: failed: the recorder refused the request",
                           "state switch to registration: done",
                           "reboot: done",
                       }));
    // The key ftp/password is named in the record above, but its value must not appear in any
    // message.
    expectNoPasswordLogged({"n3w-ftp-secret"});
}

} // namespace
