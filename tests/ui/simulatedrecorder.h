#pragma once

// A recorder served by the simulator over loopback TCP and identified as the program does it, for
// widget tests (Qt Test): the device the pages are built for, and the simulator's side to inspect.

#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/standarddeviceinitializer.h"
#include "io/reactor.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>

// The recorder's clock, moved by the test: offset calibration stages follow it.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1777629600);
    SimRecorderState::Clock clock() const {
        return [s = seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(s->load())); };
    }
    void advance(std::chrono::seconds by) { *seconds += by.count(); }
};

class SimulatedRecorder {
public:
    static RecorderIdentity identityOf(uint32_t type) {
        RecorderIdentity identity;
        identity.typeCode = type;
        return identity;
    }

    SimulatedRecorder(uint32_t type, FeatureFactoryRegistry::Ptr features, SimRecorderState::Clock clock = ManualClock().clock())
        : SimulatedRecorder(identityOf(type), std::move(features), std::move(clock)) {}
    SimulatedRecorder(const RecorderIdentity& identity, FeatureFactoryRegistry::Ptr features, SimRecorderState::Clock clock,
                      int storedMinutes = SimDatastreamService::kDefaultStoredMinutes)
        : initializer_(std::move(features)) {
        model = std::make_shared<RecorderModel>(identity);
        sim = SimRecorderFeatures::install(*model, std::move(clock), storedMinutes);
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        service.start();
        reactor->start();
    }
    ~SimulatedRecorder() {
        device.reset();
        reactor->stop();
        service.stop();
        server->stop();
    }

    // Line losses and restorations reach the reactor, as the connection manager arranges it, so that
    // waiting tasks resume after a drop.
    void followLineLoss() {
        service.connectionLostSignal.connect([this](const QString& id) { reactor->connectionLost(id); });
        service.reconnectedSignal.connect([this](const QString& id) { reactor->connectionRestored(id); });
    }

    // The identified device, or none when the recorder could not be reached in time.
    Device::Ptr connect() {
        const QString address = QString("tcp://127.0.0.1:%1").arg(server->port());
        service.connectedSignal.connect([this](const TcpLine::Ptr&) { connected_ = true; });
        const TcpLine::Ptr line = service.open(address);
        if (!line || !QTest::qWaitFor([&] { return connected_.load(); }, 5000))
            return {};
        reactor->addLine(line);
        device = std::make_shared<Device>(address, reactor);
        QObject::connect(&initializer_, &DeviceInitializer::deviceInitialized, [this] { initialized_ = true; });
        initializer_.initializeDevice(device, reactor);
        if (!QTest::qWaitFor([&] { return initialized_.load(); }, 5000))
            return {};
        return device;
    }

    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    TcpLineService service{ReconnectTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::seconds(60)}};
    Reactor::Ptr reactor = std::make_shared<Reactor>(
        ReactorTiming{std::chrono::milliseconds(400), std::chrono::milliseconds(400), std::chrono::milliseconds(100)});
    Device::Ptr device;

private:
    StandardDeviceInitializer initializer_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> initialized_{false};
};
