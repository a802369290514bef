#pragma once

#include "device/devicemanager.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"

#include <QObject>
#include <QString>
#include <memory>

// Between the main window and the managers: passes the operator's connect and disconnect requests
// on, and relays the managers' answers onto the GUI thread.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<MainWindowController>;

    // Without a line manager no line is ever reported silent, and no line's health is known.
    MainWindowController(const ConnectionManager::Ptr& connectionManager, const DeviceManager::Ptr& deviceManager,
                         const LineManager::Ptr& lineManager = nullptr);

    // Queues the connection; answered by deviceInitialized or, with the reason, by
    // connectionFailed.
    void connectToDevice(const QString& address);
    void disconnectDevice(const QString& address);
    DeviceManager::Ptr deviceManager() const { return deviceManager_; }
    // The line's counts so far, or nothing.
    std::optional<LinkHealth> linkHealth(const QString& address) const;

Q_SIGNALS:
    void connectionFailed(QString address, QString reason);
    void deviceInitialized(QString address);
    void identificationFailed(QString address, QString reason);
    // The recorder left several exchanges in a row unanswered, and answers again.
    void lineSilent(QString address);
    void lineAnswering(QString address);

private:
    const ConnectionManager::Ptr connectionManager_;
    const DeviceManager::Ptr deviceManager_;
    const LineManager::Ptr lineManager_;
};
