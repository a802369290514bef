// The settings pages against the simulated recorder over loopback TCP: what the operator sets in a
// control is what the recorder's stored block holds afterwards, and nothing else in it changes.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericsetupfeature.h"
#include "device/features/common/settingsfield.h"
#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel18/morvel18settingsfeature.h"
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingsfields.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "scriptedprompts.h"
#include "simulatedrecorder.h"
#include "support/logcapture.h"
#include "ui/common/operatorprompts.h"
#include "ui/common/importreviewdialog.h"
#include "ui/morvel18/morvel18settingswidget.h"
#include "ui/morvel8/morvel8setupeditor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <deque>

using namespace std::chrono_literals;

namespace {

using Values = QMap<QString, QVariant>;

// Feature bits a simulated recorder announces. The status bit is on by default because Page waits
// for the reported state before it counts a page as loaded. The other two are given where the
// controls that depend on them are checked.
constexpr uint32_t kStatusFeatureBit = 1u << 1;
constexpr uint32_t kPtpBit = 1u << 14;
constexpr uint32_t kSensorsPowerBit = 1u << 17;

// Turns dotted text into the number the settings store. A wrong address in a test is a mistake in
// the test itself, so it ends the whole run instead of returning 0.
uint ipv4(const char* text) {
    uint32_t address = 0;
    if (!SettingsField::parseIpv4(text, address))
        qFatal("not an address: %s", text);
    return address;
}

// Parses into a fresh settings object each time, so nothing of an earlier block can show through
// in the values returned.
Values decodeMorvel8(const byte_array& block) {
    const MdxfSettings::Ptr settings = createMorvel8MdxfSettings();
    settings->parse(block);
    return settings->values();
}

// Type 18 has its own record format. Any other type is read as Morvel-8, which is how types 202
// and 210 share one path.
Values decode(uint32_t type, const byte_array& block) {
    return type == 18 ? Morvel18SettingsRecord::decode(block) : decodeMorvel8(block);
}

QString shownAs(uint32_t type, const QString& key, const QVariant& value) {
    const std::optional<SettingsField> field = type == 18 ? Morvel18SettingsRecord::field(key) : morvel8SettingsField(key);
    return field ? field->toText(value) : value.toString();
}

// A simulated recorder of the given type, reached and identified as the program does it.
struct Recorder : SimulatedRecorder {
    // The base class is built before the member type is set, so identity() gets the constructor's
    // parameter. By the time the body calls store(), which reads the member, it has its value.
    explicit Recorder(uint32_t type, uint32_t features = kStatusFeatureBit, int stateCode = 0)
        : SimulatedRecorder(identity(type, features), registry(), [] { return std::chrono::system_clock::now(); }), type(type) {
        sim.state->setStateCode(stateCode);
        // A network a recorder can be reached on, whatever the simulator starts with: address
        // changes are checked against it.
        store({{"ethernet/ip", ipv4("192.168.0.100")}, {"ethernet/netmask", ipv4("255.255.255.0")}, {"ethernet/gateway", ipv4("192.168.0.1")}});
    }

    // Replaces the feature bits instead of adding to them: a recorder made without a bit does not
    // have it, whatever identityOf() gives for the type.
    static RecorderIdentity identity(uint32_t type, uint32_t features) {
        RecorderIdentity identity = identityOf(type);
        identity.features = features;
        return identity;
    }

    // Rewrites the stored block with `changes` over what it holds.
    void store(const Values& changes) {
        // Both branches start from the block as it stands and lay the changes over it, so keys not
        // named keep their values. The block is set directly in the simulator, past any open page,
        // and is not counted as a commit: the tests expect a count of 1 after one save although
        // the constructor has already stored addresses.
        if (type == 18) {
            Values values = Morvel18SettingsRecord::decode(sim.settings->block());
            for (auto it = changes.begin(); it != changes.end(); ++it)
                values.insert(it.key(), it.value());
            sim.settings->setBlock(Morvel18SettingsRecord::encode(values));
            return;
        }
        const MdxfSettings::Ptr settings = createMorvel8MdxfSettings();
        settings->parse(sim.settings->block());
        for (auto it = changes.begin(); it != changes.end(); ++it)
            settings->setValue(it.key(), it.value());
        sim.settings->setBlock(settings->build());
    }
    // Decodes the block anew at each call, so a result kept in a variable is a snapshot. The tests
    // take one before saving and compare it with a second one afterwards.
    Values stored() const { return decode(type, sim.settings->block()); }

    // Holds the settings factories of both families next to the status factory, so the same
    // registry serves a recorder of whichever type the test asks for.
    static FeatureFactoryRegistry::Ptr registry() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
        registry->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
        registry->addFactory(std::make_shared<Morvel18SettingsFeatureFactory>());
        return registry;
    }

    // Chooses the block format in store() and stored(). It is constant because the simulated
    // identity is fixed with the same number at construction.
    const uint32_t type;
};

// An editor on its own "Settings" tab, as the recorder page holds it, with scripted prompts, once
// the recorder's settings and state have arrived.
template <class Editor>
struct Page {
    // Connects, builds the editor, gives it the scripted prompts and puts it on a tab, then runs
    // the event loop for up to five seconds until the page is ready. If the connection fails,
    // editor and prompts stay null and loaded stays false, so a test has to check loaded before it
    // calls find() or touches a prompt. The recorder is declared before the page in each test and
    // so outlives it.
    explicit Page(Recorder& recorder) {
        device = recorder.connect();
        if (!device)
            return;
        editor = new Editor(device);
        auto scripted = std::make_unique<ScriptedPrompts>();
        // The raw pointer is taken before the ownership moves into the editor. It lets a test set
        // answers and read what was asked, and is valid while the editor keeps these prompts.
        prompts = scripted.get();
        editor->setPrompts(std::move(scripted));
        tabs.addTab(editor, "Settings");
        // Asks for the state at once, since b_save is enabled only when the recorder is known to
        // be idle. A recorder without the status feature is simply not asked.
        if (auto status = device->template featureAs<GenericStatusFeature>("status"))
            status->requestStatus();
        // Loaded, and for a recorder that reports its state, known to be idle.
        loaded = QTest::qWaitFor(
            [this, &recorder] {
                // An empty l_state means the page has no pending message. With state code 0 the
                // save button must be enabled as well; with another code that would never happen,
                // so only the label is waited for.
                return this->template find<QLabel>("l_state")->text().isEmpty() &&
                       (recorder.sim.state->stateCode() != 0 || this->template find<QPushButton>("b_save")->isEnabled());
            },
            5000);
    }
    template <class T>
    T* find(const char* name) {
        // Looks a control up by its object name, so the names in the tests are those the forms
        // use. A name or type that does not match gives null, which the callers do not expect.
        return editor->template findChild<T*>(QLatin1String(name));
    }
    // Saves and waits for the recorder to take the block and the page to show it again.
    bool save() {
        // Needs both the information "Settings saved" and an empty l_state, which means the block
        // has been written and the page is done reading it back. It returns false after five
        // seconds otherwise, so tests that expect a refusal click b_save themselves and look at
        // the warnings.
        find<QPushButton>("b_save")->click();
        return QTest::qWaitFor([this] { return prompts->informations.contains("Settings saved") && find<QLabel>("l_state")->text().isEmpty(); },
                               5000);
    }

