#pragma once

// A fleet of simulated recorders, each on its own loopback port, connected and identified by the
// program's own managers (connection manager, line manager with its reactors, feature registry,
// initializer, device manager), as the entry point builds them. For Qt tests: waits run the event
// loop.

#include "device/devicemanager.h"
#include "device/featurefactoryregistry.h"
#include "device/programfeatures.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "simsettingsservice.h"
#include "io/mmxp/mmxpprotocol.h"

#include <QSet>
#include <QStringList>
#include <QtTest>
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

class SimulatedFleet {
public:
    struct Recorder {
        RecorderModel::Ptr model;
        SimRecorderFeatures sim;
        std::unique_ptr<SimServer> server;
        QString address;
        uint32_t type() const { return model->identity().typeCode; }
        uint32_t serial() const { return model->identity().serialNumber; }
    };

    // One recorder per type code, serial numbers from `firstSerial` on, named "FLEETnn".
    explicit SimulatedFleet(const std::vector<uint32_t>& types, uint32_t firstSerial = 0x5100) {
        using namespace std::chrono_literals;
        for (size_t i = 0; i < types.size(); ++i) {
            auto recorder = std::make_unique<Recorder>();
            RecorderIdentity identity;
            identity.typeCode = types[i];
            identity.serialNumber = firstSerial + uint32_t(i);
            identity.name = QStringLiteral("FLEET%1").arg(i + 1, 2, 10, QChar('0'));
            recorder->model = std::make_shared<RecorderModel>(identity);
            SimRecordingConfig recording;
            recording.station = QStringLiteral("FL%1").arg(i + 1, 3, 10, QChar('0')).toStdString();
            recorder->sim = SimRecorderFeatures::install(*recorder->model, [] { return std::chrono::system_clock::now(); }, 1, recording);
            recorder->server = std::make_unique<SimServer>(recorder->model, "127.0.0.1", 0);
            recorder->server->start();
            recorder->address = QStringLiteral("tcp://127.0.0.1:%1").arg(recorder->server->port());
            recorders.push_back(std::move(recorder));
        }
        connections = std::make_shared<ConnectionManager>(LineServices{nullptr, tcp, nullptr});
        connections->start();
        lines = std::make_shared<LineManager>(connections, ReactorTiming{400ms, 400ms, 100ms});
        features = createProgramFeatureRegistry();
        initializer = std::make_shared<StandardDeviceInitializer>(features);
        devices = std::make_shared<DeviceManager>(initializer, lines, connections);
        QObject::connect(devices.get(), &DeviceManager::deviceInitialized, devices.get(),
                         [this](const QString& address) { initialized.insert(address); });
    }

    ~SimulatedFleet() {
        connections->stop();
        devices.reset();
        initializer.reset();
        features.reset();
        lines.reset();
        connections.reset();
        for (auto& recorder : recorders)
            recorder->server->stop();
    }

    // Connects every recorder and waits until each is identified.
    bool connectAll() {
        for (const auto& recorder : recorders)
            connections->connectLine(recorder->address);
        return QTest::qWaitFor([this] { return initialized.size() == int(recorders.size()); }, 15000);
    }

    QStringList addresses() const {
        QStringList all;
        for (const auto& recorder : recorders)
            all << recorder->address;
        return all;
    }

    std::vector<std::unique_ptr<Recorder>> recorders;
    std::shared_ptr<TcpLineService> tcp =
        std::make_shared<TcpLineService>(ReconnectTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(100), std::chrono::seconds(60)});
    ConnectionManager::Ptr connections;
    LineManager::Ptr lines;
    FeatureFactoryRegistry::Ptr features;
    std::shared_ptr<StandardDeviceInitializer> initializer;
    DeviceManager::Ptr devices;
    QSet<QString> initialized;
};

// The recorder's settings requests go through `hook` first: it may answer instead (a refusal) or
// shape the connection (a drop) before the recorder answers.
inline void hookSettingsWrites(SimulatedFleet::Recorder& recorder, std::function<std::optional<MmxpPacket>(const MmxpPacket&)> hook) {
    recorder.model->setHandler(mmxp::command::kSettings, [settings = recorder.sim.settings, hook](const MmxpPacket& request) {
        if (!request.payload().empty() && std::to_integer<uint8_t>(request.payload()[0]) == mmxp::settings::kWriteSettings)
            if (const std::optional<MmxpPacket> answer = hook(request))
                return std::vector<MmxpPacket>{*answer};
        return settings->handle(request);
    });
}
