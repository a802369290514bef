/*
 * Identifies a newly connected recorder in a reactor task, fills in its Device and installs its
 * features before announcing it. The task repeats identify() in rounds of attempts and reports a
 * failure after each lost round. Since it may outlive the initializer, it holds only the Shared
 * part, whose lock guards the owner pointer. Signals go out through that pointer with the lock
 * held.
 */
#include "device/standarddeviceinitializer.h"

#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/taskfailure.h"
#include "io/tcp/reconnectpacing.h"
#include "log.h"

#include <QCoreApplication>
#include <stdexcept>

StandardDeviceInitializer::StandardDeviceInitializer(const FeatureFactoryRegistry::Ptr& registry) : shared_(std::make_shared<Shared>()) {
    shared_->registry = registry;
    shared_->owner = this;
}

StandardDeviceInitializer::~StandardDeviceInitializer() {
    // Waits for an announcement being made on a reactor thread.
    std::lock_guard guard(shared_->lock);
    shared_->owner = nullptr;
}

void StandardDeviceInitializer::initializeDevice(const Device::Ptr& device, const Reactor::Ptr& reactor) {
    // The body holds the shared part, never the initializer itself.
    reactor->addTask(device->address(), [shared = shared_, device](Task::YieldType& yield) -> TaskCoroutine {
        // Kept outside the loop so that the pacing carries on from one round to the next.
        ReconnectBackoff pause;
        for (;;) {
            QString reason;
            for (int attempt = 0; attempt < kAttempts && !device->identified(); ++attempt) {
                // Asked before each attempt, so an orphaned task sends no further round of
                // requests.
                if (!shared->ownerAlive())
                    co_return;
                try {
                    co_await identify(yield, device, shared);
                    device->setIdentified();
                } catch (const Task::transport_error& e) {
                    LOG(WARNING) << "Unable to initialize device: " << e.what();
                    // A line error gets one translated sentence for the user; its own words go
                    // only to the log. Other errors, such as an unreadable answer, keep a reason
                    // of their own.
                    reason = silentReason();
                } catch (const std::exception& e) {
                    LOG(WARNING) << "Unable to initialize device: " << e.what();
                    reason = TaskFailure::reason(e);
                }
            }
            std::unique_lock guard(shared->lock);
            // identify() also returns without an error when the owner has gone; this check keeps
            // such a device from being announced.
            if (!shared->owner)
                co_return;
            if (device->identified()) {
                // The lock stays held during the signal so that the owner cannot vanish midway. A
                // slot run directly from it must not destroy the initializer: the destructor would
                // wait for this same lock.
                Q_EMIT shared->owner->deviceInitialized(device->address());
                co_return;
            }
            LOG(WARNING) << "Unable to identify " << device->address() << ": " << reason;
            Q_EMIT shared->owner->deviceIdentificationFailed(device->address(), reason);
            // Released before the wait, or the destructor would block for the whole pause.
            guard.unlock();
            try {
                co_await Task::wait(yield, pause.nextDelay());
            } catch (const Task::transport_error&) {
                // Reconnected meanwhile: the next round starts at once.
            }
        }
    });
}

QString StandardDeviceInitializer::silentReason() {
    return QCoreApplication::translate("StandardDeviceInitializer", "the recorder does not answer identification");
}

TaskCoroutine StandardDeviceInitializer::identify(Task::YieldType& yield, const Device::Ptr& device, const std::shared_ptr<Shared>& shared) {
    const MmxpPacketFactory factory;

    // An earlier connection may have left a stream running; any outcome is fine.
    LOG(INFO) << "Closing stream 0";
    {
        bool timeout = false, nak = false;
        MmxpPacket request = factory.closeStreamRequest(0);
        // performIo() reports a timeout or a refusal through its flags, where request() would end
        // the attempt with an exception. The flags are deliberately not looked at here.
        co_await Task::performIo(yield, &timeout, &nak, &request, nullptr);
    }

    if (!shared->ownerAlive())
        co_return;
    LOG(INFO) << "Making ID request";
    {
        const MmxpPacket request = factory.idRequest();
        const IdAnswer id = IdAnswer::read((co_await Task::request(yield, request)).payload());
        // Comes before the features are chosen, since they depend on the device's type.
        device->setIdentity(id.serialNumber, id.deviceType, id.typeRevision, id.deviceName);
        device->setFirmwareVersion(id.firmwareVersion);
        LOG(INFO) << "Device: " << id.serialNumber << "; type: " << id.deviceType << "/" << id.typeRevision;
    }

    LOG(INFO) << "Requesting version name";
    {
        bool timeout = false, nak = false;
        MmxpPacket request = factory.versionNameRequest();
        MmxpPacket answer;
        co_await Task::performIo(yield, &timeout, &nak, &request, &answer);
        // The version name is optional: without an answer the device simply gets no tag and
        // identification goes on.
        if (!timeout && !nak) {
            const std::string tag = VersionNameAnswer::read(answer.payload()).versionTag.toStdString();
            device->setVersionTag(tag);
            LOG(INFO) << "Version tag: [" << tag << "]";
        }
    }

    LOG(INFO) << "Making line capabilities request";
    {
        bool timeout = false, nak = false;
        MmxpPacket request = factory.lineCapabilitiesRequest();
        co_await Task::performIo(yield, &timeout, &nak, &request, nullptr);
    }

    if (!shared->ownerAlive())
        co_return;
    LOG(INFO) << "Requesting device features";
    const MmxpPacket featuresRequest = factory.featuresRequest();
    // The last request of the sequence. If it fails, no feature has been installed yet, so the
    // next attempt does not add any twice.
    const uint32_t features = FeaturesAnswer::read((co_await Task::request(yield, featuresRequest)).payload()).featureBits;

    device->setFeatureWord(features);
    const int type = static_cast<int>(device->type());
    for (int bit = 0; bit < 32; ++bit) {
        if ((features & mmxp::feature_bit::mask(bit)) == 0)
            continue;
        // A set bit that no factory answers for is only logged, so a recorder with features
        // unknown to the program can still be identified.
        if (Feature::Ptr feature = shared->registry->createFeature(bit, type))
            installFeature(device, feature);
        else
            LOG(DEBUG) << "Unknown feature: " << bit;
    }
    if (features & mmxp::feature_bit::mask(mmxp::feature_bit::kPtp))
        device->setPtpSupported(true);
    device->setGpsFirmwareUpdateRequired((features & mmxp::feature_bit::mask(mmxp::feature_bit::kGpsFirmwareUpdate)) != 0);
    if (features & mmxp::feature_bit::mask(mmxp::feature_bit::kSensorsPowerSwitch))
        device->setSensorsPowerSwitchable(true);

    // These depend on the type alone, not on the feature word.
    for (const Feature::Ptr& feature : shared->registry->createDefaultFeatures(type))
        installFeature(device, feature);
}

void StandardDeviceInitializer::installFeature(const Device::Ptr& device, const Feature::Ptr& feature) {
    // The feature knows its device before the device can hand it out to others.
    feature->setDevice(device);
    device->addFeature(feature);
}
