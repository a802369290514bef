// The "Filesystem" tab against the simulated recorder over loopback TCP: browsing, the choice
// between raw and converted transfers, whole directories, questions before anything is
// overwritten, a dropped line and Cancel, listings that fail, and what the status counts.
#include "device/device.h"
#include "support/filesbelow.h"
#include "device/featurefactoryregistry.h"
#include "device/features/morvel8/mftpfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/standarddeviceinitializer.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "support/libmseedpeer.h"
#include "scriptedprompts.h"
#include "simulatedrecorder.h"
#include "support/logcapture.h"
#include "support/partnames.h"
#include "temporarysettings.h"
#include "ui/common/filesystembrowser.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The identity's feature bits are set from this and the next constant, in place of what
// identityOf() leaves there.
constexpr uint32_t kStatusFeatureBit = 1u << 1;
constexpr uint32_t kFilesystemFeatureBit = mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);
// Faults are planned per command. Listings and file requests both go by this one, so a fault meant
// for a download must be added after the listing has arrived.
constexpr int kMftpCommand = 6;
constexpr int kSerial = 1001; // the simulator's: suffix _000003e9
constexpr int kMorvel18Rate = 100;
// 20 blocks of 170 samples make 3400 samples, 34 seconds at the rate above.
constexpr int kMorvel18Blocks = 20;

// A Morvel-18 recording: a header block, then blocks of 170 24-bit samples.
byte_array morvel18Recording(std::vector<int32_t>& samples) {
    // The samples are appended to `samples` as they are encoded, so a test can compare a converted
    // file with them and need not decode the recording itself.
    ByteWriter writer;
    writer.writeU32(0xFADC2563).writeU32(1400000000).writeU32(0).writeU32(kMorvel18Rate);
    // The four words above take 16 bytes; zeros fill the header up to one 512-byte block.
    writer.writeBytes(byte_array(512 - 16));
    for (int block = 0; block < kMorvel18Blocks; ++block) {
        for (int i = 0; i < 170; ++i) {
            // The values run from -10000 in steps of 37 and wrap below 10000: sample 540 is 9980
            // and sample 541 is -9983. Negative values are needed to show that the conversion
            // extends the sign of 24-bit samples.
            const int32_t value = (block * 170 + i) * 37 % 20000 - 10000;
            samples.push_back(value);
            // Cuts the two's complement value to 24 bits, written low byte first: -10000 is
            // 0xFFFFD8F0, becomes 0xFFD8F0 and is stored as F0 D8 FF.
            const uint32_t raw = static_cast<uint32_t>(value) & 0xFFFFFF;
            writer.writeU8(raw & 0xFF).writeU8(raw >> 8 & 0xFF).writeU8(raw >> 16 & 0xFF);
        }
        // 170 samples of 3 bytes take 510 bytes; these two complete the 512-byte block.
        writer.writeU16(0);
    }
    return writer.data();
}

// This QByteArray constructor copies the bytes, so the result does not depend on the life of
// `bytes`.
QByteArray bytesOf(const byte_array& bytes) { return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())); }

// A file that cannot be opened gives "(missing)" and not an empty array, which would compare equal
// to a file that is there but empty.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A recorder with a card of nested directories, a "log", recordings with events and two files
// called "log" in different directories, identified as the program does it. Line losses reach
// the reactor, so that a download resumes after a drop.
struct Recorder : SimulatedRecorder {
    // The time is taken once and captured, so the recorder's clock stands still during a test.
    // identity() and features() are static because they run here, before this object's own members
    // exist.
    explicit Recorder(uint32_t type) : SimulatedRecorder(identity(type), features(), [now = std::chrono::system_clock::now()] { return now; }) {
        sim.storage->addFile("/2026-12-13/log", toByteArray("second log\n"));
        sim.storage->addFile("/2026-12-12/subdir/deeper/rec.dat", byte_array(3000, std::byte{7}));
        // Fills m18Samples along the way. The member is constructed by now, since the
        // constructor's body runs after the members are initialised.
        sim.storage->addFile("/morvel18/rec.dat", morvel18Recording(m18Samples));
        followLineLoss();
    }

    // Replaces the feature bits so that the recorder announces the filesystem feature, which
    // connect() asks the device for.
    static RecorderIdentity identity(uint32_t type) {
        RecorderIdentity identity = identityOf(type);
        identity.features = kStatusFeatureBit | kFilesystemFeatureBit;
        return identity;
    }

    // Hides the base class's connect() and gives the feature the page is built on, or null when
    // the recorder was not identified in time. Tests must check it before building a Page.
    std::shared_ptr<FilesystemFeature> connect() {
        const Device::Ptr connected = SimulatedRecorder::connect();
        return connected ? connected->featureAs<FilesystemFeature>("filesystem") : nullptr;
    }