    // What the page said, for a failed save.
    QString said() {
        return QString("warnings: [%1]; state: '%2'; save enabled: %3")
            .arg(prompts->warnings.join(" | "), find<QLabel>("l_state")->text())
            .arg(find<QPushButton>("b_save")->isEnabled());
    }

    // Declared before tabs on purpose: members are destroyed in reverse order, so the editor
    // inside tabs goes first, while the device it was built on is still held here.
    Device::Ptr device;
    QTabWidget tabs;
    // Owned by tabs, which became its parent through addTab(), so it is not deleted here.
    Editor* editor = nullptr;
    ScriptedPrompts* prompts = nullptr;
    // True once the wait in the constructor succeeded; the tests check it before anything else.
    bool loaded = false;
};

// Sets a control the way the operator would: "text:", "spin:", "real:", "choose:" (item text),
// "click".
void operate(QWidget* control, const QString& action) {
    // Takes everything after the first colon, so a text that contains colons itself stays whole.
    // For "click" the argument is empty.
    const QString argument = action.section(':', 1);
    if (action.startsWith("text:")) {
        auto* edit = qobject_cast<QLineEdit*>(control);
        // Clears the field and types with key events instead of calling setText(), so the length
        // limit and the signals for edited text act as they do for an operator. This is what lets
        // a test see that too long a text is cut while typing.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, argument);
    } else if (action.startsWith("spin:")) {
        qobject_cast<QSpinBox*>(control)->setValue(argument.toInt());
    } else if (action.startsWith("real:")) {
        qobject_cast<QDoubleSpinBox*>(control)->setValue(argument.toDouble());
    } else if (action.startsWith("choose:")) {
        auto* combo = qobject_cast<QComboBox*>(control);
        // The item is found by its full text. A text that no item has gives -1 and so leaves the
        // box without a selection.
        combo->setCurrentIndex(combo->findText(argument));
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        // A checkable group box is not a QAbstractButton and has no click(), so it is toggled here
        // before the last branch treats the control as a button.
        group->setChecked(!group->isChecked());
    } else {
        // click() does nothing on a disabled button, so a control that should have been enabled
        // shows up as a missing change.
        qobject_cast<QAbstractButton*>(control)->click();
    }
}

// Keys whose stored value differs between two decoded blocks, each with its new value as text.
QMap<QString, QString> differences(uint32_t type, const Values& before, const Values& after) {
    // Compares the texts and not the variants, so the same number held once as int and once as
    // uint is no difference. It walks the keys of the later block and gives its values: if the
    // station name went from SIM01 to ALP03, the result is station_name with ALP03 and nothing
    // else.
    QMap<QString, QString> changed;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (shownAs(type, it.key(), it.value()) != shownAs(type, it.key(), before.value(it.key())))
            changed.insert(it.key(), shownAs(type, it.key(), it.value()));
    return changed;
}

} // namespace

// Each test sets up a Recorder, opens a Page on it, works the controls and then reads the
// recorder's block back with stored(), so that what counts is what arrived and not what the page
// shows. Qt Test runs the private slots as tests and pairs each with the slot of the same name
// ending in _data, which supplies its rows.
class SetupEditorsTest : public QObject {
    Q_OBJECT

private:
    // Kept out of the slots because moc does not accept template functions there. The slot
    // everyKindOfControlSavesExactlyItsKey() picks the editor class at run time and calls it.
    template <class Editor>
    void controlSavesItsKey(uint32_t type);

private Q_SLOTS:
    void initTestCase() { configureTestLogging(false); }

    void everyKindOfControlSavesExactlyItsKey_data();
    void everyKindOfControlSavesExactlyItsKey();

    void valuesAreShownConverted();
    void frequencyNoItemHasIsKept();
    void manualUtcCoordinationOffSavesNoLeapSecond();
    void gainsAndDisabledControlsFollowTheType();
    void channelEditsAndNameChecks();
    void saveOnlyWhileTheRecorderIsIdle();
    void mistypedAddressIsRefusedNamingTheField();
    void networkThatCannotWorkIsRefusedNamingTheField_data();
    void networkThatCannotWorkIsRefusedNamingTheField();
    void textLongerThanItsFieldCannotBeTyped();
    void unsavedChangesAreMarkedAndRevertRereads();
    void morvel18ChannelNameIsCheckedAndCancelKeepsIt();
    void exportedSettingsCopyOntoAnotherRecorder();
    void importLeavesOutWhatBelongsToOneRecorder_data();
    void importSavesExactlyWhatItsReviewListed_data();
    void importSavesExactlyWhatItsReviewListed();
    void importLeavesOutWhatBelongsToOneRecorder();
};

