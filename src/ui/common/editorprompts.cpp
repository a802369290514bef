/*
 * Asks through modal Qt dialogs that block until the operator closes them. The input questions
 * turn the dialog's accepted flag into an optional, the yes-or-no questions return true only for
 * an explicit yes, and the file questions pass on the path as the dialog returns it.
 */
#include "ui/common/editorprompts.h"

#include "ui/common/importreviewdialog.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

std::optional<QString> EditorPrompts::askText(QWidget* parent, const QString& title, const QString& label, const QString& start) {
    bool ok = false;
    // The flag, not the text, tells a cancel: the operator may accept an empty text, which comes
    // back as an optional holding an empty string.
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, start, &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<double> EditorPrompts::askDouble(QWidget* parent, const QString& title, const QString& label, double start,
                                               double minimum, double maximum, int decimals) {
    bool ok = false;
    // On cancel Qt hands back the start value, so without the flag a cancelled 2.5 would look like
    // an accepted 2.5.
    const double value = QInputDialog::getDouble(parent, title, label, start, minimum, maximum, decimals, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<int> EditorPrompts::askInt(QWidget* parent, const QString& title, const QString& label, int start, int minimum,
                                         int maximum) {
    bool ok = false;
    const int value = QInputDialog::getInt(parent, title, label, start, minimum, maximum, 1, &ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> EditorPrompts::askItem(QWidget* parent, const QString& title, const QString& label,
                                              const QStringList& items, int start) {
    bool ok = false;
    // The false makes the list read-only, so an accepted answer is one of the items.
    const QString item = QInputDialog::getItem(parent, title, label, items, start, false, &ok);
    return ok ? std::optional<QString>(item) : std::nullopt;
}

bool EditorPrompts::confirm(QWidget* parent, const QString& title, const QString& text) {
    // No is the default button, so pressing Enter straight away declines.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void EditorPrompts::warn(QWidget* parent, const QString& title, const QString& text) { QMessageBox::warning(parent, title, text); }

void EditorPrompts::inform(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

QString EditorPrompts::askSaveFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, QString(), filter);
}

QString EditorPrompts::askOpenFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

bool EditorPrompts::reviewImport(ImportReviewDialog& dialog) { return dialog.exec() == QDialog::Accepted; }
