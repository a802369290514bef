#pragma once

#include "device/deviceinitializer.h"
#include "device/featurefactoryregistry.h"

#include <memory>
#include <mutex>

// Quiets stream 0, identifies the recorder, installs the features that fit its type and feature
// word, and announces the device. After five failed attempts in a row it reports the failure with
// its reason, pauses as a lost line's reconnection does, and tries again, as long as the line is
// there: a device is announced only once it has told who it is.
class StandardDeviceInitializer : public DeviceInitializer {
    Q_OBJECT
public:
    static constexpr int kAttempts = 5;

    // The reason given when the recorder never answered.
    static QString silentReason();

    explicit StandardDeviceInitializer(const FeatureFactoryRegistry::Ptr& registry);
    // Identifications still under way stop at their next step and announce nothing: their tasks
    // may outlive the initializer (the reactors stop after it at exit).
    ~StandardDeviceInitializer() override;

    void initializeDevice(const Device::Ptr& device, const Reactor::Ptr& reactor) override;

private:
    // What the tasks use, shared with them: the registry, and the initializer while it exists.
    struct Shared {
        FeatureFactoryRegistry::Ptr registry;
        std::mutex lock;
        StandardDeviceInitializer* owner = nullptr;
        bool ownerAlive() {
            std::lock_guard guard(lock);
            return owner != nullptr;
        }
    };

    static TaskCoroutine identify(Task::YieldType& yield, const Device::Ptr& device, const std::shared_ptr<Shared>& shared);
    static void installFeature(const Device::Ptr& device, const Feature::Ptr& feature);

    const std::shared_ptr<Shared> shared_;
};