void SetupEditorsTest::everyKindOfControlSavesExactlyItsKey_data() {
    // QFETCH looks a column up by name and requires the same type, so the type is uint here and
    // the numbers in the rows carry the suffix u.
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");

    QTest::newRow("station name") << 202u << "e_stationName" << "text:ALP03" << "station_name" << "ALP03";
    // The control counts minutes and the recorder seconds: 15 * 60 = 900.
    QTest::newRow("file length in minutes") << 202u << "sb_fileLength" << "spin:15" << "filelength" << "900";
    QTest::newRow("frequency") << 202u << "cb_frequency" << "choose:500" << "frequency" << "500";
    QTest::newRow("flag") << 202u << "cb_writeLogs" << "click" << "flags/write_logs" << "true";
    // What is stored is the position of the item in the list, not its text, so "Warning" is
    // expected as 2.
    QTest::newRow("log level index") << 202u << "cb_loglevel" << "choose:Warning" << "log/level" << "2";
    QTest::newRow("calibration delay") << 202u << "sb_calibrationSignalDelay" << "spin:200" << "calibration/delay" << "200";
    QTest::newRow("sta length") << 202u << "sb_sta" << "real:2.5" << "evdet/sta_length" << "2.5";
    QTest::newRow("post-event time") << 202u << "sb_postEvent" << "spin:30" << "evdet/post_event" << "30";
    // The address stays inside 192.168.0.x, the network the Recorder constructor sets up. One
    // outside it would be refused for its gateway and never be saved.
    QTest::newRow("ip address") << 202u << "e_ip" << "text:192.168.0.5" << "ethernet/ip" << "192.168.0.5";
    QTest::newRow("dhcp") << 202u << "cb_useDhcp" << "click" << "ethernet/dhcp_on" << "true";
    // The only row with a secret key, and thus the one that exercises the "(hidden)" check on the
    // log.
    QTest::newRow("ftp password") << 202u << "e_ftpPassword" << "text:s3cret" << "ftp/password" << "s3cret";
    QTest::newRow("seedlink group") << 202u << "gb_seedlink" << "click" << "seedlink/auth_enable" << "true";
    QTest::newRow("time source") << 202u << "cb_timeSource" << "choose:External GPS" << "gps/time_source" << "1";
    QTest::newRow("ntp server") << 202u << "e_ntpServer" << "text:pool.ntp.org" << "ethernet/ntp_server" << "pool.ntp.org";
    QTest::newRow("Morvel-8L station name") << 210u << "e_stationName" << "text:L8" << "station_name" << "L8";
    QTest::newRow("Morvel-18 station name") << 18u << "e_stationName" << "text:NORTH-7" << "station_name" << "NORTH-7";
    QTest::newRow("Morvel-18 sampling rate") << 18u << "cb_frequency" << "choose:256000" << "sampling_rate" << "256000";
    QTest::newRow("Morvel-18 frame mode") << 18u << "cb_frameMode" << "click" << "frame_mode" << "true";
    QTest::newRow("Morvel-18 gateway") << 18u << "e_gateway" << "text:192.168.0.254" << "ethernet/gateway" << "192.168.0.254";
}

// Runs one row: changes a single control, saves, and compares the whole block before and after. It
// can fetch the row's columns itself because Qt Test keeps the current row for the running test,
// whichever function asks.
template <class Editor>
void SetupEditorsTest::controlSavesItsKey(uint32_t type) {
    QFETCH(QString, control);
    QFETCH(QString, action);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    Recorder recorder(type);
    Page<Editor> page(recorder);
    QVERIFY(page.loaded);
    // Taken after loading and before the edit, so the comparison covers this one change and not
    // the addresses stored at construction.
    const Values before = recorder.stored();
    LogCapture log;
    operate(page.template find<QWidget>(control.toLatin1().constData()), action);
    QVERIFY2(page.save(), qPrintable(page.said()));
    // One click on save must lead to exactly one write of the block.
    QCOMPARE(recorder.sim.settings->commitCount(), 1);
    const QMap<QString, QString> expected{{key, stored}};
    // Comparing the full map catches two mistakes at once: the key not changing, and another key
    // changing along with it.
    QCOMPARE(differences(type, before, recorder.stored()), expected);
    // The log names what was written, never a password.
    const std::string written = "Settings write of 1 changed key(s): " + key.toStdString() + '=';
    QVERIFY2(log.contains(el::Level::Info, written), written.c_str());
    // For ftp/password the line has to end in "=(hidden)", and for a key that is not secret
    // "(hidden)" must not appear after the equals sign. Both directions are checked by comparing
    // with isSecretSettingsKey().
    QCOMPARE(log.contains(el::Level::Info, written + "(hidden)"), isSecretSettingsKey(key));
}

void SetupEditorsTest::everyKindOfControlSavesExactlyItsKey() {
    QFETCH(uint, type);
    // The type is known only at run time, while the editor class has to be chosen at compile time,
    // so the two are matched here.
    if (type == 18)
        controlSavesItsKey<Morvel18SettingsWidget>(type);
    else
        controlSavesItsKey<Morvel8SetupEditor>(type);
}

void SetupEditorsTest::valuesAreShownConverted() {
    Recorder recorder(202);
    // The first octet sits in the lowest byte: 0x0100A8C0 holds C0, A8, 00, 01 from the bottom up,
    // which is 192.168.0.1. The file length of 3600 s is to appear as 60 minutes.
    recorder.store({{"ethernet/ip", 0x0100A8C0u}, {"filelength", 3600u}, {"channel[7]/base_channel", 2u},
                    {"channel[7]/frequency_divisor", 5u}, {"channel[0]/k", 1.234567891}});
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    QCOMPARE(page.find<QLineEdit>("e_ip")->text(), QString("192.168.0.1"));
    QCOMPARE(page.find<QSpinBox>("sb_fileLength")->value(), 60);
    // The virtual channels follow the six physical ones, so row 1 of this table is channel[7].
    const QTreeWidgetItem* virtualRow = page.find<QTreeWidget>("tw_virtualChannels")->topLevelItem(1);
    // Base channels are stored from 0 and shown from 1, so the stored 2 reads "3".
    QCOMPARE(virtualRow->text(3), QString("3"));
    QCOMPARE(virtualRow->text(4), QString("/5"));
    QCOMPARE(page.find<QTreeWidget>("tw_channels")->topLevelItem(0)->text(2), QString("1.23457"));
    // Passwords are masked.
    QCOMPARE(page.find<QLineEdit>("e_ftpPassword")->echoMode(), QLineEdit::Password);
    QVERIFY(page.find<QLineEdit>("e_ftpPassword")->toolTip().isEmpty());

    // A coefficient shown with six digits and a file length of 90 s shown as one minute are saved
    // as the recorder has them when another control changes.
    recorder.store({{"filelength", 90u}});
    // The block was changed behind the page's back, so the page has to read it again. The reading
    // runs in the event loop, hence the QTRY macro on the next line.
    page.find<QPushButton>("b_revert")->click();
    QTRY_COMPARE(page.find<QSpinBox>("sb_fileLength")->value(), 1);
    operate(page.find<QWidget>("e_stationName"), "text:K1");
    QVERIFY2(page.save(), qPrintable(page.said()));
    // Converting the shown minute back would give 60. The recorder must still hold 90, so a save
    // may not rebuild untouched keys from what their controls display.
    QCOMPARE(recorder.stored().value("filelength").toUInt(), 90u);
    // Written back from the table, the coefficient would be 1.23457, which is far enough off to
    // fail this comparison.
    QCOMPARE(recorder.stored().value("channel[0]/k").toDouble(), 1.234567891);
}

