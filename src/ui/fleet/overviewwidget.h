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

// The "Overview" tab: every recorder of the model in one sortable, filtered table. A double click
// opens the recorder's tab; remembered recorders that are not connected can be connected from here.
class OverviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit OverviewWidget(OverviewModel* model, QWidget* parent = nullptr);

    // The addresses of the selected rows, in the order shown.
    QStringList selectedAddresses() const;
    // Adds a "Batch actions" button opening `menu` (which the caller keeps).
    void setBatchMenu(QMenu* menu);
    QTableView* view() const { return view_; }

Q_SIGNALS:
    void openRequested(QString address);
    // Remembered recorders to connect, each in its own tab.
    void connectRequested(QStringList addresses);
    void selectionChanged();

private:
    void openRow(const QModelIndex& proxyIndex);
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
    QToolButton* batch_;
    QLabel* summary_;
    QTableView* view_;
};
