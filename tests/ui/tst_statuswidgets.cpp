// The status areas of the recorder pages, fed by the simulated recorder over loopback TCP; devices
// without a line stand for recorders that lack the features.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel8/mftpfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/standarddeviceinitializer.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "scriptedprompts.h"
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

// Feature words are built by OR-ing these masks. A LoopbackRecorder announces this bit alone by
// default, so a test that needs data or a file system must pass the extra bits itself.
constexpr uint32_t kStatusFeatureBit = 1u << 1;
constexpr uint32_t kDatastreamFeatureBit = mmxp::feature_bit::mask(mmxp::feature_bit::kDatastream);
constexpr uint32_t kFilesystemFeatureBit = mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);
// First payload byte of a state request. In the handler below, 1 is passed on to the simulator, 2
// selects the basic answer, and every other value gets the extended one.
constexpr uint8_t kChangeStateSubcode = 1;
constexpr uint8_t kBasicStatusSubcode = 2;
// GPS seconds of 2026-01-01 00:00:00 UTC.
constexpr uint32_t kGpsNewYear2026 = 1767225600 - SimRecorderState::kGpsEpochOffset;

// The suffix that statustext::state appends to the state name when the SD flag is set. It starts
// with the separator, so tests can add it straight after the name.
QString sdError() { return "; <b><font color=\"#ff0000\">SD error</font></b>"; }

// Answers status requests with a snapshot the test writes; state changes go to the simulated
// recorder's own state, which the answers report.
class ScriptedStatus {
public:
    // Expects sim to be filled already, because the handler keeps its own copy of it. The handler
    // also keeps a plain pointer to this object, which must therefore stay in place for as long as
    // the model can be asked.
    void install(RecorderModel& model, const SimRecorderFeatures& sim) {
        model.setHandler(mmxp::command::kState, [this, sim](const MmxpPacket& request) -> std::vector<MmxpPacket> {
            // A request without payload counts as subcode 0 and so ends in the extended answer,
            // without reading a byte that is not there.
            const uint8_t subcode = request.payload().empty() ? 0 : std::to_integer<uint8_t>(request.payload()[0]);
            if (subcode == kChangeStateSubcode)
                return sim.status->handle(request);
            // Works on a copy, so the lock is released before the answer is encoded.
            auto s = snapshot();
            // Overrides whatever state code the test wrote into its snapshot. After a switch the
            // next poll therefore reports the new state without the test touching the script.
            s.stateCode = sim.state->stateCode();
            const byte_array answer = subcode == kBasicStatusSubcode ? SimStatusService::basicAnswer(s) : SimStatusService::extendedAnswer(s);
            return {MmxpPacket(mmxp::command::kState, answer)};
        });
    }
    // Replaces the whole snapshot at once. An answer being built holds its own copy, so it carries
    // either the old values or the new ones, not a mixture.
    void set(const SimRecorderState::Snapshot& s) {
        std::lock_guard lock(mutex_);
        snapshot_ = s;
    }
    SimRecorderState::Snapshot snapshot() {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

private:
    // Guards snapshot_, which the test replaces while requests may be reading it.
    std::mutex mutex_;
    SimRecorderState::Snapshot snapshot_;
};

// The baseline values behind the texts the page tests expect. Tests that need something else take
// a copy, change it and hand it to ScriptedStatus::set.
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
    // One hour after the recorder's time, so the leap second is still ahead and the page shows its
    // row with 01:00:00Z.
    s.nextLeapGpsSeconds = kGpsNewYear2026 + 3600;
    s.leapDelta = 1;
    s.leapSource = 3;
    // Has two decimals on purpose for the expected text: the page rounds it to 12.3V.
    s.voltage = 12.34;
    s.current = 0.85;
    return s;
}

