/*
 * Keeps the list of connected recorders in step with the lines. A new line gives a Device on that
 * line's reactor, which is listed and then passed to the initializer, whose success and failure
 * signals are sent on as this class's own. A lost line takes its device off the list.
 */
#include "device/devicemanager.h"

#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "log.h"

DeviceManager::DeviceManager(const std::shared_ptr<DeviceInitializer>& initializer, const std::shared_ptr<LineManager>& lineManager,
                             const std::shared_ptr<ConnectionManager>& connectionManager)
    : initializer_(initializer), connectionManager_(connectionManager), lineManager_(lineManager) {
    connect(connectionManager.get(), &ConnectionManager::deviceConnected, this, &DeviceManager::newLineConnected,
            Qt::DirectConnection);
    connect(connectionManager.get(), &ConnectionManager::deviceDisconnected, this, &DeviceManager::lineDisconnected,
            Qt::DirectConnection);
    connect(initializer.get(), &DeviceInitializer::deviceInitialized, this, &DeviceManager::slot_deviceInitialized,
            Qt::DirectConnection);
    connect(initializer.get(), &DeviceInitializer::deviceIdentificationFailed, this, &DeviceManager::deviceIdentificationFailed,
            Qt::DirectConnection);
}

void DeviceManager::newLineConnected(QString address) {
    LOG(INFO) << "Device manager: new device connected: " << address;
    const Reactor::Ptr reactor = lineManager_->getReactor(address);
    addNewDevice(std::make_shared<Device>(address, reactor));
}

void DeviceManager::addNewDevice(const Device::Ptr& device) {
    LOG(INFO) << "DeviceManager: adding new device: " << device->address();
    {
        // Released before the initializer is called: the mutex is not recursive, so a device()
        // lookup on this thread during that call would deadlock. Listing comes first so that
        // whoever hears deviceInitialized can look the device up.
        std::lock_guard lock(lock_);
        devices_.append(device);
    }
    initializer_->initializeDevice(device, device->reactor());
}

Device::Ptr DeviceManager::device(const QString& address) const {
    // The pointer is copied under the lock, so the caller's device outlives a removal from the
    // list.
    std::lock_guard lock(lock_);
    for (const auto& d : devices_)
        if (d->address() == address)
            return d;
    return {};
}

void DeviceManager::lineDisconnected(QString address) {
    LOG(INFO) << "Device manager: disconnecting device: " << address;
    std::lock_guard lock(lock_);
    for (int i = 0; i < devices_.size(); ++i) {
        if (devices_[i]->address() == address) {
            // Drops only the list's reference; the Device lives on while others hold it.
            devices_.removeAt(i);
            return;
        }
    }
}

void DeviceManager::slot_deviceInitialized(QString address) { Q_EMIT deviceInitialized(address); }
