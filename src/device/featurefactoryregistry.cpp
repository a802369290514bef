/*
 * Asks the factories in turn: for a feature id the first taker wins, while default features are
 * gathered from every taker.
 */
#include "device/featurefactoryregistry.h"

Feature::Ptr FeatureFactoryRegistry::createFeature(int featureId, int deviceType) const {
    for (const auto& factory : factories_)
        if (factory->canCreate(featureId, deviceType))
            return factory->create(featureId, deviceType);
    // No taker is not an error here; callers check the pointer.
    return {};
}

std::vector<Feature::Ptr> FeatureFactoryRegistry::createDefaultFeatures(int deviceType) const {
    std::vector<Feature::Ptr> out;
    for (const auto& factory : factories_)
        if (factory->canCreate(FeatureFactory::kDefaultFeatureId, deviceType))
            out.push_back(factory->create(FeatureFactory::kDefaultFeatureId, deviceType));
    return out;
}
