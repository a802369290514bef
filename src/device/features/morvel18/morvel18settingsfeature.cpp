/*
 * Keeps the recorder's settings in a map guarded by one mutex and leaves the conversion to and
 * from bytes to Morvel18SettingsRecord.
 */
#include "device/features/morvel18/morvel18settingsfeature.h"

#include "device/features/morvel18/morvel18settingsrecord.h"

#include <QMutexLocker>

Morvel18SettingsFeature::Morvel18SettingsFeature() : GenericSetupFeature("morvel18_settings") {}

QVariant Morvel18SettingsFeature::value(const QString& key) {
    QMutexLocker locker(&lock_);
    return values_.value(key);
}

void Morvel18SettingsFeature::setValue(const QString& key, const QVariant& value) {
    QMutexLocker locker(&lock_);
    values_.insert(key, value);
}

QMap<QString, QVariant> Morvel18SettingsFeature::values() {
    QMutexLocker locker(&lock_);
    // Returns a copy, so the caller can go through it without holding the lock.
    return values_;
}

std::optional<SettingsField> Morvel18SettingsFeature::field(const QString& key) const {
    return Morvel18SettingsRecord::field(key);
}

void Morvel18SettingsFeature::parseSettings(const byte_array& data) {
    // Decoded before the lock: a refused record leaves the values untouched.
    const QMap<QString, QVariant> decoded = Morvel18SettingsRecord::decode(data);
    QMutexLocker locker(&lock_);
    // Merges instead of replacing the map: keys the record does not carry keep their values.
    for (auto it = decoded.begin(); it != decoded.end(); ++it)
        values_.insert(it.key(), it.value());
}

byte_array Morvel18SettingsFeature::makeSettings() {
    QMutexLocker locker(&lock_);
    // Encoding under the lock keeps a concurrent setValue() from mixing old and new values in one
    // record.
    return Morvel18SettingsRecord::encode(values_);
}
