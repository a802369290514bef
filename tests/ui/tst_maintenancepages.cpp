// The "Maintenance" tabs against the simulated recorder over loopback TCP: the Morvel-8's offset
// calibration, sensor signal and GPS firmware upload, and the Morvel-8L's channel calibrations and
// voltage points.
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"
#include "io/mmxp/mmxpprotocol.h"
#include "scriptedprompts.h"
#include "simulatedrecorder.h"
#include "support/logcapture.h"
#include "ui/morvel8/morvel8calibrationwidget.h"
#include "ui/morvel8/morvel8lmaintenancewidget.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// One registry serves both page fixtures, so it carries the calibration factories of both recorder
// kinds. The datastream factory is here for the block-number poll, which the stage test runs next
// to a calibration.
FeatureFactoryRegistry::Ptr features() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<CalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8LCalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
    return registry;
}

// Widgets are looked up by objectName, so the names in the tests must match the ones the pages
// give their children. findChild returns null for an unknown name, and the result is dereferenced
// at once here.
QString text(QWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
QLineEdit* cell(QWidget& w, const QString& name) { return w.findChild<QLineEdit*>(name); }
// mouseClick delivers press and release before it returns, so slots connected directly to the
// button have already run. That is why tests can check the question asked or a disabled button
// straight after a click, without waiting.
void click(QWidget& w, const char* button) { QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton); }

// Never zero, so that the padding of the last piece shows.
QByteArray imageOf(int size, int seed) {
    QByteArray out(size, 0);
    // Seed 1 gives 2, 33, 64 and so on; the modulo plus one keeps each value in 1 to 255. As 31
    // and 255 share no factor, the pattern repeats after 255 bytes, one short of the 256-byte
    // pieces of the upload. Neighbouring pieces therefore differ, and a swapped or repeated one
    // shows in the comparison.
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed) % 255 + 1);
    return out;
}

// Returns the full path, ready to be put in a path cell or handed out by the scripted file dialog,
// and a null string when the file cannot be opened. The QFile destructor flushes and closes the
// file, so the content is on disk once the caller has the name.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

// Converts to the byte type the simulated recorder stores, so that images can be compared with ==.
// The vector gets its size first because memcpy needs existing elements to write into.
byte_array bytes(const QByteArray& data) {
    byte_array out(size_t(data.size()));
    std::memcpy(out.data(), data.constData(), out.size());
    return out;
}

// A device that is not connected by this helper: its identity is set by hand, so a page can be
// built for a recorder type without a simulated recorder behind it.
Device::Ptr offlineDevice(uint32_t type) {
    auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
    device->setIdentity(1001, type, 1, "Vault 7");
    return device;
}

// Connects a type 202 recorder and builds its page. QVERIFY in a constructor would only leave the
// constructor, so a failed connection leaves widget null and each test checks that first. Members
// are destroyed in reverse order: the widget goes before the prompts and the recorder it was
// given.
struct CalibrationPage {
    explicit CalibrationPage(SimRecorderState::Clock clock = ManualClock().clock()) : recorder(202, features(), std::move(clock)) {
        if (!recorder.connect())
            return;
        widget = std::make_unique<Morvel8CalibrationWidget>(recorder.device);
        widget->setPrompts(dialogs.prompts());
        // A short period makes the page ask for the stage often in real time, while the stages
        // themselves move with the recorder's clock.
        widget->setStagePeriod(20ms);
    }
    SimulatedRecorder recorder;
    ScriptedPrompts dialogs;
    std::unique_ptr<Morvel8CalibrationWidget> widget;
};

