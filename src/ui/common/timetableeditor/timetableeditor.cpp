/*
 * Edits the recorder's timetable as a list of actions and moves it between the recorder, the list
 * and text files. Each change of the rows must end in listChanged(), which sorts them, renews the
 * warnings and compares the result with onRecorder_ to decide whether there is something unsaved.
 * Reads and uploads are started here and answered later through the feature's signals; a list on
 * its way is kept in uploading_ and becomes onRecorder_ only when the upload succeeds. Problems
 * block a save, while warnings only ask for consent.
 */
#include "ui/common/timetableeditor/timetableeditor.h"

#include "common/errors.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8/timetabletextfile.h"
#include "log.h"
#include "ui/genericdevicewidget.h"
#include "ui/common/timetableeditor/newactiondialog.h"
#include "ui/common/timetableeditor/timetablecheck.h"
#include "ui/common/timetableeditor/timetableitem.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

// Throws when the device offers no timetable feature, so later code can use feature_ unchecked.
// The signals are connected before the first read, so that its answer cannot be missed.
TimetableEditor::TimetableEditor(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), feature_(device->featureAs<TimetableFeature>("timetable")) {
    if (!feature_)
        throwError<morvel_control_error>("Unable to find timetable feature");
    buildForm();
    connect(feature_.get(), &TimetableFeature::timetableUpdated, this, &TimetableEditor::timetableUpdated);
    connect(feature_.get(), &TimetableFeature::timetableUploaded, this, &TimetableEditor::timetableUploaded);
    connect(feature_.get(), &TimetableFeature::timetableReadFailed, this, &TimetableEditor::timetableReadFailed);
    connect(feature_.get(), &TimetableFeature::timetableUploadFailed, this, &TimetableEditor::timetableUploadFailed);
    status_->setText(tr("Reading the recorder's timetable..."));
    feature_->readTimetable();
}

void TimetableEditor::buildForm() {
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName("tw_timetable");
    list_->setHeaderLabels({tr("Time (UTC)"), tr("Action"), tr("Frequency"), tr("Gains, channels 1-6")});
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setRootIsDecorated(false);
    layout->addWidget(list_, 1);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { editItem(item); });

    check_ = new QLabel(this);
    check_->setObjectName("l_timetableCheck");
    check_->setWordWrap(true);
    check_->setStyleSheet("QLabel { color: #8a5a00; }");
    check_->hide();
    layout->addWidget(check_);

    status_ = new QLabel(this);
    status_->setObjectName("l_timetableStatus");
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout();
    layout->addLayout(buttons);
    const auto button = [this, buttons](const char* name, const QString& text, void (TimetableEditor::*slot)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    button("b_addEntry", tr("Add action..."), &TimetableEditor::addAction);
    button("b_editEntry", tr("Change..."), &TimetableEditor::editAction);
    button("b_deleteEntry", tr("Delete"), &TimetableEditor::deleteAction);
    button("b_clear", tr("Clear"), &TimetableEditor::clear);
    buttons->addStretch(1);
    button("b_loadFromFile", tr("Load from file..."), &TimetableEditor::loadFromFile);
    button("b_saveToFile", tr("Save to file..."), &TimetableEditor::saveToFile);
    read_ = button("b_read", tr("Read from recorder"), &TimetableEditor::readFromRecorder);
    save_ = button("b_save", tr("Save"), &TimetableEditor::save);
}

// The warnings about passed times depend on the clock, so they are worked out again at once. `now`
// must hold a function: listChanged() calls it, and an empty std::function throws.
void TimetableEditor::setClock(std::function<QDateTime()> now) {
    now_ = std::move(now);
    listChanged();
}

// The list owns the new row. nextOrder_ keeps growing even when the list is cleared, so rows do
// not share a number. The caller runs listChanged() once after its last row.
void TimetableEditor::addEntry(const TimetableEntry& entry) { list_->addTopLevelItem(new TimetableItem(entry, nextOrder_++)); }

// Appends to the rows already there; a caller that wants to replace them clears the list first.
void TimetableEditor::setEntries(const Timetable& timetable) {
    LOG(TRACE) << "";
    for (const TimetableEntry& entry : timetable)
        addEntry(entry);
    listChanged();
}

Timetable TimetableEditor::entries() const {
    LOG(TRACE) << "";
    Timetable timetable;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (const auto* item = dynamic_cast<const TimetableItem*>(list_->topLevelItem(i)))
            timetable.append(item->entry());
    return timetable;
}

