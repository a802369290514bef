/*
 * Shows the model's rows in a table through a filtering and sorting proxy, and turns the
 * operator's clicks, keys and menu choices into signals that carry addresses. The view and its
 * selection speak in proxy rows while the model answers for source rows, so an index from the view
 * passes through mapToSource() before the model is asked about it. Model changes flow back along
 * three paths: they widen columns, enable or disable the buttons, and rewrite the summary. Nothing
 * here connects or disconnects a recorder itself; whoever receives the signals does.
 */
#include "ui/fleet/overviewwidget.h"

#include "ui/fleet/overviewmodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <algorithm>
#include <QFontMetrics>
#include <QStyle>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Filters by the text of any column, and to the recorders that need attention when asked; sorts
// numbers as numbers and leaves empty cells last.
class OverviewFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Surrounding blanks are dropped, so " cam " matches what "cam" does, and a text of blanks
    // alone filters nothing. invalidateFilter() puts the rows through filterAcceptsRow() again and
    // leaves the sort as it is.
    void setText(const QString& text) {
        text_ = text.trimmed();
        invalidateFilter();
    }
    void setAttentionOnly(bool only) {
        attentionOnly_ = only;
        invalidateFilter();
    }
    // Tells whether a filter is set, not whether it hides a row: a text that matches all rows
    // still counts. updateSummary() picks its wording by this.
    bool filtering() const { return attentionOnly_ || !text_.isEmpty(); }

protected:
    // Both filters must pass. Attention is tested first because it reads one cell, where the text
    // search may have to read the whole row.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (attentionOnly_ && sourceModel()->index(row, OverviewModel::Attention, parent).data().toString().isEmpty())
            return false;
        if (text_.isEmpty())
            return true;
        for (int column = 0; column < sourceModel()->columnCount(parent); ++column)
            if (sourceModel()->index(row, column, parent).data().toString().contains(text_, Qt::CaseInsensitive))
                return true;
        return false;
    }

    // The proxy swaps the two arguments when it sorts in descending order. The answer for empty
    // cells is therefore reversed there, which cancels the swap and keeps them at the bottom. Two
    // empty cells give false both ways and so count as equal, as a sort needs.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const QVariant a = left.data(OverviewModel::SortRole);
        const QVariant b = right.data(OverviewModel::SortRole);
        // A number 0 is a value and not an empty cell; only an invalid variant or a string without
        // characters is empty.
        const bool aEmpty = !a.isValid() || (a.type() == QVariant::String && a.toString().isEmpty());
        const bool bEmpty = !b.isValid() || (b.type() == QVariant::String && b.toString().isEmpty());
        // Empty cells last in either order.
        if (aEmpty || bEmpty)
            return sortOrder() == Qt::AscendingOrder ? !aEmpty && bEmpty : aEmpty && !bEmpty;
        // One string is enough to compare both as text, so a column that mixes numbers and strings
        // is ordered by their text. Two numbers go by value below, where 9 comes before 10; as
        // text, 10 would come first.
        if (a.type() == QVariant::String || b.type() == QVariant::String)
            return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
        return a.toDouble() < b.toDouble();
    }

private:
    QString text_;
    bool attentionOnly_ = false;
};

} // namespace