    // Registers a single factory, the one for MFTP, because the page under test needs no other
    // feature.
    static FeatureFactoryRegistry::Ptr features() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<MftpFeatureFactory>());
        return registry;
    }

    // The samples in /morvel18/rec.dat, as a converted file must give them back.
    std::vector<int32_t> m18Samples;
};

// Answers the browser's questions as the test says: keep the recorder's folders or not, and one
// answer per file that is there already.
struct Answers : ScriptedPrompts {
    // The chooser captures `this`, so an Answers object must stay where it was made; a copy would
    // go on using the original's lists.
    Answers() {
        chooser = [this](const QString& title, const QString& text, const QStringList&) -> std::optional<int> {
            // Both kinds of question come through choose(), and the title tells them apart.
            if (title == "Files of the same name") {
                // The paths stand one to a line between the first and the second blank line of the
                // text, so section 1 holds just them.
                clashes = text.section("\n\n", 1, 1).split('\n');
                // Button 0 keeps the folders; no choice at all cancels the download.
                return keepFolders ? std::optional<int>(0) : std::nullopt;
            }
            // The text begins with the path of the existing file. Only its name is kept, since the
            // target is a temporary directory that differs from run to run.
            existing << QFileInfo(text.left(text.indexOf(" exists already"))).fileName();
            // One answer is used up per question. A question the test did not expect finds the
            // list empty and cancels, so nothing is overwritten by accident.
            const ExistingFileAnswer answer = existingAnswers.isEmpty() ? ExistingFileAnswer::Cancel : existingAnswers.takeFirst();
            // The position in this table is the number of the button, so it must keep the order in
            // which the browser offers its buttons. Cancel is not among them: it falls through the
            // loop and gives no choice.
            static const ExistingFileAnswer kButtons[] = {ExistingFileAnswer::Replace, ExistingFileAnswer::Skip, ExistingFileAnswer::ReplaceAll,
                                                          ExistingFileAnswer::SkipAll};
            for (int i = 0; i < 4; ++i)
                if (kButtons[i] == answer)
                    return i;
            return std::nullopt;
        };
    }
    QStringList clashes;
    bool keepFolders = true;
    QStringList existing;
    QList<ExistingFileAnswer> existingAnswers;
};

// The browser on a recorder, with its form's parts at hand.
struct Page {
    // Creating the browser is enough to have "/" requested; tests wait for that listing without
    // clicking anything.
    Page(const std::shared_ptr<FilesystemFeature>& feature, const QString& target) : browser(feature) {
        // The pointer handed over owns nothing, so `answers` has to outlive the browser.
        browser.setPrompts(answers.prompts());
        browser.findChild<QLineEdit*>("l_targetPath")->setText(target);
    }

    // The parts are found by their object names in the form. Renaming one there makes findChild()
    // give null here.
    QTreeWidget* tree() { return browser.findChild<QTreeWidget*>("tw_items"); }
    QPushButton* button(const char* name) { return browser.findChild<QPushButton*>(name); }
    QString status() { return browser.findChild<QLabel*>("l_status")->text(); }
    QStringList names() {
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            out << tree()->topLevelItem(i)->text(0);
        return out;
    }
    // Gives null for a name that is not in the directory shown.
    QTreeWidgetItem* item(const QString& name) {
        const auto found = tree()->findItems(name, Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.first();
    }
    // The path alone would not do: on a refresh it is right from the start. The status and the
    // enabled tree show that the listing has come in and the page is ready for the next step.
    bool waitForListing(const QString& path) {
        return QTest::qWaitFor([&] { return browser.currentPath() == path && status() == "Received directory listing: " + path && tree()->isEnabled(); },
                               10000);
    }
    // The names must be in the listing shown, because item() gives null for others and the result
    // is used unchecked.
    void check(const QStringList& names) {
        for (const QString& name : names)
            item(name)->setCheckState(0, Qt::Checked);
    }
    // Returns false when the job is still running after 20 seconds; how it ended has to be read
    // from the status.
    bool waitForEnd() { return QTest::qWaitFor([&] { return !browser.busy(); }, 20000); }
    // True only when the five buttons and the tree are all enabled. b_cancel is left out, as it
    // belongs to a running download.
    bool controlsEnabled() {
        for (const char* name : {"b_refresh", "b_up", "b_download", "b_selectAll", "b_events"})
            if (!button(name)->isEnabled())
                return false;
        return tree()->isEnabled();
    }
    // Opens a directory of the root listing and waits for it.
    bool open(const QString& path) {
        // Takes off the leading slash, "/large" becoming the row "large". This works only for a
        // directory directly below "/" while the root is shown.
        browser.doubleClicked(item(path.mid(1)), 0);
        return waitForListing(path);
    }

    // Declared before the browser so that it is destroyed after it: the browser holds a pointer to
    // these prompts without owning them.
    Answers answers;
    FilesystemBrowser browser;
};

} // namespace

