/*
 * Checks how a recorder's answers become an identified Device with its features installed. The
 * early tests use Device, the features and the factory registry alone. The later ones share a
 * fixture in which a real Reactor sends requests over a FakeLine, and RecorderScript makes up the
 * answers. Results come back as signals, which are collected in event logs that the test thread
 * waits on. A test must therefore set the script first, start the initializer next and look at the
 * device only after the wait.
 */
#include "device/device.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/featurefactoryregistry.h"
#include "device/standarddeviceinitializer.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "support/eventlog.h"
#include "support/fakeline.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace {

// Carries two names and no behaviour. Device finds a feature by the first; the second tells which
// factory made it, which is what the order checks compare.
class NamedFeature : public Feature {
public:
    NamedFeature(std::string name, std::string impl) : name_(std::move(name)), impl_(std::move(impl)) {}
    std::string name() override { return name_; }
    std::string implementationName() override { return impl_; }

private:
    std::string name_, impl_;
};

// Accepts one feature id for the listed types (any type when the list is empty).
class TestFactory : public FeatureFactory {
public:
    TestFactory(int id, std::vector<int> types, std::string name, std::string impl)
        : id_(id), types_(std::move(types)), name_(std::move(name)), impl_(std::move(impl)) {}
    // Both the id and the type have to match. The factory for id 9 refuses type 18, which is not
    // in its list, while the one for id 10 has an empty list and takes type 120 as well.
    bool canCreate(int featureId, int deviceType) override {
        return featureId == id_ && (types_.empty() || std::find(types_.begin(), types_.end(), deviceType) != types_.end());
    }
    Feature::Ptr create(int, int) override { return std::make_shared<NamedFeature>(name_, impl_); }

private:
    int id_;
    std::vector<int> types_;
    std::string name_, impl_;
};

// The registry of the program, with stand-in features named as the real ones.
FeatureFactoryRegistry::Ptr programRegistry() {
    // The order of registration is part of what is tested, since default features are installed in
    // this order. Factories under the default id need no bit in the recorder's feature word; the
    // others are asked for by number.
    auto r = std::make_shared<FeatureFactoryRegistry>();
    const int any = FeatureFactory::kDefaultFeatureId;
    r->addFactory(std::make_shared<TestFactory>(1, std::vector{18, 202, 203, 204, 210}, "status", "morvel8_status"));
    r->addFactory(std::make_shared<TestFactory>(any, std::vector{202, 203, 204, 210}, "settings", "morvel8_settings"));
    r->addFactory(std::make_shared<TestFactory>(10, std::vector<int>{}, "filesystem", "morvel8-mftp"));
    r->addFactory(std::make_shared<TestFactory>(9, std::vector{202, 203, 204, 210}, "datastream", "morvel8_datastream"));
    r->addFactory(std::make_shared<TestFactory>(any, std::vector{202, 203}, "calibration", "morvel8-calibration"));
    r->addFactory(std::make_shared<TestFactory>(any, std::vector{210}, "calibration", "morvel8L-calibration"));
    r->addFactory(std::make_shared<TestFactory>(any, std::vector{120, 202, 203, 204}, "timetable", "morvel8-timetable"));
    r->addFactory(std::make_shared<TestFactory>(any, std::vector{18}, "settings", "morvel18_settings"));
    return r;
}

std::vector<std::string> implementations(const std::vector<Feature::Ptr>& features) {
    std::vector<std::string> out;
    for (const auto& f : features)
        out.push_back(f->implementationName());
    return out;
}

TEST(Device, DisplayNameFallsBackToTheSerialInHex) {
    // No reactor is needed here, because naming a device sends nothing.
    Device device("tcp://127.0.0.1:5513", nullptr);
    device.setIdentity(0x1A2B, 202, 1, "");
    EXPECT_EQ(device.displayName(), "00001a2b");
    device.setIdentity(0x1A2B, 202, 1, "Station north");
    EXPECT_EQ(device.displayName(), "Station north");
}

TEST(Device, ModelNamesFollowTheTypeCode) {
    // An unknown type gives an empty name, and so does 120, although the registry has features for
    // that type.
    const std::pair<uint32_t, const char*> cases[] = {{202, "Morvel-8"}, {203, "Morvel-8"}, {204, "Morvel-8"}, {210, "Morvel-8L"},
                                                      {18, "Morvel-18"}, {120, ""}, {0, ""}, {205, ""}};
    for (const auto& [type, model] : cases)
        EXPECT_EQ(deviceModelName(type), QString(model)) << type;
}