OverviewWidget::OverviewWidget(OverviewModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* bar = new QHBoxLayout();
    filter_ = new QLineEdit(this);
    filter_->setObjectName("e_filter");
    filter_->setPlaceholderText(tr("Filter by any column"));
    filter_->setClearButtonEnabled(true);
    connectSelected_ = new QPushButton(tr("Connect selected"), this);
    connectSelected_->setObjectName("b_connectSelected");
    connectAll_ = new QPushButton(tr("Connect all"), this);
    connectAll_->setObjectName("b_connectAll");
    disconnectSelected_ = new QPushButton(tr("Disconnect selected"), this);
    disconnectSelected_->setObjectName("b_disconnectSelected");
    closePages_ = new QPushButton(tr("Close pages"), this);
    closePages_->setObjectName("b_closePages");
    closePages_->setToolTip(tr("Closes the pages of the selected recorders; they stay connected."));
    attention_ = new QToolButton(this);
    attention_->setObjectName("b_attention");
    attention_->setText(tr("Needs attention"));
    attention_->setCheckable(true);
    attention_->setToolTip(tr("Only the recorders that are silent, failed, lost, faulty, without GPS fix, or low on supply or "
                              "storage, most urgent first."));
    batch_ = new QToolButton(this);
    batch_->setObjectName("b_batch");
    batch_->setText(tr("Batch actions"));
    batch_->setPopupMode(QToolButton::InstantPopup);
    // Stays hidden until setBatchMenu() hands over a menu.
    batch_->hide();
    summary_ = new QLabel(this);
    summary_->setObjectName("l_summary");
    bar->addWidget(filter_, 1);
    bar->addWidget(attention_);
    bar->addWidget(summary_);
    bar->addWidget(connectSelected_);
    bar->addWidget(connectAll_);
    bar->addWidget(disconnectSelected_);
    bar->addWidget(closePages_);
    bar->addWidget(batch_);
    layout->addLayout(bar);

    auto* proxy = new OverviewFilter(this);
    proxy->setSourceModel(model_);
    proxy->setSortRole(OverviewModel::SortRole);
    proxy_ = proxy;
    view_ = new QTableView(this);
    view_->setObjectName("tv_overview");
    view_->setModel(proxy_);
    view_->setSortingEnabled(true);
    view_->sortByColumn(OverviewModel::Name, Qt::AscendingOrder);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for all rows spares measuring them: a font 15 pixels high gives rows of 21.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->horizontalHeader()->setStretchLastSection(true);
    // Columns widen to what they come to show (a serial, a clock, a reason) and never narrow on
    // their own, so that the operator's widths stay. Measured per changed cell: the header's own
    // fitting would measure every row at every change.
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    layout->addWidget(view_);
    connect(model_, &QAbstractItemModel::dataChanged, this, &OverviewWidget::fitColumns);
    // New rows come with rowsInserted and not with dataChanged, so they are measured here across
    // all columns.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        fitColumns(model_->index(first, 0), model_->index(last, model_->columnCount() - 1));
    });

    // The summary is rewritten explicitly because a new text may change no row, and then the proxy
    // signals nothing. With 64 rows that all match, it still has to turn from "64 recorder(s)"
    // into "64 of 64 shown".
    connect(filter_, &QLineEdit::textChanged, this, [this, proxy](const QString& text) {
        proxy->setText(text);
        updateSummary();
    });
    connect(attention_, &QToolButton::toggled, this, &OverviewWidget::setAttentionOnly);
    // Rows come and go under the filters as their recorders change.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(proxy_, signal, this, &OverviewWidget::updateSummary);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &OverviewWidget::updateSummary);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &OverviewWidget::updateSummary);
    connect(view_, &QTableView::doubleClicked, this, &OverviewWidget::openRow);
    // Key presses go to the table, which has the focus, and not to this widget; eventFilter()
    // picks Enter out of them.
    view_->installEventFilter(this);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &OverviewWidget::showContextMenu);
    // The whole selection is sent, including rows that have no connection.
    connect(disconnectSelected_, &QPushButton::clicked, this, [this] {
        if (const QStringList addresses = selectedAddresses(); !addresses.isEmpty())
            Q_EMIT disconnectRequested(addresses);
    });
    connect(closePages_, &QPushButton::clicked, this, [this] {
        if (const QStringList addresses = selectedAddresses(); !addresses.isEmpty())
            Q_EMIT closePagesRequested(addresses);
    });
    // Must come after setModel(), which gives the view a new selection model; a connection made to
    // the earlier one would be lost.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateButtons();
        Q_EMIT selectionChanged();
    });
    connect(connectSelected_, &QPushButton::clicked, this, [this] {
        QList<int> rows;
        for (const QModelIndex& i : view_->selectionModel()->selectedRows())
            rows << proxy_->mapToSource(i).row();
        if (const QStringList addresses = notConnected(rows); !addresses.isEmpty())
            Q_EMIT connectRequested(addresses);
    });
    // Walks the source model and not the proxy, so rows hidden by a filter are connected too.
    connect(connectAll_, &QPushButton::clicked, this, [this] {
        QList<int> rows;
        for (int r = 0; r < model_->rowCount(); ++r)
            rows << r;
        if (const QStringList addresses = notConnected(rows); !addresses.isEmpty())
            Q_EMIT connectRequested(addresses);
    });
    // Column widths follow the first rows, then stay where the operator puts them.
    auto* fit = new QTimer(this);
    // Each insertion restarts the 200 ms, so a burst of new rows leads to one measuring of the
    // table after the last of them and not to one per row.
    fit->setSingleShot(true);
    fit->setInterval(200);
    connect(fit, &QTimer::timeout, view_, &QTableView::resizeColumnsToContents);
    connect(model_, &QAbstractItemModel::rowsInserted, fit, qOverload<>(&QTimer::start));
    // The proxy stays silent about a row that its filters hide, yet the total in the summary and
    // "Connect all" count that row. Hence these connections to the source model besides those to
    // the proxy.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, [this] {
            updateButtons();
            updateSummary();
        });
    // The buttons depend on the line state, so only a changed range that covers Line matters. A
    // range from Name to State does; a change in Clock alone is skipped, which spares the work at
    // each refresh.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        if (from.column() <= OverviewModel::Line && to.column() >= OverviewModel::Line)
            updateButtons();
    });
    // The model may already hold rows, for which no insertion signal will come.
    updateButtons();
    updateSummary();
}

QStringList OverviewWidget::selectedAddresses() const {
    QStringList addresses;
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    // The selection model promises no order. Sorting by proxy row, before mapping to the source,
    // gives the order on screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows)
        addresses << model_->addressAt(proxy_->mapToSource(i).row());
    return addresses;
}

