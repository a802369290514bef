#pragma once

#include "device/deviceinitializer.h"
#include "device/featurefactoryregistry.h"

// Quiets stream 0, identifies the recorder (up to five attempts), installs the features that fit its
// type and feature word, and announces the device whether or not identification succeeded.
class StandardDeviceInitializer : public DeviceInitializer {
    Q_OBJECT
public:
    static constexpr int kAttempts = 5;

    explicit StandardDeviceInitializer(const FeatureFactoryRegistry::Ptr& registry);

    void initializeDevice(const Device::Ptr& device, const Reactor::Ptr& reactor) override;

private:
    TaskCoroutine identify(Task::YieldType& yield, const Device::Ptr& device);
    void installFeature(const Device::Ptr& device, const Feature::Ptr& feature);

    const FeatureFactoryRegistry::Ptr registry_;
};
