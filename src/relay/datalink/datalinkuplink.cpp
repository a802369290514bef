/*
 * Moves archived miniSEED records to a ring server on a thread of its own. The archive's thread
 * only drops day file names into a set under shared_->lock; run() swaps that set out, sendFrom()
 * reads the files from their offsets and writes the records, and acknowledgeOldest() turns the
 * answers into checkpoint progress. A failed write or acknowledgement ends in a closed client, and
 * connectAndCatchUp() then works out the offsets afresh from the checkpoint and the ring.
 * stateLock_ covers error_ and counters_, which other threads read; the checkpoint, offsets and
 * in-flight queue are the thread's alone once start() has launched it.
 */
#include "relay/datalink/datalinkuplink.h"

#include "log.h"
#include "relay/datalink/datalinkclient.h"
#include "relay/sdsarchive.h"

#include <algorithm>

namespace {

constexpr size_t kRecord = MiniseedRecordHeader::kRecordLength;
// A multiple of the record length, because sendFrom() steps through what it read in whole records.
constexpr size_t kReadBytes = 256 * kRecord;

// "NET.STA.LOC.CHA" as the ring names it: "FDSN:NET_STA_LOC_B_S_SS/MSEED".
std::string ringStreamId(const std::string& stream) {
    // Needs all three dots; an empty location is kept as an empty field: "CH.ABC..HHZ" gives a =
    // 2, b = 6, c = 7 and so "FDSN:CH_ABC__H_H_Z/MSEED".
    const size_t a = stream.find('.'), b = stream.find('.', a + 1), c = stream.find('.', b + 1);
    const std::string channel = stream.substr(c + 1);
    std::string id = "FDSN:" + stream.substr(0, a) + '_' + stream.substr(a + 1, b - a - 1) + '_' + stream.substr(b + 1, c - b - 1);
    for (char ch : channel)
        (id += '_') += ch;
    return id + "/MSEED";
}

int64_t micros(const boost::posix_time::ptime& t) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (t - epoch).total_microseconds();
}

} // namespace

DataLinkUplink::DataLinkUplink(Options options) : options_(std::move(options)), files_(options_.archive) {}

// A std::thread still joinable when destroyed would terminate the process.
DataLinkUplink::~DataLinkUplink() { stop(); }

std::string DataLinkUplink::address() const {
    // A colon in the host means an IPv6 literal, bracketed to keep the port apart: "::1" with port
    // 18000 becomes "[::1]:18000".
    const bool ipv6 = options_.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.port) + (options_.tls ? " over TLS" : "");
}

QString DataLinkUplink::checkpointPath() const { return options_.state + QStringLiteral("/datalink-%1.checkpoint").arg(options_.name); }

QString DataLinkUplink::error() const {
    std::lock_guard guard(stateLock_);
    return error_;
}

DataLinkUplink::Counters DataLinkUplink::counters() const {
    std::lock_guard guard(stateLock_);
    return counters_;
}

bool DataLinkUplink::start() {
    try {
        checkpoint_ = UplinkCheckpoint::load(checkpointPath());
    } catch (const std::exception& e) {
        std::lock_guard guard(stateLock_);
        error_ = QString::fromStdString(e.what());
        return false;
    }
    client_ = std::make_unique<DataLinkClient>(options_.timeout);
    if (options_.tls && !client_->useTls(options_.tlsCa)) {
        std::lock_guard guard(stateLock_);
        error_ = QString::fromStdString(client_->error());
        return false;
    }
    LOG(INFO) << "DataLink " << options_.name.toStdString() << ": to " << address() << ", " << checkpoint_.streams.size()
              << " stream(s) in " << checkpointPath().toStdString();
    // From here on the thread owns checkpoint_ and the client, so both had to be ready before it
    // starts.
    thread_ = std::thread([this] { run(*client_); });
    return true;
}

