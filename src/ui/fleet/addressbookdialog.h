#pragma once

#include "fleet/addressbook.h"

#include <QDialog>
#include <QStringList>
#include <QVector>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The address book: its entries, added by hand or from connected recorders, removed, imported
// and exported, and connected. Every problem (an address that does not parse, a file that cannot
// be read or written, a malformed line) is said under the list, with what was kept.
class AddressBookDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddressBookDialog(AddressBook* book, QWidget* parent = nullptr);

    // The recorders "Add connected" takes (the overview's selection).
    void setConnectedRecorders(std::function<QVector<AddressBook::Entry>()> recorders);
    // The file dialogs, replaced by tests: an empty name cancels.
    void setFileChooser(std::function<QString(bool forSaving)> chooser) { chooseFile_ = std::move(chooser); }

    // What the last action said, empty when nothing.
    QString message() const;

Q_SIGNALS:
    void connectRequested(QStringList addresses);

private:
    void fill();
    void addTyped();
    void addConnected();
    void removeSelected();
    void importFile();
    void exportFile();
    QStringList selectedAddresses() const;
    void say(const QString& text, bool problem);

    AddressBook* const book_;
    std::function<QVector<AddressBook::Entry>()> connectedRecorders_;
    std::function<QString(bool)> chooseFile_;

    QTableWidget* list_;
    QLineEdit* name_;
    QLineEdit* address_;
    QPushButton* add_;
    QPushButton* addConnected_;
    QPushButton* remove_;
    QPushButton* import_;
    QPushButton* export_;
    QPushButton* connectSelected_;
    QPushButton* connectAll_;
    QLabel* message_;
};
