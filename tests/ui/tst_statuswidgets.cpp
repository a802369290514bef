// The status areas of the recorder pages, fed by the simulated recorder over loopback TCP where a
// recorder is involved, and by stand-in features for the data stream and file system.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/standarddeviceinitializer.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "support/logcapture.h"
#include "ui/morvel18/morvel18statuswidget.h"
#include "ui/morvel8/morvel8statuswidget.h"
#include "ui/statuswidgetparts.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kStatusFeatureBit = 1u << 1;
constexpr uint8_t kChangeStateSubcode = 1;
constexpr uint8_t kBasicStatusSubcode = 2;
// GPS seconds of 2026-01-01 00:00:00 UTC.
constexpr uint32_t kGpsNewYear2026 = 1767225600 - SimRecorderState::kGpsEpochOffset;

QString sdError() { return "; <b><font color=\"#ff0000\">SD error</font></b>"; }

// Answers status requests with a snapshot the test writes; state changes go to the simulated
// recorder's own state, which the answers report.
class ScriptedStatus {
public:
    void install(RecorderModel& model, const SimRecorderFeatures& sim) {
        model.setHandler(mmxp::command::kState, [this, sim](const MmxpPacket& request) -> std::vector<MmxpPacket> {
            const uint8_t subcode = request.payload().empty() ? 0 : std::to_integer<uint8_t>(request.payload()[0]);
            if (subcode == kChangeStateSubcode)
                return sim.status->handle(request);
            auto s = snapshot();
            s.stateCode = sim.state->stateCode();
            const byte_array answer = subcode == kBasicStatusSubcode ? SimStatusService::basicAnswer(s) : SimStatusService::extendedAnswer(s);
            return {MmxpPacket(mmxp::command::kState, answer)};
        });
    }
    void set(const SimRecorderState::Snapshot& s) {
        std::lock_guard lock(mutex_);
        snapshot_ = s;
    }
    SimRecorderState::Snapshot snapshot() {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

private:
    std::mutex mutex_;
    SimRecorderState::Snapshot snapshot_;
};

SimRecorderState::Snapshot fixedRecorder() {
    SimRecorderState::Snapshot s;
    s.gpsSeconds = kGpsNewYear2026;
    s.gpsValid = s.gpsSynchronized = true;
    s.latitude = 52.1f;
    s.longitude = 104.3f;
    s.altitude = 450.f;
    s.ethernetLinkBits = 1;
    s.ethernetIp = 0x0100A8C0;
    s.wifiIp = 0x0A01A8C0;
    s.nextLeapGpsSeconds = kGpsNewYear2026 + 3600;
    s.leapDelta = 1;
    s.leapSource = 3;
    s.voltage = 12.34;
    s.current = 0.85;
    return s;
}

// A recorder of the given type served by the simulator and identified as the program does it.
struct LoopbackRecorder {
    explicit LoopbackRecorder(uint32_t type, int stateCode = 0) {
        RecorderIdentity identity;
        identity.typeCode = type;
        identity.features = kStatusFeatureBit;
        model = std::make_shared<RecorderModel>(identity);
        sim = SimRecorderFeatures::install(*model);
        sim.state->setStateCode(stateCode);
        scripted.set(fixedRecorder());
        scripted.install(*model, sim);
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        service.start();
        reactor->start();
    }
    ~LoopbackRecorder() {
        if (device)
            if (auto status = device->featureAs<GenericStatusFeature>("status"))
                status->stopPeriodicStatusUpdate();
        reactor->stop();
        service.stop();
        server->stop();
    }

    // The identified device, or none when the recorder could not be reached.
    Device::Ptr connect() {
        const QString address = QString("tcp://127.0.0.1:%1").arg(server->port());
        service.connectedSignal.connect([this](const TcpLine::Ptr&) { connected = true; });
        const TcpLine::Ptr line = service.open(address);
        if (!line || !QTest::qWaitFor([&] { return connected.load(); }, 5000))
            return {};
        reactor->addLine(line);
        device = std::make_shared<Device>(address, reactor);
        QObject::connect(&initializer, &DeviceInitializer::deviceInitialized, [this] { initialized = true; });
        initializer.initializeDevice(device, reactor);
        if (!QTest::qWaitFor([&] { return initialized.load(); }, 5000))
            return {};
        return device;
    }

