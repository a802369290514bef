/*
 * Checks the settings dialog against the stored program settings in both directions: what an empty
 * or filled store shows in the fields, and what the fields leave in the store after OK or Cancel.
 * The dialog writes when it is destroyed, not when it is accepted, so the tests put it in an inner
 * block and look at the store after that block. One temporary store serves the whole run and is
 * emptied before each test. The directory chooser is replaced by a scripted one, so no test opens
 * a file dialog.
 */
#include "support/logcapture.h"
#include "ui/settingsdialog.h"
#include "ui/temporarysettings.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>
#include <memory>

namespace {

// The dialog with its directory chooser answered by the test instead of a file dialog.
class ScriptedSettingsDialog : public SettingsDialog {
public:
    // What the chooser returns. An empty string stands for a cancelled choice.
    QString answer;
    QString askedStart;

protected:
    // Keeps the directory the dialog wanted to start from, so a test can check that it was taken
    // from the field.
    QString chooseDirectory(const QString& start) override {
        askedStart = start;
        return answer;
    }
};

// Stops the whole run with the name of the missing field, so callers can use the result without a
// null check.
template <class T>
T* field(QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(name);
    if (!child)
        qFatal("missing form field %s", name);
    return child;
}

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }
    // Qt Test calls this before each test function and each data row, so no row sees values stored
    // by the one before.
    void init() { settings_.clear(); }

    void emptyStoreShowsTheDefaultsAndStoresNothingUntilOk() {
        {
            SettingsDialog dialog;
            QCOMPARE(dialog.windowTitle(), QString("Settings"));
            QVERIFY(field<QRadioButton>(dialog, "rb_miniseed")->isChecked());
            QVERIFY(!field<QRadioButton>(dialog, "rb_xx")->isChecked());
            // The working folder of each start, shown but not written in.
            QCOMPARE(field<QLineEdit>(dialog, "e_streamRoot")->text(), QString());
            QVERIFY(field<QLineEdit>(dialog, "e_streamRoot")->placeholderText().contains(QDir::toNativeSeparators(QDir::currentPath())));
            QCOMPARE(field<QLineEdit>(dialog, "e_logRoot")->text(), QDir::currentPath() + "/logs");
            QCOMPARE(field<QLineEdit>(dialog, "e_filenameScheme")->text(), QString());
            // The range is one minute to 1440 minutes, which is a full day of 24 x 60.
            auto* length = field<QSpinBox>(dialog, "sb_fileLength");
            QCOMPARE(length->value(), 60);
            QCOMPARE(length->minimum(), 1);
            QCOMPARE(length->maximum(), 1440);
            QCOMPARE(length->suffix(), QString(" min"));
            QVERIFY(!field<QCheckBox>(dialog, "cb_disableSound")->isChecked());
            QVERIFY(field<QLineEdit>(dialog, "e_eventDetectorSound")->isEnabled());
        }
        // Comes after the dialog is gone, since an unwanted write could happen in its destructor.
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    // The expected columns differ from the typed ones where the dialog tidies its input. A log
    // root of three blanks counts as empty and becomes the working folder plus "/logs", while an
    // empty stream root is stored empty.
    void okStoresTheFields_data() {
        QTest::addColumn<bool>("xx");
        QTest::addColumn<QString>("streamRoot");
        QTest::addColumn<QString>("logRoot");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("expectedStreamRoot");
        QTest::addColumn<QString>("expectedLogRoot");
        QTest::addColumn<QString>("expectedScheme");

        const QString cwd = QDir::currentPath();
        QTest::newRow("as typed") << true << "/data/stream" << "/data/events" << "%Y%m%d" << "/data/stream"
                                  << "/data/events" << "%Y%m%d";
        QTest::newRow("cleared roots: the stream's stays the working folder of each start")
            << false << "" << "   " << "" << "" << cwd + "/logs" << "";
        QTest::newRow("scheme stored trimmed") << false << "/s" << "/l" << "  %N_%Y  " << "/s" << "/l" << "%N_%Y";
    }

    void okStoresTheFields() {
        QFETCH(bool, xx);
        QFETCH(QString, streamRoot);
        QFETCH(QString, logRoot);
        QFETCH(QString, scheme);
        {
            SettingsDialog dialog;
            field<QRadioButton>(dialog, xx ? "rb_xx" : "rb_miniseed")->setChecked(true);
            field<QLineEdit>(dialog, "e_streamRoot")->setText(streamRoot);
            field<QLineEdit>(dialog, "e_logRoot")->setText(logRoot);
            field<QLineEdit>(dialog, "e_filenameScheme")->setText(scheme);
            field<QSpinBox>(dialog, "sb_fileLength")->setValue(15);
            field<QLineEdit>(dialog, "e_eventDetectorSound")->setText("/sounds/bell.wav");
            // The store is empty, so the box starts unchecked and one click ticks it.
            field<QCheckBox>(dialog, "cb_disableSound")->click();
            dialog.accept();
            QVERIFY(QSettings().allKeys().isEmpty()); // written when the dialog goes away
        }
        const QSettings stored;
        QCOMPARE(stored.value("stream_format").toString(), QString(xx ? "xx" : "miniseed"));
        // QTEST compares with the column of that name in the current row, so the expected values
        // need no QFETCH.
        QTEST(stored.value("stream_root").toString(), "expectedStreamRoot");
        QTEST(stored.value("logdir").toString(), "expectedLogRoot");
        QTEST(stored.value("stream_filename_scheme").toString(), "expectedScheme");
        QCOMPARE(stored.value("stream_filelength").toUInt(), 15u);
        QCOMPARE(stored.value("evdet_sound").toString(), QString("/sounds/bell.wav"));
        QCOMPARE(stored.value("evdet_sound_disabled").toBool(), true);
    }

    void cancelStoresNothing() {
        {
            SettingsDialog dialog;
            field<QRadioButton>(dialog, "rb_xx")->setChecked(true);
            field<QLineEdit>(dialog, "e_streamRoot")->setText("/elsewhere");
            // Both fields were changed, so an empty store shows that rejecting discards edits and
            // does not merely skip unchanged fields.
            dialog.reject();
        }
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    void storedValuesAreShown() {
        {
            QSettings stored;
            stored.setValue("stream_format", "xx");
            stored.setValue("stream_root", "/data/stream");
            stored.setValue("logdir", "/data/logs");
            stored.setValue("stream_filename_scheme", "%N");
            // The upper limit of the spin box, so the test also shows that the largest stored
            // length is not cut.
            stored.setValue("stream_filelength", 1440u);
            stored.setValue("evdet_sound", "/s.wav");
            stored.setValue("evdet_sound_disabled", true);
        }
        SettingsDialog dialog;
        QVERIFY(field<QRadioButton>(dialog, "rb_xx")->isChecked());
        QCOMPARE(field<QLineEdit>(dialog, "e_streamRoot")->text(), QString("/data/stream"));
        QCOMPARE(field<QLineEdit>(dialog, "e_logRoot")->text(), QString("/data/logs"));
        QCOMPARE(field<QLineEdit>(dialog, "e_filenameScheme")->text(), QString("%N"));
        QCOMPARE(field<QSpinBox>(dialog, "sb_fileLength")->value(), 1440);
        QCOMPARE(field<QLineEdit>(dialog, "e_eventDetectorSound")->text(), QString("/s.wav"));
        QVERIFY(field<QCheckBox>(dialog, "cb_disableSound")->isChecked());
        // A disabled sound must lock its fields from the start, not only after a click on the box.
        QVERIFY(!field<QLineEdit>(dialog, "e_eventDetectorSound")->isEnabled());
        QVERIFY(!field<QPushButton>(dialog, "b_browseWav")->isEnabled());
    }

    void disableSoundTogglesTheSoundFields() {
        SettingsDialog dialog;
        auto* box = field<QCheckBox>(dialog, "cb_disableSound");
        auto* sound = field<QLineEdit>(dialog, "e_eventDetectorSound");
        auto* browse = field<QPushButton>(dialog, "b_browseWav");
        box->click();
        QVERIFY(!sound->isEnabled() && !browse->isEnabled());
        box->click();
        QVERIFY(sound->isEnabled() && browse->isEnabled());
    }

    void directoryChoiceReplacesTheFieldUnlessCancelled() {
        ScriptedSettingsDialog dialog;
        auto* streamRoot = field<QLineEdit>(dialog, "e_streamRoot");
        streamRoot->setText("/start");
        dialog.answer = "/chosen";
        field<QPushButton>(dialog, "b_browse")->click();
        QCOMPARE(dialog.askedStart, QString("/start"));
        QCOMPARE(streamRoot->text(), QString("/chosen"));

        // Cancelling must leave the earlier choice in place and not blank the field.
        dialog.answer.clear();
        field<QPushButton>(dialog, "b_browse")->click();
        QCOMPARE(streamRoot->text(), QString("/chosen"));

        dialog.answer = "/logs/elsewhere";
        // Called directly and not through a button. It uses the same chooser, but the answer must
        // land in the log field.
        dialog.browseLogRootDirectory();
        QCOMPARE(field<QLineEdit>(dialog, "e_logRoot")->text(), QString("/logs/elsewhere"));
    }

private:
    // Lives as long as the test object, so every dialog and every QSettings made in the tests
    // works on it.
    TemporarySettings settings_;
};

QTEST_MAIN(SettingsDialogTest)
#include "tst_settingsdialog.moc"
