#include "ui/fleet/batchdialog.h"

#include "device/devicemanager.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QColor colourOf(BatchOutcome outcome) {
    switch (outcome) {
    case BatchOutcome::Done:
        return QColor(0x1e, 0x7b, 0x34);
    case BatchOutcome::Refused:
    case BatchOutcome::Failed:
        return QColor(0xd0, 0x20, 0x20);
    case BatchOutcome::NoChange:
    case BatchOutcome::Skipped:
    case BatchOutcome::Cancelled:
        break;
    }
    return QColor(0x60, 0x60, 0x60);
}

// The result cell sorts by outcome, what went wrong first; rows not yet ended last.
class OutcomeItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    static constexpr int kRankRole = Qt::UserRole + 1;
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant a = data(kRankRole);
        const QVariant b = other.data(kRankRole);
        return (a.isValid() ? a.toInt() : 1000) < (b.isValid() ? b.toInt() : 1000);
    }
};

QString serialText(quint32 serial) { return serial ? QString::number(serial, 16).rightJustified(8, '0').toUpper() : QString(); }

} // namespace

BatchDialog::BatchDialog(std::shared_ptr<DeviceManager> devices, std::shared_ptr<BatchAction> action, const QStringList& addresses,
                         QWidget* parent, BatchRunner::NameOf nameOf)
    : QDialog(parent), action_(action), runner_(std::make_unique<BatchRunner>(devices, std::move(action))), addresses_(addresses) {
    setWindowTitle(runner_->action().title());
    runner_->setNameOf(nameOf);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setObjectName("l_status");
    status_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progressBar");
    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setObjectName("tw_results");
    table_->setHorizontalHeaderLabels({tr("Name"), tr("Serial"), tr("Address"), tr("Result"), tr("Reason")});
    // Every column but the reason fits its texts as results come in; the reason takes the rest.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(ReasonColumn, QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    auto* buttons = new QDialogButtonBox(this);
    button_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    button_->setObjectName("b_cancelClose");
    connect(button_, &QPushButton::clicked, this, &BatchDialog::buttonClicked);
    retry_ = buttons->addButton(tr("Retry the failed"), QDialogButtonBox::ActionRole);
    retry_->setObjectName("b_retry");
    retry_->hide();
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (!failed_.isEmpty())
            Q_EMIT retryRequested(failed_);
    });
    layout->addWidget(status_);
    layout->addWidget(progress_);
    layout->addWidget(table_, 1);
    layout->addWidget(buttons);

    // Rows in the order given, one per recorder, before anything runs.
    QStringList seen;
    for (const QString& address : addresses_) {
        if (seen.contains(address))
            continue;
        seen << address;
        const Device::Ptr device = devices ? devices->device(address) : nullptr;
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, NameColumn, new QTableWidgetItem(device ? device->displayName() : nameOf ? nameOf(address) : QString()));
        table_->setItem(row, SerialColumn, new QTableWidgetItem(device ? serialText(device->serial()) : QString()));
        table_->setItem(row, AddressColumn, new QTableWidgetItem(address));
        table_->setItem(row, ResultColumn, new OutcomeItem(tr("waiting")));
        table_->setItem(row, ReasonColumn, new QTableWidgetItem());
    }
    table_->resizeColumnsToContents();
    status_->setText(tr("%1 on %n recorder(s)…", nullptr, table_->rowCount()).arg(runner_->action().title()));
    resize(860, 420);

    connect(runner_.get(), &BatchRunner::progress, this, &BatchDialog::showProgress);
    connect(runner_.get(), &BatchRunner::recorderStarted, this, &BatchDialog::showStarted);
    connect(runner_.get(), &BatchRunner::recorderFinished, this, &BatchDialog::showResult);
    connect(runner_.get(), &BatchRunner::finished, this, &BatchDialog::showFinished);
}

BatchDialog::~BatchDialog() = default;

void BatchDialog::start() {
    if (started_)
        return;
    started_ = true;
    runner_->start(addresses_);
}

QString BatchDialog::summaryText() const { return ended_ ? status_->text() : QString(); }

void BatchDialog::reject() {
    if (ended_ || !started_) {
        QDialog::reject();
        return;
    }
    buttonClicked();
}

void BatchDialog::buttonClicked() {
    if (ended_ || !started_) {
        QDialog::reject();
        return;
    }
    // The recorders under way finish their exchange: the button comes back as Close then.
    button_->setEnabled(false);
    button_->setText(tr("Cancelling…"));
    runner_->cancel();
}

void BatchDialog::showProgress(int done, int total, qint64 bytesDone, qint64 bytesTotal) {
    if (bytesTotal > 0) {
        progress_->setRange(0, 1000);
        progress_->setValue(int(1000 * qMin(bytesDone, bytesTotal) / bytesTotal));
        progress_->setFormat(tr("%1 of %2 recorders, %3 of %4")
                                 .arg(done)
                                 .arg(total)
                                 .arg(QLocale().formattedDataSize(bytesDone), QLocale().formattedDataSize(bytesTotal)));
    } else {
        progress_->setRange(0, qMax(total, 1));
        progress_->setValue(done);
        progress_->setFormat(tr("%1 of %2 recorders").arg(done).arg(total));
    }
}

void BatchDialog::showStarted(int index) {
    if (QTableWidgetItem* item = table_->item(index, ResultColumn))
        item->setText(tr("running"));
}

void BatchDialog::showResult(int index, const BatchResult& result) {
    if (index >= table_->rowCount())
        return;
    if (!result.name.isEmpty())
        table_->item(index, NameColumn)->setText(result.name);
    table_->item(index, SerialColumn)->setText(serialText(result.serial));
    QTableWidgetItem* outcome = table_->item(index, ResultColumn);
    outcome->setText(BatchRunner::outcomeText(result.outcome, runner_->action().doneWord()));
    outcome->setForeground(colourOf(result.outcome));
    outcome->setData(OutcomeItem::kRankRole, BatchRunner::outcomeRank(result.outcome));
    if (result.outcome == BatchOutcome::Failed)
        failed_ << result.address;
    QTableWidgetItem* reason = table_->item(index, ReasonColumn);
    reason->setText(result.reason);
    reason->setToolTip(result.details.isEmpty() ? result.reason : result.reason + "\n" + result.details.join('\n'));
}

void BatchDialog::showFinished(const QVector<BatchResult>& results) {
    ended_ = true;
    // What went wrong first, in the order given within each outcome; the header sorts from here on.
    table_->horizontalHeader()->setSortIndicator(ResultColumn, Qt::AscendingOrder);
    table_->setSortingEnabled(true);
    table_->resizeColumnsToContents();
    const QString summary = BatchRunner::summary(results, runner_->action().doneWord());
    const bool anyCancelled =
        std::any_of(results.begin(), results.end(), [](const BatchResult& r) { return r.outcome == BatchOutcome::Cancelled; });
    // The summary counts the cancelled ones; a cancel that came after every recorder had started says so.
    status_->setText(runner_->cancelled() && !anyCancelled ? tr("%1 (cancelled after every recorder had started)").arg(summary)
                                                           : summary);
    button_->setText(tr("Close"));
    button_->setEnabled(true);
    retry_->setVisible(retryable_ && !failed_.isEmpty());
    retry_->setText(tr("Retry the failed (%1)").arg(failed_.size()));
    Q_EMIT finished(results);
}
