/*
 * Puts one mutex around a shared settings object, so that single values, whole-block parsing and
 * block building do not interleave. Field descriptions depend on the key alone and need no lock.
 * The factory pairs each feature with a newly created settings object.
 */
#include "device/features/morvel8/morvel8settingsfeature.h"

#include "common/contract.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingsfields.h"

#include <QMutexLocker>

Morvel8SettingsFeature::Morvel8SettingsFeature(const MdxfSettings::Ptr& settings)
    : GenericSetupFeature("morvel8_settings"), settings_(settings) {
    // The pointer is const, so this one check covers the unchecked uses in the methods below.
    MORVEL_EXPECTS(settings_ != nullptr);
}

QVariant Morvel8SettingsFeature::value(const QString& key) {
    QMutexLocker locker(&lock_);
    return settings_->value(key);
}

void Morvel8SettingsFeature::setValue(const QString& key, const QVariant& value) {
    QMutexLocker locker(&lock_);
    settings_->setValue(key, value);
}

QMap<QString, QVariant> Morvel8SettingsFeature::values() {
    QMutexLocker locker(&lock_);
    return settings_->values();
}

std::optional<SettingsField> Morvel8SettingsFeature::field(const QString& key) const { return morvel8SettingsField(key); }

ChannelOrder Morvel8SettingsFeature::channelOrder() {
    // lock_ is not recursive: calling value() from here would deadlock, so settings_ is read
    // directly.
    QMutexLocker locker(&lock_);
    ChannelOrder order;
    for (int i = 0; i < kNamedChannels; ++i) {
        const QString name = settings_->value(QStringLiteral("channel[%1]/name").arg(i)).toString();
        // Trimming serves only the blank test; the name is stored with its spaces. A blank channel
        // is skipped without shifting the others, so with channel 1 blank, channel 2 still gets
        // position 2.
        if (!name.trimmed().isEmpty())
            order.setPosition(i, name);
    }
    return order;
}

void Morvel8SettingsFeature::parseSettings(const byte_array& data) {
    QMutexLocker locker(&lock_);
    settings_->parse(data);
}

byte_array Morvel8SettingsFeature::makeSettings() {
    QMutexLocker locker(&lock_);
    return settings_->build();
}

bool Morvel8SettingsFeatureFactory::canCreate(int featureId, int deviceType) {
    if (featureId != kDefaultFeatureId)
        return false;
    return deviceType == 202 || deviceType == 203 || deviceType == 204 || deviceType == 210;
}

Feature::Ptr Morvel8SettingsFeatureFactory::create(int, int) {
    return std::make_shared<Morvel8SettingsFeature>(createMorvel8MdxfSettings());
}