void TimetableEditor::listChanged() {
    // Always in time order: the order in which the recorder will act.
    list_->sortItems(0, Qt::AscendingOrder);
    // Read only after sorting, because warnings are matched to rows by position: warnings.value(2)
    // belongs to the third row. value() gives an empty list for a position that run() did not
    // fill.
    const Timetable timetable = entries();
    const QVector<QStringList> warnings = TimetableCheck::run(timetable, now_());
    QStringList lines;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        auto* item = dynamic_cast<TimetableItem*>(list_->topLevelItem(i));
        if (!item)
            continue;
        item->setWarnings(warnings.value(i));
        for (const QString& warning : warnings.value(i))
            lines << tr("%1 %2: %3").arg(item->text(0), item->text(1), warning);
    }
    check_->setText(lines.join('\n'));
    check_->setVisible(!lines.isEmpty());
    // A warning icon widens the time column.
    list_->resizeColumnToContents(0);
    list_->resizeColumnToContents(1);

    // Compares contents rather than counting edits: adding an action and deleting it again makes
    // the list equal to onRecorder_ and clears the flag. The signal goes out only when the flag
    // flips, not on each edit.
    const bool unsaved = timetable != onRecorder_;
    if (unsaved != unsaved_) {
        unsaved_ = unsaved;
        Q_EMIT unsavedChangesChanged(unsaved_);
    }
}

// The warnings are read back from the label. Empty text is handled apart because split() would
// turn it into one empty line, which save() would take for a warning.
QStringList TimetableEditor::currentWarnings() const { return check_->text().isEmpty() ? QStringList() : check_->text().split('\n'); }

void TimetableEditor::addAction() {
    LOG(TRACE) << "";
    NewActionDialog dialog(this, now_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    addEntry(dialog.entry());
    listChanged();
}

void TimetableEditor::editAction() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (!selected.isEmpty())
        editItem(selected.first());
}

void TimetableEditor::editItem(QTreeWidgetItem* item) {
    auto* action = dynamic_cast<TimetableItem*>(item);
    if (!action)
        return;
    NewActionDialog dialog(this, now_);
    dialog.setEntry(action->entry());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The row keeps its place among actions at the same time.
    action->setEntry(dialog.entry());
    listChanged();
}

void TimetableEditor::deleteAction() {
    // Deleting a QTreeWidgetItem also takes it out of its tree, and selectedItems() returned a
    // separate list, so the loop does not trip over rows that disappear.
    qDeleteAll(list_->selectedItems());
    listChanged();
}

// Empties the list only; the recorder keeps its timetable until a save uploads the empty one.
void TimetableEditor::clear() {
    LOG(TRACE) << "";
    list_->clear();
    listChanged();
}

// Built from the rows as they are now, for both uploads and files; a single line stops either of
// them.
QStringList TimetableEditor::problemLines() const {
    QStringList lines;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (const auto* item = dynamic_cast<const TimetableItem*>(list_->topLevelItem(i)))
            for (const QString& problem : TimetableLimits::problems(item->entry()))
                lines << tr("%1 %2: %3").arg(item->text(0), item->text(1), problem);
    return lines;
}

void TimetableEditor::save() {
    LOG(TRACE) << "";
    // What would change on its way to the recorder is not sent at all.
    if (const QStringList problems = problemLines(); !problems.isEmpty()) {
        prompts_->critical(this, tr("Error"), tr("The timetable cannot be uploaded as it is:\n%1").arg(problems.join('\n')));
        return;
    }
    const QStringList warnings = currentWarnings();
    if (!warnings.isEmpty() &&
        !prompts_->confirm(this, tr("Upload timetable"), tr("%1\n\nUpload the timetable anyway?").arg(warnings.join('\n'))))
        return;
    // A copy, because the list can still be edited during the upload. If three actions are sent
    // and a fourth is added meanwhile, onRecorder_ becomes the three and the list stays marked as
    // unsaved.
    uploading_ = entries();
    // One transfer at a time: the buttons come back when it has answered.
    save_->setEnabled(false);
    read_->setEnabled(false);
    status_->setText(tr("Uploading the timetable..."));
    feature_->setTimetable(*uploading_);
    feature_->writeTimetable();
}

// onRecorder_ is set before listChanged(), whose comparison with it clears the unsaved mark.
void TimetableEditor::timetableUploaded() {
    if (uploading_) {
        onRecorder_ = *uploading_;
        uploading_.reset();
    }
    save_->setEnabled(true);
    read_->setEnabled(true);
    status_->setText(tr("Timetable uploaded"));
    listChanged();
    prompts_->inform(this, tr("Operation completed"), tr("Timetable uploaded"));
}

