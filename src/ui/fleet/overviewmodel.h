#pragma once

#include "device/device.h"
#include "fleet/addressbook.h"
#include "io/linkhealth.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QMap>
#include <QMetaObject>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FilesystemFeature;
class GenericStatusFeature;

// One row per recorder the window has open or the address book remembers, keyed by address: what
// the operator of a bench of recorders checks at a glance. It asks the recorders for nothing the
// pages do not already poll; the features' signals only mark a row dirty, and refresh() (once a
// second) reads the dirty rows and signals the cells whose text or warning changed.
//
// The one exception is free storage on the Morvel-8 family, whose pages do not poll it: asked
// once when the recorder is initialized and then every kFreeSpaceInterval.
class OverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Serial, Type, Address, Line, State, Clock, Gps, Supply, Storage, Stream, LastAnswer, Link, ColumnCount };
    enum Role {
        // Numbers as numbers, times as times.
        SortRole = Qt::UserRole + 1,
        // The warning's text, empty when the cell is fine.
        WarningRole,
    };
    enum class LineState { NotConnected, Connecting, Connected, Lost, Failed };

    static constexpr double kLowVoltage = 11.0;
    static constexpr unsigned long long kLowStorageBytes = 1ull << 30;
    static constexpr std::chrono::seconds kSilentAfter{10};
    static constexpr std::chrono::minutes kFreeSpaceInterval{5};
    static constexpr std::chrono::milliseconds kRefreshInterval{1000};

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    // What a row shows, before it is turned into text.
    struct Facts {
        QString address;
        QString name;
        std::optional<uint32_t> serial;
        std::optional<uint32_t> type;
        LineState line = LineState::NotConnected;
        QString reason;
        bool initialized = false;
        QMap<QString, QVariant> status;
        std::optional<int> block;
        std::optional<unsigned long long> freeBytes;
        // Since the recorder was initialized, and its last status answer.
        std::optional<std::chrono::steady_clock::time_point> since;
        std::optional<std::chrono::steady_clock::time_point> lastAnswer;
        // Why the latest status poll failed, until one succeeds again.
        QString statusFailure;
        // The line's counts, while it is connected.
        std::optional<LinkHealth> link;
    };
    struct Cell {
        QString text;
        QVariant sortKey;
        QString warning;
        bool operator==(const Cell& other) const = default;
    };
    using Cells = std::array<Cell, ColumnCount>;
    static Cell cellOf(const Facts& facts, Column column, std::chrono::steady_clock::time_point now);

    explicit OverviewModel(QObject* parent = nullptr, SteadyClock clock = std::chrono::steady_clock::now);
    ~OverviewModel() override;

    // The window's connection events.
    void lineRequested(const QString& address);
    void lineFailed(const QString& address, const QString& reason);
    void lineLost(const QString& address);
    void lineRestored(const QString& address);
    void recorderInitialized(const Device::Ptr& device);
    void lineClosed(const QString& address);
    // The address book's entries; remembered rows stay when their recorder is closed.
    void setRemembered(const QVector<AddressBook::Entry>& entries);

    // Reads the dirty rows and signals the changed cells.
    void refresh();
    // The pace of the model's own refreshes; zero stops them (whoever calls refresh() then sets it).
    void setRefreshInterval(std::chrono::milliseconds interval);
    // Where each refresh reads the lines' health (the link column).
    using LinkHealthSource = std::function<std::optional<LinkHealth>(const QString& address)>;
    void setLinkHealthSource(LinkHealthSource source) { linkHealthSource_ = std::move(source); }

    int rowOf(const QString& address) const { return rows_.value(address, -1); }
    QString addressAt(int row) const;
    LineState lineState(int row) const;
    bool remembered(int row) const;
    // The connected recorder's entry for the address book.
    std::optional<AddressBook::Entry> entryAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        Facts facts;
        Cells cells;
        bool remembered = false;
        QString rememberedName;
        std::optional<uint32_t> rememberedSerial;
        bool dirty = true;
        std::weak_ptr<Device> device;
        std::shared_ptr<GenericStatusFeature> statusFeature;
        std::shared_ptr<FilesystemFeature> filesystem;
        bool asksFreeSpace = false;
        std::vector<QMetaObject::Connection> connections;
    };

    // The row of the address, added when it has none.
    Row& rowFor(const QString& address);
    Row* find(const QString& address);
    void markDirty(const QString& address);
    void release(Row& row);
    void removeRow(int index);
    void reindex();
    void askFreeSpace();
    // The row's name and serial when no recorder tells them.
    static void showRemembered(Row& row);

    SteadyClock clock_;
    LinkHealthSource linkHealthSource_;
    std::vector<Row> list_;
    QHash<QString, int> rows_;
    QTimer refreshTimer_;
    QTimer freeSpaceTimer_;
};
