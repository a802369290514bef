/*
 * Puts questions, file choices and messages to the operator through Qt's modal dialogs. Each
 * method blocks its caller until the dialog is closed and keeps no state, so calls may come in any
 * order. A cancelled value prompt gives nullopt, which keeps it apart from an empty or zero
 * answer, whereas a cancelled file dialog gives an empty name.
 */
#include "ui/common/operatorprompts.h"

#include "ui/common/importreviewdialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// ok must decide here: getText() returns an empty string on cancel, which is also a valid answer.
std::optional<QString> OperatorPrompts::askText(QWidget* parent, const QString& title, const QString& label, const QString& start) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, start, &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

// On cancel getDouble() returns start, so the value alone cannot show whether the operator agreed
// to it.
std::optional<double> OperatorPrompts::askDouble(QWidget* parent, const QString& title, const QString& label, double start,
                                               double minimum, double maximum, int decimals) {
    bool ok = false;
    const double value = QInputDialog::getDouble(parent, title, label, start, minimum, maximum, decimals, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<int> OperatorPrompts::askInt(QWidget* parent, const QString& title, const QString& label, int start, int minimum,
                                         int maximum) {
    bool ok = false;
    // The 1 is the step of the spin box's arrows.
    const int value = QInputDialog::getInt(parent, title, label, start, minimum, maximum, 1, &ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> OperatorPrompts::askItem(QWidget* parent, const QString& title, const QString& label,
                                              const QStringList& items, int start) {
    bool ok = false;
    // The false makes the list not editable, so the answer is one of items.
    const QString item = QInputDialog::getItem(parent, title, label, items, start, false, &ok);
    return ok ? std::optional<QString>(item) : std::nullopt;
}

// No is the default button, so pressing Enter without reading does not confirm.
bool OperatorPrompts::confirm(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void OperatorPrompts::warn(QWidget* parent, const QString& title, const QString& text) { QMessageBox::warning(parent, title, text); }

void OperatorPrompts::inform(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void OperatorPrompts::critical(QWidget* parent, const QString& title, const QString& text) { QMessageBox::critical(parent, title, text); }

std::optional<int> OperatorPrompts::choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                                           int defaultButton) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> added;
    for (const QString& button : buttons)
        added << box.addButton(button, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // An index out of range, such as -1, leaves the choice of default button to Qt.
    if (defaultButton >= 0 && defaultButton < added.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(added[defaultButton]));
    box.exec();
    // Cancel is not in added, so it gives -1 and the result is nullopt; the second of three
    // buttons gives 1.
    const int index = int(added.indexOf(box.clickedButton()));
    return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

QString OperatorPrompts::askSaveFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, QString(), filter);
}

QString OperatorPrompts::askOpenFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

bool OperatorPrompts::reviewImport(ImportReviewDialog& dialog) { return dialog.exec() == QDialog::Accepted; }
