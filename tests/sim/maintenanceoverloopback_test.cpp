// The timetable and calibration features against the simulated recorder over loopback TCP, from
// identification on, as the program runs them.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"
#include "simrecorderfeatures.h"
#include "loopbackconnection.h"
#include "simserver.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <optional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Drives the timetable and calibration features through a real reactor and TCP line against a
// simulated recorder, and checks both what the features signal and what the recorder ends up
// holding. Each test first calls the fixture's connect() with a type code, which builds the model,
// starts the server and identifies the device; only then can a feature be fetched. Requests are
// answered later, so the tests wait on signals, on the recorder's state or on its log before they
// compare. What the slots record goes through an EventLog or a mutex, since they may run outside
// the test's thread.
FeatureFactoryRegistry::Ptr featureRegistry() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<CalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8LCalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<TimetableFeatureFactory>());
    return registry;
}

// The recorder's clock, moved by the test: offset calibration stages follow it.
struct ManualClock {
    // Shared, because the function made by clock() lives on in the recorder model, and atomic,
    // because the recorder may read the time while the test moves it.
    std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1777629600);
    SimRecorderState::Clock clock() const {
        return [s = seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(s->load())); };
    }
    void advance(std::chrono::seconds by) { *seconds += by.count(); }
};

// With seed 1 the image starts 2, 33, 64. The pattern repeats after 255 bytes, not 256, so a piece
// stored in another piece's place would differ from the expected one.
byte_array imageOf(int size, int seed) {
    byte_array out(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        out[size_t(i)] = std::byte((i * 31 + seed) % 255 + 1); // never zero, so padding shows
    return out;
}

class LoopbackMaintenance : public ::testing::Test {
protected:
    // Has to run before anything that uses device or sim. Port 0 lets the system pick a free port,
    // which the connection then asks the server for.
    void connect(uint32_t type) {
        RecorderIdentity identity;
        identity.typeCode = type;
        model = std::make_shared<RecorderModel>(identity);
        // The features and the manual clock are installed before the server starts, so
        // identification already meets the complete recorder.
        sim = SimRecorderFeatures::install(*model, clock.clock());
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        ASSERT_NO_FATAL_FAILURE(connection.connect(*server));
        device = connection.device;
        ASSERT_EQ(device->type(), type);
    }

    // The program's side stops first, so the end of the server is not met as a lost line. The
    // server is null when a test ends before connect() has created it.
    void TearDown() override {
        connection.stop();
        if (server)
            server->stop();
    }

    // Returns null after a non-fatal failure when the device lacks the feature: ASSERT cannot be
    // used in a function that returns a value, so callers check the pointer. Call it once in a
    // test, because a second call would connect the slots again and log each signal twice.
    std::shared_ptr<TimetableFeature> timetableFeature() {
        auto feature = device->featureAs<TimetableFeature>("timetable");
        EXPECT_TRUE(feature);
        if (feature) {
            QObject::connect(feature.get(), &TimetableFeature::timetableUpdated, [this] { emitted.add("updated"); });
            QObject::connect(feature.get(), &TimetableFeature::timetableUploaded, [this] { emitted.add("uploaded"); });
        }
        return feature;
    }

    // The QFile closes as it goes out of scope, so the content is on disk before the path reaches
    // a feature.
    QString writeFile(const QString& name, const byte_array& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(content.data()), qint64(content.size()));
        return path;
    }

    // Offsets of the area pieces the simulated recorder logged, in order.
    std::vector<std::string> areaOffsets(const std::string& kind) const {
        // rfind() with position 0 matches at the start of the message only. A message beginning
        // "Area 1 write at 256:" yields "256", the text between the prefix and the first colon.
        const std::string prefix = "Area 1 " + kind + " at ";
        std::vector<std::string> offsets;
        for (const auto& message : log.messages(el::Level::Info))
            if (message.rfind(prefix, 0) == 0)
                offsets.push_back(message.substr(prefix.size(), message.find(':') - prefix.size()));
        return offsets;
    }

    QTemporaryDir dir;
    LogCapture log;
    ManualClock clock;
    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    // Declared before device and emitted, so those are destroyed first. That is why TearDown() has
    // to stop the reactor while the log its slots write to still exists.
    LoopbackConnection connection{featureRegistry()};
    Device::Ptr device;
    EventLog emitted;
};

