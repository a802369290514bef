/*
 * Shows the address book as a sortable table and turns the dialog's buttons into calls on the
 * book. The table is only a view: handlers change the book, whose changed signal makes fill()
 * rebuild the rows, so no handler edits a row itself. What a step did, or why the book refused it,
 * goes through say() to the message line; refusals arrive as exceptions. Connecting is left to
 * whoever listens to connectRequested, which carries the addresses.
 */
#include "ui/fleet/addressbookdialog.h"

#include "ui/statuswidgetparts.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// Sorts as an operator reads, whatever the locale: "Vault9" before "Vault10", 10.0.0.9 before
// 10.0.0.10; runs of digits compare as numbers, the rest without case.
bool naturalLess(const QString& a, const QString& b) {
    // Each string has its own position, because equal numbers may differ in length: after "007"
    // against "7" one side moves on by three characters and the other by one. For "Vault9" and
    // "Vault10" the letters match, then the runs "9" and "10" are compared by length, 1 < 2, so
    // Vault9 comes first.
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros aside, the longer run is the larger number.
            const QStringView x = QStringView(a).mid(i, ei - i);
            const QStringView y = QStringView(b).mid(j, ej - j);
            // Keeps the last digit, so "000" becomes "0" and equals "0" instead of an empty run.
            const auto trimmed = [](QStringView v) {
                while (v.size() > 1 && v.front() == '0')
                    v = v.mid(1);
                return v;
            };
            const QStringView tx = trimmed(x);
            const QStringView ty = trimmed(y);
            // Length first, then digit by digit, never as an integer: a run too long for 64 bits
            // still compares correctly.
            if (tx.size() != ty.size())
                return tx.size() < ty.size();
            if (const int c = tx.compare(ty); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // At least one string is used up here, and the one with nothing left comes first: "Vault"
    // against "Vault1" gives 0 < 1. With both used up the answer is false, so "A1" and "A01" count
    // as equal.
    return a.size() - i < b.size() - j;
}

class NaturalItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override { return naturalLess(text(), other.text()); }
};

} // namespace

