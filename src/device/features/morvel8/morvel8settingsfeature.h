#pragma once

#include "device/featurefactory.h"
#include "device/features/common/genericsetupfeature.h"
#include "device/features/morvel8/mdxfsettings/mdxfsettings.h"

#include <QMutex>

// Settings of Morvel-8 recorders: the block is an MDXF container of settings chunks, the values
// those of the MdxfSettings object given at construction.
class Morvel8SettingsFeature : public GenericSetupFeature {
    Q_OBJECT
public:
    // Channels whose names may set their position in the stream view.
    static constexpr int kNamedChannels = 12;

    explicit Morvel8SettingsFeature(const MdxfSettings::Ptr& settings);

    QVariant value(const QString& key) override;
    void setValue(const QString& key, const QVariant& value) override;
    QMap<QString, QVariant> values() override;
    std::optional<SettingsField> field(const QString& key) const override;
    // Position i for the name of channel i, for every channel whose name is not blank.
    ChannelOrder channelOrder() override;
    // A block the settings refuse leaves the values as they were.
    void parseSettings(const byte_array& data) override;
    byte_array makeSettings() override;

private:
    QMutex lock_;
    const MdxfSettings::Ptr settings_;
};

// Settings for every Morvel-8 type, with the standard chunk definitions.
class Morvel8SettingsFeatureFactory : public FeatureFactory {
public:
    bool canCreate(int featureId, int deviceType) override;
    Feature::Ptr create(int featureId, int deviceType) override;
};
