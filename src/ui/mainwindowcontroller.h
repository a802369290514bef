#pragma once

#include "device/devicemanager.h"
#include "io/connectionmanager.h"

#include <QObject>
#include <QString>
#include <memory>

// Between the main window and the managers: passes the operator's connect and disconnect requests
// on, and relays the managers' answers onto the GUI thread.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<MainWindowController>;

    MainWindowController(const ConnectionManager::Ptr& connectionManager, const DeviceManager::Ptr& deviceManager);

    // Queues the connection; answered by deviceInitialized or, with the reason, by
    // connectionFailed.
    void connectToDevice(const QString& address);
    void disconnectDevice(const QString& address);
    DeviceManager::Ptr deviceManager() const { return deviceManager_; }

Q_SIGNALS:
    void connectionFailed(QString address, QString reason);
    void deviceInitialized(QString address);

private:
    const ConnectionManager::Ptr connectionManager_;
    const DeviceManager::Ptr deviceManager_;
};