// The stored 333 is not one of the frequencies on offer. The box has to show it all the same, and
// saving another setting must not replace it with one from the list.
void SetupEditorsTest::frequencyNoItemHasIsKept() {
    Recorder recorder(202);
    recorder.store({{"frequency", 333u}});
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    QCOMPARE(page.find<QComboBox>("cb_frequency")->currentText(), QString("333"));
    operate(page.find<QWidget>("e_stationName"), "text:F1");
    QVERIFY2(page.save(), qPrintable(page.said()));
    QCOMPARE(recorder.stored().value("frequency").toUInt(), 333u);
}

void SetupEditorsTest::manualUtcCoordinationOffSavesNoLeapSecond() {
    Recorder recorder(202);
    // This is 2027-01-01 00:00:00 UTC, a time that cannot be mistaken for the 0 expected after the
    // save.
    const QDateTime leap = QDateTime::fromSecsSinceEpoch(1798761600, Qt::UTC);
    recorder.store({{"gps/coordination_delta", 1}, {"gps/next_coordination_second", leap}});
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    QVERIFY(page.find<QGroupBox>("gb_manualUtcCoordination")->isChecked());
    QCOMPARE(page.find<QSpinBox>("sb_coordinationDelta")->value(), 1);
    // Turning off one group has to clear two keys, the delta and the time it applies from. If the
    // time stayed, the recorder would hold a date without a correction.
    page.find<QGroupBox>("gb_manualUtcCoordination")->setChecked(false);
    QVERIFY2(page.save(), qPrintable(page.said()));
    QCOMPARE(recorder.stored().value("gps/coordination_delta").toInt(), 0);
    QCOMPARE(recorder.stored().value("gps/next_coordination_second").toDateTime().toSecsSinceEpoch(), 0);
}

// Goes through the controls that depend on the recorder type or on its feature bits: which gains
// are offered, what is disabled, how many time sources there are and whether a check box is
// hidden. The expected gains are written out, so a changed list has to be changed here too.
void SetupEditorsTest::gainsAndDisabledControlsFollowTheType() {
    const struct {
        uint32_t type;
        QStringList gains;
        bool calibrationEnabled;
    } cases[] = {
        {202, {"1", "2", "4", "8", "16", "32", "64"}, true},
        {210, {"1", "2", "4", "6", "8", "12", "24"}, false},
    };
    for (const auto& c : cases) {
        Recorder recorder(c.type, kStatusFeatureBit | kPtpBit | kSensorsPowerBit);
        Page<Morvel8SetupEditor> page(recorder);
        QVERIFY(page.loaded);
        // The answer is put in place before the double click, because the prompt is answered
        // during the call.
        page.prompts->answers = {c.gains.last()};
        QTreeWidget* channels = page.find<QTreeWidget>("tw_channels");
        page.editor->channelItemDoubleClick(channels->topLevelItem(1), 3);
        // The prompts record the choices they were offered, so the full list and its order are
        // checked, not just that the chosen gain exists.
        QCOMPARE(page.prompts->items.value(0), c.gains);
        QCOMPARE(channels->topLevelItem(1)->text(3), c.gains.last());
        QCOMPARE(page.find<QCheckBox>("cb_emitCalibrationSignal")->isEnabled(), c.calibrationEnabled);
        QCOMPARE(page.find<QCheckBox>("cb_triggerMode")->isEnabled(), c.calibrationEnabled);
        QCOMPARE(page.find<QComboBox>("cb_timeSource")->count(), 3);
        // The page is never shown in this test, so isVisible() would be false for any control.
        // isHidden() tells whether the control itself was hidden.
        QVERIFY(!page.find<QCheckBox>("cb_enableAuxpw")->isHidden());
        QVERIFY2(page.save(), qPrintable(page.said()));
        // The index is stored, not the gain: 64 on type 202 and 24 on type 210 are both the last
        // of seven, hence 6 for either.
        QCOMPARE(recorder.stored().value("channel[1]/gain_index").toUInt(), 6u);
    }
    // The same type without the two extra feature bits: one time source fewer and the check box
    // hidden.
    Recorder plain(202);
    Page<Morvel8SetupEditor> page(plain);
    QVERIFY(page.loaded);
    QCOMPARE(page.find<QComboBox>("cb_timeSource")->count(), 2);
    QVERIFY(page.find<QCheckBox>("cb_enableAuxpw")->isHidden());

    Recorder morvel18(18);
    Page<Morvel18SettingsWidget> page18(morvel18);
    QVERIFY(page18.loaded);
    page18.prompts->answers = {"42"};
    // On this page a single click opens the prompt and the gain is in column 2, where the Morvel-8
    // page uses a double click and column 3.
    page18.editor->channelItemClicked(page18.find<QTreeWidget>("tw_channels")->topLevelItem(0), 2);
    QCOMPARE(page18.prompts->items.value(0), QStringList({"1", "7", "21", "42"}));
    QVERIFY2(page18.save(), qPrintable(page18.said()));
    // 42 is the fourth of 1, 7, 21 and 42, so index 3 is stored.
    QCOMPARE(morvel18.stored().value("channel[0]/gain_index").toUInt(), 3u);
}

