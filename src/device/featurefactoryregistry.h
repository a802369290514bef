#pragma once

#include "device/featurefactory.h"

#include <memory>
#include <vector>

// The feature factories in registration order; asked in that order. Not changed after start-up, so
// the initializers of all reactors read it without a lock.
class FeatureFactoryRegistry {
public:
    using Ptr = std::shared_ptr<FeatureFactoryRegistry>;

    virtual ~FeatureFactoryRegistry() = default;

    void addFactory(const FeatureFactory::Ptr& factory) { factories_.push_back(factory); }
    // From the first factory that accepts the id and type, or an empty pointer.
    Feature::Ptr createFeature(int featureId, int deviceType) const;
    // One feature from every factory that gives the type a feature regardless of its feature word.
    std::vector<Feature::Ptr> createDefaultFeatures(int deviceType) const;

private:
    std::vector<FeatureFactory::Ptr> factories_;
};
