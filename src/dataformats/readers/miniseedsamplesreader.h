#pragma once

#include "core/noise/channelcode.h"
#include "core/noise/samplerun.h"

#include <QString>
#include <QStringList>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Reads the samples of miniSEED files (or of an SDS archive: ROOT/YEAR/NET/STA/CHA.D/
// NET.STA.LOC.CHA.D.YEAR.DOY) into runs per channel: records that follow each other without a gap
// join one run, a gap or an overlap starts another. Only the span from `from` to `to` is kept
// (either may be not-a-date-time: open). Records that cannot be decoded are counted and skipped.
class MiniseedSamplesReader {
public:
    struct Channel {
        ChannelCode code;
        std::vector<SampleRun> runs;
    };

    // `only`: the one channel to keep (the rest are not decoded); nullopt keeps every channel.
    MiniseedSamplesReader(std::optional<ChannelCode> only, boost::posix_time::ptime from = {}, boost::posix_time::ptime to = {});

    // The files to read for `paths`: a file as it is, a folder as an SDS archive root (the day
    // files of the channel asked for, or of every channel, within the span). Sorted, each once.
    QStringList filesFor(const QStringList& paths) const;
    // The channels in `files`: from the names of SDS day files (NET.STA.LOC.CHA.D.YEAR.DOY), from
    // the records' headers of other files. Sorted, each once.
    static std::vector<ChannelCode> codesIn(const QStringList& files);
    // Those of `files` that may hold `code`: its SDS day files, and every file not named so.
    static QStringList filesOf(const QStringList& files, const ChannelCode& code);

    // Reads one file; false (and error()) when it cannot be opened or read.
    bool read(const QString& file);
    // Reads every file, telling progress in bytes of all of them; false when one failed (the others
    // are read).
    bool readAll(const QStringList& files, const std::function<void(qint64 done, qint64 total)>& progress = {});

    // Every channel read, in the order of their codes, their runs joined and trimmed to the span.
    std::vector<Channel> channels() const;
    int skippedRecords() const { return skipped_; }
    QString firstSkipReason() const { return skipReason_; }
    QString error() const { return error_; }

private:
    void addRecord(const std::byte* record, size_t length);

    std::optional<ChannelCode> only_;
    boost::posix_time::ptime from_;
    boost::posix_time::ptime to_;
    std::map<QString, Channel> channels_;
    int skipped_ = 0;
    QString skipReason_;
    QString error_;
};
