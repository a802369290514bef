#include "ui/fleet/overviewmodel.h"

#include "device/features/common/filesystemfeature.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "ui/statuswidgetparts.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <limits>

namespace {

constexpr uint32_t kMorvel18 = 18;

bool answering(const OverviewModel::Facts& f) {
    return f.initialized && (f.line == OverviewModel::LineState::Connected || f.line == OverviewModel::LineState::Lost);
}

} // namespace

void OverviewModel::setRefreshInterval(std::chrono::milliseconds interval) {
    if (interval.count() > 0)
        refreshTimer_.start(interval);
    else
        refreshTimer_.stop();
}

OverviewModel::OverviewModel(QObject* parent, SteadyClock clock) : QAbstractTableModel(parent), clock_(std::move(clock)) {
    connect(&refreshTimer_, &QTimer::timeout, this, &OverviewModel::refresh);
    refreshTimer_.start(kRefreshInterval);
    connect(&freeSpaceTimer_, &QTimer::timeout, this, &OverviewModel::askFreeSpace);
    freeSpaceTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(kFreeSpaceInterval));
}

OverviewModel::~OverviewModel() {
    for (Row& row : list_)
        release(row);
}

OverviewModel::Cell OverviewModel::cellOf(const Facts& f, Column column, std::chrono::steady_clock::time_point now) {
    const auto& s = f.status;
    const bool live = answering(f);
    switch (column) {
    case Name: return {f.name, f.name.toLower(), {}};
    case Serial:
        if (!f.serial)
            return {};
        return {statustext::deviceId(*f.serial), static_cast<qulonglong>(*f.serial), {}};
    case Type: {
        if (!f.type)
            return {};
        const QString model = deviceModelName(*f.type);
        return {model.isEmpty() ? tr("type %1").arg(*f.type) : model, model.isEmpty() ? QString::number(*f.type) : model, {}};
    }
    case Address: return {f.address, f.address, {}};
    case Line:
        switch (f.line) {
        case LineState::NotConnected: return {tr("not connected"), 0, {}};
        case LineState::Connecting: return {tr("connecting"), 1, {}};
        case LineState::Connected: return {tr("connected"), 2, {}};
        case LineState::Lost: return {tr("lost"), 3, tr("The line to the recorder is lost; reconnecting.")};
        case LineState::Failed: {
            const QString why = f.reason.isEmpty() ? tr("no reason given") : f.reason;
            return {tr("failed: %1").arg(why), 4, tr("The recorder could not be connected: %1. Retrying.").arg(why)};
        }
        }
        return {};
    case State: {
        if (live && !f.statusFailure.isEmpty()) {
            const QString text = tr("no status: %1").arg(f.statusFailure);
            return {text, text, tr("The recorder does not give its status: %1.").arg(f.statusFailure)};
        }
        if (!live || !s.contains("current_state_code"))
            return {};
        const QString text = statustext::plainState(s);
        const bool faulty = s.value("fpga_error").toBool() || s.value("adc_error").toBool() || s.value("sd_error").toBool();
        return {text, text, faulty ? tr("The recorder reports an error: %1.").arg(text) : QString()};
    }
    case Clock: {
        const QDateTime time = s.value("current_time").toDateTime();
        if (!live || !time.isValid())
            return {};
        return {time.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), time.toMSecsSinceEpoch(), {}};
    }
    case Gps: {
        if (!live || !s.contains("gps_valid"))
            return {};
        const bool fix = s.value("gps_valid").toBool();
        const bool hasSatellites = s.contains("satellites_number");
        const int satellites = s.value("satellites_number").toInt();
        QString text = fix ? tr("fix") : tr("no fix");
        if (hasSatellites)
            text += satellites == 1 ? tr(", 1 satellite") : tr(", %1 satellites").arg(satellites);
        return {text, (fix ? 1000 : 0) + satellites,
                fix ? QString() : tr("No GPS fix: the recorder's clock and position are not confirmed.")};
    }
    case Supply: {
        if (!live || !s.contains("power/current"))
            return {};
        const double volts = s.value("power/voltage").toDouble();
        return {tr("%1 V").arg(volts, 0, 'f', 2), volts,
                volts < kLowVoltage ? tr("Low supply voltage: below %1 V.").arg(kLowVoltage, 0, 'f', 1) : QString()};
    }
    case Storage: {
        if (!f.initialized || !f.freeBytes)
            return {};
        const unsigned long long bytes = *f.freeBytes;
        return {statustext::freeSpace(bytes), static_cast<qulonglong>(bytes),
                bytes < kLowStorageBytes ? tr("Storage nearly full: less than 1 GiB free.") : QString()};
    }
    case Stream:
        if (!f.initialized || !f.block)
            return {};
        return {QString::number(*f.block), *f.block, {}};
    case LastAnswer: {
        if (!answering(f) || !f.since)
            return {};
        const auto from = f.lastAnswer.value_or(*f.since);
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - from);
        const QString warning = age > kSilentAfter ? tr("No status answer for %1 s.").arg(age.count()) : QString();
        if (!f.lastAnswer)
            return {tr("none yet"), std::numeric_limits<qlonglong>::max(), warning};
        return {tr("%1 s ago").arg(age.count()), static_cast<qlonglong>(age.count()), warning};
    }
    case Link: {
        if (!f.link || f.line == LineState::NotConnected)
            return {};
        const LinkHealth& h = *f.link;
        const qulonglong troubles = h.unanswered + h.lateAnswers + h.checksumErrors + h.reconnections + h.droppedBytes;
        const QString warning = h.answering ? QString() : tr("The recorder has stopped answering.");
        return {h.summary(), h.answering ? troubles : std::numeric_limits<qulonglong>::max(), warning};
    }
    case ColumnCount: break;
    }
    return {};
}

