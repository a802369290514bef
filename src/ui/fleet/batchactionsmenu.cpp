/*
 * Offers five batch operations on the selected recorders. Each handler takes the selection, asks
 * for its inputs and checks the files it was given; a cancelled question or a bad file ends it
 * there. What passes goes as a BatchAction to run(), which asks for confirmation and then opens
 * and starts a BatchDialog over the addresses. Applying settings has an extra stage: a preview
 * batch runs first, and its finished signal leads to run() with just the recorders that would
 * change. Forgetting download marks needs no batch and is done directly.
 */
#include "ui/fleet/batchactionsmenu.h"

#include "device/devicemanager.h"
#include "device/features/common/settingschangeplan.h"
#include "device/features/common/settingstext.h"
#include "device/features/morvel8/gpsfirmwarefiles.h"
#include "device/features/morvel8/timetabletextfile.h"
#include "fleet/newfilesdownload.h"
#include "fleet/recorderactions.h"
#include "fleet/settingsapplyaction.h"
#include "ui/common/operatorprompts.h"
#include "ui/fleet/batchdialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Settings and timetable files are a few kilobytes; anything larger is a wrong choice.
constexpr qint64 kLargestInputFile = 1024 * 1024;

} // namespace

// The selection comes in as a function that each action asks anew, so it may change during the
// menu's life. prompts_ starts out pointing at the object ownPrompts_ holds.
BatchActionsMenu::BatchActionsMenu(std::shared_ptr<DeviceManager> devices, Selection selectedAddresses, QWidget* parent)
    : QMenu(tr("Batch actions"), parent), devices_(std::move(devices)), selectedAddresses_(std::move(selectedAddresses)),
      ownPrompts_(std::make_unique<OperatorPrompts>()), prompts_(ownPrompts_.get()),
      chooseDirectory_([](QWidget* parent, const QString& title) {
          return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
      }) {
    addAction(tr("Apply settings file…"), this, &BatchActionsMenu::applySettingsFile);
    addAction(tr("Upload timetable…"), this, &BatchActionsMenu::uploadTimetable);
    addAction(tr("Set recorder state…"), this, &BatchActionsMenu::setRecorderState);
    addAction(tr("GPS firmware upload…"), this, &BatchActionsMenu::uploadGpsFirmware);
    addAction(tr("Download new files…"), this, &BatchActionsMenu::downloadNewFiles);
}

BatchActionsMenu::~BatchActionsMenu() = default;

// Without this call downloadNewFiles() creates its own marks when it first needs them.
void BatchActionsMenu::setDownloadMarks(std::shared_ptr<DownloadMarks> marks) { marks_ = std::move(marks); }

// Questions and batch dialogs belong to the window the menu was opened over, not the popup.
static QWidget* dialogParent(QMenu* menu) { return menu->parentWidget() ? menu->parentWidget() : QApplication::activeWindow(); }

// An empty result means the operator has already been told, so callers just return.
QStringList BatchActionsMenu::selection() {
    const QStringList addresses = selectedAddresses_ ? selectedAddresses_() : QStringList();
    if (addresses.isEmpty())
        prompts_->inform(dialogParent(this), tr("Batch actions"), tr("Select the recorders first."));
    return addresses;
}

// Counts the recorders connected at the moment of the question. With five selected and three
// connected the text reads "3 recorder(s) (2 of the 5 selected are not connected and are listed as
// skipped)"; with all connected the bracket is left out.
QString BatchActionsMenu::scope(const QStringList& addresses) const {
    int connected = 0;
    for (const QString& address : addresses)
        connected += devices_ && devices_->device(address) != nullptr;
    QString text = tr("%n recorder(s)", nullptr, connected);
    if (connected < addresses.size())
        text += ' ' + tr("(%1 of the %2 selected are not connected and are listed as skipped)").arg(addresses.size() - connected).arg(addresses.size());
    return text;
}

