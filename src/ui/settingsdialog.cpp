#include "ui/settingsdialog.h"

#include "ui/common/streamrecordingsettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Taken from the working folder at the moment of the call, so the result may differ between
// starts.
QString defaultLogRoot() { return QDir::currentPath() + "/logs"; }

QPushButton* browseButton(const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(objectName);
    button->setMaximumWidth(32);
    return button;
}
} // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
    buildForm();
    load();
}

// result() stays at Rejected until accept() sets it, so cancelling or closing the dialog leaves
// the settings alone. The fields are child widgets that the base destructor deletes later, so
// store() can still read them.
SettingsDialog::~SettingsDialog() {
    if (result() == QDialog::Accepted)
        store();
}

void SettingsDialog::buildForm() {
    setWindowTitle(tr("Settings"));
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    outer->addLayout(grid);
    int row = 0;

    grid->addWidget(new QLabel(tr("Stream format:"), this), row, 0);
    auto* formats = new QHBoxLayout();
    rb_xx = new QRadioButton(tr("&XX"), this);
    rb_xx->setObjectName("rb_xx");
    rb_miniseed = new QRadioButton(tr("&Miniseed"), this);
    rb_miniseed->setObjectName("rb_miniseed");
    formats->addWidget(rb_xx);
    formats->addWidget(rb_miniseed);
    formats->addStretch(1);
    grid->addLayout(formats, row++, 1, 1, 2);

    grid->addWidget(new QLabel(tr("Stream root directory: "), this), row, 0);
    e_streamRoot = new QLineEdit(this);
    e_streamRoot->setObjectName("e_streamRoot");
    b_browse = browseButton("b_browse", this);
    grid->addWidget(e_streamRoot, row, 1);
    grid->addWidget(b_browse, row++, 2);

    grid->addWidget(new QLabel(tr("Event log root directory:"), this), row, 0);
    e_logRoot = new QLineEdit(this);
    e_logRoot->setObjectName("e_logRoot");
    b_browseLog = browseButton("b_browseLog", this);
    grid->addWidget(e_logRoot, row, 1);
    grid->addWidget(b_browseLog, row++, 2);

    grid->addWidget(new QLabel(tr("Stream filename scheme"), this), row, 0);
    e_filenameScheme = new QLineEdit(this);
    e_filenameScheme->setObjectName("e_filenameScheme");
    grid->addWidget(e_filenameScheme, row++, 1, 1, 2);

    grid->addWidget(new QLabel(tr("Stream file length:"), this), row, 0);
    sb_fileLength = new QSpinBox(this);
    sb_fileLength->setObjectName("sb_fileLength");
    sb_fileLength->setRange(1, 1440);
    sb_fileLength->setSuffix(tr(" min"));
    grid->addWidget(sb_fileLength, row++, 1, Qt::AlignLeft);
    auto* fileLengthRule = new QLabel(tr("miniSEED and XX files both start anew on every multiple of this length, "
                                         "counted from midnight UTC."),
                                      this);
    fileLengthRule->setObjectName("l_fileLengthRule");
    fileLengthRule->setWordWrap(true);
    grid->addWidget(fileLengthRule, row++, 1, 1, 2);

    grid->addWidget(new QLabel(tr("Event detector sound:"), this), row, 0);
    e_eventDetectorSound = new QLineEdit(this);
    e_eventDetectorSound->setObjectName("e_eventDetectorSound");
    b_browseWav = browseButton("b_browseWav", this);
    grid->addWidget(e_eventDetectorSound, row, 1);
    grid->addWidget(b_browseWav, row++, 2);

    cb_disableSound = new QCheckBox(tr("Disable sound"), this);
    cb_disableSound->setObjectName("cb_disableSound");
    grid->addWidget(cb_disableSound, row++, 1, 1, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttonBox");
    outer->addWidget(buttons);
    setMinimumWidth(480);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(b_browse, &QPushButton::clicked, this, &SettingsDialog::browseStreamRootDirectory);
    connect(b_browseLog, &QPushButton::clicked, this, &SettingsDialog::browseLogRootDirectory);
    connect(b_browseWav, &QPushButton::clicked, this, &SettingsDialog::browseSoundFile);
    connect(cb_disableSound, &QCheckBox::toggled, this, &SettingsDialog::disableSoundChanged);
}

void SettingsDialog::load() {
    const QSettings settings;
    // Exactly "xx" selects that format; a missing or different value selects Miniseed.
    const bool xx = settings.value("stream_format").toString() == "xx";
    rb_xx->setChecked(xx);
    rb_miniseed->setChecked(!xx);
    // Empty stands for the working folder of each start, not the one the dialog first ran in.
    e_streamRoot->setText(settings.value("stream_root").toString());
    // The placeholder shows only while the field is empty, and its text is not saved.
    e_streamRoot->setPlaceholderText(tr("The working folder (now %1)").arg(QDir::toNativeSeparators(QDir::currentPath())));
    e_logRoot->setText(settings.value("logdir", defaultLogRoot()).toString());
    e_filenameScheme->setText(settings.value("stream_filename_scheme").toString());
    sb_fileLength->setValue(settings.value("stream_filelength", StreamRecordingSettings::kDefaultFileLengthMinutes).toInt());
    e_eventDetectorSound->setText(settings.value("evdet_sound").toString());
    // toggled is emitted only when the state changes. A loaded "false" on a fresh, unchecked box
    // emits nothing, which is why the slot is called directly afterwards.
    cb_disableSound->setChecked(settings.value("evdet_sound_disabled", false).toBool());
    // The sound fields follow the loaded switch as they follow a click.
    disableSoundChanged(cb_disableSound->isChecked());
}

// Writes the same keys that load() reads; a key renamed in one must be renamed in the other, or
// the setting falls back to its default.
void SettingsDialog::store() const {
    QSettings settings;
    settings.setValue("stream_format", rb_miniseed->isChecked() ? "miniseed" : "xx");
    // An empty field is stored as empty and keeps its meaning of the working folder.
    settings.setValue("stream_root", e_streamRoot->text().trimmed());
    const QString logRoot = e_logRoot->text();
    // A blank log directory, even one of spaces alone, is replaced by the default, so the path of
    // the current working folder is what gets stored.
    settings.setValue("logdir", logRoot.trimmed().isEmpty() ? defaultLogRoot() : logRoot);
    // The spin box never goes below 1, so the cast to unsigned cannot wrap.
    settings.setValue("stream_filelength", static_cast<unsigned>(sb_fileLength->value()));
    settings.setValue("evdet_sound", e_eventDetectorSound->text());
    settings.setValue("evdet_sound_disabled", cb_disableSound->isChecked());
    settings.setValue("stream_filename_scheme", e_filenameScheme->text().trimmed());
}

void SettingsDialog::browseStreamRootDirectory() { browseInto(e_streamRoot); }

void SettingsDialog::browseLogRootDirectory() { browseInto(e_logRoot); }

// An empty answer means the choice was cancelled, and the field keeps its text.
void SettingsDialog::browseInto(QLineEdit* field) {
    const QString chosen = chooseDirectory(field->text());
    if (!chosen.isEmpty())
        field->setText(chosen);
}

void SettingsDialog::browseSoundFile() {
    const QString chosen = chooseSoundFile(e_eventDetectorSound->text());
    if (!chosen.isEmpty())
        e_eventDetectorSound->setText(chosen);
}

// Disables the path and its browse button but leaves the text, so store() still saves the path and
// it is there when sound is switched on again.
void SettingsDialog::disableSoundChanged(bool disabled) {
    e_eventDetectorSound->setEnabled(!disabled);
    b_browseWav->setEnabled(!disabled);
}

// Virtual, as is chooseSoundFile(), so a subclass can supply a path without opening a dialog. An
// empty start opens in the working folder.
QString SettingsDialog::chooseDirectory(const QString& start) {
    return QFileDialog::getExistingDirectory(this, tr("Select directory"), start, QFileDialog::ShowDirsOnly);
}

QString SettingsDialog::chooseSoundFile(const QString& start) {
    return QFileDialog::getOpenFileName(this, tr("Select sound file"), start, tr("Sound files (*.wav);;All files (*)"));
}
