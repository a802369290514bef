#pragma once

#include "fleet/batchrunner.h"

#include <QDialog>
#include <QStringList>
#include <memory>

class DeviceManager;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

// Runs one batch action and shows it: the combined progress, one row per recorder (name, serial,
// address, result, reason; the details of a result in the reason's tool tip), Cancel while it
// runs and Close once every recorder has its result, then a one-line summary, the rows sorted by
// outcome (what went wrong first) and "Retry the failed" when any failed. Closing while it runs
// cancels; the dialog stays until the running recorders have ended.
class BatchDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { NameColumn, SerialColumn, AddressColumn, ResultColumn, ReasonColumn, ColumnCount };

    // `nameOf` names the recorders the device manager does not hold (an address book's names).
    BatchDialog(std::shared_ptr<DeviceManager> devices, std::shared_ptr<BatchAction> action, const QStringList& addresses,
                QWidget* parent = nullptr, BatchRunner::NameOf nameOf = {});
    ~BatchDialog() override;

    // Starts the batch (on the next pass of the event loop when shown first).
    void start();
    const BatchRunner& runner() const { return *runner_; }

    QTableWidget* table() const { return table_; }
    QString summaryText() const;
    QPushButton* button() const { return button_; }
    QPushButton* retryButton() const { return retry_; }
    // Whether "Retry the failed" is offered when the batch has ended (by default it is).
    void setRetryable(bool retryable) { retryable_ = retryable; }
    const std::shared_ptr<BatchAction>& action() const { return action_; }

Q_SIGNALS:
    void finished(QVector<BatchResult> results);
    // "Retry the failed": the same action again over these recorders.
    void retryRequested(QStringList addresses);

public Q_SLOTS:
    void reject() override;

private:
    void showProgress(int done, int total, qint64 bytesDone, qint64 bytesTotal);
    void showStarted(int index);
    void showResult(int index, const BatchResult& result);
    void showFinished(const QVector<BatchResult>& results);
    void buttonClicked();

    const std::shared_ptr<BatchAction> action_;
    const std::unique_ptr<BatchRunner> runner_;
    const QStringList addresses_;
    QProgressBar* progress_;
    QLabel* status_;
    QTableWidget* table_;
    QPushButton* button_;
    QPushButton* retry_;
    QStringList failed_;
    bool retryable_ = true;
    bool started_ = false;
    bool ended_ = false;
};
