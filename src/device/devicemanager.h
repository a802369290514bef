#pragma once

#include "device/device.h"
#include "device/deviceinitializer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>

class ConnectionManager;
class LineManager;

// Creates a Device for every connected line, hands it to the initializer, and forgets it when the
// line goes away. Its slots run on the thread that reported the line; the list is guarded.
class DeviceManager : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<DeviceManager>;

    DeviceManager(const std::shared_ptr<DeviceInitializer>& initializer, const std::shared_ptr<LineManager>& lineManager,
                  const std::shared_ptr<ConnectionManager>& connectionManager);

    void addNewDevice(const Device::Ptr& device);
    // The first device with that address, or an empty pointer.
    Device::Ptr device(const QString& address) const;

Q_SIGNALS:
    void deviceInitialized(QString address);
    // The recorder could not be identified (yet), for `reason`; the initializer tries again.
    void deviceIdentificationFailed(QString address, QString reason);

public Q_SLOTS:
    void newLineConnected(QString address);
    void lineDisconnected(QString address);
    void slot_deviceInitialized(QString address);

private:
    mutable std::mutex lock_;
    QList<Device::Ptr> devices_;
    const std::shared_ptr<DeviceInitializer> initializer_;
    const std::shared_ptr<ConnectionManager> connectionManager_;
    const std::shared_ptr<LineManager> lineManager_;
};