TEST(Device, FeatureLookupGivesTheFirstOfItsKind) {
    Device device("tcp://127.0.0.1:5513", nullptr);
    // Looking up a feature that is not there gives null, so callers have to check the result.
    EXPECT_EQ(device.feature("status"), nullptr);
    auto first = std::make_shared<NamedFeature>("status", "first");
    device.addFeature(first);
    device.addFeature(std::make_shared<NamedFeature>("status", "second"));
    EXPECT_EQ(device.feature("status"), first);
}

// A page may call a feature after its recorder has been disconnected: nothing is sent, nothing
// ends the program, and the log says why at debug level.
TEST(Feature, OperationsOfAFeatureWhoseDeviceIsGoneDoNothing) {
    LogCapture log;
    auto datastream = std::make_shared<GenericDatastreamFeature>("morvel8_datastream");
    {
        // The device dies at the end of this block. That works only because the feature does not
        // keep it alive; an owning pointer there would leave the calls below with a device to talk
        // to.
        auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
        datastream->setDevice(device);
    }
    datastream->requestCurrentSqnum();
    datastream->requestDatastreamFrom(7, nullptr, false, false);
    datastream->stopStream();
    datastream->resetDatastorage();
    // Four calls were made but three are counted here, because stopStream logs a message of its
    // own.
    EXPECT_EQ(log.count(el::Level::Debug, "Feature morvel8_datastream: device gone, operation dropped"), 3);
    EXPECT_TRUE(log.contains(el::Level::Debug, "DatastreamFeature::stopStream: device gone"));
}

TEST(FeatureFactoryRegistry, AsksItsFactoriesInRegistrationOrder) {
    const auto registry = programRegistry();
    // Null comes back in two ways: no factory has id 5, and the one for id 9 exists but does not
    // list type 18.
    EXPECT_EQ(registry->createFeature(5, 202), nullptr);
    EXPECT_EQ(registry->createFeature(9, 18), nullptr);
    EXPECT_EQ(registry->createFeature(10, 120)->implementationName(), "morvel8-mftp");
    // Type 210 gets its own calibration and no timetable, since the timetable factory does not
    // list it.
    EXPECT_EQ(implementations(registry->createDefaultFeatures(210)),
              (std::vector<std::string>{"morvel8_settings", "morvel8L-calibration"}));
    EXPECT_EQ(implementations(registry->createDefaultFeatures(120)), std::vector<std::string>{"morvel8-timetable"});
    // The file system factory accepts type 0 too, but under id 10, so it is not among the
    // defaults.
    EXPECT_TRUE(registry->createDefaultFeatures(0).empty());
}

// Answers identification like a recorder, with switches for the ways recorders misbehave.
struct RecorderScript {
    uint32_t type = 202;
    uint32_t serial = 0x1A2B;
    uint32_t features = 0;
    // The id request carries subcode 4 and a proper answer repeats it. Another value makes the
    // initializer reject the answer.
    int idEcho = 4;
    bool silent = false;
    bool refuseVersionName = false;
    int idRequests = 0;

    // Runs for each request the reactor sends, outside the test thread. Only type 63 has a subcode
    // read from its payload; the other types go straight to the plain answer at the end.
    std::vector<byte_array> answer(const MmxpPacket& request) {
        ByteReader reader(request.payload());
        const uint32_t subcode = request.type() == 63 ? reader.readU32() : 0;
        // Counted before the silent check, so that requests left without an answer are included in
        // the number of attempts.
        if (request.type() == 63 && subcode == 4)
            ++idRequests;
        if (silent)
            return {};
        ByteWriter w;
        if (request.type() == 63 && subcode == 4) {
            // The reader takes these fields by position, so their order and widths must stay:
            // echo, type, serial, type revision, firmware version, then the name in 16 bytes.
            w.writeU32(static_cast<uint32_t>(idEcho)).writeU32(type).writeU32(serial).writeU16(3).writeU16(412);
            w.writeFixedString("Vault 7", 16);
        } else if (request.type() == 63 && subcode == 6) {
            // A refusal is the request's type with the high bit set and no payload, here 63 | 0x80
            // = 191.
            if (refuseVersionName)
                return {MmxpPacket(63 | 0x80, {}).serialize()};
            w.writeU8(6).writeFixedString("v4.1.2", 6);
        } else if (request.type() == 63 && subcode == 1) {
            w.writeU32(1).writeU8(0).writeU32(features);
        } else {
            // Closing the stream and the line capabilities request end up here, and a zero word is
            // enough of an answer for both.
            w.writeU32(0);
        }
        return {MmxpPacket(request.type(), w.data()).serialize()};
    }
};

class InitializerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reactor = std::make_shared<Reactor>(ReactorTiming{100ms, 100ms, 3000ms});
        line = std::make_shared<FakeLine>("tcp://127.0.0.1:5513");
        // The script is read when a request arrives, not copied here, so a test can still change
        // it after SetUp. Change it before identification starts, because the reading is done by
        // another thread.
        line->setResponder([this](const MmxpPacket& r) { return script.answer(r); });
        reactor->addLine(line);
        reactor->start();
        initializer = std::make_shared<StandardDeviceInitializer>(programRegistry());
        // Connected without a context object, the lambda runs in the thread that emits the signal.
        // The test needs no Qt event loop, which it does not run.
        QObject::connect(initializer.get(), &DeviceInitializer::deviceInitialized,
                         [this](QString address) { announced.add(address.toStdString()); });
        device = std::make_shared<Device>(line->id(), reactor);
    }
    // The reactor has to stop before the fixture goes, since its requests lead to the responder,
    // which uses the script.
    void TearDown() override { reactor->stop(); }

    // Identification goes on in the background after initializeDevice returns. Waiting for the
    // announcement is what makes the device ready to be checked.
    void initialize() {
        initializer->initializeDevice(device, reactor);
        ASSERT_TRUE(announced.waitForCount(1));
    }

    LogCapture log;
    RecorderScript script;
    EventLog announced;
    Reactor::Ptr reactor;
    std::shared_ptr<FakeLine> line;
    std::shared_ptr<StandardDeviceInitializer> initializer;
    Device::Ptr device;
};

TEST_F(InitializerTest, IdentifiesAMorvel8AndInstallsItsFeaturesInOrder) {
    // Bit n stands for feature n. Bits 1, 9 and 10 have factories and become features. Bits 14 and
    // 17 only set flags, PTP and sensor power, and the GPS update flag stays off because bit 15 is
    // clear.
    script.features = (1u << 1) | (1u << 9) | (1u << 10) | (1u << 14) | (1u << 17);
    initialize();
    EXPECT_EQ(announced.events(), std::vector<std::string>{"tcp://127.0.0.1:5513"});
    EXPECT_EQ(device->serial(), 0x1A2Bu);
    EXPECT_EQ(device->type(), 202u);
    EXPECT_EQ(device->typeRevision(), 3);
    EXPECT_EQ(device->firmwareVersion(), 412);
    EXPECT_EQ(device->name(), "Vault 7");
    EXPECT_EQ(device->versionTag(), "v4.1.2");
    EXPECT_TRUE(device->ptpSupported());
    EXPECT_FALSE(device->gpsFirmwareUpdateRequired());
    EXPECT_TRUE(device->sensorsPowerSwitchable());
    EXPECT_EQ(device->featureWord(), script.features);
    // Features from the bits come first, in rising bit order, and then the defaults in
    // registration order.
    EXPECT_EQ(implementations(device->features()),
              (std::vector<std::string>{"morvel8_status", "morvel8_datastream", "morvel8-mftp", "morvel8_settings",
                                        "morvel8-calibration", "morvel8-timetable"}));
    for (const auto& f : device->features())
        EXPECT_EQ(f->device(), device);

    const auto requests = line->requests();
    // The five are close stream, ID, version name, line capabilities and features. An added query
    // would move the last index used below.
    ASSERT_EQ(requests.size(), 5u);
    // Compared as frames: the received payloads carry the wire padding.
    EXPECT_EQ(requests[0].serialize(), MmxpPacketFactory().closeStreamRequest(0).serialize());
    EXPECT_EQ(requests[1].serialize(), MmxpPacketFactory().idRequest().serialize());
    EXPECT_EQ(requests[4].serialize(), MmxpPacketFactory().featuresRequest().serialize());
    // The serial is logged in decimal: 0x1A2B is 4096 + 2560 + 32 + 11 = 6699. The whole list is
    // compared, so any further info message fails here.
    EXPECT_EQ(log.messages(el::Level::Info),
              (std::vector<std::string>{"Closing stream 0", "Making ID request", "Device: 6699; type: 202/3",
                                        "Requesting version name", "Version tag: [v4.1.2]", "Making line capabilities request",
                                        "Requesting device features"}));
}

TEST_F(InitializerTest, AMorvel18LogsTheStreamBitAsUnknown) {
    script.type = 18;
    // Bit 9 is set, but the datastream factory does not serve type 18. The bit is logged and
    // passed over, and the rest is still installed.
    script.features = (1u << 1) | (1u << 9);
    initialize();
    EXPECT_EQ(implementations(device->features()), (std::vector<std::string>{"morvel8_status", "morvel18_settings"}));
    EXPECT_TRUE(log.contains(el::Level::Debug, "Unknown feature: 9"));
}

