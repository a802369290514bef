#pragma once

#include <QStringList>
#include <QWidget>

class OverviewModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;

// The "Overview" tab: every recorder of the model in one sortable, filtered table, the fleet's
// home. Connecting opens no page: a double click, Enter or "Open page" does. Remembered recorders
// that are not connected can be connected from here, and a selection disconnected or its pages
// closed. "Needs attention" shows only the recorders that do, most urgent first.
class OverviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit OverviewWidget(OverviewModel* model, QWidget* parent = nullptr);

    // The addresses of the selected rows, in the order shown.
    QStringList selectedAddresses() const;
    // Adds a "Batch actions" button opening `menu` (which the caller keeps).
    void setBatchMenu(QMenu* menu);
    QTableView* view() const { return view_; }
    // Shows only the recorders that need attention, sorted most urgent first; off, the sort
    // goes back to what it was.
    void setAttentionOnly(bool only);
    // "4 of 64 shown" while filtered, else "64 recorder(s)".
    QString summaryText() const;

Q_SIGNALS:
    void openRequested(QString address);
    // Recorders whose connections to close (and their pages with them).
    void disconnectRequested(QStringList addresses);
    // Recorders whose pages to close; they stay connected.
    void closePagesRequested(QStringList addresses);
    // Remembered recorders to connect, each in its own tab.
    void connectRequested(QStringList addresses);
    void selectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openRow(const QModelIndex& proxyIndex);
    void showContextMenu(const QPoint& position);
    // Remembered rows of these source rows whose recorder is not connected.
    QStringList notConnected(const QList<int>& sourceRows) const;
    void updateButtons();
    // Widens the columns whose cells in these rows and columns need more room than they have.
    void fitColumns(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void updateSummary();

    OverviewModel* const model_;
    QSortFilterProxyModel* proxy_;
    QLineEdit* filter_;
    QPushButton* connectSelected_;
    QPushButton* connectAll_;
    QPushButton* disconnectSelected_;
    QPushButton* closePages_;
    QToolButton* attention_;
    // The sort before "Needs attention" took it over.
    int sortColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QToolButton* batch_;
    QLabel* summary_;
    QTableView* view_;
};