// No value means the file could not be opened or is too large, and the operator has been warned.
// An empty file does give a value, an empty array, so callers must judge the content themselves.
std::optional<QByteArray> BatchActionsMenu::readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompts_->warn(dialogParent(this), tr("Error"), tr("Unable to read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // Checked before readAll(), so a huge file is not loaded first; exactly 1024 * 1024 = 1048576
    // bytes still passes.
    if (file.size() > kLargestInputFile) {
        prompts_->warn(dialogParent(this), tr("Error"), tr("%1 is too large for this").arg(path));
        return std::nullopt;
    }
    return file.readAll();
}

// The question appears over the given window, but the batch dialog belongs to the menu's window.
// As a child of the settings preview, which deletes itself on close, it would be destroyed
// together with it.
void BatchActionsMenu::run(std::shared_ptr<BatchAction> action, const QStringList& addresses, const QString& question, QWidget* over) {
    QWidget* parent = over ? over : dialogParent(this);
    if (!prompts_->confirm(parent, action->title(), question))
        return;
    auto* dialog = new BatchDialog(devices_, std::move(action), addresses, dialogParent(this));
    // The dialog frees itself when closed, so a receiver of batchStarted must not keep the plain
    // pointer beyond that; it gets the dialog already shown and started.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->start();
    Q_EMIT batchStarted(dialog);
}

void BatchActionsMenu::applySettingsFile() {
    const QStringList addresses = selection();
    if (addresses.isEmpty())
        return;
    const QString path = prompts_->askOpenFile(dialogParent(this), tr("Apply settings file"),
                                               tr("Settings files (*.settings.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    const std::optional<QByteArray> text = readSmallFile(path);
    if (!text)
        return;
    QStringList malformed;
    const QVector<SettingsTextLine> lines = settingsTextLines(QString::fromUtf8(*text), malformed);
    // One malformed line is enough to refuse the whole file. No lines and nothing malformed is the
    // empty case with its own message; otherwise up to 12 malformed lines are quoted.
    if (!malformed.isEmpty() || lines.isEmpty()) {
        prompts_->warn(dialogParent(this), tr("Error"),
                       lines.isEmpty() && malformed.isEmpty() ? tr("%1 holds no settings").arg(path)
                                                              : tr("%1 is not a settings file:\n%2").arg(path, malformed.mid(0, 12).join('\n')));
        return;
    }
    const std::optional<QString> scopeChoice =
        prompts_->askItem(dialogParent(this), tr("Apply settings file"), tr("What belongs to one unit"),
                          {tr("Leave out (addresses, names, logins, passwords, calibration)"), tr("Include it as well")}, 0);
    if (!scopeChoice)
        return;
    // The answer comes back as the displayed text, so it is compared with the same tr() string; if
    // the two came to differ, the choice would silently turn into leaving out.
    const bool withUnitSpecific = *scopeChoice == tr("Include it as well");
    const SettingsOrigin origin = settingsOriginOf(QString::fromUtf8(*text));
    const QString name = QFileInfo(path).fileName();
    // Nothing is written before the operator has seen, per recorder, what would change: the
    // preview reads every recorder's settings and judges the file by them.
    auto* preview = new BatchDialog(devices_, std::make_shared<SettingsApplyAction>(lines, origin, withUnitSpecific, SettingsApplyAction::Mode::Preview),
                                    addresses, dialogParent(this));
    preview->setAttribute(Qt::WA_DeleteOnClose);
    // Can run after this function has returned, so the parsed lines and the choices are captured
    // by value. The write therefore uses what was previewed, even if the file has been edited
    // since. With the menu as context object the connection ends if the menu is destroyed first.
    connect(preview, &BatchDialog::finished, this, [this, preview, lines, origin, withUnitSpecific, name](const QVector<BatchResult>& results) {
        QStringList changing;
        // In preview mode Done marks a recorder whose settings would change. Of five selected with
        // two Done, only those two go on to the question and the write.
        for (const BatchResult& result : results)
            if (result.outcome == BatchOutcome::Done)
                changing << result.address;
        if (changing.isEmpty()) {
            prompts_->inform(preview, tr("Apply settings file"), tr("%1 changes nothing on these recorders.").arg(name));
            return;
        }
        const QString question =
            tr("Write %1 to the %2 listed as \"would change\", as listed? The keys its type has are checked against each recorder's "
               "fields again, and only changed keys are written, while it is idle. A recorder with any refused value is not written at all.")
                .arg(name, scope(changing)) +
            (withUnitSpecific ? ' ' + tr("Addresses, names, logins, passwords and calibration in the file are copied too: recorders "
                                         "given one address answer as one.")
                              : QString());
        run(std::make_shared<SettingsApplyAction>(lines, origin, withUnitSpecific), changing, question, preview);
    });
    preview->show();
    preview->start();
    Q_EMIT batchStarted(preview);
}

void BatchActionsMenu::uploadTimetable() {
    const QStringList addresses = selection();
    if (addresses.isEmpty())
        return;
    const QString path = prompts_->askOpenFile(dialogParent(this), tr("Upload timetable"), tr("Timetables (*.timetable.txt)"));
    if (path.isEmpty())
        return;
    const std::optional<QByteArray> text = readSmallFile(path);
    if (!text)
        return;
    // The rule of the Timetable tab: a file that breaks it is not sent anywhere.
    const std::optional<Timetable> timetable = TimetableTextFile::read(*text);
    // An unparsable file also yields a problem line, so the return below is taken before
    // *timetable could be dereferenced without a value.
    const QStringList problems = timetable ? TimetableTextFile::problems(*text) : QStringList{tr("Unable to parse timetable")};
    if (!problems.isEmpty()) {
        prompts_->warn(dialogParent(this), tr("Error"), tr("%1 is not uploaded:\n%2").arg(path, problems.mid(0, 12).join('\n')));
        return;
    }
    run(std::make_shared<TimetableUploadAction>(*timetable), addresses,
        tr("Upload %1 (%n action(s)) to %2? It replaces each recorder's timetable; types without a timetable are skipped.",
           nullptr, int(timetable->size()))
            .arg(QFileInfo(path).fileName(), scope(addresses)));
}

void BatchActionsMenu::setRecorderState() {
    const QStringList addresses = selection();
    if (addresses.isEmpty())
        return;
    // A state's position in this list is its number, which indexOf() below relies on: choosing the
    // second entry gives 1, the state that starts recording. Reordering the names would send the
    // wrong state.
    const QStringList states{StateChangeAction::stateName(0), StateChangeAction::stateName(1)};
    const std::optional<QString> chosen =
        prompts_->askItem(dialogParent(this), tr("Set recorder state"), tr("State"), states, 0);
    if (!chosen)
        return;
    const int state = states.indexOf(*chosen);
    const QString effect = state == 1 ? tr("They start recording to their cards.") : tr("They stop recording until switched back.");
    run(std::make_shared<StateChangeAction>(state), addresses,
        tr("Switch %1 to %2? %3").arg(scope(addresses), *chosen, effect));
}

void BatchActionsMenu::uploadGpsFirmware() {
    const QStringList addresses = selection();
    if (addresses.isEmpty())
        return;
    const QString first = prompts_->askOpenFile(dialogParent(this), tr("GPS firmware image #1"), tr("Firmware image #1 (*.fw1)"));
    if (first.isEmpty())
        return;
    const QString second = prompts_->askOpenFile(dialogParent(this), tr("GPS firmware image #2"), tr("Firmware image #2 (*.fw2)"));
    if (second.isEmpty())
        return;
    // Both images are checked as a pair before the batch is offered, and the action then gets the
    // two paths, first image first.
    if (const QStringList problems = GpsFirmwareFiles::problems(first, second); !problems.isEmpty()) {
        prompts_->warn(dialogParent(this), tr("Error"), problems.join('\n'));
        return;
    }
    run(std::make_shared<GpsFirmwareAction>(first, second), addresses,
        tr("Upload %1 and %2 to the GPS receivers of %3? Each receiver is rewritten; one interrupted keeps a partial image "
           "until it is uploaded again. Types without the upload are skipped.")
            .arg(QFileInfo(first).fileName(), QFileInfo(second).fileName(), scope(addresses)));
}

void BatchActionsMenu::downloadNewFiles() {
    const QStringList addresses = selection();
    if (addresses.isEmpty())
        return;
    const QString target = chooseDirectory_(dialogParent(this), tr("Download new files into"));
    if (target.isEmpty())
        return;
    const QStringList formats{tr("miniSEED"), tr("XX"), tr("Raw")};
    const std::optional<QString> format = prompts_->askItem(dialogParent(this), tr("Download new files"), tr("Format"), formats, 0);
    if (!format)
        return;
    const QStringList namings{tr("SERIAL"), tr("NAME_SERIAL")};
    const std::optional<QString> naming =
        prompts_->askItem(dialogParent(this), tr("Download new files"), tr("One folder per recorder, named"), namings, 0);
    if (!naming)
        return;
    // The format is found by its displayed text; the first entry, miniSEED, is what remains when
    // neither of the others matches.
    const DownloadFormat chosen = *format == formats[1] ? DownloadFormat::Xx : *format == formats[2] ? DownloadFormat::Raw : DownloadFormat::Miniseed;
    const auto folders = *naming == namings[1] ? NewFilesDownloadAction::FolderNaming::NameAndSerial : NewFilesDownloadAction::FolderNaming::Serial;
    // The marks belong to a recorder and a folder: another folder starts with everything.
    const QStringList whiches{tr("New since the last download into this folder"), tr("Every recording"),
                              tr("None: forget the marks of these recorders for this folder")};
    const std::optional<QString> which = prompts_->askItem(dialogParent(this), tr("Download new files"), tr("Fetch"), whiches, 0);
    if (!which)
        return;
    // Kept in marks_ and not made per run, so that the action of a later download shares the marks
    // of the earlier ones.
    if (!marks_)
        marks_ = std::make_shared<DownloadMarks>();
    if (*which == whiches[2]) {
        // Only connected recorders can be forgotten, because serial and folder are taken from the
        // Device. With four selected and three connected the message says 3.
        int forgotten = 0;
        for (const QString& address : addresses)
            if (const Device::Ptr device = devices_ ? devices_->device(address) : nullptr) {
                // Marks are dropped by serial and by the recorder's own folder, which follows from
                // the target and the naming chosen above; that is why both are asked before this
                // point.
                marks_->forget(device->serial(), NewFilesDownloadAction::folderOf(target, *device, folders));
                ++forgotten;
            }
        prompts_->inform(dialogParent(this), tr("Download new files"),
                         tr("The next download of %n recorder(s) into %1 fetches every recording.", nullptr, forgotten)
                             .arg(QDir::toNativeSeparators(target)));
        return;
    }
    const bool everything = *which == whiches[1];
    // Either way the action gets the same target, format, naming and marks; only the choice of
    // recordings and the wording of the question differ.
    run(std::make_shared<NewFilesDownloadAction>(target, chosen, folders, marks_,
                                                 everything ? NewFilesDownloadAction::Which::Everything
                                                            : NewFilesDownloadAction::Which::NewSinceLastDownload),
        addresses,
        (everything ? tr("Download every recording of each of %1 into a folder per recorder in %2? "
                         "Files there already are never replaced.")
                    : tr("Download the recordings added since the last download into this folder from each of %1 into a folder per "
                         "recorder in %2? Files there already are never replaced."))
            .arg(scope(addresses), QDir::toNativeSeparators(target)));
}