OverviewModel::Row* OverviewModel::find(const QString& address) {
    const int index = rowOf(address);
    return index < 0 ? nullptr : &list_[index];
}

OverviewModel::Row& OverviewModel::rowFor(const QString& address) {
    if (Row* row = find(address))
        return *row;
    const int index = static_cast<int>(list_.size());
    beginInsertRows({}, index, index);
    Row row;
    row.facts.address = address;
    const auto now = clock_();
    for (int c = 0; c < ColumnCount; ++c)
        row.cells[c] = cellOf(row.facts, static_cast<Column>(c), now);
    list_.push_back(std::move(row));
    rows_.insert(address, index);
    endInsertRows();
    return list_.back();
}

void OverviewModel::markDirty(const QString& address) {
    if (Row* row = find(address))
        row->dirty = true;
}

void OverviewModel::showRemembered(Row& row) {
    if (row.facts.initialized)
        return;
    row.facts.name = row.rememberedName;
    row.facts.serial = row.rememberedSerial;
}

void OverviewModel::lineRequested(const QString& address) {
    Row& row = rowFor(address);
    row.facts.line = LineState::Connecting;
    row.facts.reason.clear();
    row.dirty = true;
}

void OverviewModel::lineFailed(const QString& address, const QString& reason) {
    if (Row* row = find(address)) {
        row->facts.line = LineState::Failed;
        row->facts.reason = reason;
        row->dirty = true;
    }
}

void OverviewModel::lineLost(const QString& address) {
    if (Row* row = find(address); row && row->facts.line != LineState::NotConnected) {
        row->facts.line = LineState::Lost;
        row->dirty = true;
    }
}

void OverviewModel::lineRestored(const QString& address) {
    if (Row* row = find(address); row && row->facts.line == LineState::Lost) {
        row->facts.line = row->facts.initialized ? LineState::Connected : LineState::Connecting;
        row->dirty = true;
    }
}

