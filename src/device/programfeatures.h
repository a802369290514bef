#pragma once

#include "device/featurefactoryregistry.h"

// The feature factories of the program, registered in the order in which they are asked.
FeatureFactoryRegistry::Ptr createProgramFeatureRegistry();
