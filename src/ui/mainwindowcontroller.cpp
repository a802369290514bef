/*
 * Re-emits the managers' signals as its own through signal-to-signal connections, so the window
 * has one object to listen to; requests go the other way as plain calls on connectionManager_.
 */
#include "ui/mainwindowcontroller.h"

#include "log.h"

MainWindowController::MainWindowController(const ConnectionManager::Ptr& connectionManager, const DeviceManager::Ptr& deviceManager)
    : connectionManager_(connectionManager), deviceManager_(deviceManager) {
    // Both managers report from their own threads; these relays deliver on the GUI thread.
    connect(connectionManager_.get(), &ConnectionManager::deviceConnectionFailed, this, &MainWindowController::connectionFailed);
    connect(deviceManager_.get(), &DeviceManager::deviceInitialized, this, &MainWindowController::deviceInitialized);
}

void MainWindowController::connectToDevice(const QString& address) { connectionManager_->connectLine(address); }

void MainWindowController::disconnectDevice(const QString& address) {
    // The lookup serves the log alone: the disconnect request goes out whether or not the address
    // has a device.
    if (!deviceManager_->device(address))
        LOG(DEBUG) << "Disconnecting an address without a device: " << address;
    connectionManager_->disconnectLine(address);
}