    static FeatureFactoryRegistry::Ptr features() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
        return registry;
    }

    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    ScriptedStatus scripted;
    std::unique_ptr<SimServer> server;
    TcpLineService service{ReconnectTiming{20ms, 50ms, 60s}};
    Reactor::Ptr reactor = std::make_shared<Reactor>(ReactorTiming{400ms, 400ms, 100ms});
    StandardDeviceInitializer initializer{features()};
    Device::Ptr device;
    std::atomic<bool> connected{false};
    std::atomic<bool> initialized{false};
};

// Stand-ins for the data stream and file system features, reached by name as the real ones will be.
class FakeDatastream : public Feature {
    Q_OBJECT
public:
    std::string name() override { return "datastream"; }
    std::string implementationName() override { return "fake_datastream"; }
    int polling = 0;
    int resets = 0;
public Q_SLOTS:
    void startPeriodicSqnumUpdate(int) { ++polling; }
    void stopPeriodicSqnumUpdate() { --polling; }
    void resetDatastorage() { ++resets; }
Q_SIGNALS:
    void currentSqnumUpdated(int);
};

class FakeFilesystem : public Feature {
    Q_OBJECT
public:
    std::string name() override { return "filesystem"; }
    std::string implementationName() override { return "fake_filesystem"; }
    int requests = 0;
    int erases = 0;
public Q_SLOTS:
    void requestFreeSpace() { ++requests; }
    void eraseAll() { ++erases; }
Q_SIGNALS:
    void freeSpaceUpdate(unsigned long long);
};

Device::Ptr offlineDevice(uint32_t type, uint16_t firmware = 0, const std::string& tag = {}) {
    auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
    device->setIdentity(0xBEEF, type, 1, "Vault 7");
    device->setFirmwareVersion(firmware);
    device->setVersionTag(tag);
    return device;
}

// Records the questions and warnings, answering every question the same way.
struct PromptLog {
    StatusPrompts prompts(bool answer) {
        return {[this, answer](QWidget*, const QString& title, const QString&) {
                    questions << title;
                    return answer;
                },
                [this](QWidget*, const QString& title, const QString& text) { warnings << title + ": " + text; }};
    }
    QStringList questions;
    QStringList warnings;
};

QString text(const QWidget& w, const char* name) {
    auto* label = w.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

bool hidden(const QWidget& w, const char* name) { return w.findChild<QWidget*>(name)->isHidden(); }

} // namespace

class StatusWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }

    void stateTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("expected");
        const QString red = "; <b><font color=\"#ff0000\">%1</font></b>";
        QTest::newRow("absent") << -1 << QStringList{} << "Idle";
        QTest::newRow("registration") << 1 << QStringList{} << "Registration";
        QTest::newRow("low power") << 2 << QStringList{} << "Low power";
        QTest::newRow("gps sync, sd") << 3 << QStringList{"sd_error"} << "Waiting GPS sync" + sdError();
        QTest::newRow("unknown") << 7 << QStringList{} << "Unknown state";
        QTest::newRow("all errors in order") << 0 << QStringList{"sd_error", "adc_error", "fpga_error"}
                                             << "Idle" + red.arg("FPGA error") + red.arg("ADC error") + red.arg("SD error");
    }
    void stateTexts() {
        QFETCH(int, code);
        QFETCH(QStringList, errors);
        statustext::StatusMap status;
        if (code >= 0)
            status["current_state_code"] = code;
        for (const auto& key : errors)
            status[key] = true;
        QFETCH(QString, expected);
        QCOMPARE(statustext::state(status), expected);
    }

    void coordinates_data() {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<QString>("expected");
        const QString none = "Not available yet";
        QTest::newRow("valid") << 52.1 << 104.3 << "Lat: 52.1 / Lon: 104.3 / Alt: 156.5";
        QTest::newRow("no fix") << 0.0 << 0.0 << none;
        QTest::newRow("equator") << 0.000001 << 104.3 << none;
        QTest::newRow("latitude out of range") << 91.0 << 10.0 << none;
        QTest::newRow("longitude out of range") << 10.0 << -180.5 << none;
        QTest::newRow("south-west edge") << -90.0 << -180.0 << "Lat: -90 / Lon: -180 / Alt: 156.5";
        QTest::newRow("six digits") << 55.751234 << 37.618456 << "Lat: 55.7512 / Lon: 37.6185 / Alt: 156.5";
    }
    void coordinates() {
        QFETCH(double, lat);
        QFETCH(double, lon);
        const statustext::StatusMap status{{"latitude", lat}, {"longitude", lon}, {"altitude", 156.5}};
        QFETCH(QString, expected);
        QCOMPARE(statustext::coordinates(status), expected);
    }

    void freeSpace_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exactly 1 GiB") << 1073741824ull << "1024.000 MB";
        QTest::newRow("just over 1 GiB") << 1073741825ull << "1.000 GB";
        QTest::newRow("bytes") << 500ull << "500.000 B";
        QTest::newRow("exactly 1 KiB") << 1024ull << "1024.000 B";
        QTest::newRow("kilobytes") << 1536ull << "1.500 KB";
        QTest::newRow("empty card") << 0ull << "0.000 B";
        QTest::newRow("large card") << 64ull * 1073741824ull << "64.000 GB";
    }
    void freeSpace() {
        QFETCH(qulonglong, bytes);
        QFETCH(QString, expected);
        QCOMPARE(statustext::freeSpace(bytes), expected);
    }

    void addressesAndIds() {
        QCOMPARE(statustext::ipv4(0x0100A8C0), QString("192.168.0.1"));
        QCOMPARE(statustext::ipv4(0xFFFFFFFF), QString("255.255.255.255"));
        QCOMPARE(statustext::deviceId(0xbeef), QString("0000BEEF"));
        QCOMPARE(statustext::deviceId(0xDEADBEEF), QString("DEADBEEF"));
    }

    void morvel8ShowsTheRecordersStatus() {
        LoopbackRecorder recorder(202, 3);
        auto snapshot = fixedRecorder();
        snapshot.errorBits = 0b100; // SD
        recorder.scripted.set(snapshot);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel8StatusWidget widget(device);
        QVERIFY(hidden(widget, "gb_ethernet") && hidden(widget, "gb_wifi") && hidden(widget, "l_power"));

        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_ip"), QString("192.168.0.1"), 3000);
        QVERIFY(!hidden(widget, "gb_ethernet") && !hidden(widget, "gb_wifi"));
        QCOMPARE(text(widget, "l_ethernetLink"), statustext::link(true));
        QCOMPARE(text(widget, "l_wifiLink"), statustext::link(false));
        QCOMPARE(text(widget, "l_wifiIp"), QString("192.168.1.10"));
        QCOMPARE(text(widget, "l_coords"), QString("Lat: 52.1 / Lon: 104.3 / Alt: 450"));
        QCOMPARE(text(widget, "l_gpsTime"), QString("2026-01-01T00:00:00Z"));
        QCOMPARE(text(widget, "l_utcDelta"), QString("1 seconds at 2026-01-01T01:00:00Z (Source: GPS)"));
        QVERIFY(!hidden(widget, "l_utcDelta") && !hidden(widget, "l_utcDeltaLabel"));
        QCOMPARE(text(widget, "l_power"), QString("12.3V"));
        QVERIFY(!hidden(widget, "l_power") && !hidden(widget, "l_powerLabel"));
        // Error bits come with the extended answer of the second poll.
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_state"), "Waiting GPS sync" + sdError(), 4000);
        QCOMPARE(text(widget, "l_gpsValid"), statustext::flag(true));
        QCOMPARE(text(widget, "l_gpsConnected"), statustext::flag(true));

        // The fix is lost and the leap second has passed.
        snapshot.latitude = snapshot.longitude = 0;
        snapshot.nextLeapGpsSeconds = kGpsNewYear2026 - 1;
        recorder.scripted.set(snapshot);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_coords"), QString("Not available yet"), 3000);
        QVERIFY(hidden(widget, "l_utcDelta") && hidden(widget, "l_utcDeltaLabel"));
        QVERIFY(!hidden(widget, "l_power"));
    }

    void morvel18ShowsTheRecordersStatus() {
        LoopbackRecorder recorder(18, 1);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel18StatusWidget widget(device);
        QVERIFY(!widget.findChild<QLabel*>("l_utcDelta") && !widget.findChild<QGroupBox*>("gb_wifi"));
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_state"), QString("Registration"), 3000);
        QCOMPARE(text(widget, "l_ip"), QString("192.168.0.1"));
        QCOMPARE(text(widget, "l_coords"), QString("Lat: 52.1 / Lon: 104.3 / Alt: 450"));
        // Without a file system the storage cannot be reset.
        QVERIFY(!widget.findChild<QPushButton*>("b_clearStorage")->isEnabled());
        QCOMPARE(text(widget, "l_wrPtr"), QString());
    }

    void switchComputesTheTargetState_data() {
        QTest::addColumn<uint32_t>("type");
        QTest::newRow("Morvel-8") << 203u;
        QTest::newRow("Morvel-18") << 18u;
    }
    void switchComputesTheTargetState() {
        QFETCH(uint32_t, type);
        LoopbackRecorder recorder(type, 2);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        std::unique_ptr<QWidget> widget(type == 18 ? static_cast<QWidget*>(new Morvel18StatusWidget(device)) : new Morvel8StatusWidget(device));
        auto* toggle = widget->findChild<QPushButton*>("b_toggle");
        QTRY_COMPARE_WITH_TIMEOUT(text(*widget, "l_state"), QString("Low power"), 3000);
        toggle->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.state->stateCode(), 0, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(text(*widget, "l_state"), QString("Idle"), 3000);
        toggle->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.state->stateCode(), 1, 3000);
    }

    void rebootOnlyAfterYes() {
        LoopbackRecorder recorder(202);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel8StatusWidget widget(device);
        QSignalSpy closing(&widget, &Morvel8StatusWidget::tabCloseRequest);
        PromptLog prompts;
        auto* reboot = widget.findChild<QPushButton*>("b_rebootDevice");

        widget.setPrompts(prompts.prompts(false));
        reboot->click();
        QCOMPARE(prompts.questions, QStringList{"Confirm device reboot"});
        QTest::qWait(500);
        QCOMPARE(recorder.model->rebootCount(), 0);
        QCOMPARE(closing.count(), 0);

        widget.setPrompts(prompts.prompts(true));
        reboot->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.model->rebootCount(), 1, 3000);
        QCOMPARE(closing.count(), 0);
        QVERIFY(closing.wait(3000));
    }

    void morvel8DatastreamActions() {
        auto device = offlineDevice(204, 312, "v3.12-field");
        auto stream = std::make_shared<FakeDatastream>();
        device->addFeature(stream);
        Morvel8StatusWidget widget(device);
        QCOMPARE(text(widget, "l_deviceId"), QString("0000BEEF"));
        QCOMPARE(text(widget, "l_firmwareVersion"), QString("v3.12-field (312)"));
        QCOMPARE(stream->polling, 1);
        Q_EMIT stream->currentSqnumUpdated(48213);
        QCOMPARE(text(widget, "l_wrPtr"), QString("48213"));

        PromptLog prompts;
        auto* clear = widget.findChild<QPushButton*>("b_clearStorage");
        widget.setPrompts(prompts.prompts(false));
        clear->click();
        QCOMPARE(stream->resets, 0);
        widget.setPrompts(prompts.prompts(true));
        clear->click();
        QCOMPARE(stream->resets, 1);
        QCOMPARE(prompts.questions, QStringList({"Confirm datastorage reset", "Confirm datastorage reset"}));

        widget.stopPeriodicUpdates();
        QCOMPARE(stream->polling, 0);
    }

    void morvel8WithoutFeatures() {
        LogCapture log;
        Morvel8StatusWidget widget(offlineDevice(202));
        QVERIFY(hidden(widget, "l_firmwareVersion") && hidden(widget, "l_firmwareLabel"));
        PromptLog prompts;
        widget.setPrompts(prompts.prompts(true));
        widget.findChild<QPushButton*>("b_clearStorage")->click();
        QCOMPARE(prompts.warnings, QStringList{"Error: Can't perform action"});
        QVERIFY(prompts.questions.isEmpty());
        widget.findChild<QPushButton*>("b_toggle")->click();
        QVERIFY(log.contains(el::Level::Warning, "Can't switch state: no status feature"));
        widget.stopPeriodicUpdates();
    }

    void morvel18FreeSpaceAndStorageReset() {
        auto device = offlineDevice(18, 105, "ignored-tag");
        auto filesystem = std::make_shared<FakeFilesystem>();
        device->addFeature(filesystem);
        Morvel18StatusWidget widget(device);
        QCOMPARE(text(widget, "l_firmwareVersion"), QString("105"));
        QCOMPARE(filesystem->requests, 1);
        Q_EMIT filesystem->freeSpaceUpdate(1073741824ull);
        QCOMPARE(text(widget, "l_wrPtr"), QString("1024.000 MB"));
        Q_EMIT filesystem->freeSpaceUpdate(500ull);
        QCOMPARE(text(widget, "l_wrPtr"), QString("500.000 B"));

        PromptLog prompts;
        auto* clear = widget.findChild<QPushButton*>("b_clearStorage");
        QVERIFY(clear->isEnabled());
        widget.setPrompts(prompts.prompts(false));
        clear->click();
        QCOMPARE(filesystem->erases, 0);
        widget.setPrompts(prompts.prompts(true));
        clear->click();
        QCOMPARE(filesystem->erases, 1);
    }
};

QTEST_MAIN(StatusWidgetsTest)
#include "tst_statuswidgets.moc"
