#include "device/programfeatures.h"

#include "device/features/morvel18/morvel18settingsfeature.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"

// The order matters: the initializer installs feature-word features in bit order and default
// features in this order. Still to come, in their place: MftpFeatureFactory and
// DatastreamFeatureFactory after the Morvel-8 settings.
FeatureFactoryRegistry::Ptr createProgramFeatureRegistry() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
    registry->addFactory(std::make_shared<CalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8LCalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<TimetableFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel18SettingsFeatureFactory>());
    return registry;
}