// Same pattern for type 210, with one more step: the page fills its cells from the recorder's
// answers, so the constructor waits for them. When filled is true the widget exists too, so tests
// check only the flag.
struct Morvel8LPage {
    Morvel8LPage() : recorder(210, features()) {
        // Each channel gets its own values before the page reads them: channel 0 has offset 0 and
        // scale 1000000, channel 5 has -500 and 6000000. A cell wired to the wrong channel would
        // show a different number.
        for (int c = 0; c < 6; ++c)
            recorder.sim.calibration->setChannel(c, -100 * c, Morvel8LCalibrationFeature::coefficientFromScale(uint32_t(1000000 * (c + 1))));
        if (!recorder.connect())
            return;
        widget = std::make_unique<Morvel8LMaintenanceWidget>(recorder.device);
        widget->setPrompts(dialogs.prompts());
        // The scale of the last channel stands for the whole set. qWaitFor keeps the event loop
        // running, without which the answers would not be processed; after 5 s it gives up and
        // filled stays false.
        filled = QTest::qWaitFor([this] { return !cell(*widget, "e_ch5Scale")->text().isEmpty(); }, 5000);
    }
    SimulatedRecorder recorder;
    ScriptedPrompts dialogs;
    std::unique_ptr<Morvel8LMaintenanceWidget> widget;
    bool filled = false;
};

} // namespace