void SetupEditorsTest::channelEditsAndNameChecks() {
    Recorder recorder(202);
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    QTreeWidget* channels = page.find<QTreeWidget>("tw_channels");
    // Loads the answers and then double-clicks the cell, so each call stands for one prompt
    // answered by the operator. assign() drops whatever an earlier edit left unused.
    auto edit = [&](int row, int column, std::initializer_list<QVariant> answers) {
        page.prompts->answers.assign(answers.begin(), answers.end());
        page.editor->channelItemDoubleClick(channels->topLevelItem(row), column);
    };
    const QString typeBefore = channels->topLevelItem(0)->text(4);

    edit(0, 1, {"HHZ1"}); // too long
    QCOMPARE(page.prompts->warnings.value(0), QString("Invalid channel name"));
    // An invalid variant stands for a prompt that was cancelled, as opposed to an empty text that
    // was confirmed.
    edit(0, 1, {QVariant()}); // cancelled
    edit(0, 4, {QVariant()}); // cancelled type keeps the type
    QCOMPARE(channels->topLevelItem(0)->text(1), QString("N"));
    QCOMPARE(channels->topLevelItem(0)->text(4), typeBefore);

    edit(0, 1, {"HHZ"});
    edit(1, 1, {"HHZ"});
    page.find<QPushButton>("b_save")->click();
    // The warnings add up over the test: entry 0 is the name that was too long, entry 1 this
    // clash. The name is accepted in the table and the clash found at save, before anything is
    // written.
    QCOMPARE(page.prompts->warnings.value(1), QString("Channel name [HHZ] is encountered more than once"));
    QCOMPARE(recorder.sim.settings->commitCount(), 0);

    // The same name on a disabled channel is no clash. Checks switch the sign and event detection.
    const Values before = recorder.stored();
    // The check mark means enabled while the stored flag means disabled, so removing it must store
    // "true". In column 7 the mark and the stored inverted flag agree.
    channels->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    channels->topLevelItem(2)->setCheckState(7, Qt::Checked);
    edit(2, 5, {-1200});
    edit(2, 6, {2.5});
    QVERIFY2(page.save(), qPrintable(page.said()));
    // Both names are listed because the refused save wrote nothing: they were still waiting as
    // edits when the block was decoded into before.
    const QMap<QString, QString> expected{{"channel[0]/name", "HHZ"},      {"channel[1]/name", "HHZ"},
                                          {"channel[1]/disabled", "true"}, {"channel[2]/inverted", "true"},
                                          {"channel[2]/offset", "-1200"},  {"channel[2]/criterium", "2.5"}};
    QCOMPARE(differences(202, before, recorder.stored()), expected);
    // Read again after the save: six rows, not twelve.
    QCOMPARE(channels->topLevelItemCount(), 6);
    QCOMPARE(page.find<QTreeWidget>("tw_virtualChannels")->topLevelItemCount(), 6);
}

// Starts with state code 1, for which Page waits for the label alone. The state is then switched
// to idle and back, with a status request after each switch so that the page hears of it.
void SetupEditorsTest::saveOnlyWhileTheRecorderIsIdle() {
    Recorder recorder(202, kStatusFeatureBit, 1);
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    auto* save = page.find<QPushButton>("b_save");
    QVERIFY(!save->isEnabled());
    recorder.sim.state->setStateCode(0);
    page.device->featureAs<GenericStatusFeature>("status")->requestStatus();
    QTRY_VERIFY(save->isEnabled());
    recorder.sim.state->setStateCode(1);
    page.device->featureAs<GenericStatusFeature>("status")->requestStatus();
    QTRY_VERIFY(!save->isEnabled());
}

void SetupEditorsTest::mistypedAddressIsRefusedNamingTheField() {
    Recorder recorder(202);
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    // Octets end at 255, so this is no address. The field lets it be typed and it is checked when
    // saving.
    operate(page.find<QWidget>("e_gateway"), "text:192.168.0.256");
    operate(page.find<QWidget>("e_stationName"), "text:OK1");
    page.find<QPushButton>("b_save")->click();
    QCOMPARE(page.prompts->warnings.size(), 1);
    QVERIFY2(page.prompts->warnings[0].contains("Gateway IP must be an IPv4 address like 192.168.0.1"), qPrintable(page.prompts->warnings[0]));
    QVERIFY(page.find<QLineEdit>("e_gateway")->property("refused").toBool());
    QVERIFY(!page.find<QLineEdit>("e_stationName")->property("refused").toBool());
    // The station name was fine, yet it is not saved either: one wrong field holds back the whole
    // block.
    QCOMPARE(recorder.sim.settings->commitCount(), 0);
}

// Rows whose third column is empty are combinations that have to be accepted. They guard against a
// check that is too strict, while the others guard against one that is too lax.
void SetupEditorsTest::networkThatCannotWorkIsRefusedNamingTheField_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QStringList>("edits"); // control=text
    QTest::addColumn<QString>("refused");   // the control marked; none when the save goes through
    QTest::addColumn<QString>("said");

    const QString gatewayOutside = "Gateway IP must lie in the network of IP address %1 with netmask %2 (%3 does not)";
    QTest::newRow("netmask with a hole") << 202u << QStringList{"e_netmask=255.0.255.0"} << "e_netmask"
                                         << "Netmask must be ones followed by zeros, like 255.255.255.0 (255.0.255.0 is not)";
    QTest::newRow("no netmask at all") << 18u << QStringList{"e_netmask=0.0.0.0"} << "e_netmask"
                                       << "Netmask must be ones followed by zeros, like 255.255.255.0 (0.0.0.0 is not)";
    QTest::newRow("gateway elsewhere") << 202u << QStringList{"e_gateway=10.0.0.1"} << "e_gateway"
                                       << gatewayOutside.arg("192.168.0.100", "255.255.255.0", "10.0.0.1");
    QTest::newRow("address moved from its gateway") << 18u << QStringList{"e_ip=10.0.0.5"} << "e_gateway"
                                                    << gatewayOutside.arg("10.0.0.5", "255.255.255.0", "192.168.0.1");
    QTest::newRow("narrower netmask leaves the gateway out")
        << 202u << QStringList{"e_netmask=255.255.255.128", "e_ip=192.168.0.200"} << "e_gateway"
        << gatewayOutside.arg("192.168.0.200", "255.255.255.128", "192.168.0.1");
    // Each of these edits alone could leave the three at odds, so the check may look at them only
    // together, when saving.
    QTest::newRow("moved together") << 202u << QStringList{"e_ip=10.0.0.5", "e_gateway=10.0.0.1", "e_netmask=255.0.0.0"} << ""
                                    << "";
    QTest::newRow("no gateway") << 18u << QStringList{"e_gateway=0.0.0.0"} << "" << "";
}

