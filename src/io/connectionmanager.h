#pragma once

#include "io/ioline.h"
#include "io/lineservice.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

// The line services the connection manager owns, one per scheme. A missing service makes its
// scheme's addresses fail to connect.
struct LineServices {
    LineService::Ptr usb;
    LineService::Ptr tcp;
    LineService::Ptr ftdi;

    // The services of the program.
    static LineServices standard();
};

// Connects and disconnects recorders by address ("tcp://", "usb://", "ftdi://"), keeps the table of
// connected lines, and reports everything as Qt signals, emitted on the thread where it happened
// and never while one of its locks is held. Lines are known by their address's canonical text
// (LineAddress::toString), which every signal carries (deviceConnectionFailed the text as given
// when it is no address at all).
class ConnectionManager : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<ConnectionManager>;

    explicit ConnectionManager(LineServices services = LineServices::standard());
    ~ConnectionManager() override;

    // Starts the services (libusb, TCP, FTDI) and the thread that takes connection requests.
    void start();
    // Stops the services (FTDI, TCP, libusb) and joins the thread.
    void stop();

    // Queues the address; the answer comes as deviceConnected, or as deviceConnectionFailed with
    // the reason (malformed address, no service for its scheme, a device that cannot be opened,
    // a TCP connect that fails).
    void connectLine(const QString& address);
    void disconnectLine(const QString& address);
    IoLine::Ptr getLine(const QString& address) const;
    // Recorders plugged in now, as hotplug reported them: USB addresses, then FTDI addresses, each
    // in ascending order.
    QStringList attachedLines() const;

Q_SIGNALS:
    void deviceAttached(const QString& address);
    void deviceConnected(const QString& address);
    void deviceBeforeConnected(const QString& address);
    void deviceDisconnected(const QString& address);
    void deviceRemoved(const QString& address);
    void deviceConnectionFailed(const QString& address, const QString& reason);
    void lineConnectionLost(const QString& lineId);
    void lineConnectionRestored(const QString& lineId);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
