#pragma once

#include "io/mmxp/mmxpprotocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>

// Who the simulated recorder says it is, in its answers to identification requests.
struct RecorderIdentity {
    uint32_t typeCode = 202;
    uint32_t serialNumber = 1001;
    uint16_t typeRevision = 1;
    uint16_t firmwareVersion = 0x0307;
    QString name = QStringLiteral("MORVEL-SIM");
    QString versionTag = QStringLiteral("sim-3.7");
    // A typical Morvel-8's word: status, data stream and file system, so that a page has something to show.
    uint32_t features = kTypicalMorvel8Features;

    static constexpr uint32_t kTypicalMorvel8Features = mmxp::feature_bit::mask(mmxp::feature_bit::kStatus) |
                                                        mmxp::feature_bit::mask(mmxp::feature_bit::kDatastream) |
                                                        mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);

    // The feature word a recorder of this type usually has: the Morvel-8 family's status, data
    // stream and file system; a Morvel-18 no data stream; a type 120 only its file system.
    static uint32_t typicalFeatures(uint32_t typeCode);

    // Takes the keys present in `object` ("type", "serial", "revision", "firmware", "name",
    // "version_tag", "features"); throws std::runtime_error for a value of the wrong kind.
    void update(const QJsonObject& object);
    // Parses a JSON document holding one such object; throws std::runtime_error when it is not.
    static RecorderIdentity fromJson(const QByteArray& json);
};