// Each address parses, but together they leave the recorder unreachable: nothing is saved and the
// field to fix is named and marked.
void SetupEditorsTest::networkThatCannotWorkIsRefusedNamingTheField() {
    QFETCH(uint, type);
    QFETCH(QStringList, edits);
    QFETCH(QString, refused);
    QFETCH(QString, said);
    Recorder recorder(type);
    // A generic lambda, as the two pages are different types with the same control names. A
    // failing QVERIFY leaves just the lambda, so it is the last thing the test does.
    const auto check = [&](auto& page) {
        QVERIFY(page.loaded);
        // Each edit is split at the equals sign into the control's name and the text to type.
        for (const QString& edit : edits)
            operate(page.template find<QWidget>(edit.section('=', 0, 0).toLatin1().constData()), "text:" + edit.section('=', 1));
        if (refused.isEmpty()) {
            QVERIFY2(page.save(), qPrintable(page.said()));
            QCOMPARE(recorder.sim.settings->commitCount(), 1);
            return;
        }
        page.template find<QPushButton>("b_save")->click();
        // The list is compared as a whole, so a second warning, or one naming another field, fails
        // the test.
        QCOMPARE(page.prompts->warnings, QStringList{"Nothing was saved:\n" + said});
        QVERIFY(page.template find<QLineEdit>(refused.toLatin1().constData())->property("refused").toBool());
        QCOMPARE(recorder.sim.settings->commitCount(), 0);
    };
    if (type == 18) {
        Page<Morvel18SettingsWidget> page(recorder);
        check(page);
    } else {
        Page<Morvel8SetupEditor> page(recorder);
        check(page);
    }
}

void SetupEditorsTest::textLongerThanItsFieldCannotBeTyped() {
    Recorder recorder(202);
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    operate(page.find<QWidget>("e_stationName"), "text:ABCDEFGHIJKLMNOPQRST");
    // Twenty letters were typed and the sixteen from A to P remain, as the field in the block
    // holds no more.
    QCOMPARE(page.find<QLineEdit>("e_stationName")->text(), QString("ABCDEFGHIJKLMNOP"));
    // Two bytes each: eight fit.
    for (int i = 0; i < 10; ++i)
        page.find<QLineEdit>("e_locationCode")->insert(QString(QChar(0xE9)));
    // The limit counts bytes, not characters: eight of these letters at two bytes each fill
    // sixteen bytes, and the last two insertions are dropped.
    QCOMPARE(page.find<QLineEdit>("e_locationCode")->text(), QString(8, QChar(0xE9)));
}

void SetupEditorsTest::unsavedChangesAreMarkedAndRevertRereads() {
    Recorder recorder(202);
    Page<Morvel8SetupEditor> page(recorder);
    QVERIFY(page.loaded);
    auto* station = page.find<QLineEdit>("e_stationName");
    QCOMPARE(page.tabs.tabText(0), QString("Settings"));
    operate(station, "text:NEW1");
    // A second change, made in a table and not in a line edit. Both kinds must be counted in the
    // "2 changed" on the button.
    page.find<QTreeWidget>("tw_channels")->topLevelItem(0)->setCheckState(7, Qt::Checked);
    QVERIFY(station->property("changed").toBool());
    QVERIFY(!page.find<QLineEdit>("e_networkName")->property("changed").toBool());
    QCOMPARE(page.tabs.tabText(0), QString("Settings *"));
    QCOMPARE(page.find<QPushButton>("b_save")->text(), QString("Save (2 changed)"));
    QVERIFY(page.editor->hasUnsavedChanges());

    // Refuses the next questions, so neither the revert nor the close below may lose the edit.
    page.prompts->answer = false;
    page.find<QPushButton>("b_revert")->click();
    QCOMPARE(station->text(), QString("NEW1"));
    // Closing the tab or the window asks too, in the words every closing tab uses; refused, the tab stays.
    QCloseEvent close;
    QCoreApplication::sendEvent(page.editor, &close);
    // An event starts out accepted, so this shows that the page itself turned the close down.
    QVERIFY(!close.isAccepted());
    // Counts the questions asked under a title, each recorded as the title, a colon and the text.
    const auto askedAbout = [&page](const QString& title) {
        return std::count_if(page.prompts->questions.begin(), page.prompts->questions.end(),
                             [&title](const QString& question) { return question.startsWith(title + ": "); });
    };
    QCOMPARE(askedAbout("Unsaved settings"), 1);
    QCOMPARE(askedAbout("Unsaved changes"), 1);

    // Changes the stored network name while the page is open. That YY appears after the revert
    // proves that the recorder was read again, and not just the old display restored.
    recorder.store({{"network_name", "YY"}});
    page.prompts->answer = true;
    page.find<QPushButton>("b_revert")->click();
    QTRY_COMPARE(page.find<QLineEdit>("e_networkName")->text(), QString("YY"));
    QCOMPARE(station->text(), QString("SIM01"));
    QVERIFY(!station->property("changed").toBool());
    QCOMPARE(page.tabs.tabText(0), QString("Settings"));
    QCOMPARE(page.find<QPushButton>("b_save")->text(), QString("Save"));
}

void SetupEditorsTest::morvel18ChannelNameIsCheckedAndCancelKeepsIt() {
    Recorder recorder(18);
    Page<Morvel18SettingsWidget> page(recorder);
    QVERIFY(page.loaded);
    QTreeWidgetItem* row = page.find<QTreeWidget>("tw_channels")->topLevelItem(0);
    QCOMPARE(row->text(1), QString("HHZ"));
    // A cancelled prompt, an empty text and a name that is too long. Together they may cause
    // exactly one warning, and none of them may change the name.
    for (const QVariant& answer : {QVariant(), QVariant(""), QVariant("HHZ12")}) {
        page.prompts->answers = {answer};
        page.editor->channelItemClicked(row, 1);
    }
    QCOMPARE(page.prompts->warnings, QStringList({"Invalid channel name"}));
    QCOMPARE(row->text(1), QString("HHZ"));
    page.prompts->answers = {"BHN"};
    page.editor->channelItemClicked(row, 1);
    QVERIFY2(page.save(), qPrintable(page.said()));
    QCOMPARE(recorder.stored().value("channel[0]/name").toString(), QString("BHN"));

    // A second read shows the one row again.
    page.find<QPushButton>("b_load")->click();
    QTRY_VERIFY(page.find<QLabel>("l_state")->text().isEmpty());
    // The table has to be rebuilt when settings are read, not added to, or the channel would now
    // appear twice.
    QCOMPARE(page.find<QTreeWidget>("tw_channels")->topLevelItemCount(), 1);
}