// Starts and stops on consecutive days, all gains within what the record keeps.
Timetable timetableOf(int entries) {
    Timetable timetable;
    const QDateTime first(QDate(2027, 3, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < entries; ++i) {
        const int type = i % 4 + 1;
        const bool start = type == TimetableEntry::Start || type == TimetableEntry::DailyStart;
        // Only the start types get a number and a list; the others carry zero and an empty list.
        // The number is 250 * (i + 1) in 16 bits, so it fits for up to 262 entries.
        timetable.append({first.addDays(i), type, uint16_t(start ? 250 * (i + 1) : 0), start ? QVector<int>{i % 8, 7, 0, 3, 5, i % 2} : QVector<int>{}});
    }
    return timetable;
}

TEST_F(LoopbackMaintenance, TimetableReadWrittenAndReadBack) {
    connect(202);
    const auto feature = timetableFeature();
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->implementationName(), "morvel8-timetable");

    // The default area is read first: a piece at offset 0, then one at 48, the end of the data,
    // which ends the read.
    feature->readTimetable();
    ASSERT_TRUE(emitted.waitFor("updated"));
    EXPECT_EQ(feature->timetable(), deserializeTimetable(SimMemoryAreas::defaultTimetable()));
    EXPECT_EQ(feature->timetable().size(), 2);

    // 21 records: 336 bytes in two pieces.
    feature->setTimetable(timetableOf(21));
    feature->writeTimetable();
    ASSERT_TRUE(emitted.waitFor("uploaded"));
    EXPECT_EQ(areaOffsets("write"), (std::vector<std::string>{"0", "256"}));
    EXPECT_TRUE(log.contains(el::Level::Info, "Area 1 committed: 336 bytes"));
    EXPECT_EQ(sim.areas->area(1), serializeTimetable(timetableOf(21)));

    // Clearing the feature's own copy makes sure that the timetable compared below came from the
    // recorder.
    feature->setTimetable({});
    feature->readTimetable();
    // The first read has already logged an "updated", so the test waits for the third event
    // instead of the name.
    ASSERT_TRUE(waitUntil([&] { return emitted.events().size() == 3; }));
    EXPECT_EQ(feature->timetable(), timetableOf(21));
    // The log holds both reads. The second takes 256 bytes, then 80, and finds the end at 336.
    EXPECT_EQ(areaOffsets("read"), (std::vector<std::string>{"0", "48", "0", "256", "336"}));
}

TEST_F(LoopbackMaintenance, EmptyTimetableEmptiesTheArea) {
    connect(120);
    const auto feature = timetableFeature();
    ASSERT_TRUE(feature);
    // Nothing was set on the feature, so one empty piece at offset 0 goes out and is committed,
    // which replaces the default timetable by an empty area.
    feature->writeTimetable();
    ASSERT_TRUE(emitted.waitFor("uploaded"));
    EXPECT_EQ(areaOffsets("write"), std::vector<std::string>{"0"});
    EXPECT_TRUE(sim.areas->area(1).empty());
    EXPECT_EQ(sim.areas->commitCount(), 1);

    // Two entries are set beforehand, so an empty result shows that the read replaced them.
    feature->setTimetable(timetableOf(2));
    feature->readTimetable();
    ASSERT_TRUE(waitUntil([&] { return emitted.events().size() == 2; }));
    EXPECT_TRUE(feature->timetable().isEmpty());
}

TEST_F(LoopbackMaintenance, OffsetCalibrationStagesAndSensorSignal) {
    connect(203);
    const auto feature = device->featureAs<CalibrationFeature>("calibration");
    ASSERT_TRUE(feature);
    QObject::connect(feature.get(), &CalibrationFeature::offsetCalibrationStage,
                     [this](int current, int max) { emitted.add(std::to_string(current) + "/" + std::to_string(max)); });

    feature->requestSensorSignal();
    feature->startOffsetCalibration();
    // The clock may move only after the recorder has begun, or the start would take the later time
    // and the stages would come out too low.
    ASSERT_TRUE(waitUntil([&] { return sim.calibration->offsetCalibrationRunning(); }));
    EXPECT_EQ(sim.calibration->sensorSignalCount(), 1);
    // The steps add up: the stage is asked for 6 and then 36 seconds after the start.
    for (int seconds : {6, 30}) {
        clock.advance(std::chrono::seconds(seconds));
        const size_t before = emitted.events().size();
        feature->getOffsetCalibrationStage();
        ASSERT_TRUE(emitted.waitForCount(before + 1));
    }
    EXPECT_EQ(emitted.events(), (std::vector<std::string>{"3/7", "7/7"}));
    EXPECT_FALSE(sim.calibration->offsetCalibrationRunning());
}

