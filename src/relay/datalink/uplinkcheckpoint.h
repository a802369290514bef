#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <string>

// How far one DataLink uplink is: per stream ("NET.STA.LOC.CHA", each a recorder's channel) the
// last sample's time of the newest record the ring server acknowledged, and the ring's id for it.
// A file beside the archive's checkpoints, one line per stream: "STREAM LAST_SAMPLE_US PACKET_ID".
struct UplinkCheckpoint {
    struct Acknowledged {
        int64_t lastSample = 0; // microseconds since 1970
        uint64_t packetId = 0;
        friend bool operator==(const Acknowledged&, const Acknowledged&) = default;
    };
    std::map<std::string, Acknowledged> streams;

    // A missing file is an empty checkpoint. Throws std::runtime_error naming the file and line of
    // anything else it cannot read.
    static UplinkCheckpoint load(const QString& path);
    // Replaces `path` durably (written, synced, then renamed); false with the reason in `error`.
    bool save(const QString& path, QString* error) const;

    friend bool operator==(const UplinkCheckpoint&, const UplinkCheckpoint&) = default;
};
