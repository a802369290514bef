#include "ui/fleet/findrecordersdialog.h"

#include "fleet/addressbook.h"
#include "fleet/addressrange.h"
#include "io/lineaddress.h"
#include "ui/statuswidgetparts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>
#include <stdexcept>

namespace {
constexpr const char* kLastRangeKey = "find_recorders/range";
}

FindRecordersDialog::FindRecordersDialog(AddressBook* book, QWidget* parent, RecorderScanner::Options options)
    : QDialog(parent), book_(book), scanner_(options) {
    setWindowTitle(tr("Find recorders"));
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);

    auto* row = new QHBoxLayout();
    range_ = new QLineEdit(QSettings().value(kLastRangeKey).toString(), this);
    range_->setObjectName("e_range");
    range_->setPlaceholderText(tr("10.0.0.1-10.0.0.254 or 10.0.0.0/24"));
    scan_ = new QPushButton(tr("Scan"), this);
    scan_->setObjectName("b_scan");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("b_cancel");
    cancel_->setEnabled(false);
    row->addWidget(new QLabel(tr("Hosts:"), this));
    row->addWidget(range_, 1);
    row->addWidget(scan_);
    row->addWidget(cancel_);
    layout->addLayout(row);

    problem_ = new QLabel(this);
    problem_->setObjectName("l_problem");
    problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("pb_progress");
    progress_->setValue(0);
    status_ = new QLabel(tr("Port %1, %2 hosts at a time.").arg(options.port).arg(options.concurrency), this);
    status_->setObjectName("l_status");
    layout->addWidget(progress_);
    layout->addWidget(status_);

    list_ = new QTableWidget(0, 4, this);
    list_->setObjectName("tw_found");
    list_->setHorizontalHeaderLabels({tr("Address"), tr("Type"), tr("Serial"), tr("Name")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(list_);

    auto* actions = new QHBoxLayout();
    addToBook_ = new QPushButton(tr("Add to address book"), this);
    addToBook_->setObjectName("b_addToBook");
    connect_ = new QPushButton(tr("Connect"), this);
    connect_->setObjectName("b_connect");
    for (auto* b : {scan_, cancel_, addToBook_, connect_})
        b->setAutoDefault(false);
    actions->addStretch();
    actions->addWidget(addToBook_);
    actions->addWidget(connect_);
    layout->addLayout(actions);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(close);

    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter in the hosts field scans; no button takes it to close the dialog.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    connect(scan_, &QPushButton::clicked, this, &FindRecordersDialog::scan);
    connect(range_, &QLineEdit::returnPressed, this, &FindRecordersDialog::scan);
    connect(cancel_, &QPushButton::clicked, &scanner_, &RecorderScanner::cancel);
    connect(&scanner_, &RecorderScanner::found, this, &FindRecordersDialog::addFound);
    connect(&scanner_, &RecorderScanner::progress, this, [this](int done, int total) {
        progress_->setMaximum(total);
        progress_->setValue(done);
    });
    connect(&scanner_, &RecorderScanner::finished, this, &FindRecordersDialog::scanFinished);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FindRecordersDialog::updateButtons);
    connect(addToBook_, &QPushButton::clicked, this, [this] {
        const QStringList chosen = chosenAddresses();
        try {
            for (const auto& f : found_)
                if (chosen.contains(f.address))
                    book_->add({f.name, f.address, f.serial});
        } catch (const std::invalid_argument& e) {
            status_->setText(QString::fromStdString(e.what()));
            return;
        }
        status_->setText(tr("%n recorder(s) in the address book.", nullptr, chosen.size()));
    });
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (const QStringList chosen = chosenAddresses(); !chosen.isEmpty())
            Q_EMIT connectRequested(chosen);
    });
    updateButtons();
}

void FindRecordersDialog::scan() {
    QVector<quint32> hosts;
    try {
        hosts = AddressRange::parse(range_->text());
    } catch (const std::invalid_argument& e) {
        problem_->setText(QString::fromStdString(e.what()));
        problem_->show();
        range_->setFocus();
        return;
    }
    if (hosts.isEmpty()) {
        problem_->setText(tr("Type the hosts to scan."));
        problem_->show();
        return;
    }
    problem_->hide();
    QSettings().setValue(kLastRangeKey, range_->text().trimmed());
    found_.clear();
    list_->setRowCount(0);
    progress_->setMaximum(hosts.size());
    progress_->setValue(0);
    status_->setText(tr("Scanning %n host(s)...", nullptr, hosts.size()));
    scan_->setEnabled(false);
    cancel_->setEnabled(true);
    scanner_.start(hosts);
}

void FindRecordersDialog::addFound(const RecorderScanner::Found& recorder) {
    found_.push_back(recorder);
    // In address order, whichever answers first.
    const auto hostOf = [](const QString& address) { return LineAddress::fromString(address).ipv4(); };
    const uint32_t host = hostOf(recorder.address);
    int row = 0;
    while (row < list_->rowCount() && hostOf(list_->item(row, 0)->text()) < host)
        ++row;
    list_->insertRow(row);
    const QString type = recorder.model.isEmpty() ? tr("type %1").arg(recorder.typeCode) : recorder.model;
    const QStringList cells{recorder.address, type, statustext::deviceId(recorder.serial), recorder.name};
    for (int c = 0; c < cells.size(); ++c)
        list_->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void FindRecordersDialog::scanFinished(int answered, int total) {
    scan_->setEnabled(true);
    cancel_->setEnabled(false);
    status_->setText(tr("%1 of %n host(s) answered as recorders.", nullptr, total).arg(answered));
    list_->resizeColumnsToContents();
    updateButtons();
}

QStringList FindRecordersDialog::chosenAddresses() const {
    QStringList addresses;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows())
        addresses << list_->item(i.row(), 0)->text();
    return addresses;
}

void FindRecordersDialog::updateButtons() {
    const bool chosen = !list_->selectionModel()->selectedRows().isEmpty();
    addToBook_->setEnabled(chosen);
    connect_->setEnabled(chosen);
}