TEST_F(InitializerTest, ARefusedVersionNameLeavesTheTagEmpty) {
    script.refuseVersionName = true;
    initialize();
    EXPECT_EQ(device->versionTag(), "");
    EXPECT_FALSE(log.contains(el::Level::Info, "Version tag: "));
    EXPECT_EQ(device->type(), 202u);
    // The feature word is 0 in this test, so only the default features for type 202 appear.
    EXPECT_EQ(implementations(device->features()),
              (std::vector<std::string>{"morvel8_settings", "morvel8-calibration", "morvel8-timetable"}));
}

// Five attempts make a round; a round that fails is reported with its reason (taken when it is
// reported, on the reactor's thread, before the next round starts) and nothing is announced.
TEST_F(InitializerTest, ARoundOfFailedAttemptsIsReportedWithItsReasonAndAnnouncesNothing) {
    const struct {
        const char* what;
        bool silent;
        int idEcho;
        std::string warning;
        std::string reason;
    } cases[] = {
        {"a wrong id echo", false, 5, "Unable to initialize device: Invalid ID response",
         "the recorder's answer could not be read: Invalid ID response"},
        {"a silent recorder", true, 4, "Unable to initialize device: Timeout", "the recorder does not answer identification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture has already been set up once, so each case stops that reactor before it
        // replaces the script and builds a new line, initializer and device. The log stays, but
        // the two cases warn with different texts, so their counts do not mix.
        TearDown();
        script = RecorderScript{};
        SetUp();
        script.silent = c.silent;
        script.idEcho = c.idEcho;
        EventLog failures;
        QObject::connect(initializer.get(), &DeviceInitializer::deviceIdentificationFailed, [&](QString, QString reason) {
            failures.add(reason.toStdString() + " after " + std::to_string(script.idRequests) + " ID requests, " +
                         std::to_string(log.count(el::Level::Warning, c.warning)) + " warnings");
        });
        initializer->initializeDevice(device, reactor);
        ASSERT_TRUE(failures.waitForCount(1));
        // Each attempt sends one ID request and ends in one warning, so a round of five shows as 5
        // and 5.
        EXPECT_EQ(failures.events()[0], c.reason + " after 5 ID requests, 5 warnings");
        EXPECT_TRUE(announced.events().empty());
        EXPECT_FALSE(device->identified());
        EXPECT_TRUE(device->features().empty());
        const auto info = log.messages(el::Level::Info);
        ASSERT_GE(info.size(), 3u);
        EXPECT_EQ(info[2], "Closing stream 0") << "an attempt starts again from closing the stream";
    }
}

// At exit the initializer is released before the reactors stop. An identification under way then
// must not reach it: it stops at its next step, installs nothing and announces nothing.
TEST_F(InitializerTest, AnIdentificationUnderWayOutlivesTheInitializerWithoutReachingIt) {
    script.features = (1u << 1) | (1u << 10);
    EventLog asked;
    std::promise<void> gate;
    // A shared future can be copied along with the lambda, which a plain one cannot.
    std::shared_future<void> opened = gate.get_future().share();
    line->setResponder([this, &asked, opened](const MmxpPacket& request) {
        // Holds the first type 63 request and lets later ones through. The reactor's thread stands
        // still inside the identification until the gate opens.
        if (request.type() == 63 && asked.events().empty()) {
            asked.add("asked");
            opened.wait();
        }
        return script.answer(request);
    });
    EventLog finished;
    // The end of the task is the only sign left to wait for once the initializer is gone. Without
    // it the empty lists below could merely mean that nothing had happened yet.
    QObject::connect(reactor.get(), &Reactor::taskFinished, [&finished] { finished.add("finished"); });

    initializer->initializeDevice(device, reactor);
    ASSERT_TRUE(asked.waitForCount(1));
    // Must come after the request was seen and before the gate opens. Released earlier, no
    // identification would be under way; later, it could finish while the initializer still
    // existed.
    initializer.reset();
    gate.set_value();
    ASSERT_TRUE(finished.waitForCount(1));
    EXPECT_TRUE(announced.events().empty());
    EXPECT_TRUE(device->features().empty());
}

TEST_F(InitializerTest, RebootReachesTheRecorder) {
    // Works without identification, as the address and the reactor are enough to send the request.
    device->rebootDevice();
    ASSERT_TRUE(line->waitForRequests(1));
    EXPECT_EQ(line->requests()[0].serialize(), MmxpPacketFactory().rebootRequest().serialize());
}

} // namespace