// Each test builds its own page or device, so no calibration state passes from one to the next.
// Effects inside the page are compared right after a click; whatever needs an answer from the
// recorder is awaited with the QTRY macros, which run the event loop until the condition holds or
// the time is up.
class MaintenancePagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test.
    void initTestCase() { configureTestLogging(); }

    // The stage question follows the timer until the recorder reports its last stage.
    void offsetCalibrationFollowedToDone() {
        ManualClock clock;
        CalibrationPage page(clock.clock());
        QVERIFY(page.widget);
        Morvel8CalibrationWidget& widget = *page.widget;
        click(widget, "b_offsetCalibration");
        QCOMPARE(page.dialogs.questions.size(), 1);
        QVERIFY(!widget.findChild<QPushButton*>("b_offsetCalibration")->isEnabled());
        // The clock is moved only after the recorder has counted the start and the page is
        // polling, so that the 6 s fall within the calibration.
        QTRY_COMPARE_WITH_TIMEOUT(page.recorder.sim.calibration->offsetCalibrationCount(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(widget.stagePollRunning(), 5000);
        clock.advance(6s);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_calibrationStatus"), QString("Stage 3/7"), 5000);
        // 66 s in total take the recorder past its last stage. The page must then show "Done"
        // instead of a stage number, stop its timer and give the button back.
        clock.advance(60s);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_calibrationStatus"), QString("Done"), 5000);
        QVERIFY(!widget.stagePollRunning());
        QVERIFY(!page.recorder.sim.calibration->offsetCalibrationRunning());
        QVERIFY(widget.findChild<QPushButton*>("b_offsetCalibration")->isEnabled());

        // A report past the last stage changes nothing.
        widget.offsetCalibrationStage(8, 7);
        QCOMPARE(text(widget, "l_calibrationStatus"), QString("Done"));
    }

    // Asked first: a "no" sends nothing.
    void offsetCalibrationIsAskedAbout() {
        CalibrationPage page;
        QVERIFY(page.widget);
        page.dialogs.answer = false;
        click(*page.widget, "b_offsetCalibration");
        QCOMPARE(page.dialogs.questions.size(), 1);
        QVERIFY(page.widget->findChild<QPushButton*>("b_offsetCalibration")->isEnabled());
        page.dialogs.answer = true;
        // The sensor command also serves as a barrier. Once it has arrived, an offset calibration
        // wrongly sent by the earlier click would have had time to arrive as well, so the count of
        // 0 below means something.
        click(*page.widget, "b_calibrateSensor");
        QTRY_COMPARE_WITH_TIMEOUT(page.recorder.sim.calibration->sensorSignalCount(), 1, 5000);
        QCOMPARE(page.recorder.sim.calibration->offsetCalibrationCount(), 0);
    }

    // The block-number poll and the stage question ask with the same bytes, and while a calibration
    // runs the recorder answers both with its stage. The poll is held from the start to the last
    // stage: it takes no stage answer, the page sees the stages up to 7/7 (never a block number read
    // as stages), and the poll goes on afterwards.
    void theBlockPollLeavesTheStageAnswersToTheCalibration() {
        ManualClock clock;
        CalibrationPage page(clock.clock());
        QVERIFY(page.widget);
        Morvel8CalibrationWidget& widget = *page.widget;
        // Set up before the poll starts, so that a warning about any of its answers is caught.
        LogCapture log;
        const auto datastream = page.recorder.device->featureAs<GenericDatastreamFeature>("datastream");
        const auto calibration = page.recorder.device->featureAs<CalibrationFeature>("calibration");
        QVERIFY(datastream && calibration);
        QSignalSpy stages(calibration.get(), &CalibrationFeature::offsetCalibrationStage);
        QSignalSpy sqnums(datastream.get(), &GenericDatastreamFeature::currentSqnumUpdated);
        datastream->startPeriodicSqnumUpdate(5);
        // One block number must come in before the calibration starts; otherwise the test could
        // pass with a poll that was not running at all.
        QVERIFY(sqnums.wait(5000));

        click(widget, "b_offsetCalibration");
        // The manual clock has not moved yet, so the first answer is stage 0. Seeing it proves
        // that the stage question gets through although the poll was active.
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_calibrationStatus"), QString("Stage 0/7"), 5000);
        clock.advance(6s);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_calibrationStatus"), QString("Stage 3/7"), 5000);
        clock.advance(60s);
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_calibrationStatus"), QString("Done"), 5000);
        // Only a block number that arrives after "Done" shows that the held poll has resumed, so
        // the earlier ones are dropped first.
        sqnums.clear();
        QVERIFY(sqnums.wait(5000));
        datastream->stopPeriodicSqnumUpdate();

        QVERIFY(!stages.isEmpty());
        // The second argument is the number of stages. A block number taken for a stage report
        // would most likely show up here as a total other than 7.
        for (const QList<QVariant>& stage : stages)
            QCOMPARE(stage.at(1).toInt(), 7);
        QCOMPARE(stages.last().at(0).toInt(), 7);
        // A stage answer read as a block number (a time-out on a loaded machine is another matter).
        QVERIFY(!log.contains(el::Level::Warning, "Datastream sqnum periodic request failure: Invalid response"));
    }

    void sensorSignalReachesTheRecorder() {
        CalibrationPage page;
        QVERIFY(page.widget);
        click(*page.widget, "b_calibrateSensor");
        QTRY_COMPARE_WITH_TIMEOUT(page.recorder.sim.calibration->sensorSignalCount(), 1, 5000);
    }

    // Both images reach the receiver byte for byte, the last piece padded with zeros, with
    // progress in the label on the way.
    void firmwareImagesArriveByteIdentical() {
        CalibrationPage page;
        QVERIFY(page.widget);
        Morvel8CalibrationWidget& widget = *page.widget;
        QTemporaryDir dir;
        const QByteArray image1 = imageOf(1000, 1);
        const QByteArray image2 = imageOf(512, 2);
        // The scripted file dialog returns openName, so it is set before each browse click. An
        // empty name plays the part of a cancelled dialog.
        page.dialogs.openName = writeFile(dir, "receiver.fw1", image1);
        click(widget, "b_browse_fw_1");
        page.dialogs.openName = writeFile(dir, "receiver.fw2", image2);
        click(widget, "b_browse_fw_2");
        page.dialogs.openName.clear();
        click(widget, "b_browse_fw_2"); // cancelled: the path stays
        QCOMPARE(page.dialogs.asked, (QStringList{"Select firmware file #1", "Select firmware file #2", "Select firmware file #2"}));
        QCOMPARE(cell(widget, "e_gps_fw_2")->text(), dir.filePath("receiver.fw2"));

        auto feature = page.recorder.device->featureAs<CalibrationFeature>("calibration");
        // The label keeps only its latest text, so the spy is what records each progress message
        // on the way.
        QSignalSpy messages(feature.get(), &CalibrationFeature::gpsFirmwareUpdateMessage);
        auto* run = widget.findChild<QPushButton*>("b_runGPSFirmwareUpdate");
        click(widget, "b_runGPSFirmwareUpdate");
        QVERIFY(!run->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_gpsUpdateMessage"), QString("Done"), 10000);
        QTRY_VERIFY(run->isEnabled());
        QStringList shown;
        for (const auto& m : messages)
            shown << m.at(0).toString();
        // Pieces are 256 bytes. 1000 bytes need four, the last with 232 image bytes and 24 zeros,
        // and progress counts what was sent, hence 1024/1000. 512 bytes fill two pieces exactly
        // and get no padding. "Done" comes once, after both files.
        QCOMPARE(shown, (QStringList{"Sent: 256/1000 bytes", "Sent: 512/1000 bytes", "Sent: 768/1000 bytes", "Sent: 1024/1000 bytes",
                                     "Sent: 256/512 bytes", "Sent: 512/512 bytes", "Done"}));

        const auto images = page.recorder.sim.calibration->firmwareImages();
        const auto& first = images.at(mmxp::gps_firmware::kTargetFirst);
        const auto& second = images.at(mmxp::gps_firmware::kTargetSecond);
        QVERIFY(first.complete && second.complete);
        // The declared size is that of the file, although 1024 bytes arrive; the padding is not
        // counted in it.
        QCOMPARE(first.declaredSize, 1000u);
        byte_array padded = bytes(image1);
        padded.resize(1024, std::byte{0});
        QVERIFY(first.data == padded);
        QVERIFY(second.data == bytes(image2));
    }

    // Files the receiver must not get are refused before anything is sent.
    void unusableFirmwareFilesSendNothing() {
        CalibrationPage page;
        QVERIFY(page.widget);
        Morvel8CalibrationWidget& widget = *page.widget;
        QTemporaryDir dir;
        // The second file is usable in each case, so the refusal can only come from the first.
        const QString good = writeFile(dir, "good.fw2", imageOf(300, 3));
        const QString absent = dir.filePath("absent.fw1");
        const struct {
            QString firmware1;
            QString message;
        } cases[] = {
            {absent, "Unable to open firmware file1: " + absent + ": No such file or directory"},
            {writeFile(dir, "empty.fw1", {}), "Invalid firmware files: " + dir.filePath("empty.fw1") + " is empty"},
            {writeFile(dir, "huge.fw1", QByteArray(int(CalibrationFeature::kLargestFirmwareImage) + 1, 'x')),
             QString("Invalid firmware files: %1 is larger than %2 bytes").arg(dir.filePath("huge.fw1")).arg(CalibrationFeature::kLargestFirmwareImage)},
        };
        for (const auto& c : cases) {
            cell(widget, "e_gps_fw_1")->setText(c.firmware1);
            cell(widget, "e_gps_fw_2")->setText(good);
            click(widget, "b_runGPSFirmwareUpdate");
            // The three messages differ, so text left over from the previous case cannot satisfy
            // this wait.
            QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_gpsUpdateMessage"), c.message, 5000);
            QTRY_VERIFY(widget.findChild<QPushButton*>("b_runGPSFirmwareUpdate")->isEnabled());
        }
        QVERIFY(page.recorder.sim.calibration->firmwareImages().empty());
    }

    // A refused piece half-way: the label says how far it got, never "Done".
    void aFirmwareUploadFailingPartWaySaysSo() {
        CalibrationPage page;
        QVERIFY(page.widget);
        auto calibration = page.recorder.sim.calibration;
        // The handler is kept by the recorder's model, which outlives this local because page was
        // declared earlier. Capturing the shared pointers by value keeps the counter and the
        // calibration alive for it; the atomic keeps the count right whichever thread runs the
        // handler.
        auto pieces = std::make_shared<std::atomic<int>>(0);
        page.recorder.model->setHandler(mmxp::command::kGpsFirmware, [calibration, pieces](const MmxpPacket& request) {
            // The emptiness check must come first, as the first payload byte tells what kind of
            // request this is.
            const bool data = !request.payload().empty() && std::to_integer<uint8_t>(request.payload()[0]) == mmxp::gps_firmware::kData;
            // Only data pieces are counted, because && skips the increment for other requests. The
            // third is refused after two accepted ones, 2 x 256 = 512 bytes, and 1000 bytes need
            // four pieces, so the failure falls inside file #1.
            if (data && ++*pieces == 3)
                return std::vector<MmxpPacket>{MmxpPacket(mmxp::command::kGpsFirmware | mmxp::kNakBit, {})};
            return calibration->handleFirmware(request);
        });
        QTemporaryDir dir;
        cell(*page.widget, "e_gps_fw_1")->setText(writeFile(dir, "r.fw1", imageOf(1000, 1)));
        cell(*page.widget, "e_gps_fw_2")->setText(writeFile(dir, "r.fw2", imageOf(1000, 2)));
        click(*page.widget, "b_runGPSFirmwareUpdate");
        // Only the beginning is compared; the reason for the failure follows the colon.
        QTRY_VERIFY_WITH_TIMEOUT(text(*page.widget, "l_gpsUpdateMessage").startsWith("GPS firmware update failed after 512 bytes of file #1: "),
                                 5000);
        QTRY_VERIFY(page.widget->findChild<QPushButton*>("b_runGPSFirmwareUpdate")->isEnabled());
    }

    // Type 204 has no calibration: the tab shows, its buttons do nothing; the device's flag shows
    // as the notice.
    void theNoticeAndARecorderWithoutCalibration() {
        // With the flag set as well as cleared the buttons must stay disabled: the notice alone
        // does not make an update possible.
        for (bool required : {false, true}) {
            const Device::Ptr device = offlineDevice(204);
            device->setGpsFirmwareUpdateRequired(required);
            Morvel8CalibrationWidget widget(device);
            QCOMPARE(text(widget, "l_shouldUpdateGPSFirmware"), required ? QString("GPS firmware requires update") : QString());
            for (const char* button : {"b_offsetCalibration", "b_calibrateSensor", "b_runGPSFirmwareUpdate"})
                QVERIFY(!widget.findChild<QPushButton*>(button)->isEnabled());
        }
    }

    // The cells show the recorder's values; edited ones are uploaded; a reset is read back.
    void morvel8LCellsFilledEditedUploadedAndReset() {
        Morvel8LPage page;
        QVERIFY(page.filled);
        Morvel8LMaintenanceWidget& widget = *page.widget;
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(cell(widget, QString("e_ch%1Offset").arg(c))->text(), QString::number(-100 * c));
            // The recorder holds a coefficient, not the scale, so the expected text goes through
            // both conversions and includes whatever rounding they bring.
            QCOMPARE(cell(widget, QString("e_ch%1Scale").arg(c))->text(),
                     QString::number(Morvel8LCalibrationFeature::scaleFromCoefficient(
                         Morvel8LCalibrationFeature::coefficientFromScale(uint32_t(1000000 * (c + 1))))));
        }

        cell(widget, "e_ch2Offset")->setText("-1234");
        // 2147483648 is 2^31, one more than a signed 32-bit integer can hold, so this also checks
        // that scales are read as unsigned. It corresponds to coefficient 4000000, compared below.
        cell(widget, "e_ch3Scale")->setText("2147483648");
        click(widget, "b_uploadChannelCalibrations");
        QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_maintenanceStatus"), QString("Calibrations uploaded"), 5000);
        QCOMPARE(page.recorder.sim.calibration->offsets()[2], -1234);
        QCOMPARE(page.recorder.sim.calibration->coefficients()[3], 4000000u);
        // A cell that was not edited must keep its value on the recorder through the upload.
        QCOMPARE(page.recorder.sim.calibration->offsets()[1], -100);

        click(widget, "b_resetCalibrations");
        QCOMPARE(page.dialogs.questions.size(), 1);
        // The offset was -1234 until now, so a 0 can only come from values read back after the
        // reset.
        QTRY_COMPARE_WITH_TIMEOUT(cell(widget, "e_ch2Offset")->text(), QString("0"), 5000);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(cell(widget, QString("e_ch%1Scale").arg(c))->text(), QString("2147483648"));
    }

    // A cell that is not a whole number of its kind stops the whole upload and is marked.
    void aCellThatDoesNotParseIsRefused() {
        Morvel8LPage page;
        QVERIFY(page.filled);
        Morvel8LMaintenanceWidget& widget = *page.widget;
        // Taken before the first attempt and compared after the last, so a partial upload by any
        // of the cases would show.
        const auto offsets = page.recorder.sim.calibration->offsets();
        const auto coefficients = page.recorder.sim.calibration->coefficients();
        // The cases cover text, range, sign, an empty cell and a fraction. 3000000000 would fit an
        // unsigned 32-bit number but exceeds the signed limit of 2147483647 for offsets; -1 is a
        // valid offset but not a valid scale.
        const struct {
            const char* cell;
            QString typed;
            QString named;
        } cases[] = {
            {"e_ch1Scale", "x12", "CH1 scale: \"x12\""},
            {"e_ch0Offset", "3000000000", "CH0 offset: \"3000000000\""},
            {"e_ch4Scale", "-1", "CH4 scale: \"-1\""},
            {"e_ch5Offset", "", "CH5 offset: \"\""},
            {"e_ch3Offset", "12.5", "CH3 offset: \"12.5\""},
        };
        for (const auto& c : cases) {
            QLineEdit* edit = cell(widget, c.cell);
            const QString before = edit->text();
            edit->setText(c.typed);
            // Cleared for each case, so that the size of 1 below counts only the message from this
            // click.
            page.dialogs.messages.clear();
            click(widget, "b_uploadChannelCalibrations");
            QCOMPARE(page.dialogs.messages.size(), 1);
            QVERIFY2(page.dialogs.messages[0].contains(c.named), qPrintable(page.dialogs.messages[0]));
            QVERIFY(page.dialogs.messages[0].contains("Nothing was uploaded"));
            QVERIFY(edit->property("invalid").toBool());
            QTest::keyClick(edit, Qt::Key_End);
            // Real key strokes are used because QLineEdit emits textEdited for typing but not for
            // setText, so this follows the path of a user's edit.
            QTest::keyClicks(edit, "0");
            QVERIFY(!edit->property("invalid").toBool()); // typing clears the mark
            // The good value goes back before the next case, which must contain a single bad cell
            // for its message to name the right one.
            edit->setText(before);
        }
        QCOMPARE(page.recorder.sim.calibration->offsets(), offsets);
        QCOMPARE(page.recorder.sim.calibration->coefficients(), coefficients);
    }

    void voltagePoints() {
        Morvel8LPage page;
        QVERIFY(page.filled);
        // The second number is the index the recorder should receive with the voltage: 1 for 24.5
        // V, 0 for 12 and 15 V. The change therefore lies somewhere above 15 V and no higher than
        // 24.5 V.
        const struct {
            double volts;
            int second;
        } cases[] = {{24.5, 1}, {12.0, 0}, {15.0, 0}};
        // One at a time: the button is back once the recorder has answered.
        auto* calibrate = page.widget->findChild<QPushButton*>("b_calibrateVoltage");
        for (const auto& c : cases) {
            page.widget->findChild<QDoubleSpinBox*>("sb_voltageValue")->setValue(c.volts);
            click(*page.widget, "b_calibrateVoltage");
            QVERIFY(!calibrate->isEnabled());
            // The default number format drops trailing zeros, so 12.0 is expected as "12 V". Each
            // case has its own text, so the previous status does not end the wait early.
            QTRY_COMPARE_WITH_TIMEOUT(text(*page.widget, "l_maintenanceStatus"), QString("Voltage point set: %1 V").arg(c.volts), 5000);
            QVERIFY(calibrate->isEnabled());
        }
        QTRY_COMPARE_WITH_TIMEOUT(page.recorder.sim.calibration->voltagePoints().size(), size_t(3), 5000);
        const auto points = page.recorder.sim.calibration->voltagePoints();
        // The points are expected in the order of the clicks, which waiting for each answer
        // guarantees.
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(points[i].first, 0);
            QCOMPARE(points[i].second, cases[i].second);
            // Voltages travel as fixed point with 16 fractional bits: 24.5 x 65536 = 1605632. The
            // three values convert exactly, so no tolerance is needed.
            QCOMPARE(points[i].fixedVolts, int32_t(cases[i].volts * 65536));
        }
    }
};

// Supplies main() with the application object that widgets need before they can be created. The
// .moc include after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(MaintenancePagesTest)
#include "tst_maintenancepages.moc"
