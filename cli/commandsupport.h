#pragma once

#include "commandline.h"
#include "output.h"
#include "session.h"

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Connections that last as long as one wait.
class Connections {
public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections() {
        for (const auto& connection : connections_)
            QObject::disconnect(connection);
    }
    Connections& operator<<(const QMetaObject::Connection& connection) {
        connections_.push_back(connection);
        return *this;
    }

private:
    std::vector<QMetaObject::Connection> connections_;
};

// The recorder's feature of that kind, or CommandFailure naming what is missing.
template <class T>
std::shared_ptr<T> requireFeature(const Session& session, const Device::Ptr& device, const std::string& name) {
    auto feature = device->featureAs<T>(name);
    if (!feature)
        throw CommandFailure(QStringLiteral("%1: the recorder has no %2 feature").arg(session.address(), QString::fromStdString(name)));
    return feature;
}

// One-shot commands are not cut short by Ctrl-C: they fail.
inline void requireFinished(const Session& session, bool finished) {
    if (!finished)
        throw CommandFailure(QStringLiteral("%1: interrupted").arg(session.address()));
}

// Runs one feature operation (one task, started by `issue`) until its signal arrives. A task
// that ends without the signal (a feature that gives up quietly) fails the command.
template <class Sender, class Signal>
void runOperation(Session& session, Sender* sender, Signal signal, const std::function<void()>& issue, const QString& what) {
    bool signalled = false;
    Connections connections;
    connections << QObject::connect(sender, signal, &session, [&session, &signalled] {
        signalled = true;
        session.wake();
    });
    session.issue(1, issue);
    requireFinished(session, session.waitUntil([&] { return signalled || session.allTasksEnded(); }));
    if (!signalled)
        throw CommandFailure(QStringLiteral("%1: %2 failed").arg(session.address(), what));
}

// The parts of the command table, each in its own file.
void registerDeviceCommands(std::vector<CommandSpec>& table);
void registerSettingsCommands(std::vector<CommandSpec>& table);
void registerTimetableCommands(std::vector<CommandSpec>& table);
void registerStorageCommands(std::vector<CommandSpec>& table);
void registerStreamCommand(std::vector<CommandSpec>& table);
void registerCalibrateCommands(std::vector<CommandSpec>& table);
void registerFirmwareCommand(std::vector<CommandSpec>& table);
void registerScanCommand(std::vector<CommandSpec>& table);
void registerPsdCommand(std::vector<CommandSpec>& table);
