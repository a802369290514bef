/*
 * Builds a table of the changes a settings plan would make and keeps its summary, its last column
 * and the OK button in step with one checkbox. The constructor creates the widgets and fills one
 * row per change; update() then runs once, and again on each toggle of the box. Nothing is applied
 * here: the caller reads values() for the outcome. The plan is fixed from construction on, so the
 * checkbox alone decides what is left out.
 */
#include "ui/common/importreviewdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

ImportReviewDialog::ImportReviewDialog(const QString& file, SettingsChangePlan plan,
                                       const std::function<QString(const QString&)>& labelOf, QWidget* parent)
    : QDialog(parent), file_(file), plan_(std::move(plan)) {
    setWindowTitle(tr("Import settings"));
    auto* layout = new QVBoxLayout(this);
    l_summary = new QLabel(this);
    l_summary->setObjectName("l_summary");
    l_summary->setWordWrap(true);
    layout->addWidget(l_summary);

    tw_changes = new QTreeWidget(this);
    tw_changes->setObjectName("tw_changes");
    tw_changes->setRootIsDecorated(false);
    tw_changes->setHeaderLabels({tr("Setting"), tr("Now"), tr("Imported"), tr("Import")});
    // Rows keep the plan's order because update() finds a row's change by its index; sorting the
    // tree would pair rows with the wrong changes.
    for (const SettingsChangePlan::Change& change : plan_.changes()) {
        // An empty labelOf is accepted: calling an empty std::function would throw, so the bare
        // key is shown instead.
        const QString label = labelOf ? labelOf(change.key) : QString();
        const QString setting = label.isEmpty() ? change.key : QStringLiteral("%1 (%2)").arg(label, change.key);
        new QTreeWidgetItem(tw_changes, {setting, change.currentText, change.importedText, QString()});
    }
    tw_changes->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(tw_changes, 1);

    // With 12 changes in all and 9 without the unit-specific ones, the box offers 3; at 0 it stays
    // disabled.
    const int unitSpecific = plan_.count(true) - plan_.count(false);
    cb_unitSpecific = new QCheckBox(tr("Also import what belongs to this one recorder: addresses, names, accounts, channel "
                                       "calibration (%n setting(s))",
                                       "", unitSpecific),
                                    this);
    cb_unitSpecific->setObjectName("cb_unitSpecific");
    cb_unitSpecific->setEnabled(unitSpecific > 0);
    layout->addWidget(cb_unitSpecific);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("buttonBox");
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(cb_unitSpecific, &QCheckBox::toggled, this, &ImportReviewDialog::update);
    resize(720, 420);
    // Fills the Import column, the summary and the OK text, so it must come after all the widgets
    // exist.
    update();
}

bool ImportReviewDialog::withUnitSpecific() const { return cb_unitSpecific->isChecked(); }

void ImportReviewDialog::setWithUnitSpecific(bool with) { cb_unitSpecific->setChecked(with); }

QMap<QString, QVariant> ImportReviewDialog::values() const { return plan_.values(withUnitSpecific()); }

QString ImportReviewDialog::summary() const { return l_summary->text(); }

QStringList ImportReviewDialog::listed() const {
    QStringList lines;
    for (int row = 0; row < tw_changes->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = tw_changes->topLevelItem(row);
        QStringList columns;
        for (int column = Setting; column <= Import; ++column)
            columns << item->text(column);
        lines << columns.join(QStringLiteral(" | "));
    }
    return lines;
}

void ImportReviewDialog::update() {
    const bool with = withUnitSpecific();
    const int count = plan_.count(with);
    const QString name = QFileInfo(file_).fileName();
    // tr() replaces %n with the count before arg() inserts the file name, so a name containing %n
    // is left as it is.
    l_summary->setText(count == 0 ? tr("%1 changes nothing on this recorder.").arg(name)
                                  : tr("%1 changes %n setting(s) on this recorder, shown as edits to check before Save:", "", count).arg(name));
    for (int row = 0; row < tw_changes->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tw_changes->topLevelItem(row);
        const bool leftOut = plan_.changes()[row].unitSpecific && !with;
        item->setText(Import, leftOut ? tr("left out") : tr("yes"));
        item->setDisabled(leftOut);
    }
    auto* ok = buttons_->button(QDialogButtonBox::Ok);
    ok->setText(tr("Import %n", "", count));
    // A plan of unit-specific changes alone starts with count 0 and OK disabled; ticking the box
    // enables it.
    ok->setEnabled(count > 0);
}
