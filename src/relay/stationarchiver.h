#pragma once

#include "common/bytes.h"
#include "dataformats/miniseedrecordheader.h"
#include "relay/archiveclaims.h"
#include "relay/archivecheckpoint.h"
#include "relay/sdsarchive.h"

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Where a finished record of a station leaves the relay, once it is in the archive: the one seam
// through which live-data clients are served. Called on the thread that archives the record.
using ArchivedRecordListener = std::function<void(const MiniseedRecordHeader& header, std::span<const std::byte> record)>;

// Puts one recorder's data into the archive exactly once: block by block for a recorder that
// streams numbered blocks, or as records that end at a place in its recording files. The data
// records get the configured codes and are appended to their day files; metadata records are left
// out. Every so often the day files are synced and a checkpoint saved; a failed write undoes
// everything after the last checkpoint, so that nothing partial stays in the archive and the
// recorder is asked again from there. A day file only grows in time: a record that starts before
// the end of what its day file holds for the stream is there already (a recorder that reports a
// stale block count sends it again) and is left out, logged. Used by one thread at a time.
class StationArchiver {
public:
    // Codes that replace the record's own; empty ones keep what the recorder wrote. The network
    // code has no default: the recorders leave it blank or write their own.
    struct Codes {
        std::string network;
        std::optional<std::string> station;
        std::optional<std::string> location; // may be set to blank
    };
    struct Counters {
        uint64_t blocks = 0;
        uint64_t records = 0;
        uint64_t skippedBlocks = 0; // already archived
        uint64_t gaps = 0;
        uint64_t repeatedRecords = 0; // left out: their time is in the archive already
    };

    StationArchiver(SdsArchive archive, QString checkpointPath, Codes codes);
    ~StationArchiver();
    StationArchiver(const StationArchiver&) = delete;
    StationArchiver& operator=(const StationArchiver&) = delete;

    void setListener(ArchivedRecordListener listener) { listener_ = std::move(listener); }
    // The relay's record of who archives which station: a station another recorder archives is
    // refused (named in error()), and so is cutting the day files of one. `owner` is this
    // recorder's key there, `description` names it in messages.
    void setClaims(std::shared_ptr<ArchiveClaims> claims, QString owner, QString description);
    // How long archived blocks may wait for their checkpoint.
    void setCommitInterval(std::chrono::milliseconds interval) { commitInterval_ = interval; }

    // Reads the checkpoint and cuts the day files it names back to their sizes there (and any day
    // file's partial last record), logging each cut; never below the size another checkpoint in
    // its folder counts. False, with the reason in error(), when the checkpoint or a day file
    // cannot be read or cut, or another recorder archives its station: nothing may be archived then.
    bool restore();
    // The last block in the archive by the checkpoint and the blocks archived since.
    std::optional<uint32_t> lastArchivedBlock() const { return lastBlock_; }
    // The place in the recording files up to which every sample is archived (by the checkpoint and
    // the records archived since).
    std::optional<RecordingPosition> lastArchivedRecording() const { return lastRecording_; }

    // Whether block `sqnum`, the last one archived, now holds other data (its first record starts
    // at another time): the recorder has numbered its blocks anew since it was archived.
    bool numberedAnew(uint32_t sqnum, std::span<const std::byte> bytes) const;
    // The sequence number of the last record of stream `streamId` ("NET.STA.LOC.CHA") in the day
    // files of the checkpoint; none when they hold none.
    std::optional<uint32_t> lastSequenceNumber(const std::string& streamId) const;
    // Archives block `sqnum`; a block at or before the last one is already there and is skipped.
    // Saves a checkpoint when the interval has passed. False when a write failed: the archive is
    // then back at the last checkpoint, error() says which file and why, and restore() must run
    // before the next block.
    bool archiveBlock(uint32_t sqnum, std::span<const std::byte> bytes);
    // Archives whole records that hold the samples of the recording files up to `end`; records
    // that end at or before the last place archived are already there and are skipped. Saves and
    // fails as archiveBlock.
    bool archiveRecords(const RecordingPosition& end, std::span<const std::byte> records);
    // Syncs the day files and saves the checkpoint now. False as archiveBlock.
    bool commit();
    // The recorder numbers its blocks anew (its storage was reset): blocks after `lastBlock` are
    // taken from now on, none when it is empty. Saved at once, as a checkpoint.
    bool renumber(std::optional<uint32_t> lastBlock);
    // The recorder's recording goes on at `place`, which sorts before the archived place (its clock
    // went back): records that end after it are taken from now on. Saved at once, as a checkpoint.
    bool moveRecording(const RecordingPosition& place);
    // Closes the day files (after a commit, when one is due).
    void close();

    QString error() const { return error_; }
    const Counters& counters() const { return counters_; }

private:
    struct DayFile {
        int fd = -1;
        uint64_t size = 0;
        uint64_t committedSize = 0; // what the saved checkpoint holds, or the size when opened
        boost::posix_time::ptime end; // of its last record's data; not a date when it holds none
    };
    struct Record {
        MiniseedRecordHeader header;
        std::array<std::byte, MiniseedRecordHeader::kRecordLength> bytes;
        QString dayFile;
    };

    // The data records with their codes set; the others are logged (naming `origin`) and left out.
    std::vector<Record> dataRecords(const QString& origin, std::span<const std::byte> bytes) const;
    // Writes the records of one block or place: all of them, or none after a rollback.
    bool writeRecords(const std::vector<Record>& records);
    // After a block or place is in the day files: counts it and saves a checkpoint when one is due.
    bool archived();
    bool appendRecord(const Record& record);
    // Whether the record's time is in its day file already; a run of such records is logged once.
    bool repeated(const Record& record, const DayFile& file);
    // Claims the station of `stream` ("NET.STA.LOC..."); false, failed, when another recorder has it.
    bool claimStation(const std::string& network, const std::string& station, const std::string& location);
    // The open day file of a record, opened (and named in a checkpoint) when it is not.
    DayFile* dayFile(const Record& record);
    bool fail(const QString& reason);
    void rollBack();
    void closeFiles();

    const SdsArchive archive_;
    const QString checkpointPath_;
    const Codes codes_;
    ArchivedRecordListener listener_;
    std::shared_ptr<ArchiveClaims> claims_;
    QString owner_;
    QString description_;
    std::set<QString> claimedStations_;
    std::set<QString> deferredStations_; // waited for once: another recorder's checkpoint names them
    QString refusedStation_; // another recorder's: no block is taken while it holds it
    std::map<std::string, uint64_t> repeatRuns_; // per stream: records left out since the last one taken
    std::chrono::milliseconds commitInterval_{1000};
    std::chrono::steady_clock::time_point lastCommit_;

    ArchiveCheckpoint checkpoint_;
    std::optional<uint32_t> lastBlock_;
    std::optional<int64_t> lastBlockStart_;
    std::optional<RecordingPosition> lastRecording_;
    bool restored_ = false;
    // Day files written since the checkpoint or still current for their stream.
    std::map<QString, DayFile> files_;
    // Each stream's current day file: older ones close at the next checkpoint.
    std::map<std::string, QString> currentDayFile_;
    QString error_;
    Counters counters_;
};
