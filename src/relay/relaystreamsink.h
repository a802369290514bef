#pragma once

#include "common/errors.h"
#include "device/features/common/datastreamsink.h"
#include "relay/stationarchiver.h"

#include <atomic>
#include <mutex>
#include <optional>

// The relay's end of a recorder's stream: each numbered block goes into the station's archive on
// the reactor thread. A block that cannot be archived ends the stream (the archiver is then back
// at its checkpoint), so that the recorder is asked again only once the archive can take it.
class RelayStreamSink : public DatastreamSink {
    Q_OBJECT
public:
    struct Progress {
        StationArchiver::Counters counters;
        std::optional<uint32_t> lastBlock;
        std::optional<RecordingPosition> lastRecording;
        boost::posix_time::ptime dataEnd; // end of the last archived record's data
    };

    // `onward` hears of every record once it is in the archive (the seam for live-data clients).
    RelayStreamSink(std::shared_ptr<StationArchiver> archiver, ArchivedRecordListener onward);

    void process(const byte_array& bytes) override;
    void processNumbered(uint32_t sqnum, const byte_array& bytes) override;
    void numberingRestarted(uint32_t current) override;

    // The archiver, locked: the follower restores and closes it while no block is being archived.
    template <class F>
    auto withArchiver(F&& f) {
        std::lock_guard lock(lock_);
        return f(*archiver_);
    }
    // Why the last block could not be archived; empty while archiving works.
    QString failure() const;
    // Whether the stream ended because the recorder's block of the archive's last number holds
    // other data (it numbered its blocks anew while the relay was away); asking clears it.
    bool takeNumberedAnew();
    Progress progress() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<StationArchiver> archiver_;
    QString failure_;
    bool numberedAnew_ = false;
    boost::posix_time::ptime dataEnd_;
};

// A block that could not be archived: ends the stream task, which catches only the link's errors.
struct archive_error : morvel_control_error {};