void OverviewModel::recorderInitialized(const Device::Ptr& device) {
    Row& row = rowFor(device->address());
    // A recorder back from a restart is identified again: its features are new ones.
    release(row);
    const QString address = device->address();
    row.device = device;
    row.facts.line = LineState::Connected;
    row.facts.reason.clear();
    row.facts.initialized = true;
    row.facts.name = device->displayName();
    row.facts.serial = device->serial();
    row.facts.type = device->type();
    row.facts.since = clock_();
    row.dirty = true;

    row.statusFeature = device->featureAs<GenericStatusFeature>("status");
    if (row.statusFeature)
        row.connections.push_back(connect(row.statusFeature.get(), &GenericStatusFeature::statusUpdated, this, [this, address] {
            if (Row* r = find(address)) {
                r->facts.lastAnswer = clock_();
                r->facts.statusFailure.clear();
                r->dirty = true;
            }
        }));
    if (row.statusFeature)
        row.connections.push_back(connect(row.statusFeature.get(), &GenericStatusFeature::pollFailed, this, [this, address](const QString& reason) {
            if (Row* r = find(address)) {
                r->facts.statusFailure = reason;
                r->dirty = true;
            }
        }));
    if (const auto datastream = device->featureAs<GenericDatastreamFeature>("datastream"))
        row.connections.push_back(connect(datastream.get(), &GenericDatastreamFeature::currentSqnumUpdated, this, [this, address](int block) {
            if (Row* r = find(address)) {
                r->facts.block = block;
                r->dirty = true;
            }
        }));
    row.filesystem = device->featureAs<FilesystemFeature>("filesystem");
    if (row.filesystem) {
        row.connections.push_back(connect(row.filesystem.get(), &FilesystemFeature::freeSpaceUpdate, this,
                                          [this, address](qulonglong bytes) {
                                              if (Row* r = find(address)) {
                                                  r->facts.freeBytes = bytes;
                                                  r->dirty = true;
                                              }
                                          }));
        // The Morvel-18 page asks every 15 s; the other pages never do.
        row.asksFreeSpace = device->type() != kMorvel18;
        if (row.asksFreeSpace)
            row.filesystem->requestFreeSpace();
    }
}

void OverviewModel::askFreeSpace() {
    for (Row& row : list_)
        if (row.asksFreeSpace && row.filesystem && row.facts.line == LineState::Connected)
            row.filesystem->requestFreeSpace();
}

void OverviewModel::release(Row& row) {
    for (const auto& c : row.connections)
        disconnect(c);
    row.connections.clear();
    row.statusFeature.reset();
    row.filesystem.reset();
    row.asksFreeSpace = false;
    row.device.reset();
}

void OverviewModel::lineClosed(const QString& address) {
    const int index = rowOf(address);
    if (index < 0)
        return;
    Row& row = list_[index];
    release(row);
    if (!row.remembered) {
        removeRow(index);
        return;
    }
    // What it said stays until it is connected again: the operator knows which recorder it was.
    Facts kept;
    kept.address = address;
    kept.name = row.facts.name.isEmpty() ? row.rememberedName : row.facts.name;
    kept.serial = row.facts.serial ? row.facts.serial : row.rememberedSerial;
    kept.type = row.facts.type;
    row.facts = kept;
    row.dirty = true;
}

void OverviewModel::setRemembered(const QVector<AddressBook::Entry>& entries) {
    QSet<QString> listed;
    for (const AddressBook::Entry& e : entries) {
        listed.insert(e.address);
        Row& row = rowFor(e.address);
        row.remembered = true;
        row.rememberedName = e.name;
        row.rememberedSerial = e.serial;
        showRemembered(row);
        row.dirty = true;
    }
    for (int i = static_cast<int>(list_.size()) - 1; i >= 0; --i) {
        Row& row = list_[i];
        if (!row.remembered || listed.contains(row.facts.address))
            continue;
        row.remembered = false;
        if (row.facts.line == LineState::NotConnected)
            removeRow(i);
    }
}

void OverviewModel::removeRow(int index) {
    beginRemoveRows({}, index, index);
    list_.erase(list_.begin() + index);
    reindex();
    endRemoveRows();
}

void OverviewModel::reindex() {
    rows_.clear();
    for (int i = 0; i < static_cast<int>(list_.size()); ++i)
        rows_.insert(list_[i].facts.address, i);
}

