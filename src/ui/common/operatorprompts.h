#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class ImportReviewDialog;
class QWidget;

// Every question, file choice and message a page puts to the operator. Pages ask through this
// instead of calling the modal dialogs directly, so that tests answer for the operator (one
// scripted double answers for every page).
class OperatorPrompts {
public:
    virtual ~OperatorPrompts() = default;

    // None when the operator cancels.
    virtual std::optional<QString> askText(QWidget* parent, const QString& title, const QString& label, const QString& start);
    virtual std::optional<double> askDouble(QWidget* parent, const QString& title, const QString& label, double start,
                                            double minimum, double maximum, int decimals);
    virtual std::optional<int> askInt(QWidget* parent, const QString& title, const QString& label, int start, int minimum,
                                      int maximum);
    virtual std::optional<QString> askItem(QWidget* parent, const QString& title, const QString& label,
                                           const QStringList& items, int start);
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text);
    virtual void warn(QWidget* parent, const QString& title, const QString& text);
    virtual void inform(QWidget* parent, const QString& title, const QString& text);
    // A message about something that could not be done.
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    // A question answered by one of `buttons` (its index), or none when the operator cancels.
    virtual std::optional<int> choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                                      int defaultButton);
    // Empty when the operator cancels.
    virtual QString askSaveFile(QWidget* parent, const QString& title, const QString& filter);
    virtual QString askOpenFile(QWidget* parent, const QString& title, const QString& filter);
    // Shows what an import would change; true when the operator goes ahead.
    virtual bool reviewImport(ImportReviewDialog& dialog);
};