// A recorder of the given type and feature word served by the simulator and identified as the
// program does it. Its clock stands still, so that its storage does not grow.
struct LoopbackRecorder {
    // Builds everything up to a listening server and running service and reactor, but opens no
    // line; that is left to connect(). A test can thus still change the script before the first
    // request.
    explicit LoopbackRecorder(uint32_t type, int stateCode = 0, uint32_t features = kStatusFeatureBit) {
        RecorderIdentity identity;
        identity.typeCode = type;
        identity.features = features;
        model = std::make_shared<RecorderModel>(identity);
        const auto now = std::chrono::system_clock::now();
        // Has to come before the state code is set and the script is installed, since both use the
        // objects it puts into sim.
        sim = SimRecorderFeatures::install(*model, [now] { return now; });
        sim.state->setStateCode(stateCode);
        // The snapshot is in place before the handler is installed and the server started, so even
        // the first request finds the fixed values.
        scripted.set(fixedRecorder());
        scripted.install(*model, sim);
        // Port 0 lets the system pick a free port, which connect() then reads back from the
        // server. Test runs side by side do not collide on a fixed number.
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        service.start();
        reactor->start();
    }
    // Ends the periodic requests first, then the reactor that carries them out, then the line
    // service and at last the server. Going the other way round, polls would still be running
    // against a recorder that has gone.
    ~LoopbackRecorder() {
        // Empty when connect() was not called or got no line. If only the identification timed
        // out, the device is set and its polls, if any, are still stopped here.
        if (device) {
            if (auto status = device->featureAs<GenericStatusFeature>("status"))
                status->stopPeriodicStatusUpdate();
            if (auto datastream = device->featureAs<GenericDatastreamFeature>("datastream"))
                datastream->stopPeriodicSqnumUpdate();
        }
        reactor->stop();
        service.stop();
        server->stop();
    }

    // The identified device, or none when the recorder could not be reached.
    Device::Ptr connect() {
        const QString address = QString("tcp://127.0.0.1:%1").arg(server->port());
        // Subscribed before the line is opened, so a connection made immediately is not missed.
        service.connectedSignal.connect([this](const TcpLine::Ptr&) { connected = true; });
        const TcpLine::Ptr line = service.open(address);
        // qWaitFor keeps processing events while it waits, up to 5 seconds. On failure the empty
        // pointer makes the caller's QVERIFY fail, rather than the test going on without a
        // recorder.
        if (!line || !QTest::qWaitFor([&] { return connected.load(); }, 5000))
            return {};
        // The line joins the reactor before the device is initialized, because identification
        // already exchanges packets through it.
        reactor->addLine(line);
        device = std::make_shared<Device>(address, reactor);
        // Connected before the start for the same reason as the connection signal. With no context
        // object the lambda runs in whichever thread emits the signal, which is why the flag is
        // atomic.
        QObject::connect(&initializer, &DeviceInitializer::deviceInitialized, [this] { initialized = true; });
        initializer.initializeDevice(device, reactor);
        if (!QTest::qWaitFor([&] { return initialized.load(); }, 5000))
            return {};
        return device;
    }

    // Decides which features a recorder can be given: status, file transfer and datastream. It is
    // static because it is called while the members are still being initialized.
    static FeatureFactoryRegistry::Ptr features() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
        registry->addFactory(std::make_shared<MftpFeatureFactory>());
        registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
        return registry;
    }

    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    // The model's handler points into this member. The destructor body stops the server before any
    // member is destroyed, so no request arrives after it is gone.
    ScriptedStatus scripted;
    std::unique_ptr<SimServer> server;
    TcpLineService service{ReconnectTiming{20ms, 50ms, 60s}};
    Reactor::Ptr reactor = std::make_shared<Reactor>(ReactorTiming{400ms, 400ms, 100ms});
    StandardDeviceInitializer initializer{features()};
    Device::Ptr device;
    // Both flags are set from callbacks and polled by the waits in connect(), hence atomic.
    std::atomic<bool> connected{false};
    std::atomic<bool> initialized{false};
};

// Shares only its kind's name with the real feature: a page must take it as absent.
class NamedOnly : public Feature {
public:
    explicit NamedOnly(std::string kind) : kind_(std::move(kind)) {}
    std::string name() override { return kind_; }
    std::string implementationName() override { return "named_only"; }

private:
    const std::string kind_;
};