// Most tests follow one pattern: temporary settings first, so that the page never sees the
// operator's, then a target folder, a recorder and its feature, and last the page. Leaving the
// test destroys them in reverse, the page before the recorder it talks to. Faults are usually
// armed once the root listing is in, so that they strike the step under test.
class FilesystemBrowserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once, ahead of the other tests.
    void initTestCase() { configureTestLogging(); }

    void browsing() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        LogCapture log;
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        // Directories come before files, which is why "log" stands last although it sorts before
        // "morvel18".
        QCOMPARE(page.names(), (QStringList{"2026-12-12", "2026-12-13", "morvel18", "log"}));
        QCOMPARE(page.item("log")->toolTip(1), QString("%1 bytes").arg(recorder.sim.storage->file("/log")->size()));

        page.browser.doubleClicked(page.item("2026-12-12"), 0);
        QVERIFY(page.waitForListing("/2026-12-12"));
        QCOMPARE(page.names(), (QStringList{"subdir", "20261212_100000.mseed", "20261212_101000.mseed"}));

        // The events filter shows the cached listing again; the recorder is not asked.
        const int listings = log.count(el::Level::Info, "MFTP: Requesting filelist");
        // Only the second recording has events. Directories stay in view, so that one can still
        // browse with the filter on.
        page.button("b_events")->click();
        QCOMPARE(page.names(), (QStringList{"subdir", "20261212_101000.mseed"}));
        page.button("b_events")->click();
        QCOMPARE(page.names().size(), 3);
        // An unchanged number of logged requests proves that both clicks were served from the
        // cache.
        QCOMPARE(log.count(el::Level::Info, "MFTP: Requesting filelist"), listings);

        // Select all checks every row, and a second time none.
        for (const Qt::CheckState expected : {Qt::Checked, Qt::Unchecked}) {
            page.button("b_selectAll")->click();
            for (int i = 0; i < page.tree()->topLevelItemCount(); ++i)
                QCOMPARE(page.tree()->topLevelItem(i)->checkState(0), expected);
        }

        // Sizes sort as numbers.
        page.tree()->sortByColumn(1, Qt::AscendingOrder);
        // The directory stands ahead of both recordings in ascending order of size.
        QCOMPARE(page.names().first(), QString("subdir"));

        page.button("b_up")->click();
        QVERIFY(page.waitForListing("/"));
        page.button("b_up")->click(); // nowhere above "/"
        QCOMPARE(page.browser.currentPath(), QString("/"));
    }

    // Which file is fetched raw and which converted, by recorder type, format and name.
    void transferChoice_data() {
        // The last column decides how the result is checked: a value starting with "." or "_" is
        // the ending of a converted file's name, anything else is the full name of a file stored
        // byte for byte.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("stationSuffix");
        QTest::addColumn<QString>("written"); // a raw file's name, or the converted file's extension
        QTest::newRow("Morvel-8, miniSEED: as stored, with suffix") << 202 << "rb_miniseed" << "/2026-12-12/20261212_100000.mseed" << true
                                                                   << "20261212_100000.mseed_000003e9";
        QTest::newRow("Morvel-8, raw: no suffix") << 202 << "rb_raw" << "/2026-12-12/20261212_100000.mseed" << true << "20261212_100000.mseed";
        QTest::newRow("Morvel-8, XX: converted") << 202 << "rb_xx" << "/2026-12-12/20261212_100000.mseed" << false << ".xx";
        QTest::newRow("Morvel-8, XX, log: raw with suffix") << 202 << "rb_xx" << "/log" << true << "log_000003e9";
        QTest::newRow("Morvel-18, miniSEED: converted, suffix") << 18 << "rb_miniseed" << "/morvel18/rec.dat" << true << "_000003e9.mseed";
        QTest::newRow("Morvel-18, XX: converted") << 18 << "rb_xx" << "/morvel18/rec.dat" << false << ".xx";
        QTest::newRow("Morvel-18, log: raw, no suffix") << 18 << "rb_miniseed" << "/log" << true << "log";
        QTest::newRow("Morvel-18, raw") << 18 << "rb_raw" << "/morvel18/rec.dat" << true << "rec.dat";
    }

    void transferChoice() {
        QFETCH(int, type);
        QFETCH(QString, format);
        QFETCH(QString, path);
        QFETCH(bool, stationSuffix);
        QFETCH(QString, written);
        TemporarySettings settings;
        QTemporaryDir target;
        // The braces matter: with parentheses this line would declare a function taking a
        // parameter called `type`.
        Recorder recorder{uint32_t(type)};
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        // "/morvel18/rec.dat" gives "/morvel18", and "/log" gives an empty string, which means
        // staying in the root.
        const QString directory = path.left(path.lastIndexOf('/'));
        QVERIFY(page.waitForListing("/"));
        if (!directory.isEmpty()) {
            page.browser.doubleClicked(page.item(directory.mid(1)), 0);
            QVERIFY(page.waitForListing(directory));
        }
        // The format column holds the object name of the radio button.
        page.browser.findChild<QRadioButton*>(format.toLatin1().constData())->setChecked(true);
        page.browser.findChild<QCheckBox*>("cb_appendStationId")->setChecked(stationSuffix);
        page.check({path.mid(path.lastIndexOf('/') + 1)});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY2(page.status().startsWith("File downloaded, "), qPrintable(page.status()));

        const QStringList files = filesBelow(target.path());
        QCOMPARE(files.size(), 1);
        const QString file = target.filePath(files.first());
        // A raw transfer must match the recorder's file byte for byte, whatever the name on disk.
        if (!written.startsWith('.') && !written.startsWith('_')) {
            QCOMPARE(files.first(), written);
            QCOMPARE(contentOf(file), bytesOf(*recorder.sim.storage->file(path.toStdString())));
        } else if (written.endsWith(".mseed")) {
            QVERIFY2(files.first().endsWith(written), qPrintable(files.first()));
            bool ok = false;
            // The converted file is read by libmseed and not by the program's own code, so a
            // mistake shared by writer and reader cannot hide. A single trace means that no gap
            // appeared between the blocks.
            const auto traces = libmseedpeer::readTraces(file.toStdString(), &ok);
            QVERIFY(ok);
            QCOMPARE(traces.size(), size_t(1));
            QCOMPARE(traces[0].samples, recorder.m18Samples);
        } else {
            QVERIFY2(files.first().endsWith(written), qPrintable(files.first()));
            // Header, one record per channel, then the frames: on a Morvel-18 its one channel.
            const QByteArray bytes = contentOf(file);
            if (type == 18) {
                constexpr int dataStart = 120 + 72;
                // The data start at 120 + 72 = 192; 3400 samples of 4 bytes add 13600, which makes
                // 13792 bytes in all.
                QCOMPARE(bytes.size(), dataStart + int(recorder.m18Samples.size()) * 4);
                std::vector<int32_t> samples(recorder.m18Samples.size());
                std::memcpy(samples.data(), bytes.constData() + dataStart, samples.size() * 4);
                QCOMPARE(samples, recorder.m18Samples);
            } else {
                // For the other recorder type it is enough here that something follows the
                // 120-byte header.
                QVERIFY(bytes.size() > 120);
            }
        }
    }

    void refusals() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));

        page.button("b_download")->click();
        // Compares the whole list, so this must also be the only message so far.
        QCOMPARE(page.answers.errors, QStringList{"information: No files selected"});

        // A target below a file cannot be made.
        QFile blocker(target.filePath("blocker"));
        // A plain file cannot have a folder below it, so making "blocker/inside" is bound to fail.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        page.browser.findChild<QLineEdit*>("l_targetPath")->setText(target.filePath("blocker/inside"));
        page.check({"log"});
        page.button("b_download")->click();
        QCOMPARE(page.answers.errors.last(), "critical: The folder " + target.filePath("blocker/inside") + " cannot be made");
        // Spaces alone count as no folder.
        page.browser.findChild<QLineEdit*>("l_targetPath")->setText("  ");
        page.button("b_download")->click();
        QCOMPARE(page.answers.errors.last(), QString("critical: Choose a folder to download into"));

        page.browser.findChild<QLineEdit*>("l_targetPath")->setText(target.filePath("out"));
        // No events are processed between the two calls, so the first download is certain to be
        // running when the second is asked for. "log" is still checked from above.
        page.browser.download();
        page.browser.download();
        QCOMPARE(page.answers.errors.last(), QString("critical: Downloading is still in progress"));
        QVERIFY(page.waitForEnd());
        // The refused second call has not disturbed the first, and the missing folder "out" was
        // made for it.
        QCOMPARE(filesBelow(target.filePath("out")), QStringList{"log"});
    }

    // Directories are listed breadth first before anything is fetched; two files called "log"
    // from different folders are asked about, and the recorder's folders kept when wanted.
    void directoriesDownloadedWhole() {
        TemporarySettings settings;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        // Both passes use the same recorder but a fresh target and page, so the second starts with
        // an empty folder.
        for (const bool keep : {false, true}) {
            QTemporaryDir target;
            Page page(feature, target.path());
            QVERIFY(page.waitForListing("/"));
            page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
            page.answers.keepFolders = keep;
            // The simulator's list of requests grows over both passes, so the cancelled pass is
            // measured against its length at the start.
            const size_t requestsBefore = recorder.sim.mftp->fileRequests().size();
            page.check({"2026-12-12", "2026-12-13", "log"});
            page.button("b_download")->click();
            QVERIFY(page.waitForEnd());
            // "/log" comes first because the files of the root are found before those of its
            // folders.
            QCOMPARE(page.answers.clashes, (QStringList{"/log", "/2026-12-13/log"}));
            // Declining to keep the folders cancels the whole job before the first file is
            // requested, so even files without a clash are not written.
            if (!keep) {
                QCOMPARE(filesBelow(target.path()), QStringList{});
                QCOMPARE(recorder.sim.mftp->fileRequests().size(), requestsBefore);
                QVERIFY2(page.status().startsWith("Download cancelled"), qPrintable(page.status()));
                continue;
            }
            const QStringList expected{"2026-12-12/20261212_100000.mseed", "2026-12-12/20261212_101000.mseed",
                                       "2026-12-12/subdir/deeper/rec.dat", "2026-12-13/20261213_080000.mseed", "2026-12-13/log", "log"};
            QCOMPARE(filesBelow(target.path()), expected);
            // With the folders kept, a path below the target is the recorder's path without its
            // leading slash.
            for (const QString& file : expected)
                QCOMPARE(contentOf(target.filePath(file)), bytesOf(*recorder.sim.storage->file("/" + file.toStdString())));
            // Breadth first: the deepest file comes last.
            QCOMPARE(QString::fromStdString(recorder.sim.mftp->fileRequests().back().path), QString("/2026-12-12/subdir/deeper/rec.dat"));
        }
    }

    // A file that is there already is not replaced without asking; names differ only in case.
    void existingFilesAreAskedAbout() {
        TemporarySettings settings;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        // Skip and Cancel must leave the old content in place; only Replace may bring in the
        // recorder's.
        const struct {
            ExistingFileAnswer answer;
            QByteArray content;
        } cases[] = {
            {ExistingFileAnswer::Skip, "notes"},
            {ExistingFileAnswer::Cancel, "notes"},
            {ExistingFileAnswer::Replace, bytesOf(*recorder.sim.storage->file("/log"))},
        };
        for (const auto& c : cases) {
            QTemporaryDir target;
            QFile notes(target.filePath("LOG"));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("notes");
            notes.close();
            Page page(feature, target.path());
            QVERIFY(page.waitForListing("/"));
            page.answers.existingAnswers = {c.answer};
            page.check({"log"});
            page.button("b_download")->click();
            QVERIFY(page.waitForEnd());
            // The question names the file as it is on disk, "LOG", and not as the recorder calls
            // it.
            QCOMPARE(page.answers.existing, QStringList{"LOG"});
            // Holds for Replace as well: the new content goes into "LOG", with no second file
            // "log" beside it.
            QCOMPARE(filesBelow(target.path()), QStringList{"LOG"});
            QCOMPARE(contentOf(target.filePath("LOG")), c.content);
        }
    }

    // The line drops half-way: the download resumes where it stopped and completes.
    void droppedConnectionResumes() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        page.browser.doubleClicked(page.item("2026-12-12"), 0);
        QVERIFY(page.waitForListing("/2026-12-12"));
        page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        // Armed after the listing, so that the 20000 bytes are counted against the transfer of the
        // file.
        recorder.server->faults().dropAfterBytes(20000);
        page.check({"20261212_100000.mseed"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY2(page.status().startsWith("File downloaded, "), qPrintable(page.status()));
        QCOMPARE(filesBelow(target.path()), QStringList{"20261212_100000.mseed"});
        // Comparing the whole content would show bytes lost or repeated at the point where the
        // transfer was taken up again.
        QCOMPARE(contentOf(target.filePath("20261212_100000.mseed")),
                 bytesOf(*recorder.sim.storage->file("/2026-12-12/20261212_100000.mseed")));
        const auto requests = recorder.sim.mftp->fileRequests();
        QVERIFY(requests.size() >= 2);
        // An offset above zero in the last request proves that the download went on from where it
        // was and did not start over.
        QVERIFY(requests.back().offset > 0);
    }

    // Cancel while the recorder is slow to answer: nothing is left, not even a temporary file.
    void cancelStopsCleanly() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        // Answered late, but within the time-out: no second try.
        recorder.server->faults().add(FaultPlan::Kind::Late, kMftpCommand, 1, 300ms);
        page.check({"log"});
        page.button("b_download")->click();
        // The page is never shown, so isVisible() would be false whatever the state; isHidden()
        // tells whether the button itself was hidden.
        QVERIFY(!page.button("b_cancel")->isHidden());
        // The partial file exists from the start, before the recorder has answered. Its actual
        // name is brought to the form "log.part" for the comparison.
        QCOMPARE(withPartialsAsNamePart(filesBelow(target.path())), QStringList{"log.part"});
        page.button("b_cancel")->click();
        // A running transfer may take a moment to stop, so the end is waited for; cancelling
        // during discovery is expected to take effect at once.
        QVERIFY(page.waitForEnd());
        QVERIFY2(page.status().startsWith("Download cancelled"), qPrintable(page.status()));
        QCOMPARE(filesBelow(target.path()), QStringList{});
    }

    // A listing that fails says why where the operator looks, gives the controls back and leaves
    // the directory shown as it was; a dropped line is ridden out.
    void listingFailuresAreShown_data() {
        // Holds a FaultPlan::Kind, or -1 for a dropped line, which is not planned per command.
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("reason"); // empty: the listing arrives
        QTest::newRow("silent") << int(FaultPlan::Kind::Silent) << 0 << "no answer from the recorder (time-out)";
        QTest::newRow("refused") << int(FaultPlan::Kind::Nak) << 0 << "the recorder refused the request";
        QTest::newRow("broken checksum") << int(FaultPlan::Kind::CorruptChecksum) << 0 << "no answer from the recorder (time-out)";
        QTest::newRow("answers too late") << int(FaultPlan::Kind::Late) << 5000 << "no answer from the recorder (time-out)";
        // 150 ms is within the time the program waits for an answer, so this row must end in a
        // normal listing, unlike the 5000 ms of the row above.
        QTest::newRow("answers late in time") << int(FaultPlan::Kind::Late) << 150 << "";
        QTest::newRow("dropped line") << -1 << 0 << "";
    }

    void listingFailuresAreShown() {
        QFETCH(int, fault);
        QFETCH(int, delay);
        QFETCH(QString, reason);
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        // Kept to show later that a failed listing leaves the rows as they were.
        const QStringList root = page.names();
        if (fault < 0)
            recorder.server->faults().dropAfterBytes(10);
        else
            recorder.server->faults().add(FaultPlan::Kind(fault), kMftpCommand, FaultPlan::kAlways, std::chrono::milliseconds(delay));
        // The fault lasts for as long as it is planned, so repeated requests meet it too and
        // cannot rescue the listing.
        page.browser.doubleClicked(page.item("2026-12-12"), 0);
        // The controls must be off as soon as the request is made; otherwise the wait for them
        // below would end before the listing had failed.
        QVERIFY(!page.controlsEnabled());
        if (reason.isEmpty()) {
            QVERIFY(page.waitForListing("/2026-12-12"));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(page.controlsEnabled(), 20000);
        QVERIFY2(page.status().contains("Unable to list /2026-12-12: " + reason), qPrintable(page.status()));
        QCOMPARE(page.browser.currentPath(), QString("/"));
        QCOMPARE(page.names(), root);
        // Refresh works again from the directory shown (answers still on their way would be
        // taken for the new requests).
        if (delay > 0)
            return;
        // The fault was planned for good, so the refresh would fail too if it were left in place.
        recorder.server->faults().clear();
        page.button("b_refresh")->click();
        QVERIFY(page.waitForListing("/"));
    }

    // A download the recorder fails: the file is named with the reason and the controls come back.
    void downloadFailuresAreShown_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("silent") << int(FaultPlan::Kind::Silent) << "recorder error: no answer from the recorder (time-out)";
        QTest::newRow("refused") << int(FaultPlan::Kind::Nak) << "recorder error: the recorder refused the request";
    }

    void downloadFailuresAreShown() {
        QFETCH(int, fault);
        QFETCH(QString, reason);
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        // Added only now because the root listing uses the same command and would otherwise fail
        // first.
        recorder.server->faults().add(FaultPlan::Kind(fault), kMftpCommand);
        page.check({"log"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY(page.controlsEnabled());
        QVERIFY2(page.status().contains("/log: " + reason), qPrintable(page.status()));
        QVERIFY2(page.status().contains("0 of 1 files written"), qPrintable(page.status()));
        // Neither the file nor a partial one may remain.
        QCOMPARE(filesBelow(target.path()), QStringList{});
    }

    // A directory whose path does not fit the request's name field: browsing into it fails at
    // once, and a download of the folder above it fetches the rest and names it.
    void pathTooLongForTheRecorder() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const std::string outer = "/" + std::string(200, 'a');
        // 1 + 200 bytes for the outer path and 1 + 100 for the inner name make the 302 bytes that
        // the message reports.
        const std::string inner = outer + "/" + std::string(100, 'b');
        // The outer directory's own path is 201 bytes and still fits, so this file can be listed
        // and fetched.
        recorder.sim.storage->addFile(outer + "/near.dat", byte_array(100, std::byte{1}));
        recorder.sim.storage->addFile(inner + "/far.dat", byte_array(100, std::byte{2}));
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        QVERIFY(page.open(QString::fromStdString(outer)));

        page.browser.doubleClicked(page.item(QString(100, 'b')), 0);
        QTRY_VERIFY_WITH_TIMEOUT(page.controlsEnabled(), 10000);
        QVERIFY2(page.status().contains("Path too long for a request: 302 bytes"), qPrintable(page.status()));
        // The page stays in the outer directory, from which b_up can still leave.
        QCOMPARE(page.browser.currentPath(), QString::fromStdString(outer));

        page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        page.button("b_up")->click();
        QVERIFY(page.waitForListing("/"));
        page.check({QString(200, 'a')});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY(page.controlsEnabled());
        // No names clash, so the file lands directly in the target without its folder.
        QCOMPARE(filesBelow(target.path()), QStringList{"near.dat"});
        // The directory that could not be listed counts as one of the two, so the total shows that
        // something is missing.
        QVERIFY2(page.status().contains("1 of 2 files written"), qPrintable(page.status()));
        QVERIFY2(page.status().contains(QString::fromStdString(inner) + ": the recorder did not list it (Path too long"), qPrintable(page.status()));
    }

    // Cancel while a folder is listed ends the job at once; the listing that comes later changes
    // nothing, and nothing is fetched or asked.
    void cancelEndsDiscovery() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        const QStringList root = page.names();
        // Set up before the download so that the late listing can be awaited after the job has
        // been cancelled.
        QSignalSpy listings(feature.get(), &FilesystemFeature::directoryListing);
        // Delays one answer by 300 ms, which leaves time to cancel while the folder is still being
        // listed.
        recorder.server->faults().add(FaultPlan::Kind::Late, kMftpCommand, 1, 300ms);
        page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        page.check({"2026-12-12", "log"});
        page.button("b_download")->click();
        QVERIFY2(page.status().startsWith("Discovering files in: /2026-12-12"), qPrintable(page.status()));
        page.button("b_cancel")->click();
        // Checked without running the event loop: the job has to be over when click() returns.
        QVERIFY(!page.browser.busy());
        QVERIFY(page.controlsEnabled());
        QVERIFY2(page.status().startsWith("Download cancelled"), qPrintable(page.status()));
        // The listing still arrives after the cancel; the checks below mean something only once it
        // has been delivered.
        QVERIFY(listings.wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(page.browser.currentPath(), QString("/"));
        QCOMPARE(page.names(), root);
        QVERIFY2(page.status().startsWith("Download cancelled"), qPrintable(page.status()));
        QVERIFY(page.answers.clashes.isEmpty() && page.answers.existing.isEmpty());
        QVERIFY(recorder.sim.mftp->fileRequests().empty());
        QCOMPARE(filesBelow(target.path()), QStringList{});
    }

    // Another part of the program (a batch download) lists a folder of the same recorder just
    // before the page does: the page shows only the listing of the path it asked for.
    void listingOfAnotherPathIsNotTaken() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        const QStringList root = page.names();
        QSignalSpy listings(feature.get(), &FilesystemFeature::directoryListed);
        // Asked for ahead of the page's own request, so its answer arrives while the page is
        // waiting for "/".
        feature->requestFilelist("/2026-12-12");
        page.button("b_refresh")->click();
        // Both listings have to be in before the rows are checked, or the foreign one could still
        // replace them unseen.
        QTRY_COMPARE_WITH_TIMEOUT(listings.count(), 2, 10000);
        QCOMPARE(listings.at(0).at(0).toString(), QString("/2026-12-12"));
        QVERIFY(page.waitForListing("/"));
        QCOMPARE(page.names(), root);
    }

    // One entry with a name that leads elsewhere is left out with its reason; the rest arrives.
    void hostileNameIsLeftOut() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        recorder.sim.mftp->addListedEntry("/2026-12-12", {"../../evil.bin", 100, false, false});
        const auto feature = recorder.connect();
        QVERIFY(feature);
        QTemporaryDir outer;
        // Two levels down on purpose: from "a/b" the name "../../evil.bin" would lead to the outer
        // folder itself, where filesBelow() would find it.
        const QString out = QDir(outer.path()).filePath("a/b");
        Page page(feature, out);
        QVERIFY(page.waitForListing("/"));
        page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        page.check({"2026-12-12"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        // The files of the subfolders lie side by side in "a/b", since no clash asked for folders
        // to be kept.
        QCOMPARE(filesBelow(outer.path()), (QStringList{"a/b/20261212_100000.mseed", "a/b/20261212_101000.mseed", "a/b/rec.dat"}));
        // The entry left out is counted as the fourth file, so the operator sees that the folder
        // did not arrive complete.
        QVERIFY2(page.status().contains("3 of 4 files written"), qPrintable(page.status()));
        // The status is rich text, so the quotation marks around the name appear as entities.
        QVERIFY2(page.status().contains("entry named &quot;../../evil.bin&quot;; left out"), qPrintable(page.status()));

        // The same entry chosen in the tree itself.
        QVERIFY(page.open("/2026-12-12"));
        page.check({"../../evil.bin"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY2(page.status().contains("0 of 1 files written"), qPrintable(page.status()));
        QVERIFY(!filesBelow(outer.path()).join(' ').contains("evil"));
        // Still the three requests of the first download: the entry is turned down before the
        // recorder is asked for it.
        QCOMPARE(recorder.sim.mftp->fileRequests().size(), size_t(3));
    }

    // A file listed at 3,000,000,000 bytes shows its size, and served short it fails.
    void fileOfThreeGigabytesServedShort() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202);
        recorder.sim.storage->addFile("/large/huge.dat", byte_array(10000, std::byte{3}));
        // 3000000000 is beyond a signed 32-bit number (at most 2147483647) but fits an unsigned
        // one, so a signed size anywhere on the way would show up as negative. The recorder really
        // holds 10000 bytes.
        recorder.sim.storage->setListedSize("/large/huge.dat", 3000000000u);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        QVERIFY(page.open("/large"));
        QCOMPARE(page.item("huge.dat")->toolTip(1), QString("3000000000 bytes"));
        // 3000000000 / 1073741824 is 2.79, shown with one decimal.
        QCOMPARE(page.item("huge.dat")->text(1), QString("2.8 GiB"));
        page.browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        page.check({"huge.dat"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY2(page.status().contains("/large/huge.dat: short file: 10000 of 3000000000 bytes received"), qPrintable(page.status()));
        QVERIFY2(page.status().contains("0 of 1 files written"), qPrintable(page.status()));
        // The 10000 bytes that did arrive are not kept under the file's name or as a partial file.
        QCOMPARE(filesBelow(target.path()), QStringList{});
    }

    // The status counts what was written, skipped and failed, and names each failed file.
    void statusCountsWrittenSkippedAndFailed() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(210); // a Morvel-8L: its recordings are converted, its "log" saved as it is
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        page.browser.findChild<QRadioButton*>("rb_xx")->setChecked(true);
        // Two recordings, "log", and subdir/deeper/rec.dat, which is not a recording.
        page.check({"2026-12-12", "log"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        // Two converted recordings and the log are written; rec.dat, which is no miniSEED, is the
        // one that fails.
        QVERIFY2(page.status().contains("3 of 4 files written"), qPrintable(page.status()));
        QVERIFY2(page.status().contains("; 1 failed"), qPrintable(page.status()));
        QVERIFY2(page.status().contains("/2026-12-12/subdir/deeper/rec.dat: nothing could be converted: not a miniSEED record"),
                 qPrintable(page.status()));
        const QStringList written = filesBelow(target.path());
        QCOMPARE(written.size(), 3);

        // Again, keeping every file that is there: "Skip all" for the log holds for the recordings.
        page.answers.existingAnswers = {ExistingFileAnswer::SkipAll};
        page.check({"2026-12-12", "log"});
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        // Only one question was asked, for the log, which comes first because it lies in the root.
        // "Skip all" answered it for the two recordings as well.
        QCOMPARE(page.answers.existing, QStringList{"log"});
        // 3 skipped and 1 failed make up the 4. rec.dat was never written, so it is tried again
        // and fails again where the others are skipped.
        QVERIFY2(page.status().contains("0 of 4 files written, 0 B, in " + target.path() + "; 3 skipped (there already); 1 failed"),
                 qPrintable(page.status()));
        QCOMPARE(filesBelow(target.path()), written);
    }

    // The simulator's Morvel-18 recordings are Morvel-18 recordings: converted, not refused.
    void morvel18RecordingFromTheSimulator() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(18);
        const auto feature = recorder.connect();
        QVERIFY(feature);
        Page page(feature, target.path());
        QVERIFY(page.waitForListing("/"));
        QVERIFY(page.open("/2026-12-12"));
        // The name ends in .mseed, yet on this recorder type the content is a Morvel-18 recording
        // and has to be converted.
        page.check({"20261212_100000.mseed"});
        // No format is chosen, so this also relies on miniSEED being the one a page starts with
        // under empty settings.
        page.button("b_download")->click();
        QVERIFY(page.waitForEnd());
        QVERIFY2(page.status().contains("1 of 1 files written"), qPrintable(page.status()));
        const QStringList files = filesBelow(target.path());
        QCOMPARE(files.size(), 1);
        bool ok = false;
        const auto traces = libmseedpeer::readTraces(target.filePath(files.first()).toStdString(), &ok);
        QVERIFY(ok);
        QCOMPARE(traces.size(), size_t(1));
        // 60010 samples are exactly 353 blocks of 170, so the last block is full and has to be
        // converted to its end.
        QCOMPARE(traces[0].samples.size(), size_t(60010));
        // A sample well inside the recording, in block 72 counted from 0, would differ if blocks
        // were lost or shifted on the way.
        QCOMPARE(traces[0].samples[12345], SimRecordGenerator::sampleValue(0, 12345));
    }
};

// Supplies main() with the application object the widgets need. The .moc file has to be included
// below because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(FilesystemBrowserTest)
#include "tst_filesystembrowser.moc"
