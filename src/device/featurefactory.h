#pragma once

#include "device/feature.h"
#include "io/mmxp/mmxpprotocol.h"

#include <initializer_list>
#include <memory>
#include <vector>

// Makes one kind of feature for the feature ids and device types it accepts.
class FeatureFactory {
public:
    using Ptr = std::shared_ptr<FeatureFactory>;

    // Stands for features that a device type has regardless of its feature word.
    static constexpr int kDefaultFeatureId = 0xFFFF;

    virtual ~FeatureFactory() = default;
    virtual bool canCreate(int featureId, int deviceType) = 0;
    virtual Feature::Ptr create(int featureId, int deviceType) = 0;
};

// A factory defined by the feature id it answers to and the device types it accepts (empty: any).
template <class F>
class SimpleFeatureFactory : public FeatureFactory {
public:
    SimpleFeatureFactory(int featureId, std::initializer_list<int> deviceTypes) : featureId_(featureId), deviceTypes_(deviceTypes) {}

    bool canCreate(int featureId, int deviceType) override {
        if (featureId != featureId_)
            return false;
        if (deviceTypes_.empty())
            return true;
        for (int t : deviceTypes_)
            if (t == deviceType)
                return true;
        return false;
    }
    Feature::Ptr create(int, int) override { return std::make_shared<F>(); }

private:
    const int featureId_;
    const std::vector<int> deviceTypes_;
};