// The null reactor means nothing can be exchanged, so a page shows just what is set here. With the
// defaults, firmware 0 and no tag, the page has no version to show and hides that row.
Device::Ptr offlineDevice(uint32_t type, uint16_t firmware = 0, const std::string& tag = {}) {
    auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
    device->setIdentity(0xBEEF, type, 1, "Vault 7");
    device->setFirmwareVersion(firmware);
    device->setVersionTag(tag);
    return device;
}

// The titles of the questions asked, each recorded as "title: text".
QStringList titles(const QStringList& questions) {
    // Cuts each entry at the first ": ", so "Confirm device reboot: ..." gives "Confirm device
    // reboot". An entry without the separator is kept whole.
    QStringList result;
    for (const QString& q : questions)
        result << q.section(": ", 0, 0);
    return result;
}

// A missing label yields a text such as "<no l_ip>", so the comparison fails with a readable
// message and does not crash. The text is returned by value, which lets callers pass a temporary
// widget.
QString text(const QWidget& w, const char* name) {
    auto* label = w.findChild<QLabel*>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

// Uses isHidden because the pages are not shown in these tests: isVisible would be false for every
// child, whereas isHidden tells apart the ones the page hid itself. The named child must exist, as
// the pointer is not checked.
bool hidden(const QWidget& w, const char* name) { return w.findChild<QWidget*>(name)->isHidden(); }

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one with the same name. The text tests call statustext directly; the page tests build a real
// widget on a simulated or offline device.
class StatusWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }

    void stateTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("expected");
        const QString red = "; <b><font color=\"#ff0000\">%1</font></b>";
        // A code of -1 stands for a status map without the state key, which reads as Idle.
        QTest::newRow("absent") << -1 << QStringList{} << "Idle";
        QTest::newRow("registration") << 1 << QStringList{} << "Registration";
        QTest::newRow("low power") << 2 << QStringList{} << "Low power";
        QTest::newRow("gps sync, sd") << 3 << QStringList{"sd_error"} << "Waiting GPS sync" + sdError();
        QTest::newRow("unknown") << 7 << QStringList{} << "Unknown state";
        // The keys are given as SD, ADC, FPGA but expected as FPGA, ADC, SD. That is neither the
        // order of insertion nor the alphabetical one, so the row pins down the order chosen by
        // the function.
        QTest::newRow("all errors in order") << 0 << QStringList{"sd_error", "adc_error", "fpga_error"}
                                             << "Idle" + red.arg("FPGA error") + red.arg("ADC error") + red.arg("SD error");
    }
    void stateTexts() {
        QFETCH(int, code);
        QFETCH(QStringList, errors);
        statustext::StatusMap status;
        // Negative codes leave the key out and are not stored, so the absent case really tests a
        // missing entry.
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
        // A latitude this close to zero is enough for the "not available" text, even though the
        // longitude is valid.
        QTest::newRow("equator") << 0.000001 << 104.3 << none;
        QTest::newRow("latitude out of range") << 91.0 << 10.0 << none;
        QTest::newRow("longitude out of range") << 10.0 << -180.5 << none;
        // The limits themselves still count as valid: -90 and -180 are shown, while 91 and -180.5
        // in the rows above are refused.
        QTest::newRow("south-west edge") << -90.0 << -180.0 << "Lat: -90 / Lon: -180 / Alt: 156.5";
        // Numbers keep six significant digits, not six decimals: 55.751234 becomes 55.7512 and
        // 37.618456 is rounded up to 37.6185.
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
        // The unit changes only above a limit, not at it. Exactly 1073741824 bytes stays 1024.000
        // MB, one byte more becomes 1.000 GB, and 1024 bytes is likewise still given in B.
        QTest::newRow("exactly 1 GiB") << 1073741824ull << "1024.000 MB";
        QTest::newRow("just over 1 GiB") << 1073741825ull << "1.000 GB";
        QTest::newRow("bytes") << 500ull << "500.000 B";
        QTest::newRow("exactly 1 KiB") << 1024ull << "1024.000 B";
        QTest::newRow("kilobytes") << 1536ull << "1.500 KB";
        QTest::newRow("empty card") << 0ull << "0.000 B";
        // The ull factors keep the product in 64 bits; it would not fit into 32.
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
        // Ids are padded with zeros to eight upper-case hex digits, so 0xbeef becomes 0000BEEF.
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
        // Checked right after construction, before the test processes events: rows that depend on
        // an answer start hidden.
        QVERIFY(hidden(widget, "gb_ethernet") && hidden(widget, "gb_wifi") && hidden(widget, "l_power"));

        // Waits for one field of the first answer. The comparisons that follow do not wait, so
        // they rely on that answer having filled the other rows as well.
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
        // One second before the recorder's own time, so the announced leap second is over and its
        // row and label must disappear.
        snapshot.nextLeapGpsSeconds = kGpsNewYear2026 - 1;
        recorder.scripted.set(snapshot);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_coords"), QString("Not available yet"), 3000);
        QVERIFY(hidden(widget, "l_utcDelta") && hidden(widget, "l_utcDeltaLabel"));
        // The voltage is unchanged, so losing the fix must not take the power row away with it.
        QVERIFY(!hidden(widget, "l_power"));
    }

    void morvel18ShowsTheRecordersStatus() {
        LoopbackRecorder recorder(18, 1);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel18StatusWidget widget(device);
        // These parts do not exist on this page at all, so the test looks for null children;
        // hidden() would dereference a null pointer here.
        QVERIFY(!widget.findChild<QLabel*>("l_utcDelta") && !widget.findChild<QGroupBox*>("gb_wifi"));
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_state"), QString("Registration"), 3000);
        QCOMPARE(text(widget, "l_ip"), QString("192.168.0.1"));
        QCOMPARE(text(widget, "l_coords"), QString("Lat: 52.1 / Lon: 104.3 / Alt: 450"));
        // Without a file system the storage cannot be reset.
        QVERIFY(!widget.findChild<QPushButton*>("b_clearStorage")->isEnabled());
        // Without a file system there is no free space to report, and the row stays empty although
        // status answers have arrived.
        QCOMPARE(text(widget, "l_wrPtr"), QString());
    }

    void switchComputesTheTargetState_data() {
        QTest::addColumn<uint32_t>("type");
        // The u suffix matters: the value streamed into a row must have the column's type,
        // uint32_t.
        QTest::newRow("Morvel-8") << 203u;
        QTest::newRow("Morvel-18") << 18u;
    }
    void switchComputesTheTargetState() {
        QFETCH(uint32_t, type);
        // Starts in Low power, so the two accepted clicks cover both directions: 2 goes to 0, then
        // 0 goes to 1.
        LoopbackRecorder recorder(type, 2);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        // The cast gives both branches the common type QWidget*, as neither page class converts to
        // the other.
        std::unique_ptr<QWidget> widget(type == 18 ? static_cast<QWidget*>(new Morvel18StatusWidget(device)) : new Morvel8StatusWidget(device));
        auto* toggle = widget->findChild<QPushButton*>("b_toggle");
        // The question names the current state, so the page must have learned it before the button
        // is clicked.
        QTRY_COMPARE_WITH_TIMEOUT(text(*widget, "l_state"), QString("Low power"), 3000);
        // Asked first, saying what happens; nothing is switched without a yes.
        ScriptedPrompts prompts;
        auto* status = qobject_cast<StatusWidget*>(widget.get());
        prompts.answer = false;
        status->setPrompts(prompts.prompts());
        toggle->click();
        // Comparing the whole list also proves that a single click asks exactly one question.
        QCOMPARE(prompts.questions, QStringList{"Switch recording state: Switch " + device->displayName() +
                                                " from Low power to Idle? It stops recording until it is switched back."});
        prompts.answer = true;
        status->setPrompts(prompts.prompts());
        toggle->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.state->stateCode(), 0, 3000);
        // The simulator having switched is not enough: the page must show Idle before the next
        // click, since it works out the target from the state it knows.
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
        ScriptedPrompts prompts;
        auto* reboot = widget.findChild<QPushButton*>("b_rebootDevice");

        prompts.answer = false;
        widget.setPrompts(prompts.prompts());
        reboot->click();
        QCOMPARE(titles(prompts.questions), QStringList{"Confirm device reboot"});
        // Works as a barrier. A reboot sent despite the refusal would have been answered before
        // this switch, so a count of 0 below means that none was sent, not that it is still on its
        // way.
        QVERIFY(switchedState(recorder, widget));
        QCOMPARE(recorder.model->rebootCount(), 0);
        QCOMPARE(closing.count(), 0);

        // The page stays: it follows the restart on its line.
        QSignalSpy started(&widget, &Morvel8StatusWidget::rebootStarted);
        prompts.answer = true;
        // The barrier left its own prompts in the page, so the test's prompts have to be put back
        // before the next click.
        widget.setPrompts(prompts.prompts());
        reboot->click();
        // Compared without waiting, so the signal must be emitted during the click itself; the
        // reboot reaches the recorder later and is waited for.
        QCOMPARE(started.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.model->rebootCount(), 1, 3000);
        QCOMPARE(closing.count(), 0);
    }

    void morvel8ShowsAndResetsTheDataStorage() {
        LoopbackRecorder recorder(204, 0, kStatusFeatureBit | kDatastreamFeatureBit);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel8StatusWidget widget(device);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_wrPtr"), QString::number(recorder.sim.datastream->currentSqnum()), 3000);
        // Ensures that the reset is visible: the number must drop from above 1 to at most 1 at the
        // end of the test.
        QVERIFY(text(widget, "l_wrPtr").toInt() > 1);

        ScriptedPrompts prompts;
        auto* clear = widget.findChild<QPushButton*>("b_clearStorage");
        prompts.answer = false;
        widget.setPrompts(prompts.prompts());
        clear->click();
        QVERIFY(switchedState(recorder, widget));
        QCOMPARE(recorder.sim.datastream->resetCount(), 0);

        prompts.answer = true;
        widget.setPrompts(prompts.prompts());
        clear->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.datastream->resetCount(), 1, 3000);
        // Two entries, one refused and one accepted. The switch in between asked through its own
        // prompts and does not appear here.
        QCOMPARE(titles(prompts.questions), QStringList({"Confirm datastorage reset", "Confirm datastorage reset"}));
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_wrPtr"), QString::number(recorder.sim.datastream->currentSqnum()), 3000);
        QVERIFY(text(widget, "l_wrPtr").toInt() <= 1);

        // Every exchange asked for so far has been answered: only the two polls are left, and
        // stopping ends both at their next wake-up.
        std::atomic<int> ended{0};
        // Ties the connection to this scope. It is declared after the counter and so destroyed
        // before it, which disconnects the lambda while the counter still exists.
        QObject watcher;
        // Connected before the polls are stopped, so neither ending is missed. The direct
        // connection counts in the emitting thread, hence the atomic counter.
        QObject::connect(recorder.reactor.get(), &Reactor::taskFinished, &watcher, [&ended] { ++ended; }, Qt::DirectConnection);
        widget.stopPeriodicUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 2, 3000);
    }

    void morvel18ShowsTheFreeSpaceAndErases() {
        LoopbackRecorder recorder(18, 0, kStatusFeatureBit | kFilesystemFeatureBit);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        // Computes the expected text from the simulator's free blocks with the same formatting
        // function the text tests cover.
        const auto freeSpace = [&recorder] { return statustext::freeSpace(recorder.sim.storage->freeBlocks() * mmxp::mftp::kBlockSize); };
        // Taken before the page exists, as the reference for the untouched card.
        const QString fullCard = freeSpace();
        Morvel18StatusWidget widget(device);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_wrPtr"), fullCard, 3000);

        ScriptedPrompts prompts;
        auto* clear = widget.findChild<QPushButton*>("b_clearStorage");
        QVERIFY(clear->isEnabled());
        prompts.answer = false;
        widget.setPrompts(prompts.prompts());
        clear->click();
        QVERIFY(switchedState(recorder, widget));
        QCOMPARE(recorder.sim.storage->eraseCount(), 0);

        prompts.answer = true;
        widget.setPrompts(prompts.prompts());
        clear->click();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.storage->eraseCount(), 1, 3000);
        // If erasing left the text unchanged, the last wait could pass on the old label. This
        // check rules that out.
        QVERIFY(freeSpace() != fullCard);
        // Asks for the new value explicitly, so the test does not depend on the page refreshing it
        // by itself after an erase.
        widget.doRequestFreeSpace();
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_wrPtr"), freeSpace(), 3000);
    }

    // A device without the features, or with features of other classes under their names: the
    // page shows the identity and says what it cannot do.
    void pagesWithoutTheirFeatures_data() {
        QTest::addColumn<bool>("impostors");
        QTest::newRow("none") << false;
        QTest::newRow("other classes under the names") << true;
    }
    void pagesWithoutTheirFeatures() {
        QFETCH(bool, impostors);
        auto device = offlineDevice(202);
        if (impostors)
            for (const char* kind : {"status", "datastream", "filesystem"})
                device->addFeature(std::make_shared<NamedOnly>(kind));

        // Created before the pages, so that it also catches what they log while being built.
        LogCapture log;
        Morvel8StatusWidget morvel8(device);
        QCOMPARE(text(morvel8, "l_deviceId"), QString("0000BEEF"));
        QVERIFY(hidden(morvel8, "l_firmwareVersion") && hidden(morvel8, "l_firmwareLabel"));
        ScriptedPrompts prompts;
        prompts.answer = true;
        morvel8.setPrompts(prompts.prompts());
        morvel8.findChild<QPushButton*>("b_clearStorage")->click();
        // The prompts would have said yes, yet the page reports an error and asks nothing: the
        // missing feature is noticed before the question.
        QCOMPARE(prompts.messages, QStringList{"Error: Can't perform action"});
        QVERIFY(prompts.questions.isEmpty());
        morvel8.findChild<QPushButton*>("b_toggle")->click();
        QVERIFY(log.contains(el::Level::Warning, "Can't switch state: no status feature"));
        // Must also work on a page that has no polls to stop.
        morvel8.stopPeriodicUpdates();
        QCOMPARE(text(morvel8, "l_wrPtr"), QString());

        Morvel18StatusWidget morvel18(device);
        QVERIFY(!morvel18.findChild<QPushButton*>("b_clearStorage")->isEnabled());
        prompts.answer = true;
        morvel18.setPrompts(prompts.prompts());
        // Called directly because click() does nothing on a disabled button. The method itself has
        // to refuse as well.
        morvel18.resetDatastorage();
        // Both pages share one set of prompts, so this is the message of the first page plus one
        // from this call.
        QCOMPARE(prompts.messages.size(), 2);
        QVERIFY(prompts.questions.isEmpty());
        morvel18.doRequestFreeSpace();
        QCOMPARE(text(morvel18, "l_wrPtr"), QString());
    }

    // Morvel-8 puts the version tag first with the number in brackets, or shows the number alone
    // when there is no tag. Morvel-18 shows 105 even though a tag is set.
    void theFirmwareRowOfEachModel() {
        QCOMPARE(text(Morvel8StatusWidget(offlineDevice(204, 312, "v3.12-field")), "l_firmwareVersion"), QString("v3.12-field (312)"));
        QCOMPARE(text(Morvel8StatusWidget(offlineDevice(204, 312)), "l_firmwareVersion"), QString("312"));
        QCOMPARE(text(Morvel18StatusWidget(offlineDevice(18, 105, "ignored-tag")), "l_firmwareVersion"), QString("105"));
    }

private:
    // Switches the recorder's state once and waits until it has switched. Exchanges on one line
    // happen in the order their tasks were added, so every request the page made before has then
    // been answered.
    static bool switchedState(LoopbackRecorder& recorder, StatusWidget& widget) {
        // Read before the click, so the wait below detects a change in either direction.
        const int before = recorder.sim.state->stateCode();
        // These prompts stay in the page afterwards; a caller that wants its own answers must call
        // setPrompts again.
        widget.setPrompts(std::make_shared<ScriptedPrompts>()); // answers yes
        widget.findChild<QPushButton*>("b_toggle")->click();
        // Gives false after 3 seconds without a switch, which fails the caller's QVERIFY.
        return QTest::qWaitFor([&] { return recorder.sim.state->stateCode() != before; }, 3000);
    }
};

// Creates the application object the widgets need and runs the tests. The moc file is included
// below it because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(StatusWidgetsTest)
#include "tst_statuswidgets.moc"
