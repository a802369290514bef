/*
 * Forwards connect and disconnect requests to the connection manager and re-emits the managers'
 * signals as its own. A request returns no result; the outcome arrives later as a signal, and this
 * object's thread decides where it is delivered.
 */
#include "ui/mainwindowcontroller.h"

#include "log.h"

MainWindowController::MainWindowController(const ConnectionManager::Ptr& connectionManager, const DeviceManager::Ptr& deviceManager,
                                           const LineManager::Ptr& lineManager)
    : connectionManager_(connectionManager), deviceManager_(deviceManager), lineManager_(lineManager) {
    // Both managers report from their own threads; these relays deliver on the GUI thread.
    connect(connectionManager_.get(), &ConnectionManager::deviceConnectionFailed, this, &MainWindowController::connectionFailed);
    connect(deviceManager_.get(), &DeviceManager::deviceInitialized, this, &MainWindowController::deviceInitialized);
    connect(deviceManager_.get(), &DeviceManager::deviceIdentificationFailed, this, &MainWindowController::identificationFailed);
    // The line manager may be null; the silent and answering signals then never fire, and
    // linkHealth() returns nothing.
    if (lineManager_) {
        connect(lineManager_.get(), &LineManager::lineSilent, this, &MainWindowController::lineSilent);
        connect(lineManager_.get(), &LineManager::lineAnswering, this, &MainWindowController::lineAnswering);
    }
}

std::optional<LinkHealth> MainWindowController::linkHealth(const QString& address) const {
    return lineManager_ ? lineManager_->linkHealth(address) : std::nullopt;
}

void MainWindowController::connectToDevice(const QString& address) { connectionManager_->connectLine(address); }

void MainWindowController::disconnectDevice(const QString& address) {
    // A missing device is only logged: the line is still disconnected, so a connection that never
    // got a device can be ended too.
    if (!deviceManager_->device(address))
        LOG(DEBUG) << "Disconnecting an address without a device: " << address;
    connectionManager_->disconnectLine(address);
}
