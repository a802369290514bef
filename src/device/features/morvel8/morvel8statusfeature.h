#pragma once

#include "device/featurefactory.h"
#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"

// Status of Morvel recorders: the answer is an MDXF container of status chunks, each read into its
// status keys. Absent chunks leave their keys as they were.
class Morvel8StatusFeature : public GenericStatusFeature {
    Q_OBJECT
public:
    static constexpr uint32_t kBasicStateId = mdxfChunkId("STAT");
    static constexpr uint32_t kBasicTimeId = mdxfChunkId("TIME");
    static constexpr uint32_t kPositionId = mdxfChunkId("LLA ");
    static constexpr uint32_t kExtendedStateId = mdxfChunkId("STA2");
    static constexpr uint32_t kExtendedTimeId = mdxfChunkId("TIM2");
    static constexpr uint32_t kEthernetId = mdxfChunkId("ETHS");
    static constexpr uint32_t kWifiId = mdxfChunkId("WIFI");
    static constexpr uint32_t kLeapSecondId = mdxfChunkId("UTCC");
    static constexpr uint32_t kPowerId = mdxfChunkId("POWR");

    // Recorders count seconds from 1980-01-06 00:00:00 UTC, without leap seconds.
    static constexpr int64_t kGpsEpochOffset = 315964800;

    Morvel8StatusFeature();

    // Reads the chunks in a fixed order, so that STA2 and TIM2 override STAT and TIME. Keys of the
    // chunks read before a truncated one are kept; the truncated one throws StreamEndException.
    void parseStatus(const byte_array& data) override;

protected:
    void parseBasicState(const MdxfChunk& chunk, StatusMap& status);
    void parseBasicTime(const MdxfChunk& chunk, StatusMap& status);
    void parseLLA(const MdxfChunk& chunk, StatusMap& status);
    void parseExtendedState(const MdxfChunk& chunk, StatusMap& status);
    void parseExtendedTime(const MdxfChunk& chunk, StatusMap& status);
    void parseEthernet(const MdxfChunk& chunk, StatusMap& status);
    void parseWifi(const MdxfChunk& chunk, StatusMap& status);
    void parseLeapSecond(const MdxfChunk& chunk, StatusMap& status);
    void parsePower(const MdxfChunk& chunk, StatusMap& status);
};

// Status for feature bit 1 of every Morvel recorder type.
class Morvel8StatusFeatureFactory : public SimpleFeatureFactory<Morvel8StatusFeature> {
public:
    Morvel8StatusFeatureFactory() : SimpleFeatureFactory(mmxp::feature_bit::kStatus, {18, 202, 203, 204, 210}) {}
};
