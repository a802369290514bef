#pragma once

#include "relay/health/sohrecord.h"
#include "relay/sdsarchive.h"
#include "relay/stationarchiver.h"

#include <QString>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <map>
#include <string>
#include <vector>

// A recorder's state-of-health and log channels into the SDS archive, exactly once. The values
// that do not fill a record yet are kept in a state file beside the checkpoints, saved after every
// round of values; a record goes to its day file when it is full or old enough, and the state
// names every day file's size after its last record. After a kill, restore() cuts the day files
// back to the state and takes its pending values again: a record written after the last save is
// written once more, from the same values, and none is lost. Used on one thread.
class SohArchive {
public:
    using Time = boost::posix_time::ptime;

    SohArchive(SdsArchive archive, QString statePath, int periodSeconds, ArchivedRecordListener listener);

    // Reads the state and cuts the day files it names back to it. False with error().
    bool restore();
    // One value of a channel for the period that starts at `slot` (a multiple of the period). A
    // slot at or before the channel's last one is dropped (`taken` says which); a missed slot ends
    // the record.
    bool addValue(const sohrecord::Codes& codes, Time slot, int32_t value, bool* taken = nullptr);
    // One line of the station's log at `time`.
    bool addText(const sohrecord::Codes& codes, Time time, const std::string& line);
    // Writes each record whose first value is `age` old at `now` (all of them when age is zero)
    // and saves the state.
    bool save(Time now, boost::posix_time::time_duration age);

    QString error() const { return error_; }
    int periodSeconds() const { return period_; }

private:
    struct Pending {
        sohrecord::Codes codes;
        bool text = false;
        Time start;
        std::vector<int32_t> values;
        std::string lines;
        Time last;          // newest slot or line taken, archived or not
        uint32_t sequence = 0;
    };
    struct DayFile {
        QString path; // relative to the archive's root
        uint64_t size = 0;
    };

    Pending& stream(const sohrecord::Codes& codes, bool text);
    bool writePending(Pending& pending);
    bool writeRecord(const std::string& stream, const sohrecord::Record& record);
    bool saveState(bool durable);
    bool fail(const QString& reason);

    const SdsArchive archive_;
    const QString statePath_;
    const int period_;
    const ArchivedRecordListener listener_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, DayFile> files_; // each stream's current day file
    bool written_ = false; // records written since the last save
    bool changed_ = false; // values, lines or records since the last save
    QString error_;
};