// Exports one recorder's settings and imports them into a second of the same type until both
// blocks are equal byte for byte, then checks an export without passwords and a file with a bad
// line.
void SetupEditorsTest::exportedSettingsCopyOntoAnotherRecorder() {
    QTemporaryDir dir;
    const QString file = dir.filePath("alp03.settings.txt");
    Recorder first(202);
    Recorder second(202);
    {
        Page<Morvel8SetupEditor> page(first);
        QVERIFY(page.loaded);
        // The edits cover different kinds of values, namely text, a choice, a password, a real
        // number and a channel name, so each must survive being written to the file and read back.
        operate(page.find<QWidget>("e_stationName"), "text:ALP03");
        operate(page.find<QWidget>("cb_frequency"), "choose:100");
        operate(page.find<QWidget>("e_telnetPassword"), "text:t3lnet");
        operate(page.find<QWidget>("sb_lta"), "real:42.5");
        page.prompts->answers = {"BHZ"};
        page.editor->channelItemDoubleClick(page.find<QTreeWidget>("tw_channels")->topLevelItem(4), 1);
        QVERIFY2(page.save(), qPrintable(page.said()));
        page.prompts->file = file;
        page.prompts->answer = true; // with the passwords
        page.find<QPushButton>("b_export")->click();
        QVERIFY(QFile::exists(file));
    }
    // Makes sure the blocks differ before the import, since otherwise the equality checked at the
    // end would prove nothing.
    QVERIFY(first.sim.settings->block() != second.sim.settings->block());
    {
        Page<Morvel8SetupEditor> page(second);
        QVERIFY(page.loaded);
        page.prompts->file = file;
        // Includes the settings that belong to a single recorder, such as the station name.
        // Without it the blocks could not become equal.
        page.prompts->importWithUnitSpecific = true;
        page.find<QPushButton>("b_import")->click();
        QVERIFY(page.prompts->warnings.isEmpty());
        QCOMPARE(page.find<QLineEdit>("e_stationName")->text(), QString("ALP03"));
        // An import just fills in the page. Its values are marked as changes, and the recorder
        // gets them with the save that follows.
        QVERIFY(page.find<QLineEdit>("e_stationName")->property("changed").toBool());
        QVERIFY2(page.save(), qPrintable(page.said()));
    }
    QCOMPARE(second.sim.settings->block(), first.sim.settings->block());

    // Without the passwords the file names none, and a file that does not fit is refused whole.
    Recorder third(202);
    Page<Morvel8SetupEditor> page(third);
    QVERIFY(page.loaded);
    page.prompts->file = dir.filePath("plain.settings.txt");
    page.prompts->answer = false;
    page.find<QPushButton>("b_export")->click();
    QFile plain(page.prompts->file);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    const QByteArray text = plain.readAll();
    QVERIFY(text.contains("station_name=SIM01\n"));
    QVERIFY(text.contains("ethernet/ip=192.168.0.100\n"));
    // The word must be absent altogether: keys of passwords are left out of the file, not written
    // with an empty or masked value.
    QVERIFY(!text.contains("password"));

    QFile bad(dir.filePath("bad.settings.txt"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The first line is valid and the second is not, as 300 is above 255. The station name must
    // still be SIM01 afterwards, which shows that the file is checked to its end before any of it
    // is applied.
    bad.write("station_name=NEVER\ncalibration/delay=300\n");
    bad.close();
    page.prompts->file = bad.fileName();
    page.find<QPushButton>("b_import")->click();
    QCOMPARE(page.prompts->warnings.size(), 1);
    QVERIFY2(page.prompts->warnings[0].contains("line 2: calibration/delay is not a whole number from 0 to 255"),
             qPrintable(page.prompts->warnings[0]));
    QCOMPARE(page.find<QLineEdit>("e_stationName")->text(), QString("SIM01"));
}

void SetupEditorsTest::importLeavesOutWhatBelongsToOneRecorder_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("frequency"); // what the first recorder is set to
    QTest::addColumn<QString>("listedFrequency");
    // The last column is the line the review shows for the change: label and key, the value on
    // this recorder, the value in the file, and whether it will be taken.
    QTest::newRow("Morvel-8") << 202u << "100" << "Frequency (frequency) | 250 | 100 | yes";
    QTest::newRow("Morvel-18") << 18u << "256000" << "Sampling frequency (sampling_rate) | 512000 | 256000 | yes";
}

void SetupEditorsTest::importSavesExactlyWhatItsReviewListed_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("file");
    // Keys no control shows, a value below a control's range, text, a password and a choice.
    QTest::newRow("Morvel-8") << 202u
                              << "# family: Morvel-8\n# type: 202\ngps/off_period=7200\ngps/sync_offset=5\nlog/coord_write_period=30\n"
                                 "calibration/delay=0\nethernet/ntp_server=ntp.example.org\nfrequency=100\nstation_name=VAULT7\n"
                                 "ftp/password=s3cret\n";
    QTest::newRow("Morvel-18") << 18u
                               << "# family: Morvel-18\n# type: 18\nsampling_rate=256000\ncapture_interval=120\nchannel[0]/gain_index=2\n"
                                  "channel[0]/name=BHN\nstation_name=VAULT7\n";
}

