/*
 * Turns each full listing into changes by comparing it with the last one in both directions.
 */
#include "io/hotplug/hotplugtracker.h"

#include <algorithm>
#include <iterator>

HotplugTracker::Changes HotplugTracker::update(const std::set<std::string>& present) {
    Changes changes;
    // Known {A, B} and present {B, C} give C appeared, A disappeared.
    std::set_difference(present.begin(), present.end(), known_.begin(), known_.end(),
                        std::back_inserter(changes.appeared));
    std::set_difference(known_.begin(), known_.end(), present.begin(), present.end(),
                        std::back_inserter(changes.disappeared));
    known_ = present;
    return changes;
}