void DataLinkUplink::stop() {
    // Nothing to join when start() failed or was never called, or on a second stop().
    if (!thread_.joinable())
        return;
    {
        // Set under the lock, or run() could test the flag, miss the notification and sleep out
        // its whole wait.
        std::lock_guard guard(shared_->lock);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    thread_.join();
}

ArchivedRecordListener DataLinkUplink::listener() {
    // The lambda holds shared_ itself and not `this`, so a listener the archive still keeps stays
    // valid after the uplink is gone.
    return [shared = shared_](const MiniseedRecordHeader& header, std::span<const std::byte>) {
        const QString dayFile = SdsArchive::dayFileOf(header);
        {
            std::lock_guard guard(shared->lock);
            shared->grown.insert(dayFile);
        }
        shared->wake.notify_one();
    };
}

// The newest of three ends, INT64_MIN when none knows the stream: with 100 in the checkpoint, 300
// sent and 200 in the ring it is 300.
int64_t DataLinkUplink::sentUpTo(const std::string& stream) const {
    int64_t end = INT64_MIN;
    if (const auto it = checkpoint_.streams.find(stream); it != checkpoint_.streams.end())
        end = it->second.lastSample;
    if (const auto it = sentEnds_.find(stream); it != sentEnds_.end())
        end = std::max(end, it->second);
    if (const auto it = ringEnds_.find(ringStreamId(stream)); it != ringEnds_.end())
        end = std::max(end, it->second);
    return end;
}

void DataLinkUplink::saveCheckpoint(bool now) {
    if (!checkpointDirty_ || (!now && std::chrono::steady_clock::now() - lastSave_ < options_.checkpointInterval))
        return;
    QString error;
    // After a failure the dirty flag and lastSave_ stay as they are, so the next pass tries again.
    if (!checkpoint_.save(checkpointPath(), &error)) {
        LOG(WARNING) << "DataLink " << options_.name.toStdString() << ": checkpoint not saved: " << error.toStdString();
        return;
    }
    checkpointDirty_ = false;
    lastSave_ = std::chrono::steady_clock::now();
}

bool DataLinkUplink::acknowledgeOldest(DataLinkClient& client) {
    const auto id = client.acknowledgement();
    if (!id)
        return false;
    // Answers come in the order of the writes, so this one belongs to the front of the queue.
    const InFlight done = inFlight_.front();
    inFlight_.pop_front();
    auto& acked = checkpoint_.streams[done.stream];
    acked = {std::max(acked.lastSample, done.lastSample), *id};
    checkpointDirty_ = true;
    std::lock_guard guard(stateLock_);
    ++counters_.sent;
    return true;
}

bool DataLinkUplink::connectAndCatchUp(DataLinkClient& client) {
    if (!client.open(options_.host, options_.port, options_.clientId))
        return false;
    const auto ends = client.streamEnds();
    if (!ends)
        return false;
    ringEnds_ = *ends;
    // Writes the old connection left unanswered may never have arrived; kept here, they would
    // count as sent and be skipped. The ring's own ends now say what did arrive.
    sentEnds_.clear();
    offsets_.clear();
    // Every day file from the one that holds the stream's last acknowledged record on; a stream
    // the checkpoint does not know from its oldest day file.
    std::set<QString> pending;
    for (const auto& [stream, dayFiles] : files_.list()) {
        const int64_t after = sentUpTo(stream);
        for (size_t i = 0; i < dayFiles.size(); ++i) {
            // The newest day file is never passed over, so it gets its offset even when it holds
            // nothing new yet.
            const bool later = i + 1 < dayFiles.size();
            // A whole day before the one the next file starts holds nothing newer when that next
            // file's first record is already sent.
            if (later && after != INT64_MIN && files_.firstAfter(dayFiles[i + 1], after) > 0)
                continue;
            offsets_[dayFiles[i]] = after == INT64_MIN ? 0 : files_.firstAfter(dayFiles[i], after);
            pending.insert(dayFiles[i]);
        }
    }
    {
        std::lock_guard guard(shared_->lock);
        // Added to the set, not assigned: the listener may have put names there during the
        // connect.
        shared_->grown.insert(pending.begin(), pending.end());
    }
    {
        std::lock_guard guard(stateLock_);
        ++counters_.connections;
        error_.clear();
    }
    LOG(INFO) << "DataLink " << options_.name.toStdString() << ": connected to " << address()
              << (client.usesTls() ? " (" + client.tlsVersion() + ")" : std::string()) << " (" << client.serverId() << "), " << pending.size() << " day file(s) to go through";
    // Forgotten, so that the same failure is logged again if it comes back after this connection.
    reportedFailure_.clear();
    return true;
}

bool DataLinkUplink::sendFrom(DataLinkClient& client, const QString& dayFile) {
    const auto stream = ArchiveDayFiles::streamOf(dayFile);
    if (!stream)
        return true;
    // A day file not lined up at the connect, such as a new day's, starts at 0; the comparison
    // with upTo leaves out what was already sent.
    uint64_t& offset = offsets_[dayFile];
    int64_t upTo = sentUpTo(*stream);
    // Cut back since (a failed write undone): from the first record not sent.
    if (files_.size(dayFile) < offset)
        offset = upTo == INT64_MIN ? 0 : files_.firstAfter(dayFile, upTo);
    const std::string ringId = ringStreamId(*stream);
    for (;;) {
        const std::vector<std::byte> bytes = files_.read(dayFile, offset, kReadBytes);
        if (bytes.empty())
            return true;
        // The offset moves with `at` on every `continue` too, so a record that cannot be read is
        // passed once and not met again.
        for (size_t at = 0; at < bytes.size(); at += kRecord, offset += kRecord) {
            const std::span<const std::byte> record(bytes.data() + at, kRecord);
            MiniseedRecordHeader header;
            try {
                header = MiniseedRecordHeader::read(record);
            } catch (const std::exception&) {
                continue;
            }
            const auto last = ArchiveDayFiles::lastSampleOf(record.data());
            if (!last)
                continue;
            // With upTo at 300, a record ending at 300 is left out and one ending at 301 is
            // written.
            if (*last <= upTo) {
                std::lock_guard guard(stateLock_);
                ++counters_.inRing;
                continue;
            }
            if (!client.write(ringId, micros(header.start), *last, record))
                return false;
            // Queued only once written, so the queue matches the answers still to come.
            inFlight_.push_back({*stream, *last});
            sentEnds_[*stream] = upTo = *last;
            // With a window of 64, the 64th write waits for one answer and leaves 63 in flight.
            while (inFlight_.size() >= options_.window)
                if (!acknowledgeOldest(client))
                    return false;
        }
    }
}

void DataLinkUplink::run(DataLinkClient& client) {
    for (;;) {
        std::set<QString> grown;
        {
            std::unique_lock guard(shared_->lock);
            if (shared_->stopping)
                break;
            // The wait is bounded so that a checkpoint held back by the interval is still saved
            // when no file grows.
            if (client.isOpen() && shared_->grown.empty())
                shared_->wake.wait_for(guard, options_.checkpointInterval, [&] { return shared_->stopping || !shared_->grown.empty(); });
            if (shared_->stopping)
                break;
            // Without a connection the names stay in the shared set until there is one.
            if (client.isOpen())
                grown.swap(shared_->grown);
        }
        if (!client.isOpen()) {
            // No answers will come for these; left in, they would be taken for the new
            // connection's first writes.
            inFlight_.clear();
            if (!connectAndCatchUp(client)) {
                if (client.error() != reportedFailure_) {
                    reportedFailure_ = client.error();
                    LOG(WARNING) << "DataLink " << options_.name.toStdString() << ": " << reportedFailure_ << "; tried again every "
                                 << options_.retry.count() / 1000.0 << " s";
                }
                {
                    std::lock_guard guard(stateLock_);
                    error_ = QString::fromStdString(client.error());
                }
                client.close();
                std::unique_lock guard(shared_->lock);
                // Only stopping ends this wait early; a growing day file does not shorten the
                // retry.
                shared_->wake.wait_for(guard, options_.retry, [&] { return shared_->stopping; });
            }
            continue;
        }
        // Day files by name: one stream's older day before its newer one.
        bool ok = true;
        // Names left over after a failure need no putting back: the catch-up goes through the
        // archive's day files again.
        for (const QString& dayFile : grown)
            if (!(ok = sendFrom(client, dayFile)))
                break;
        while (ok && !inFlight_.empty())
            ok = acknowledgeOldest(client);
        // Also after a failure, since what was acknowledged before it counts.
        saveCheckpoint(false);
        if (!ok) {
            LOG(WARNING) << "DataLink " << options_.name.toStdString() << ": " << client.error()
                         << "; connecting again, from the last record acknowledged";
            client.close();
        }
    }
    while (client.isOpen() && !inFlight_.empty() && acknowledgeOldest(client)) {
    }
    // Regardless of the interval, as no later pass would save it.
    saveCheckpoint(true);
    LOG(INFO) << "DataLink " << options_.name.toStdString() << ": stopped, " << counters().sent << " record(s) acknowledged";
}