// What the review lists is what Save writes, key for key and value for value, and the Save button
// counts the same.
void SetupEditorsTest::importSavesExactlyWhatItsReviewListed() {
    // Imports the file, turns the listed lines into a map of key and new value, and compares that
    // map with the difference in the recorder's block after the save.
    QFETCH(uint, type);
    QFETCH(QString, file);
    QTemporaryDir dir;
    QFile out(dir.filePath("vault7.settings.txt"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.toUtf8());
    out.close();
    Recorder recorder(type);
    // Gives these two keys values other than those in the file, so that the import has a change to
    // list for each. The Morvel-18 file does not contain them.
    if (type != 18)
        recorder.store({{"calibration/delay", 10u}, {"ethernet/ntp_server", "old.example.org"}});
    const Values before = recorder.stored();
    const auto run = [&](auto& page) {
        QVERIFY(page.loaded);
        page.prompts->file = out.fileName();
        page.prompts->importWithUnitSpecific = true;
        page.template find<QPushButton>("b_import")->click();
        // A key the importer does not know or a value it refuses would show here, before the lists
        // are compared.
        QVERIFY2(page.prompts->warnings.isEmpty(), qPrintable(page.prompts->warnings.join('\n')));
        QMap<QString, QString> listed;
        for (const QString& line : page.prompts->importListed) {
            const QStringList columns = line.split(" | ");
            const QString setting = columns[0];
            // "Frequency (frequency)" gives "frequency": the part after the last opening bracket,
            // less the closing one. A line without brackets is taken to be the bare key.
            const QString key = setting.contains('(') ? setting.section('(', -1).chopped(1) : setting;
            listed.insert(key, columns[2]);
        }
        QVERIFY(!listed.isEmpty());
        QCOMPARE(page.template find<QPushButton>("b_save")->text(), QString("Save (%1 changed)").arg(listed.size()));
        QVERIFY2(page.save(), qPrintable(page.said()));
        QMap<QString, QString> received = differences(type, before, recorder.stored());
        // A password is listed, not shown.
        for (auto it = listed.begin(); it != listed.end(); ++it)
            if (it.value() == "another password" && received.contains(it.key()))
                received[it.key()] = it.value();
        QCOMPARE(received, listed);
    };
    if (type == 18) {
        Page<Morvel18SettingsWidget> page(recorder);
        run(page);
    } else {
        Page<Morvel8SetupEditor> page(recorder);
        run(page);
    }
}

// One recorder's setup imported onto another lists every change first and, unless the operator
// ticks them in, leaves out the name and the address that make the other recorder itself.
void SetupEditorsTest::importLeavesOutWhatBelongsToOneRecorder() {
    QFETCH(uint, type);
    QFETCH(QString, frequency);
    QFETCH(QString, listedFrequency);
    QTemporaryDir dir;
    const QString file = dir.filePath("alp03.settings.txt");
    Recorder first(type);
    Recorder second(type);
    // The recorders start out alike, so this gives the second an address of its own that an import
    // could overwrite.
    second.store({{"ethernet/ip", ipv4("192.168.0.101")}});
    const QString station = second.stored().value("station_name").toString();
    const auto run = [&](auto& firstPage, auto& secondPage) {
        QVERIFY(firstPage.loaded && secondPage.loaded);
        operate(firstPage.template find<QWidget>("e_stationName"), "text:ALP03");
        operate(firstPage.template find<QWidget>("cb_frequency"), "choose:" + frequency);
        QVERIFY2(firstPage.save(), qPrintable(firstPage.said()));
        firstPage.prompts->file = file;
        firstPage.prompts->answer = false; // no passwords
        firstPage.template find<QPushButton>("b_export")->click();

        // Cancelled: the list was shown and nothing changed.
        auto* prompts = secondPage.prompts;
        prompts->file = file;
        prompts->importAnswer = false;
        secondPage.template find<QPushButton>("b_import")->click();
        // Three differences: the address set above, and the station name and frequency saved on
        // the first page. Cancelling still shows all of them.
        QCOMPARE(prompts->importListed.size(), 3);
        QCOMPARE(secondPage.template find<QLabel>("l_state")->text(), QString("Import cancelled: nothing changed."));
        QCOMPARE(secondPage.template find<QPushButton>("b_save")->text(), QString("Save"));

        prompts->importAnswer = true;
        secondPage.template find<QPushButton>("b_import")->click();
        // The lines come in the order of their keys: ethernet/ip, then frequency or sampling_rate,
        // then station_name. Those left out are listed all the same, so the operator sees what is
        // not taken.
        QCOMPARE(prompts->importListed, (QStringList{"IP address (ethernet/ip) | 192.168.0.101 | 192.168.0.100 | left out", listedFrequency,
                                                     QString("Station name (station_name) | %1 | ALP03 | left out").arg(station)}));
        // Counts just what will be taken: three lines are listed, but two of them are left out.
        QCOMPARE(prompts->importSummary, QString("alp03.settings.txt changes 1 setting(s) on this recorder, shown as edits to check before Save:"));
        QCOMPARE(secondPage.template find<QLineEdit>("e_stationName")->text(), station);
        QCOMPARE(secondPage.template find<QLineEdit>("e_ip")->text(), QString("192.168.0.101"));
        QVERIFY2(secondPage.save(), qPrintable(secondPage.said()));
        // The frequency is now the same on both, and the two settings left out are the whole
        // remaining difference.
        QCOMPARE(differences(type, first.stored(), second.stored()).keys(), (QStringList{"ethernet/ip", "station_name"}));

        // Ticked in, they come too.
        prompts->importWithUnitSpecific = true;
        secondPage.template find<QPushButton>("b_import")->click();
        // Two and not three, since the frequency was already saved by the first import and is no
        // longer a change.
        QCOMPARE(prompts->importSummary, QString("alp03.settings.txt changes 2 setting(s) on this recorder, shown as edits to check before Save:"));
        QVERIFY2(secondPage.save(), qPrintable(secondPage.said()));
        QCOMPARE(second.sim.settings->block(), first.sim.settings->block());

        // Passwords masked as the command line prints them are no passwords to import.
        QFile masked(dir.filePath("masked.settings.txt"));
        QVERIFY(masked.open(QIODevice::WriteOnly));
        // Both lines match what the recorder holds by now, so the masked password is the one line
        // that could still be listed as a change.
        masked.write("ethernet/ip=192.168.0.100\nstation_name=ALP03\n");
        if (type != 18)
            masked.write("ftp/password=********\n");
        masked.close();
        prompts->file = masked.fileName();
        secondPage.template find<QPushButton>("b_import")->click();
        QCOMPARE(prompts->importListed, QStringList());
    };
    if (type == 18) {
        // Both pages are open at the same time, each connected to its own simulator.
        Page<Morvel18SettingsWidget> firstPage(first);
        Page<Morvel18SettingsWidget> secondPage(second);
        run(firstPage, secondPage);
    } else {
        Page<Morvel8SetupEditor> firstPage(first);
        Page<Morvel8SetupEditor> secondPage(second);
        run(firstPage, secondPage);
    }
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(SetupEditorsTest)
#include "tst_setupeditors.moc"