void TimetableEditor::timetableUploadFailed(const QString& reason) {
    uploading_.reset();
    save_->setEnabled(true);
    read_->setEnabled(true);
    status_->setText(tr("Not uploaded: %1. The list is kept.").arg(reason));
    prompts_->critical(this, tr("Error"), tr("The timetable was not uploaded: %1.\nThe list is kept; Save tries again.").arg(reason));
}

// Neither the list nor onRecorder_ is touched, so unsaved actions survive a failed read.
void TimetableEditor::timetableReadFailed(const QString& reason) {
    read_->setEnabled(true);
    save_->setEnabled(true);
    status_->setText(tr("Reading the timetable failed: %1. The list is not what the recorder holds; \"Read from recorder\" tries again.")
                         .arg(reason));
}

// The rows are replaced in timetableUpdated(), not here, so they stay visible until the answer
// arrives.
void TimetableEditor::readFromRecorder() {
    if (unsaved_ && !prompts_->confirm(this, tr("Unsaved timetable"),
                                      tr("The timetable has changes that were not saved to the recorder. Drop them?")))
        return;
    read_->setEnabled(false);
    status_->setText(tr("Reading the recorder's timetable..."));
    feature_->readTimetable();
}

// The list becomes what the recorder holds: a second read must not add its entries again.
void TimetableEditor::timetableUpdated() {
    read_->setEnabled(true);
    status_->clear();
    list_->clear();
    for (const TimetableEntry& entry : feature_->timetable())
        addEntry(entry);
    // Sorted before onRecorder_ is taken, because listChanged() compares lists that are in time
    // order. If the recorder sent 12:00 before 08:00, a copy made unsorted would differ from the
    // sorted rows and the fresh list would count as unsaved.
    list_->sortItems(0, Qt::AscendingOrder);
    onRecorder_ = entries();
    listChanged();
}

void TimetableEditor::saveToFile() {
    QString path = prompts_->askSaveFile(this, tr("Select save file location"), tr("Morvel-8 timetable (*.timetable.txt)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(TimetableTextFile::kSuffix))
        path += TimetableTextFile::kSuffix;
    // A file that its own loader would refuse is not written.
    if (const QStringList problems = problemLines(); !problems.isEmpty()) {
        prompts_->critical(this, tr("Error"), tr("The timetable cannot be saved as it is:\n%1").arg(problems.join('\n')));
        return;
    }
    // Written whole or not at all: a full disk leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        prompts_->critical(this, tr("Error"), tr("Unable to open file"));
        return;
    }
    // The result of write() need not be looked at: QSaveFile remembers a failed write, and
    // commit() then returns false and leaves the old file.
    file.write(TimetableTextFile::write(entries()));
    if (!file.commit())
        prompts_->critical(this, tr("Error"), tr("Unable to write file: %1").arg(file.errorString()));
}

// The checks come before list_->clear(): a file that cannot be opened, parsed or used leaves the
// rows alone. The loaded list is compared with onRecorder_ like any other, and is sent to the
// recorder only by Save.
void TimetableEditor::loadFromFile() {
    const QString path = prompts_->askOpenFile(this, tr("Select Morvel-8 timetable file"),
                                               tr("Morvel-8 timetable (*.timetable.txt);;All files (*, *.*);;"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompts_->critical(this, tr("Error"), tr("Unable to open file"));
        return;
    }
    const QByteArray text = file.readAll();
    const std::optional<Timetable> timetable = TimetableTextFile::read(text);
    // Not a timetable: the list stays as it was.
    if (!timetable) {
        prompts_->critical(this, tr("Error"), tr("Unable to parse timetable"));
        return;
    }
    // The recorder would take a changed value without a word: such a file is not loaded.
    const QStringList problems = TimetableTextFile::problems(text);
    if (!problems.isEmpty()) {
        prompts_->critical(this, tr("Error"), tr("Unable to use the timetable file:\n%1").arg(problems.join('\n')));
        return;
    }
    list_->clear();
    setEntries(*timetable);
}

// With unsaved actions, only an accepted question lets the tab close; ignoring the event keeps it
// open with its list.
void TimetableEditor::closeEvent(QCloseEvent* event) {
    if (unsaved_ && !prompts_->confirm(this, tr("Unsaved changes"), GenericDeviceWidget::unsavedChangesQuestion(this, tr("Timetable")))) {
        event->ignore();
        return;
    }
    event->accept();
}
