/*
 * Supplies the real Qt dialogs behind the replaceable functions of a page, each a thin call that
 * blocks until the operator answers.
 */
#include "ui/common/pagedialogs.h"

#include <QFileDialog>
#include <QMessageBox>

PageDialogs PageDialogs::standard() {
    // The lambdas fill the members by position. Neighbours share a signature, so swapping open
    // with save, or information with critical, would still compile.
    return {[](QWidget* parent, const QString& title, const QString& filter) { return QFileDialog::getOpenFileName(parent, title, {}, filter); },
            [](QWidget* parent, const QString& title, const QString& filter) { return QFileDialog::getSaveFileName(parent, title, {}, filter); },
            [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::information(parent, title, text); },
            [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::critical(parent, title, text); },
            [](QWidget* parent, const QString& title, const QString& text) {
                return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
            }};
}