// The book is used, not owned, and is reached through the plain pointer as long as the dialog
// lives, so it has to outlive the dialog.
AddressBookDialog::AddressBookDialog(AddressBook* book, QWidget* parent) : QDialog(parent), book_(book) {
    setWindowTitle(tr("Address book"));
    resize(640, 420);
    chooseFile_ = [this](bool forSaving) {
        const QString filter = tr("Address lists (*.csv *.txt);;All files (*)");
        return forSaving ? QFileDialog::getSaveFileName(this, tr("Export the address book"), QStringLiteral("recorders.csv"), filter)
                         : QFileDialog::getOpenFileName(this, tr("Import recorders"), QString(), filter);
    };

    auto* layout = new QVBoxLayout(this);
    list_ = new QTableWidget(0, 3, this);
    list_->setObjectName("tw_entries");
    list_->setHorizontalHeaderLabels({tr("Name"), tr("Address"), tr("Serial")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells stay read-only: typing into one would change the table and not the book, and
    // selectedAddresses() reads the addresses back from the cells.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setSortingEnabled(true);
    list_->sortByColumn(0, Qt::AscendingOrder);
    layout->addWidget(list_);

    auto* typed = new QHBoxLayout();
    name_ = new QLineEdit(this);
    name_->setObjectName("e_name");
    name_->setPlaceholderText(tr("Name"));
    address_ = new QLineEdit(this);
    address_->setObjectName("e_address");
    address_->setPlaceholderText(tr("Address (10.0.0.5 or 10.0.0.5:5513)"));
    add_ = new QPushButton(tr("Add"), this);
    add_->setObjectName("b_add");
    // Enter in either field adds, once: the default button, not also the field's returnPressed.
    add_->setDefault(true);
    typed->addWidget(name_, 1);
    typed->addWidget(address_, 1);
    typed->addWidget(add_);
    layout->addLayout(typed);

    message_ = new QLabel(this);
    message_->setObjectName("l_problem");
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout();
    const auto button = [this, buttons](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    addConnected_ = button(tr("Add selected recorders"), "b_addConnected");
    addConnected_->setToolTip(tr("Adds the recorders selected in the overview, with their names and serial numbers"));
    remove_ = button(tr("Remove"), "b_remove");
    import_ = button(tr("Import..."), "b_import");
    export_ = button(tr("Export..."), "b_export");
    buttons->addStretch();
    connectSelected_ = button(tr("Connect selected"), "b_connectSelected");
    connectAll_ = button(tr("Connect all"), "b_connectAll");
    layout->addLayout(buttons);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(close);

    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &AddressBookDialog::addTyped);
    connect(addConnected_, &QPushButton::clicked, this, &AddressBookDialog::addConnected);
    connect(remove_, &QPushButton::clicked, this, &AddressBookDialog::removeSelected);
    connect(import_, &QPushButton::clicked, this, &AddressBookDialog::importFile);
    connect(export_, &QPushButton::clicked, this, &AddressBookDialog::exportFile);
    connect(connectSelected_, &QPushButton::clicked, this, [this] {
        if (const QStringList addresses = selectedAddresses(); !addresses.isEmpty())
            Q_EMIT connectRequested(addresses);
    });
    // Takes the addresses from the book, not from the table, so neither the selection nor the
    // sorting matters; an empty book emits nothing.
    connect(connectAll_, &QPushButton::clicked, this, [this] {
        QStringList addresses;
        for (const auto& e : book_->entries())
            addresses << e.address;
        if (!addresses.isEmpty())
            Q_EMIT connectRequested(addresses);
    });
    connect(book_, &AddressBook::changed, this, &AddressBookDialog::fill);
    fill();
}

void AddressBookDialog::setConnectedRecorders(std::function<QVector<AddressBook::Entry>()> recorders) {
    connectedRecorders_ = std::move(recorders);
}

// isHidden() looks at the label's own state, where isVisible() would be false as long as the
// dialog is not on screen and lose the text.
QString AddressBookDialog::message() const { return message_->isHidden() ? QString() : message_->text(); }

void AddressBookDialog::fill() {
    // Sorted once filled: rows sorting under the insertion would land cells in other rows.
    list_->setSortingEnabled(false);
    // Drops the old items and with them the selection, so a caller that still needs the selected
    // rows must read them before the book changes.
    list_->setRowCount(0);
    for (const auto& e : book_->entries()) {
        const int row = list_->rowCount();
        list_->insertRow(row);
        list_->setItem(row, 0, new NaturalItem(e.name));
        list_->setItem(row, 1, new NaturalItem(e.address));
        list_->setItem(row, 2, new NaturalItem(e.serial ? statustext::deviceId(*e.serial) : QString()));
    }
    // Switching sorting back on sorts at once by the column and direction set in the header, so an
    // order the operator clicked survives the refill.
    list_->setSortingEnabled(true);
    list_->resizeColumnsToContents();
}

void AddressBookDialog::say(const QString& text, bool problem) {
    message_->setStyleSheet(problem ? QStringLiteral("color: #b00000;") : QString());
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
}

void AddressBookDialog::addTyped() {
    try {
        // The text goes to the book as typed and without a serial; a refusal by the book throws
        // std::invalid_argument, which skips the clearing below.
        book_->add({name_->text(), address_->text(), std::nullopt});
        name_->clear();
        address_->clear();
        say({}, false);
    } catch (const std::invalid_argument& e) {
        // The typed text stays for correcting.
        say(QString::fromStdString(e.what()), true);
        address_->setFocus();
    }
}

void AddressBookDialog::addConnected() {
    const QVector<AddressBook::Entry> recorders = connectedRecorders_ ? connectedRecorders_() : QVector<AddressBook::Entry>();
    if (recorders.isEmpty()) {
        say(tr("Select connected recorders in the overview first."), true);
        return;
    }
    // Recorders are added one at a time, and the first refusal ends the loop with the ones before
    // it already passed to the book.
    try {
        for (const auto& e : recorders)
            book_->add(e);
    } catch (const std::invalid_argument& e) {
        say(QString::fromStdString(e.what()), true);
        return;
    }
    say(tr("%n recorder(s) added or updated.", nullptr, recorders.size()), false);
}

QStringList AddressBookDialog::selectedAddresses() const {
    QStringList addresses;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows())
        addresses << list_->item(i.row(), 1)->text();
    return addresses;
}

// The list of addresses is complete before the first removal. Asking the table again in between
// would not work, as fill() clears the selection when the book reports a change.
void AddressBookDialog::removeSelected() {
    for (const QString& address : selectedAddresses())
        book_->remove(address);
}

void AddressBookDialog::importFile() {
    const QString path = chooseFile_(false);
    if (path.isEmpty())
        return;
    try {
        const AddressBook::ImportSummary summary = book_->importFile(path);
        QString text = tr("Imported %1: %n new recorder(s).", nullptr, summary.added).arg(path);
        // An entry renamed by the file is said, with the name it had: the operator may not have meant it.
        if (!summary.renamed.isEmpty()) {
            QStringList renames;
            for (const auto& r : summary.renamed)
                renames << tr("%1: \"%2\" is now \"%3\"").arg(r.address, r.from.isEmpty() ? tr("(no name)") : r.from, r.to);
            text += ' ' + tr("%n renamed:", nullptr, summary.renamed.size()) + '\n' + renames.join('\n');
        }
        say(text, false);
    } catch (const std::invalid_argument& e) {
        say(tr("Nothing imported: %1").arg(QString::fromStdString(e.what())), true);
    }
}

void AddressBookDialog::exportFile() {
    const QString path = chooseFile_(true);
    if (path.isEmpty())
        return;
    try {
        book_->exportFile(path);
        say(tr("Exported %n recorder(s) to %1.", nullptr, book_->entries().size()).arg(path), false);
    } catch (const std::exception& e) {
        say(tr("Not exported: %1").arg(QString::fromStdString(e.what())), true);
    }
}