// lastMessages holds one text for each of the two images; the closing "Done" is checked by the
// test itself. The name becomes part of the test's name, so it has to be a valid identifier part.
struct FirmwareCase {
    const char* name;
    int size1;
    int size2;
    std::vector<std::string> lastMessages; // the last progress of each image, then "Done"
};

class LoopbackFirmware : public LoopbackMaintenance, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(LoopbackFirmware, RecorderReceivesBothImagesPaddedToWholePieces) {
    connect(202);
    const auto feature = device->featureAs<CalibrationFeature>("calibration");
    ASSERT_TRUE(feature);
    EventLog messages;
    QObject::connect(feature.get(), &CalibrationFeature::gpsFirmwareUpdateMessage, [&messages](const QString& m) { messages.add(m.toStdString()); });

    // Different seeds make the images differ, so storing one under the other's target would show.
    const byte_array image1 = imageOf(GetParam().size1, 1), image2 = imageOf(GetParam().size2, 2);
    feature->updateGpsFirmware(writeFile("first.bin", image1), writeFile("second.bin", image2));
    ASSERT_TRUE(messages.waitFor("Done"));

    const auto images = sim.calibration->firmwareImages();
    ASSERT_EQ(images.size(), 2u);
    for (const auto& [target, image] : {std::pair{0x10000u, image1}, std::pair{0x10001u, image2}}) {
        ASSERT_TRUE(images.count(target));
        const auto& received = images.at(target);
        EXPECT_TRUE(received.complete);
        EXPECT_EQ(received.declaredSize, image.size());
        byte_array padded = image;
        // Rounds up to whole pieces of 256 bytes: 1 becomes 256, 512 stays 512, 1000 becomes 1024
        // and 2049 becomes 2304. The declared size stays the unpadded one.
        padded.resize((image.size() + 255) / 256 * 256, std::byte{0});
        EXPECT_EQ(received.data, padded) << target;
    }
    const auto events = messages.events();
    // One message comes for each piece. Sizes 1000 and 2049 give 4 + 9 = 13 pieces, so the first
    // image ends at event 3, the second at event 12, and "Done" is event 13.
    const size_t pieces = (image1.size() + 255) / 256 + (image2.size() + 255) / 256;
    ASSERT_EQ(events.size(), pieces + 1);
    EXPECT_EQ(events[(image1.size() + 255) / 256 - 1], GetParam().lastMessages[0]);
    EXPECT_EQ(events[pieces - 1], GetParam().lastMessages[1]);
    EXPECT_EQ(events.back(), "Done");
}

