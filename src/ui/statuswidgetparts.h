#pragma once

#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QVariant>
#include <cstdint>

class QGroupBox;
class QLabel;
class QWidget;

// What the status pages of every recorder model show, and the pieces of form they share.
namespace statustext {
using StatusMap = QMap<QString, QVariant>;

// State name of "current_state_code" followed by the error suffixes.
QString state(const StatusMap& status);
// The same without markup, for lists and tables.
QString plainState(const StatusMap& status);
QString flag(bool value);
QString link(bool up);
// The address as the recorder sends it: lowest byte first.
QString ipv4(uint32_t address);
// "Lat: … / Lon: … / Alt: …", or "Not available yet" while the position is unknown.
QString coordinates(const StatusMap& status);
// Free storage space in binary multiples, three decimals.
QString freeSpace(unsigned long long bytes);
// Switching goes from idle to recording and from any other state back to idle.
int switchTarget(int currentState);
// "%08X".
QString deviceId(uint32_t serial);
} // namespace statustext

// The "GPS" group; the leap second row only where the recorder reports one, hidden until it
// announces a leap second.
struct GpsGroup {
    Q_DECLARE_TR_FUNCTIONS(GpsGroup)

public:
    QGroupBox* box = nullptr;
    QLabel* time = nullptr;
    QLabel* coords = nullptr;
    QLabel* valid = nullptr;
    QLabel* sync = nullptr;
    QLabel* connected = nullptr;
    QLabel* utcDeltaLabel = nullptr;
    QLabel* utcDelta = nullptr;

    static GpsGroup build(QWidget* parent, bool withLeapSecond);
    void update(const statustext::StatusMap& status);
};

// A network link group ("Ethernet", "Wifi"), hidden until the recorder reports its address.
struct LinkGroup {
    QGroupBox* box = nullptr;
    QLabel* link = nullptr;
    QLabel* ip = nullptr;

    static LinkGroup build(QWidget* parent, const QString& title, const QString& boxName, const QString& linkLabel,
                           const QString& linkName, const QString& ipLabel, const QString& ipName);
    // `prefix` is "ethernet" or "wifi".
    void update(const statustext::StatusMap& status, const QString& prefix);
};

// A value label of a status form: selectable, named for lookups.
QLabel* statusValueLabel(const QString& objectName, QWidget* parent);
