#include "device/feature.h"

#include "common/contract.h"
#include "device/device.h"

TaskTypeId Feature::addTask(Task::Body body) {
    const std::shared_ptr<Device> owner = device();
    MORVEL_EXPECTS(owner != nullptr);
    return owner->reactor()->addTask(owner->address(),
                                     [owner, body = std::move(body)](Task::YieldType& yield) { return body(yield); });
}