INSTANTIATE_TEST_SUITE_P(Calibration, LoopbackFirmware,
                         ::testing::Values(FirmwareCase{"OneByteThenExactPieces", 1, 512, {"Sent: 256/1 bytes", "Sent: 512/512 bytes"}},
                                           FirmwareCase{"ShortLastPieces", 1000, 2049, {"Sent: 1024/1000 bytes", "Sent: 2304/2049 bytes"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackMaintenance, MissingFirmwareSendsNothing) {
    connect(202);
    const auto feature = device->featureAs<CalibrationFeature>("calibration");
    ASSERT_TRUE(feature);
    EventLog messages;
    QObject::connect(feature.get(), &CalibrationFeature::gpsFirmwareUpdateMessage, [&messages](const QString& m) { messages.add(m.toStdString()); });
    const QString missing = dir.filePath("missing.bin");
    // The second file exists, so nothing sent at all means that a missing first file stops the
    // whole update.
    feature->updateGpsFirmware(missing, writeFile("second.bin", imageOf(10, 0)));
    ASSERT_TRUE(messages.waitForCount(1));
    EXPECT_EQ(messages.events(), std::vector<std::string>{"Unable to open firmware file1: " + missing.toStdString() + ": No such file or directory"});
    // A later exchange on the line shows the update's task has ended.
    feature->requestSensorSignal();
    ASSERT_TRUE(waitUntil([&] { return sim.calibration->sensorSignalCount() == 1; }));
    EXPECT_TRUE(sim.calibration->firmwareImages().empty());
    EXPECT_FALSE(log.contains(el::Level::Info, "GPS firmware:"));
}

TEST_F(LoopbackMaintenance, Morvel8LCalibrationsUploadedDownloadedResetAndVoltagePoint) {
    connect(210);
    const auto feature = device->featureAs<Morvel8LCalibrationFeature>("calibration");
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->implementationName(), "morvel8L-calibration");
    std::optional<Morvel8LCalibrationFeature::Calibrations> received;
    std::mutex receivedLock;
    QObject::connect(feature.get(), &Morvel8LCalibrationFeature::calibrationsUploaded, [this] { emitted.add("uploaded"); });
    QObject::connect(feature.get(), &Morvel8LCalibrationFeature::calibrationsReceived, [&](const Morvel8LCalibrationFeature::Calibrations& c) {
        // The value is stored before the event is added, so whoever has waited for "received"
        // finds it set.
        std::lock_guard lock(receivedLock);
        received = c;
        emitted.add("received");
    });

    Morvel8LCalibrationFeature::Calibrations calibrations;
    calibrations.offsets = {-5000, 12, 0, 77, -1, 100000};
    // Scales whose coefficients convert back exactly.
    calibrations.scales = {2147483648u, 1073741824u, 536870912u, 268435456u, 0, 2147483648u};
    feature->uploadCalibrations(calibrations);
    ASSERT_TRUE(emitted.waitFor("uploaded"));
    // Scale times coefficient is 8589934592000000 for each nonzero pair: 2147483648 gives 4000000,
    // and half that scale gives 8000000. A zero scale stays zero instead of being divided by.
    EXPECT_EQ(sim.calibration->coefficients(), (std::array<uint32_t, 6>{4000000, 8000000, 16000000, 32000000, 0, 4000000}));
    EXPECT_EQ(sim.calibration->offsets(), calibrations.offsets);

    feature->requestCalibrations();
    ASSERT_TRUE(emitted.waitFor("received"));
    {
        std::lock_guard lock(receivedLock);
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, calibrations);
    }

    feature->resetCalibrations();
    feature->setVoltagePoint(0, 1, 24.5);
    // The voltage point is requested after the reset, so its arrival is taken to show that the
    // offsets have been cleared too.
    ASSERT_TRUE(waitUntil([&] { return !sim.calibration->voltagePoints().empty(); }));
    // The voltage travels as a fixed-point number with 16 fractional bits: 24.5 * 65536 = 1605632.
    EXPECT_EQ(sim.calibration->voltagePoints(), (std::vector<SimCalibrationService::VoltagePoint>{{0, 1, 1605632}}));
    EXPECT_EQ(sim.calibration->offsets(), (std::array<int32_t, 6>{}));
}

// A recorder that never sends the empty end piece: the read gives up at 1 MiB instead of filling
// the memory, and the editor hears of no timetable.
TEST_F(LoopbackMaintenance, ATimetableReadStopsPastTheLargestArea) {
    connect(202);
    const auto feature = timetableFeature();
    ASSERT_TRUE(feature);
    auto pieces = std::make_shared<std::atomic<int>>(0);
    // Replaced only after connect(), so identification runs undisturbed. The counter is shared
    // because the model keeps the handler beyond this test's body.
    model->setHandler(mmxp::command::kSettings, [pieces](const MmxpPacket&) {
        ++*pieces;
        return std::vector<MmxpPacket>{MmxpPacket(mmxp::command::kSettings, byte_array(TimetableFeature::kPieceLength, std::byte{0x20}))};
    });
    feature->readTimetable();
    // Four thousand exchanges: a sanitizer build on a busy machine needs far longer than one.
    ASSERT_TRUE(waitUntil([&] { return log.contains(el::Level::Warning, "Error when executing task: Timetable area larger than 1048576 bytes"); },
                          std::chrono::minutes(3)));
    // 4096 pieces of 256 bytes fill the 1048576 bytes exactly, and the one after them crosses the
    // limit and ends the read.
    EXPECT_EQ(pieces->load(), int(TimetableFeature::kLargestArea / TimetableFeature::kPieceLength) + 1);
    EXPECT_TRUE(emitted.events().empty());
}

} // namespace
