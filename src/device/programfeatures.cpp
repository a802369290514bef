/*
 * Builds the registry of the feature factories the program offers. StandardDeviceInitializer asks
 * such a registry for a feature by feature bit and device type, and afterwards for the default
 * features of that type.
 */
#include "device/programfeatures.h"

#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel18/morvel18settingsfeature.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/mftpfeature.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"

// The order matters: the initializer installs feature-word features in bit order and default
// features in this order.
FeatureFactoryRegistry::Ptr createProgramFeatureRegistry() {
    // Each call builds a new registry with its own factories, so callers share nothing.
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
    registry->addFactory(std::make_shared<MftpFeatureFactory>());
    registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
    registry->addFactory(std::make_shared<CalibrationFeatureFactory>());
    // This factory and the timetable one below are built with kDefaultFeatureId instead of a
    // feature bit, and their type lists, {210} and {120, 202, 203, 204}, do not overlap.
    registry->addFactory(std::make_shared<Morvel8LCalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<TimetableFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel18SettingsFeatureFactory>());
    return registry;
}
