#pragma once

#include "device/feature.h"
#include "io/reactor.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The model a device type code stands for ("Morvel-8", "Morvel-8L", "Morvel-18"); empty for
// types without a model name.
QString deviceModelName(uint32_t type);

// A connected recorder: its line address, the reactor of that line, what it said about itself when
// it was identified, and its installed features. Identity and features are written once by the
// initializer's task before it announces the device; readers look only after that announcement.
class Device : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<Device>;

    Device(const QString& address, const Reactor::Ptr& reactor);
    ~Device() override;

    QString address() const { return address_; }
    Reactor::Ptr reactor() const { return reactor_; }

    void addFeature(const Feature::Ptr& feature) { features_.push_back(feature); }
    // The first installed feature of that kind, or an empty pointer.
    Feature::Ptr feature(const std::string& name) const;
    const std::vector<Feature::Ptr>& features() const { return features_; }

    template <class T>
    std::shared_ptr<T> featureAs(const std::string& name) const {
        return std::dynamic_pointer_cast<T>(feature(name));
    }

    void setIdentity(uint32_t serial, uint32_t type, uint16_t typeRevision, const QString& name);
    uint32_t serial() const { return serial_; }
    uint32_t type() const { return type_; }
    uint16_t typeRevision() const { return typeRevision_; }
    QString name() const { return name_; }
    // The name, or the serial number as 8 hexadecimal digits when the recorder has none.
    QString displayName() const;
    // The recorder has told who it is and its features are installed (set by the initializer
    // before it announces the device). Until then serial and type are no identity. Any thread.
    bool identified() const { return identified_.load(); }
    void setIdentified() { identified_ = true; }

    void setFirmwareVersion(uint16_t version) { firmwareVersion_ = version; }
    uint16_t firmwareVersion() const { return firmwareVersion_; }
    void setVersionTag(const std::string& tag) { versionTag_ = tag; }
    std::string versionTag() const { return versionTag_; }

    // The feature word of the last identification, as the recorder sent it.
    void setFeatureWord(uint32_t word) { featureWord_ = word; }
    uint32_t featureWord() const { return featureWord_; }

    void setPtpSupported(bool on) { ptpSupported_ = on; }
    bool ptpSupported() const { return ptpSupported_; }
    void setGpsFirmwareUpdateRequired(bool on) { gpsFirmwareUpdateRequired_ = on; }
    bool gpsFirmwareUpdateRequired() const { return gpsFirmwareUpdateRequired_; }
    void setSensorsPowerSwitchable(bool on) { sensorsPowerSwitchable_ = on; }
    bool sensorsPowerSwitchable() const { return sensorsPowerSwitchable_; }

    // Asks the recorder to reboot; the answer is not read. Gives the task's handle, by which a
    // caller may follow the request's end on the reactor.
    TaskTypeId rebootDevice();

private:
    const QString address_;
    std::vector<Feature::Ptr> features_;
    uint32_t serial_ = 0;
    uint32_t type_ = 0;
    uint16_t typeRevision_ = 0;
    QString name_;
    uint16_t firmwareVersion_ = 0;
    std::string versionTag_;
    const Reactor::Ptr reactor_;
    uint32_t featureWord_ = 0;
    bool ptpSupported_ = false;
    bool gpsFirmwareUpdateRequired_ = false;
    bool sensorsPowerSwitchable_ = false;
    std::atomic<bool> identified_{false};
};
