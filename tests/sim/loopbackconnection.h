#pragma once

// The program's side of a loopback connection to a simulated recorder, as the program runs it: a
// TCP line service, a reactor with short time-outs, and a device identified by the standard
// initializer with the features of the given registry.

#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/standarddeviceinitializer.h"
#include "io/reactor.h"
#include "io/tcp/tcplineservice.h"
#include "simserver.h"
#include "support/eventlog.h"

#include <gtest/gtest.h>

class LoopbackConnection {
public:
    explicit LoopbackConnection(FeatureFactoryRegistry::Ptr registry) : initializer_(std::move(registry)) {}
    ~LoopbackConnection() { stop(); }

    // Connects to `server` and identifies the recorder; a fatal test failure when either fails.
    // With `followLoss` the reactor hears of the line's loss and restoration, as the connection
    // manager arranges it, so that waiting tasks resume after a drop.
    void connect(const SimServer& server, bool followLoss = false) {
        using namespace std::chrono_literals;
        if (followLoss) {
            service.connectionLostSignal.connect([this](const QString& id) { reactor->connectionLost(id); });
            service.reconnectedSignal.connect([this](const QString& id) { reactor->connectionRestored(id); });
        }
        service.start();
        reactor->start();

        address = QString("tcp://127.0.0.1:%1").arg(server.port());
        EventLog connected;
        service.connectedSignal.connect([&connected](const TcpLine::Ptr&) { connected.add("connected"); });
        line = service.open(address);
        ASSERT_TRUE(line);
        ASSERT_TRUE(connected.waitForCount(1));
        reactor->addLine(line);

        device = std::make_shared<Device>(address, reactor);
        EventLog initialized;
        QObject::connect(&initializer_, &DeviceInitializer::deviceInitialized, [&initialized] { initialized.add("initialized"); });
        initializer_.initializeDevice(device, reactor);
        ASSERT_TRUE(initialized.waitForCount(1));
    }

    void stop() {
        reactor->stop();
        service.stop();
    }

    TcpLineService service{ReconnectTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::seconds(60)}};
    Reactor::Ptr reactor = std::make_shared<Reactor>(
        ReactorTiming{std::chrono::milliseconds(400), std::chrono::milliseconds(400), std::chrono::milliseconds(100)});
    QString address;
    TcpLine::Ptr line;
    Device::Ptr device;

private:
    StandardDeviceInitializer initializer_;
};
