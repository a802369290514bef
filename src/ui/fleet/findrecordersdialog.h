#pragma once

#include "fleet/recorderscanner.h"

#include <QDialog>
#include <QStringList>
#include <QVector>

class AddressBook;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

// Scans the hosts the operator types on the recorders' port and lists every recorder that
// identifies itself; the chosen ones go into the address book or are connected. A range that does
// not parse is refused beside the field, and nothing is contacted.
class FindRecordersDialog : public QDialog {
    Q_OBJECT
public:
    FindRecordersDialog(AddressBook* book, QWidget* parent = nullptr, RecorderScanner::Options options = {});

    QVector<RecorderScanner::Found> found() const { return found_; }

Q_SIGNALS:
    void connectRequested(QStringList addresses);

private:
    void scan();
    void addFound(const RecorderScanner::Found& recorder);
    void scanFinished(int answered, int total);
    QStringList chosenAddresses() const;
    void updateButtons();

    AddressBook* const book_;
    RecorderScanner scanner_;
    QVector<RecorderScanner::Found> found_;

    QLineEdit* range_;
    QLabel* problem_;
    QPushButton* scan_;
    QPushButton* cancel_;
    QProgressBar* progress_;
    QLabel* status_;
    QTableWidget* list_;
    QPushButton* addToBook_;
    QPushButton* connect_;
};