// Takes source indexes, as the model's signals carry them. Their column numbers fit the view too,
// since the proxy filters and sorts rows only. Rows hidden by a filter are measured as well, so
// they have room once they show.
void OverviewWidget::fitColumns(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const QFontMetrics metrics = view_->fontMetrics();
    // Leaves room around the text for the style's cell margins: with a focus margin of 2 this is 2
    // * (2 + 1) + 4 = 10, so a text 120 pixels wide asks for a column of 130.
    const int margin = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1) + 4;
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
        int needed = 0;
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            needed = std::max(needed, metrics.horizontalAdvance(model_->index(row, column).data().toString()) + margin);
        if (needed > view_->columnWidth(column))
            view_->setColumnWidth(column, needed);
    }
}

void OverviewWidget::setBatchMenu(QMenu* menu) {
    batch_->setMenu(menu);
    batch_->setVisible(menu != nullptr);
}

// Shared by double click, Enter and the context menu. The index must belong to the proxy; a row
// without an address opens nothing.
void OverviewWidget::openRow(const QModelIndex& proxyIndex) {
    const QString address = model_->addressAt(proxy_->mapToSource(proxyIndex).row());
    if (!address.isEmpty())
        Q_EMIT openRequested(address);
}

// Connecting, Lost and Failed rows are left out along with Connected ones, and so are rows the
// address book does not hold.
QStringList OverviewWidget::notConnected(const QList<int>& sourceRows) const {
    QStringList addresses;
    for (const int row : sourceRows)
        if (model_->remembered(row) && model_->lineState(row) == OverviewModel::LineState::NotConnected)
            addresses << model_->addressAt(row);
    return addresses;
}

void OverviewWidget::updateButtons() {
    QList<int> selected;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows())
        selected << proxy_->mapToSource(i).row();
    QList<int> all;
    for (int r = 0; r < model_->rowCount(); ++r)
        all << r;
    connectSelected_->setEnabled(!notConnected(selected).isEmpty());
    connectAll_->setEnabled(!notConnected(all).isEmpty());
    // Counts each state but NotConnected, so a Failed or Lost row can be disconnected though it
    // cannot be connected from here. A selection of one remembered idle row and one connected row
    // enables both buttons.
    const bool anyConnected = std::any_of(selected.begin(), selected.end(), [this](int row) {
        return model_->lineState(row) != OverviewModel::LineState::NotConnected;
    });
    disconnectSelected_->setEnabled(anyConnected);
    closePages_->setEnabled(!selected.isEmpty());
}

// Called by the button's toggled() and directly by other code; both ways leave button, sort and
// filter in agreement.
void OverviewWidget::setAttentionOnly(bool only) {
    // The constructor puts nothing but an OverviewFilter into proxy_, which this cast relies on.
    auto* proxy = static_cast<OverviewFilter*>(proxy_);
    if (attention_->isChecked() != only)
        attention_->setChecked(only); // comes back here through toggled()
    // Read after setChecked(), whose nested call has by then done the sorting. Switching on
    // directly, the nested call saves the old sort and moves to Attention; this call then finds
    // wasOnly true and does not overwrite the saved sort with Attention. If the operator picks
    // another column meanwhile, switching off finds wasOnly false and keeps that choice.
    const bool wasOnly = view_->horizontalHeader()->sortIndicatorSection() == OverviewModel::Attention;
    if (only && !wasOnly) {
        sortColumn_ = view_->horizontalHeader()->sortIndicatorSection();
        sortOrder_ = view_->horizontalHeader()->sortIndicatorOrder();
        view_->sortByColumn(OverviewModel::Attention, Qt::AscendingOrder);
    } else if (!only && wasOnly) {
        view_->sortByColumn(sortColumn_, sortOrder_);
    }
    proxy->setAttentionOnly(only);
    updateSummary();
}

QString OverviewWidget::summaryText() const { return summary_->text(); }

// Runs on changes of the rows and of either filter, since the text depends on both row counts and
// on filtering().
void OverviewWidget::updateSummary() {
    const auto* proxy = static_cast<const OverviewFilter*>(proxy_);
    const int all = model_->rowCount();
    summary_->setText(proxy->filtering() ? tr("%1 of %2 shown").arg(proxy_->rowCount()).arg(all)
                                         : tr("%n recorder(s)", nullptr, all));
}

bool OverviewWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Opens the current row alone, even when several are selected. Returning true keeps the
        // key from the table's own handling.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && view_->currentIndex().isValid()) {
            openRow(view_->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The position is in viewport coordinates, as indexAt() expects; mapping it to the screen
// therefore goes through the viewport and not the view, whose origin differs by the header. A
// click below the last row opens no menu.
void OverviewWidget::showContextMenu(const QPoint& position) {
    const QModelIndex at = view_->indexAt(position);
    if (!at.isValid())
        return;
    QMenu menu(this);
    menu.addAction(tr("Open page"), this, [this, at] { openRow(at); });
    // This and the next entry press the buttons, so they act on the whole selection and share the
    // buttons' rules: click() does nothing while a button is disabled. "Open page" acts on the row
    // under the pointer.
    menu.addAction(disconnectSelected_->text(), disconnectSelected_, &QPushButton::click);
    menu.addAction(closePages_->text(), closePages_, &QPushButton::click);
    menu.exec(view_->viewport()->mapToGlobal(position));
}
