// The Stream tab against the simulated recorder over loopback TCP: starting, following and
// stopping the stream, the recordings each stream format writes, and the traces' geometry, scale
// and time axis.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/standarddeviceinitializer.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "simulatedrecorder.h"
#include "support/libmseedpeer.h"
#include "support/logcapture.h"
#include "support/partnames.h"
#include "support/xxfilereader.h"
#include "temporarysettings.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"
#include "ui/common/datastreamwidget/timeaxis.h"
#include "ui/common/datastreamwidget/tracememorybudget.h"
#include "ui/common/noise/noiseview.h"
#include "ui/morvel8/morvel8datastreamwidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <atomic>
#include <cmath>
#include <numeric>
#include <memory>

using namespace std::chrono_literals;
using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

constexpr uint32_t kDatastreamFeatureBit = mmxp::feature_bit::mask(mmxp::feature_bit::kDatastream);
constexpr int kStoredMinutes = 2;

// The settings store, private to the test, with the stream recorded into a folder of its own: a
// start records whether or not the Settings dialog was ever confirmed.
struct StreamSettings : TemporarySettings {
    StreamSettings() { QSettings().setValue("stream_root", folder.path()); }
    QTemporaryDir folder;
};

// The process's working folder moved for a while, for what a relative or absent folder means.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& path) { QDir::setCurrent(path); }
    ~WorkingFolder() { QDir::setCurrent(previous_); }

private:
    const QString previous_ = QDir::currentPath();
};

// A Morvel-8 recorder served by the simulator with two minutes of recording stored and its clock
// standing still, identified as the program does it.
struct StreamingRecorder : SimulatedRecorder {
    // `withSettings`: the device has the settings feature, whose channel names order the rows.
    explicit StreamingRecorder(bool withSettings = false)
        : SimulatedRecorder(identity(), features(withSettings),
                            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765000000)); }, kStoredMinutes) {}
    // The recorder's clock moved by the test, so that it stores new blocks.
    explicit StreamingRecorder(const ManualClock& clock) : SimulatedRecorder(identity(), features(), clock.clock(), kStoredMinutes) {}

    static RecorderIdentity identity() {
        RecorderIdentity identity = identityOf(202);
        identity.features = kDatastreamFeatureBit;
        return identity;
    }

    bool connect() { return SimulatedRecorder::connect() != nullptr; }

    std::shared_ptr<GenericDatastreamFeature> datastream() const { return device->featureAs<GenericDatastreamFeature>("datastream"); }
    uint32_t storedBlocks() const { return sim.datastream->currentSqnum(); }

    static FeatureFactoryRegistry::Ptr features(bool withSettings = false) {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
        if (withSettings)
            registry->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
        return registry;
    }
};

template <typename T>
T* child(const QWidget& w, const char* name) {
    auto* found = w.findChild<T*>(name);
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Index of `name` among the simulator's channels, -1 when it has none of that name.
int simChannel(const SimRecordingConfig& config, const QString& name) {
    for (size_t c = 0; c < config.channels.size(); ++c)
        if (QString::fromStdString(config.channels[c]) == name)
            return static_cast<int>(c);
    return -1;
}

QStringList labelsOf(const DataStreamWidget& traces) {
    QStringList labels;
    for (const auto& view : traces.channelViews())
        labels << view->label();
    return labels;
}

ChannelBuffer::Ptr filledBuffer(const QString& name, int rate, const QVector<int>& samples, const ptime& start) {
    auto buffer = std::make_shared<ChannelBuffer>(name);
    buffer->setSamplingRate(rate);
    buffer->write(samples, start);
    return buffer;
}

} // namespace

class StreamWidgetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }

    // Start from a typed block, follow the stream, stop, and start again from the recorder's
    // current block.
    void startFollowStopAndStartFromCurrent() {
        StreamSettings settings;
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        page.resize(900, 600);
        page.show();
        auto* start = child<QPushButton>(page, "b_start");
        auto* stop = child<QPushButton>(page, "b_stop");
        auto* fromCurrent = child<QPushButton>(page, "b_startFromCurrent");
        auto* sqnum = child<QLineEdit>(page, "e_sqnum");
        auto* label = child<QLabel>(page, "l_text");
        auto* traces = child<DataStreamWidget>(page, "datastreamWidget");
        QVERIFY(stop->isHidden() && !start->isHidden() && !fromCurrent->isHidden() && sqnum->isEnabled());
        QCOMPARE(label->text(), QString("Start stream from block #"));

        sqnum->setText("10");
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!stop->isHidden() && start->isHidden() && fromCurrent->isHidden() && !sqnum->isEnabled());
        QCOMPARE(label->text(), QString("Currently reading block #"));
        const auto datastream = recorder.datastream();
        const int stored = static_cast<int>(recorder.storedBlocks());
        QTRY_COMPARE_WITH_TIMEOUT(datastream->streamPosition(), stored, 20000);
        // The field follows the stream, and the traces show every channel.
        QTRY_COMPARE_WITH_TIMEOUT(sqnum->text(), QString::number(stored), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(traces->channelViews().size(), 3, 2000);
        QCOMPARE(recorder.sim.datastream->requestedSqnums(), std::vector<uint32_t>{10});
        QTRY_VERIFY_WITH_TIMEOUT(traces->framesPainted() > 0, 2000);
        // The newest samples are drawn at the right edge in the channel's colour.
        const QImage frame = traces->grab().toImage();
        const auto& first = traces->channelViews()[0];
        bool traced = false;
        for (int x = frame.width() - 60; x < frame.width() - 2 && !traced; ++x)
            for (int y = first->geometry().top(); y <= first->geometry().bottom() && !traced; ++y)
                traced = frame.pixelColor(x, y) == first->color();
        QVERIFY(traced);

        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(stop->isHidden() && !start->isHidden() && !fromCurrent->isHidden() && sqnum->isEnabled());
        QCOMPARE(label->text(), QString("Start stream from block #"));
        // After the stop the field holds where a new start would continue, and stays there.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.datastream->openStreamCount(), 0, 5000);
        sqnum->setText("typed after the stop");
        QTest::qWait(2 * Morvel8DatastreamWidget::kSqnumRefreshMs);
        QCOMPARE(sqnum->text(), QString("typed after the stop"));

        QSignalSpy current(datastream.get(), &GenericDatastreamFeature::currentSqnumUpdated);
        datastream->requestCurrentSqnum();
        // The answer may come before a wait would start: count it instead.
        QTRY_VERIFY_WITH_TIMEOUT(current.count() > 0, 5000);
        const auto previousSink = page.sink();
        QTest::mouseClick(fromCurrent, Qt::LeftButton);
        QVERIFY(page.sink() != previousSink);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.datastream->requestedSqnums(), (std::vector<uint32_t>{10, uint32_t(stored)}), 5000);
        QVERIFY(page.streaming());
        page.stopStream();
    }

    // The Noise view is fed by the stream: every channel's samples reach it, and with a response
    // each channel gets its verdict.
    void noiseViewFollowsTheStream() {
        StreamSettings settings;
        // Three minutes stored: more than the shortest PSD window of two.
        SimulatedRecorder recorder(StreamingRecorder::identity(), StreamingRecorder::features(),
                                   [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765000000)); }, 3);
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        page.resize(1200, 600);
        page.show();
        auto* noise = child<QPushButton>(page, "b_noise");
        NoiseView* view = page.noiseView();
        QVERIFY(view->isHidden());
        QTest::mouseClick(noise, Qt::LeftButton);
        QVERIFY(view->isVisible());
        view->setMinutes(2);
        view->setResponseChoice(ResponseChoice{QString(), 1.5e9});

        child<QLineEdit>(page, "e_sqnum")->setText("0");
        QTest::mouseClick(child<QPushButton>(page, "b_start"), Qt::LeftButton);
        const auto datastream = recorder.device->featureAs<GenericDatastreamFeature>("datastream");
        const int stored = static_cast<int>(recorder.sim.datastream->currentSqnum());
        QTRY_COMPARE_WITH_TIMEOUT(datastream->streamPosition(), stored, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(int(view->history()->newest(60).size()), 3, 5000);
        for (const auto& channel : view->history()->newest(3600))
            QVERIFY2(channel.runSeconds >= 170 && channel.runSeconds <= 185, qPrintable(channel.channel + ": " + QString::number(channel.runSeconds)));
        view->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!view->computing(), 10000);
        QCOMPARE(view->verdicts().size(), 3);
        for (const QString& line : view->verdicts())
            QVERIFY2(line.contains(": 0.1-1 s: ") && line.contains(" · 1-10 s: "), qPrintable(line));
        page.stopStream();
    }

    void refusedStarts_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("letters") << "12a";
        QTest::newRow("empty") << "";
        QTest::newRow("negative") << "-3";
        QTest::newRow("beyond int") << "99999999999";
    }
    // A block number that is not one logs its warning and sends nothing.
    void refusedStarts() {
        QFETCH(QString, typed);
        StreamSettings settings;
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        LogCapture log;
        child<QLineEdit>(page, "e_sqnum")->setText(typed);
        QTest::mouseClick(child<QPushButton>(page, "b_start"), Qt::LeftButton);
        QVERIFY(log.contains(el::Level::Warning, "User requested stream from invalid sqnum: " + typed.toStdString()));
        QCOMPARE(page.message(), QString("\"%1\" is not a block number: type a whole number from 0 on.").arg(typed));
        QVERIFY(child<QLabel>(page, "l_message")->isVisibleTo(&page));
        QVERIFY(!page.streaming());
        QVERIFY(!page.sink());
        // Nothing reached the recorder: a later valid start is its first request.
        child<QLineEdit>(page, "e_sqnum")->setText("5");
        QTest::mouseClick(child<QPushButton>(page, "b_start"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.datastream->requestedSqnums(), std::vector<uint32_t>{5}, 5000);
        QCOMPARE(page.message(), QString()); // a start clears the refusal
        page.stopStream();
    }

    // Before the recorder reported its current block there is nothing to start from.
    void startFromUnknownCurrentIsRefused() {
        StreamSettings settings;
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        LogCapture log;
        QTest::mouseClick(child<QPushButton>(page, "b_startFromCurrent"), Qt::LeftButton);
        QVERIFY(log.contains(el::Level::Warning, "User requested stream from current sqnum before the recorder reported it"));
        QCOMPARE(page.message(), QString("The recorder has not reported its current block yet: try again in a moment, or type a block number."));
        QVERIFY(!page.streaming());
    }

    void brokenStreamIsSaidUntilItComesBack_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << "nak" << "the recorder refused the stream";
        QTest::newRow("silent") << "silent" << "no answer from the recorder (time-out)";
        QTest::newRow("late answer") << "late" << "no answer from the recorder (time-out)";
        QTest::newRow("dropped line") << "drop" << "the connection was lost";
    }
    // While the recorder does not serve the stream the page says why and keeps trying, its Stop
    // at hand; once blocks come again the message goes. The stream starts at the recorder's
    // current block, so that nothing arrives until its clock moves on.
    void brokenStreamIsSaidUntilItComesBack() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        StreamSettings settings;
        ManualClock clock;
        StreamingRecorder recorder(clock);
        recorder.followLineLoss();
        QVERIFY(recorder.connect());
        FaultPlan& faults = recorder.server->faults();
        if (fault == "nak")
            faults.add(FaultPlan::Kind::Nak, mmxp::command::kDatastream);
        else if (fault == "silent")
            faults.add(FaultPlan::Kind::Silent, mmxp::command::kDatastream);
        else if (fault == "late") // past the reactor's 400 ms
            faults.add(FaultPlan::Kind::Late, mmxp::command::kDatastream, 1, 1000ms);
        Morvel8DatastreamWidget page(recorder.device);
        const int current = int(recorder.storedBlocks());
        page.startStreamFrom(current);
        if (fault == "drop") {
            QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.datastream->openStreamCount(), 1, 5000);
            recorder.server->dropConnections();
        }
        QTRY_COMPARE_WITH_TIMEOUT(page.message(), QString("The stream broke (%1); asking the recorder again from block %2...").arg(reason).arg(current),
                                  10000);
        QVERIFY(page.streaming());
        QVERIFY(!child<QPushButton>(page, "b_stop")->isHidden());

        faults.clear();
        clock.advance(std::chrono::seconds(30));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.datastream()->streamPosition() > current, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(page.message(), QString(), 2000);
        page.stopStream();
    }

    // A recording file that cannot be created ends the stream: the page says why, is ready to start
    // again, and the recorder is told to close the stream.
    // An XX file that cannot be created is told on the page with its name and the reason; the
    // stream and its display go on, and the next file is tried.
    void recordingFailureIsToldAndTheStreamGoesOn() {
        StreamSettings settings;
        QTemporaryDir dir;
        QFile blocker(dir.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSettings().setValue("stream_format", "xx");
        QSettings().setValue("stream_root", blocker.fileName() + "/stream");
        QSettings().setValue("stream_filelength", 60);
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        page.show();
        page.startStreamFrom(0);
        QVERIFY(page.recordingText().startsWith("Recording XX files to " + QDir::toNativeSeparators(blocker.fileName() + "/stream")));

        const QString told = "Recording: " + QDir::toNativeSeparators(blocker.fileName() + "/stream/");
        QTRY_VERIFY_WITH_TIMEOUT(page.message().startsWith(told), 20000);
        QVERIFY2(page.message().contains("Recording goes on in a new file"), qPrintable(page.message()));
        QVERIFY(page.streaming());
        QTRY_VERIFY_WITH_TIMEOUT(page.sink()->group()->channelCount() > 0 && page.sink()->group()->channel(0)->size() > 0, 5000);
        QVERIFY(child<QPushButton>(page, "b_start")->isHidden());
    }

    // Channels of several rates (a virtual channel with a divisor) in XX are refused at the start,
    // by name and rate, before any file and before the recorder is asked for data.
    void channelsOfSeveralRatesInXxAreRefusedAtTheStart() {
        StreamSettings settings;
        QTemporaryDir root;
        QSettings().setValue("stream_format", "xx");
        QSettings().setValue("stream_root", root.path());
        QSettings().setValue("stream_filelength", 60);
        StreamingRecorder recorder(true);
        QVERIFY(recorder.connect());
        const auto setup = recorder.device->featureAs<GenericSetupFeature>("settings");
        QVERIFY(setup);
        setup->setValue("frequency", 100u);
        for (int i = 0; i < 6; ++i)
            setup->setValue(QStringLiteral("channel[%1]/disabled").arg(i), i > 0);
        setup->setValue("channel[0]/name", "HHZ");
        setup->setValue("channel[6]/name", "LHZ");
        setup->setValue("channel[6]/base_channel", 0u);
        setup->setValue("channel[6]/frequency_divisor", 4u);
        Morvel8DatastreamWidget page(recorder.device);
        page.show();
        page.startStreamFrom(0);
        QCOMPARE(page.message(),
                 QString("Channels have different sampling rates (HHZ 100 Hz, LHZ 25 Hz); an XX file holds channels of one rate"));
        QVERIFY(!page.streaming());
        QVERIFY(QDir(root.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(recorder.sim.datastream->requestedSqnums().size(), size_t(0));
    }

    // The page names the format and the folder a start would record to, and while recording the
    // file being written.
    void recordingIsShown() {
        StreamSettings settings;
        QTemporaryDir root;
        QSettings().setValue("stream_format", "miniseed");
        QSettings().setValue("stream_root", root.path());
        QSettings().setValue("stream_filelength", 60);
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        page.show();
        const QString idle = QString("Not recording. Start records miniSEED files to %1.").arg(QDir::toNativeSeparators(root.path()));
        QCOMPARE(page.recordingText(), idle);
        page.startStreamFrom(0);
        QTRY_VERIFY_WITH_TIMEOUT(page.recordingText().contains("; writing "), 20000);
        const QString file = page.recordingText().section("; writing ", 1);
        QCOMPARE(page.recordingText(), QString("Recording miniSEED files to %1; writing %2").arg(QDir::toNativeSeparators(root.path()), file));
        QVERIFY2(filesShown(root.path()).contains(file + ".part"), qPrintable(file));
        page.stopStream();
        QCOMPARE(page.recordingText(), idle);
        QVERIFY(QFileInfo::exists(root.filePath(file)));
    }

    void recordingFolderIsResolved_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("folder");
        QTest::newRow("absent") << QVariant() << "";
        QTest::newRow("empty") << QVariant("  ") << "";
        QTest::newRow("relative, not there yet") << QVariant("stream/today") << "stream/today";
    }
    // An absent or relative folder means the working folder of each start, not the one some earlier
    // start or dialog saw: the page shows it resolved, makes it when missing and records into it.
    void recordingFolderIsResolved() {
        QFETCH(QVariant, stored);
        QFETCH(QString, folder);
        StreamSettings settings;
        QSettings().remove("stream_root");
        if (stored.isValid())
            QSettings().setValue("stream_root", stored);
        QTemporaryDir first;
        QTemporaryDir second;
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        const auto shown = [&](const QTemporaryDir& cwd) { return QDir::toNativeSeparators(QDir::cleanPath(QDir(cwd.path()).filePath(folder))); };
        {
            const WorkingFolder cwd(first.path());
            page.show();
            QCOMPARE(page.recordingText(), QString("Not recording. Start records miniSEED files to %1.").arg(shown(first)));
        }
        const WorkingFolder cwd(second.path());
        page.startStreamFrom(0);
        QTRY_VERIFY_WITH_TIMEOUT(page.recordingText().contains("; writing "), 20000);
        QVERIFY2(page.recordingText().startsWith(QString("Recording miniSEED files to %1; writing ").arg(shown(second))),
                 qPrintable(page.recordingText()));
        page.stopStream();
        QVERIFY(!QDir(QDir(second.path()).filePath(folder)).entryList({"*.seed"}, QDir::Files).isEmpty());
        QVERIFY(QDir(first.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // The rows keep the recorder's channel order, which its settings give by component (N, E, Z),
    // whichever channel the stream brings first and whether the settings are read before the
    // start or after it; each row names its channel, rate and unit.
    void rowsFollowTheRecordersChannelOrder() {
        StreamSettings settings;
        StreamingRecorder recorder(true);
        QVERIFY(recorder.connect());
        const auto setup = recorder.device->featureAs<GenericSetupFeature>("settings");
        QVERIFY(setup);
        Morvel8DatastreamWidget page(recorder.device);
        page.resize(900, 600);
        page.show();
        auto* traces = child<DataStreamWidget>(page, "datastreamWidget");
        const int rate = recorder.sim.datastream->recordingConfig().rate;
        QStringList expected;
        for (const char* name : {"HHN", "HHE", "HHZ"})
            expected << QString("%1 \u00b7 %2 Hz \u00b7 counts").arg(name).arg(rate);

        page.startStreamFrom(0);
        QTRY_COMPARE_WITH_TIMEOUT(traces->channelViews().size(), 3, 20000);
        QSignalSpy read(setup.get(), &GenericSetupFeature::settingsUpdated);
        setup->readSettings();
        QVERIFY(read.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(labelsOf(*traces), expected, 5000);

        // From the metadata record (which names HHZ first) and from blocks where other channels come
        // first.
        for (const int from : {0, 7, int(recorder.storedBlocks()) / 2}) {
            page.startStreamFrom(from);
            QTRY_COMPARE_WITH_TIMEOUT(labelsOf(*traces), expected, 20000);
        }
        page.stopStream();
    }

    // A recording file that could not be written further (a full disk) is named on the page with
    // the time and the reason, and the stream goes on.
    void recordingFileFailureIsShown() {
        StreamSettings settings;
        QTemporaryDir root;
        QSettings().setValue("stream_format", "miniseed");
        QSettings().setValue("stream_root", root.path());
        StreamingRecorder recorder;
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        page.show();
        page.startStreamFrom(0);
        QVERIFY(page.sink());
        const QString file = root.filePath("2026.12.14.10.00.00.SIM01.mseed");
        Q_EMIT page.sink()->recordingFileFailed(file, QDateTime(QDate(2026, 12, 14), QTime(10, 20, 30), Qt::UTC),
                                                "No space left on device", true);
        QTRY_VERIFY(page.message().startsWith("Recording: " + QDir::toNativeSeparators(file) +
                                              " could not be written from 2026-12-14 10:20:30 UTC on (No space left on device); "
                                              "it keeps what was written before."));
        QVERIFY(page.streaming());
        page.stopStream();
    }

    // A recorder that comes back with fewer blocks than the stream had reached (restarted, its
    // storage new) is streamed from its current block, and the page says so.
    void restartedRecorderIsFollowedFromItsCurrentBlock() {
        StreamSettings settings;
        ManualClock clock;
        StreamingRecorder recorder(clock);
        recorder.followLineLoss();
        QVERIFY(recorder.connect());
        Morvel8DatastreamWidget page(recorder.device);
        page.startStreamFrom(0);
        const int reached = int(recorder.storedBlocks());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.datastream()->streamPosition(), reached, 20000);

        recorder.sim.datastream->resetStorage();
        const int current = int(recorder.storedBlocks());
        QVERIFY(current < reached);
        recorder.server->dropConnections();
        const QString said = QString("The recorder is back at block %1, below block %2 that was asked for (it restarted): the stream goes on "
                                     "from block %1.")
                                 .arg(current)
                                 .arg(reached);
        QTRY_COMPARE_WITH_TIMEOUT(page.message(), said, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.sim.datastream->requestedSqnums().back(), uint32_t(current), 5000);
        // New blocks arrive from there on.
        clock.advance(std::chrono::seconds(30));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.datastream()->streamPosition() > current, 10000);
        QVERIFY(page.streaming());
        page.stopStream();
    }

    void recordings_data() {
        QTest::addColumn<QVariant>("format");
        QTest::addColumn<QString>("extension");
        QTest::newRow("xx") << QVariant("xx") << "xx";
        QTest::newRow("miniseed") << QVariant("miniseed") << "seed";
        // As the Settings dialog shows them: its Miniseed button.
        QTest::newRow("absent") << QVariant() << "seed";
        QTest::newRow("unknown") << QVariant("MSEED") << "seed";
    }
    // Each format writes its files into the stream root, holding the simulator's samples.
    void recordings() {
        QFETCH(QVariant, format);
        QFETCH(QString, extension);
        StreamSettings settings;
        QTemporaryDir root;
        const QString streamRoot = root.filePath("stream");
        if (format.isValid())
            QSettings().setValue("stream_format", format);
        QSettings().setValue("stream_root", streamRoot);
        QSettings().setValue("stream_filelength", 60);

        SimRecordingConfig config;
        int64_t recordingStart = 0;
        {
            StreamingRecorder recorder;
            QVERIFY(recorder.connect());
            config = recorder.sim.datastream->recordingConfig();
            recordingStart = recorder.sim.datastream->recordingStartGpsSeconds() + SimRecorderState::kGpsEpochOffset;
            auto page = std::make_unique<Morvel8DatastreamWidget>(recorder.device);
            page->startStreamFrom(0);
            QTRY_COMPARE_WITH_TIMEOUT(recorder.datastream()->streamPosition(), int(recorder.storedBlocks()), 20000);
            // While the recording is open its file has only its partial name.
            for (const QString& name : QDir(streamRoot).entryList(QDir::Files))
                QVERIFY2(name.endsWith(".part"), qPrintable(name));
            // Stopping finishes the recording at once, and blocks still coming add nothing to it.
            page->stopStream();
            const auto listing = [&] {
                QStringList out;
                for (const QFileInfo& file : QDir(streamRoot).entryInfoList(QDir::Files, QDir::Name))
                    out << QString("%1 %2").arg(file.fileName()).arg(file.size());
                return out;
            };
            const QStringList finished = listing();
            page->sink()->process(recorder.sim.datastream->block(1));
            QCOMPARE(listing(), finished);
        }

        const QStringList files = QDir(streamRoot).entryList(QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        int64_t checked = 0;
        for (const QString& name : files) {
            QVERIFY2(name.endsWith("." + extension), qPrintable(name));
            const QString path = QDir(streamRoot).filePath(name);
            if (extension == "xx") {
                const auto xx = readXxFile(path);
                QVERIFY2(xx, qPrintable(name));
                QCOMPARE(xx->station, QString::fromStdString(config.station));
                QCOMPARE(xx->samplePeriod, 1.0 / config.rate);
                const QDateTime day(QDate(xx->year, xx->month, xx->day), QTime(0, 0), Qt::UTC);
                const int64_t first = std::llround((day.toSecsSinceEpoch() + xx->timeOfDay - recordingStart) * config.rate);
                for (int c = 0; c < xx->channels.size(); ++c) {
                    const int sim = simChannel(config, xx->channels[c]);
                    QVERIFY(sim >= 0);
                    for (int i = 0; i < xx->samples[c].size(); ++i, ++checked)
                        QCOMPARE(xx->samples[c][i], SimRecordGenerator::sampleValue(sim, first + i));
                }
            } else {
                bool ok = false;
                const auto records = libmseedpeer::readRecords(path.toStdString(), &ok);
                QVERIFY2(ok, qPrintable(name));
                for (const auto& record : records) {
                    const int sim = simChannel(config, QString::fromStdString(record.channel));
                    if (record.samples.empty())
                        continue;
                    QVERIFY(sim >= 0);
                    const int64_t first = (record.start - recordingStart * 1000000) * config.rate / 1000000;
                    for (size_t i = 0; i < record.samples.size(); ++i, ++checked)
                        QCOMPARE(record.samples[i], SimRecordGenerator::sampleValue(sim, first + int64_t(i)));
                }
            }
        }
        // Most of the two stored minutes of all three channels came through.
        QVERIFY2(checked > int64_t(config.rate) * 60 * 3, qPrintable(QString::number(checked)));
    }

    void ringsFollowSecondsWithinTheBudget_data() {
        QTest::addColumn<QVector<int>>("rates");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QVector<int>>("capacities"); // empty: limited by the budget
        QTest::newRow("100 Hz for a minute") << QVector<int>{100} << 60 << QVector<int>{7200};
        QTest::newRow("no rate yet: room for 100") << QVector<int>{0} << 600 << QVector<int>{120};
        QTest::newRow("4000 Hz for ten minutes") << QVector<int>{4000} << 600 << QVector<int>{2880000};
        QTest::newRow("mixed rates") << QVector<int>{100, 0, 200} << 10 << QVector<int>{1200, 120, 2400};
        QTest::newRow("1000 Hz for 100000 s") << QVector<int>{1000} << 100000 << QVector<int>{};
        QTest::newRow("12 channels at 4000 Hz") << QVector<int>(12, 4000) << 100000 << QVector<int>{};
        QTest::newRow("rate times seconds past int") << QVector<int>{1000000, 1000000} << 100000 << QVector<int>{};
    }
    // Within the budget every channel keeps its seconds with a fifth to spare; past it all keep the
    // same shorter time, and together no more than the budget.
    void ringsFollowSecondsWithinTheBudget() {
        QFETCH(QVector<int>, rates);
        QFETCH(int, seconds);
        QFETCH(QVector<int>, capacities);
        const auto plan = TraceMemoryBudget::plan(rates, seconds);
        QCOMPARE(plan.capacities.size(), rates.size());
        if (!capacities.isEmpty()) {
            QCOMPARE(plan.capacities, capacities);
            QCOMPARE(plan.seconds, double(seconds));
            QVERIFY(!plan.limited);
            return;
        }
        QVERIFY(plan.limited);
        int64_t samples = 0;
        for (int i = 0; i < rates.size(); ++i) {
            samples += plan.capacities[i];
            // Each channel covers the seconds shown, give or take a sample.
            QVERIFY(std::abs(plan.capacities[i] - 1.2 * rates[i] * plan.seconds) <= 1.0);
        }
        QVERIFY(samples * TraceMemoryBudget::kBytesPerSample <= TraceMemoryBudget::kBudgetBytes);
        QVERIFY(samples * TraceMemoryBudget::kBytesPerSample > TraceMemoryBudget::kBudgetBytes - 1024);
        QVERIFY(plan.seconds < seconds);
        QVERIFY(plan.bytesAsked > TraceMemoryBudget::kBudgetBytes);
    }

    // The page says when the seconds asked for do not fit, shows those that do, and gives the
    // memory back, keeping the newest samples, when the operator asks for fewer.
    void secondsBeyondTheBudgetAreLimitedAndGivenBack() {
        StreamSettings settings;
        auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
        Morvel8DatastreamWidget page(device);
        auto* traces = child<DataStreamWidget>(page, "datastreamWidget");
        auto* seconds = child<QSpinBox>(page, "sb_secondsOnScreen");
        auto group = std::make_shared<ChannelGroup>();
        QVector<int> ramp(100000);
        std::iota(ramp.begin(), ramp.end(), 0);
        group->addChannel(filledBuffer("HHZ", 1000, ramp, time_from_string("2026-12-14 10:00:00")));
        traces->setChannelGroup(group);
        const auto buffer = group->channel(0);
        QCOMPARE(page.secondsNote(), QString());

        seconds->setValue(100000);
        const int limit = int(TraceMemoryBudget::kBudgetBytes / TraceMemoryBudget::kBytesPerSample);
        QCOMPARE(buffer->capacity(), limit);
        QCOMPARE(traces->secondsShown(), limit / 1200.0);
        QCOMPARE(traces->channelViews()[0]->secondsOnScreen(), limit / 1200.0);
        QCOMPARE(page.secondsNote(),
                 QString("Showing 44739 s: 100000 s of these channels would take 573 MiB, more than the 256 MiB the traces may use."));
        QVERIFY(child<QLabel>(page, "l_secondsNote")->isVisibleTo(&page));

        seconds->setValue(10);
        QCOMPARE(buffer->capacity(), 12000);
        QCOMPARE(buffer->size(), 12000);
        QCOMPARE(buffer->take(1).first(), 100000 - 12000); // the newest kept
        QCOMPARE(traces->secondsShown(), 10.0);
        QCOMPARE(page.secondsNote(), QString());
        QVERIFY(!child<QLabel>(page, "l_secondsNote")->isVisibleTo(&page));
    }

    // A rate learnt after the view was made sizes the ring for it.
    void ringFollowsALateRate() {
        DataStreamWidget traces;
        traces.resize(400, 300);
        traces.setSecondsOnScreen(60);
        auto group = std::make_shared<ChannelGroup>();
        auto buffer = std::make_shared<ChannelBuffer>("HHZ");
        group->addChannel(buffer);
        traces.setChannelGroup(group);
        QCOMPARE(buffer->capacity(), 120);
        buffer->setSamplingRate(500);
        QTRY_COMPARE_WITH_TIMEOUT(buffer->capacity(), 36000, 2000);
    }

    // The spin box reaches every view, existing ones with the value as given.
    void secondsOnScreenReachesTheViews() {
        StreamSettings settings;
        auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
        Morvel8DatastreamWidget page(device);
        auto* traces = child<DataStreamWidget>(page, "datastreamWidget");
        QCOMPARE(traces->secondsOnScreen(), 60);
        auto group = std::make_shared<ChannelGroup>();
        group->addChannel(filledBuffer("HHZ", 100, QVector<int>(10, 1), time_from_string("2026-12-14 10:00:00")));
        traces->setChannelGroup(group);
        child<QSpinBox>(page, "sb_secondsOnScreen")->setValue(600);
        QCOMPARE(traces->secondsOnScreen(), 600);
        QCOMPARE(traces->channelViews()[0]->secondsOnScreen(), 600.0);
        QCOMPARE(group->channel(0)->capacity(), 72000);
        // A recorder without a data stream offers no start.
        QVERIFY(!child<QPushButton>(page, "b_start")->isEnabled());
    }

    // Views stack from the top above the 25-pixel axis, are rebuilt on resize and when the
    // group's channels change, and skip disabled channels.
    void viewsFollowSizeAndChannels() {
        QWidget window;
        auto& traces = *new DataStreamWidget(&window);
        window.show();
        QSignalSpy changed(&traces, &DataStreamWidget::channelsChanged);
        traces.resize(400, 325);
        auto group = std::make_shared<ChannelGroup>();
        const ptime t0 = time_from_string("2026-12-14 10:00:00");
        for (const char* name : {"HHZ", "HHN", "HHE"})
            group->addChannel(filledBuffer(name, 100, QVector<int>(50, 3), t0));
        traces.setChannelGroup(group);
        const auto geometries = [&] {
            QVector<QRect> out;
            for (const auto& view : traces.channelViews())
                out << view->geometry();
            return out;
        };
        QCOMPARE(geometries(), (QVector<QRect>{{30, 0, 400, 100}, {30, 100, 400, 100}, {30, 200, 400, 100}}));
        QCOMPARE(traces.channelViews()[2]->color(), QColor(96, 128, 192));

        traces.resize(400, 625);
        QCOMPARE(geometries(), (QVector<QRect>{{30, 0, 400, 200}, {30, 200, 400, 200}, {30, 400, 400, 200}}));

        traces.disableChannel("HHN");
        QCOMPARE(geometries(), (QVector<QRect>{{30, 0, 400, 300}, {30, 300, 400, 300}}));
        QCOMPARE(traces.channelViews()[1]->color(), QColor(96, 128, 192)); // the colour stays with the channel
        traces.grab();
        QCOMPARE(changed.count(), 0); // a disabled channel is no change
        // A name disabled before its channel exists takes no row.
        traces.disableChannel("XYZ");
        QCOMPARE(traces.channelViews().size(), 2);

        group->addChannel(filledBuffer("EHZ", 100, QVector<int>(50, 3), t0));
        QVERIFY(traces.channelConfigurationChanged());
        traces.grab();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(traces.channelViews().size(), 3);
        traces.enableChannel("HHN");
        QCOMPARE(traces.channelViews().size(), 4);
        QCOMPARE(DataStreamWidget::paletteColor(10), QColor(0, 255, 0));

        // More channels than the height has rows for: rows of no height, which draw nothing.
        for (const char* name : {"HHZ", "HHN", "HHE", "EHZ"})
            traces.enableChannel(name);
        traces.resize(400, 20);
        for (const auto& view : traces.channelViews())
            QCOMPARE(view->geometry().height(), 0);
        traces.grab();

        // Every channel disabled leaves an empty field, not a division by zero.
        for (const char* name : {"HHZ", "HHN", "HHE", "EHZ"})
            traces.disableChannel(name);
        QVERIFY(traces.channelViews().isEmpty());
        traces.grab();
    }

    // Only new samples or a change of the view bring a new frame.
    void framesAreDrawnOnlyWhenSomethingChanged() {
        DataStreamWidget traces;
        traces.resize(400, 300);
        traces.show();
        QVERIFY(QTest::qWaitForWindowExposed(&traces));
        auto group = std::make_shared<ChannelGroup>();
        auto buffer = filledBuffer("HHZ", 100, QVector<int>(50, 3), time_from_string("2026-12-14 10:00:00"));
        group->addChannel(buffer);
        traces.setChannelGroup(group);
        QTRY_VERIFY_WITH_TIMEOUT(traces.framesPainted() > 0, 2000);
        QTest::qWait(3 * DataStreamWidget::kRefreshIntervalMs);
        const int idle = traces.framesPainted();
        QTest::qWait(5 * DataStreamWidget::kRefreshIntervalMs);
        QCOMPARE(traces.framesPainted(), idle);
        buffer->write(QVector<int>(10, 4), buffer->endTime());
        QTRY_VERIFY_WITH_TIMEOUT(traces.framesPainted() > idle, 2000);
    }

    // Lagging channels are shifted left on the common time base; a constant signal is a flat line
    // at mid height with a range of two counts.
    void traceGeometryAndScale() {
        const ptime t0 = time_from_string("2026-12-14 10:00:00");
        auto newest = filledBuffer("HHZ", 100, QVector<int>(1000, 5), t0);
        auto lagging = filledBuffer("HHN", 100, QVector<int>(950, 5), t0);
        QImage image(1000, 225, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        ChannelView a(newest), b(lagging);
        for (auto* view : {&a, &b}) {
            view->setGeometry(QRect(30, 0, 1000, 200));
            view->setColor(Qt::red);
            view->setXScale(10);
            view->draw(painter, 1000, newest->endTime());
        }
        QCOMPARE(a.traceStart(), 1000 - 2.5);
        QCOMPARE(b.traceStart(), 1000 - 52.5);
        QCOMPARE(a.centreValue(), 5);
        QCOMPARE(int(100 / a.yScale()), 1); // the scale reads +1, 5, -1
        painter.end();
        QCOMPARE(image.pixelColor(900, 100), QColor(Qt::red));
        QCOMPARE(image.pixelColor(900, 90), QColor(Qt::black));
    }

    // A gap (a recorder restart) is drawn as a gap as wide as its time, and the samples before it
    // stay at their own times, aligned with the other channels: no line joins the two sides.
    void gapIsDrawnAsAGap() {
        const ptime t0 = time_from_string("2026-12-14 10:00:00");
        auto buffer = filledBuffer("HHZ", 100, QVector<int>(300, 5), t0);
        buffer->write(QVector<int>(400, 5), t0 + boost::posix_time::seconds(6));
        QImage image(1000, 225, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        ChannelView view(buffer);
        view.setGeometry(QRect(30, 0, 1000, 200));
        view.setColor(Qt::red);
        view.setXScale(10); // a sample a pixel
        view.draw(painter, 1000, buffer->endTime());
        painter.end();
        // 10:00:06 to 10:00:10 at the right, nothing from 10:00:03 to 10:00:06, 10:00:00 to 10:00:03 left.
        QCOMPARE(image.pixelColor(800, 100), QColor(Qt::red));
        QCOMPARE(image.pixelColor(450, 100), QColor(Qt::black));
        QCOMPARE(image.pixelColor(350, 100), QColor(Qt::black));
        QCOMPARE(image.pixelColor(200, 100), QColor(Qt::red));
    }

    // A row of no height (many channels, a small window) draws nothing, not even its scale.
    void rowOfNoHeightDrawsNothing() {
        auto buffer = filledBuffer("HHZ", 100, QVector<int>{1, 5, -3, 8, 2, 7, 0, 4}, time_from_string("2026-12-14 10:00:00"));
        QImage image(400, 100, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        ChannelView view(buffer);
        view.setGeometry(QRect(30, 50, 400, 0));
        view.setColor(Qt::red);
        view.setXScale(10);
        view.draw(painter, 400, buffer->endTime());
        painter.end();
        QImage black(image.size(), QImage::Format_RGB32);
        black.fill(Qt::black);
        QVERIFY(image == black);
    }

    void timeAxis_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("firstX");
        QTest::addColumn<QString>("firstLabel");
        QTest::addColumn<QString>("lastLabel");
        // Reference 2026-12-14 10:20:30.250.
        QTest::newRow("0.75 s per tick") << 2000 << 10.0 << 12 << 1798 << "20:29.250" << "20:21.000";
        QTest::newRow("7.5 s per tick") << 1200 << 60.0 << 7 << 1043 << "10:20:22.5" << "10:19:37.5";
        QTest::newRow("1250 s per tick") << 1200 << 10000.0 << 7 << 1048 << "12.14 09:59" << "12.14 07:54";
        QTest::newRow("narrower than two ticks") << 299 << 60.0 << 0 << 0 << "" << "";
    }
    void timeAxis() {
        QFETCH(int, width);
        QFETCH(double, seconds);
        const auto ticks = timeaxis::ticks(width, seconds, time_from_string("2026-12-14 10:20:30.250"));
        QTEST(int(ticks.size()), "ticks");
        if (ticks.isEmpty())
            return;
        QTEST(ticks.first().x, "firstX");
        QTEST(ticks.first().label, "firstLabel");
        QTEST(ticks.last().label, "lastLabel");
        QCOMPARE(ticks[1].x, ticks[0].x - 150);
    }

    void labelFields() {
        const ptime t = time_from_string("2026-03-04 05:06:07.089");
        QCOMPARE(timeaxis::label("mm.DD HH:MM:SS.fff f", t), QString("03.04 05:06:07.089 0"));
        QVERIFY(timeaxis::ticks(1200, 60, ptime()).isEmpty());
    }
};

QTEST_MAIN(StreamWidgetTest)
#include "tst_streamwidget.moc"
