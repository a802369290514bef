#pragma once

#include "device/featurefactory.h"
#include "device/features/common/genericsetupfeature.h"

#include <QMap>
#include <QMutex>

// Settings of the Morvel-18: a plain map of values, exchanged with the recorder as one fixed
// 91-byte record.
class Morvel18SettingsFeature : public GenericSetupFeature {
    Q_OBJECT
public:
    Morvel18SettingsFeature();

    QVariant value(const QString& key) override;
    void setValue(const QString& key, const QVariant& value) override;
    QMap<QString, QVariant> values() override;
    std::optional<SettingsField> field(const QString& key) const override;
    // The Morvel-18 has one channel and no preferred order.
    ChannelOrder channelOrder() override { return {}; }
    // Overwrites every key the record carries; throws format_error for a record it cannot read.
    void parseSettings(const byte_array& data) override;
    byte_array makeSettings() override;

private:
    QMutex lock_;
    QMap<QString, QVariant> values_;
};

class Morvel18SettingsFeatureFactory : public SimpleFeatureFactory<Morvel18SettingsFeature> {
public:
    Morvel18SettingsFeatureFactory() : SimpleFeatureFactory(kDefaultFeatureId, {18}) {}
};