void OverviewModel::refresh() {
    const auto now = clock_();
    const QVector<int> roles{Qt::DisplayRole, Qt::ToolTipRole, Qt::BackgroundRole, Qt::ForegroundRole, SortRole, WarningRole};
    for (int r = 0; r < static_cast<int>(list_.size()); ++r) {
        Row& row = list_[r];
        const bool dirty = row.dirty;
        if (dirty && row.statusFeature)
            row.facts.status = row.statusFeature->status();
        if (linkHealthSource_)
            row.facts.link = row.facts.line == LineState::NotConnected ? std::nullopt : linkHealthSource_(row.facts.address);
        row.dirty = false;
        // A clean row changes only in its age.
        const int first = dirty ? 0 : LastAnswer;
        int runStart = -1;
        for (int c = first; c <= ColumnCount; ++c) {
            bool changed = false;
            if (c < ColumnCount) {
                Cell cell = cellOf(row.facts, static_cast<Column>(c), now);
                changed = !(cell == row.cells[c]);
                if (changed)
                    row.cells[c] = std::move(cell);
            }
            if (changed && runStart < 0)
                runStart = c;
            if (!changed && runStart >= 0) {
                Q_EMIT dataChanged(index(r, runStart), index(r, c - 1), roles);
                runStart = -1;
            }
        }
    }
}

QString OverviewModel::addressAt(int row) const {
    return row >= 0 && row < static_cast<int>(list_.size()) ? list_[row].facts.address : QString();
}

OverviewModel::LineState OverviewModel::lineState(int row) const {
    return row >= 0 && row < static_cast<int>(list_.size()) ? list_[row].facts.line : LineState::NotConnected;
}

bool OverviewModel::remembered(int row) const { return row >= 0 && row < static_cast<int>(list_.size()) && list_[row].remembered; }

std::optional<AddressBook::Entry> OverviewModel::entryAt(int row) const {
    if (row < 0 || row >= static_cast<int>(list_.size()))
        return std::nullopt;
    const Facts& f = list_[row].facts;
    return AddressBook::Entry{f.name, f.address, f.serial};
}

int OverviewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(list_.size()); }

int OverviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant OverviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(list_.size()) || index.column() >= ColumnCount)
        return {};
    const Row& row = list_[index.row()];
    const Cell& cell = row.cells[index.column()];
    switch (role) {
    case Qt::DisplayRole: return cell.text;
    case SortRole: return cell.sortKey.isValid() ? cell.sortKey : QVariant(QString());
    case WarningRole: return cell.warning;
    case Qt::ToolTipRole: {
        if (!cell.warning.isEmpty())
            return cell.warning;
        if (index.column() != Name)
            return {};
        // The name says everything that is wrong with the recorder.
        QStringList warnings;
        for (const Cell& c : row.cells)
            if (!c.warning.isEmpty())
                warnings << c.warning;
        return warnings.isEmpty() ? QVariant() : QVariant(warnings.join('\n'));
    }
    // Light backgrounds with dark text stay readable under dark and light styles alike.
    case Qt::BackgroundRole:
        return cell.warning.isEmpty() ? QVariant() : QVariant(QBrush(QColor(255, 196, 160)));
    case Qt::ForegroundRole:
        return cell.warning.isEmpty() ? QVariant() : QVariant(QBrush(QColor(96, 0, 0)));
    default: return {};
    }
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const kTitles[ColumnCount] = {
        QT_TRANSLATE_NOOP("OverviewModel", "Name"),        QT_TRANSLATE_NOOP("OverviewModel", "Serial"),
        QT_TRANSLATE_NOOP("OverviewModel", "Type"),        QT_TRANSLATE_NOOP("OverviewModel", "Address"),
        QT_TRANSLATE_NOOP("OverviewModel", "Line"),        QT_TRANSLATE_NOOP("OverviewModel", "State"),
        QT_TRANSLATE_NOOP("OverviewModel", "Clock (UTC)"), QT_TRANSLATE_NOOP("OverviewModel", "GPS"),
        QT_TRANSLATE_NOOP("OverviewModel", "Supply"),      QT_TRANSLATE_NOOP("OverviewModel", "Free storage"),
        QT_TRANSLATE_NOOP("OverviewModel", "Stream block"), QT_TRANSLATE_NOOP("OverviewModel", "Last answer"),
        QT_TRANSLATE_NOOP("OverviewModel", "Link")};
    return section >= 0 && section < ColumnCount ? tr(kTitles[section]) : QVariant();
}
