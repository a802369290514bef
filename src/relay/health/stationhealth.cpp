/*
 * Follows one recorder's line and answers and turns them into samples and log lines of the relay's
 * own channels. Signals switch the polling on and off and keep the newest answers; tick(), run by
 * a timer, samples once per period, moves waiting log lines into the archive, saves it and
 * refreshes the board. The archive can be opened once the recorder's serial number is known, and a
 * stream can be named once a station code is found, so log lines wait in memory until then. stop()
 * runs a last tick before further events are ignored.
 */
#include "relay/health/stationhealth.h"

#include "dataformats/timingquality.h"
#include "device/devicemanager.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/genericsetupfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "io/connectionmanager.h"
#include "log.h"
#include "relay/health/sohchannels.h"

#include <QDateTime>
#include <fmt/format.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>

namespace pt = boost::posix_time;

namespace {

// The GPS state a status answer tells; nothing when it tells none.
std::optional<GpsTimingState> gpsStateOfStatus(const QMap<QString, QVariant>& map) {
    // An answer without both keys tells nothing, which is not the same as telling that the clock
    // is unsynchronised.
    if (!map.contains("gps_synchronized") || !map.contains("satellites_number"))
        return std::nullopt;
    GpsTimingState gps;
    gps.synchronised = map.value("gps_synchronized").toBool();
    gps.validFix = map.value("gps_valid").toBool();
    gps.satellites = map.value("satellites_number").toInt();
    if (!gps.validFix && map.contains("last_valid_time") && map.contains("current_time")) {
        // Both times come from the recorder, so an offset of its clock against the relay's does
        // not matter. A last fix at 12:00:00 and a current time of 12:05:00 give 300; a negative
        // span becomes 0.
        const qint64 since = map.value("last_valid_time").toDateTime().secsTo(map.value("current_time").toDateTime());
        gps.secondsWithoutFix = uint32_t(std::clamp<qint64>(since, 0, UINT32_MAX));
    }
    return gps;
}

} // namespace

namespace {

pt::ptime utcNow() { return pt::microsec_clock::universal_time(); }

std::string stamp(pt::ptime t) { return pt::to_iso_extended_string(pt::ptime(t.date(), pt::seconds(t.time_of_day().total_seconds()))) + "Z"; }

// A recorder's free-text station name as a SEED code, as the follower makes it.
std::string seedCode(const QString& name, int width) {
    // Other characters are skipped and do not count towards the width: "St-01 Nord" with a width
    // of 5 gives "ST01N".
    std::string code;
    for (const QChar c : name.toUpper()) {
        const ushort u = c.unicode();
        if (code.size() < size_t(width) && ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')))
            code += char(u);
    }
    return code;
}

// sample() asks for codes that are in the table; an unknown code would get the first entry and its
// scale.
const SohChannel& soh(std::string_view code) {
    for (const SohChannel& c : kSohChannels)
        if (c.code == code)
            return c;
    return kSohChannels[0];
}

} // namespace

// The recorder's own network code goes before the relay's common one. It is read from recorder_,
// as the parameter has been moved from by then.
StationHealth::StationHealth(size_t index, RelayConfig::Recorder recorder, const RelayConfig& config, RelayLinks links,
                             const RecorderFollower& follower, std::shared_ptr<HealthBoard> board,
                             ArchivedRecordListener onward, HealthTiming timing)
    : index_(index), recorder_(std::move(recorder)), archiveRoot_(config.archive), stateDir_(config.state),
      network_(recorder_.network.value_or(config.network)), location_(config.healthLocation), period_(config.healthPeriod),
      recordAge_(pt::seconds(config.healthRecordAge)), links_(std::move(links)), follower_(follower),
      board_(std::move(board)), onward_(std::move(onward)), timing_(timing) {
    health_.name = recorder_.name.toStdString();
    health_.address = recorder_.address.toStdString();
    health_.network = network_;
    health_.location = location_;
    const QString address = recorder_.address;
    // Queued, so the slot runs from this object's event loop and not inside the emitter's call.
    // The device may have gone by then, which is why onInitialized() looks it up again.
    connect(links_.devices.get(), &DeviceManager::deviceInitialized, this, &StationHealth::onInitialized, Qt::QueuedConnection);
    connect(links_.connections.get(), &ConnectionManager::lineConnectionLost, this, &StationHealth::onLineLost, Qt::QueuedConnection);
    connect(links_.connections.get(), &ConnectionManager::lineConnectionRestored, this, &StationHealth::onLineRestored,
            Qt::QueuedConnection);
    connect(links_.connections.get(), &ConnectionManager::deviceDisconnected, this, &StationHealth::onLineLost, Qt::QueuedConnection);
    connect(links_.connections.get(), &ConnectionManager::deviceRemoved, this, &StationHealth::onLineLost, Qt::QueuedConnection);
    connect(&tick_, &QTimer::timeout, this, &StationHealth::tick);
    connect(&freeSpaceTimer_, &QTimer::timeout, this, [this] {
        // Looked up at each timeout, so no device is kept between requests; with the line down
        // nothing is asked.
        const Device::Ptr device = lineUp_ ? links_.devices->device(recorder_.address) : nullptr;
        if (const auto files = device ? device->featureAs<FilesystemFeature>("filesystem") : nullptr)
            files->requestFreeSpace();
    });
}

StationHealth::~StationHealth() = default;

void StationHealth::start() {
    // Names the recorder on the board before the first tick has any figures for it.
    board_->setRecorder(index_, health_);
    tick_.start(timing_.tick);
}

void StationHealth::stop() {
    if (stopped_)
        return;
    tick_.stop();
    freeSpaceTimer_.stop();
    if (status_)
        status_->stopPeriodicStatusUpdate();
    // This has to come before stopped_ is set, since tick() does nothing afterwards. It takes in
    // the last log lines; the save with zero age then writes part-filled records too.
    tick();
    if (archive_ && !archive_->save(utcNow(), pt::time_duration()))
        archiveFailed();
    stopped_ = true;
}

void StationHealth::onInitialized(const QString& address) {
    if (address != recorder_.address || stopped_)
        return;
    const Device::Ptr device = links_.devices->device(address);
    if (!device || device->type() == 0)
        return;
    // A recorder can be initialized again after a reconnection. Without dropping the earlier
    // connections, one answer could reach the slots twice.
    for (const auto& connection : deviceConnections_)
        disconnect(connection);
    deviceConnections_.clear();
    if (everUp_ && !lineUp_)
        log("line back");
    lineUp_ = true;
    everUp_ = true;
    serial_ = device->serial();
    log(QStringLiteral("identified: %1, serial %2, type %3 at %4")
            .arg(device->displayName())
            .arg(device->serial())
            .arg(device->type())
            .arg(address)
            .toStdString());
    // The old feature's polling is ended before status_ is replaced, while there is still a
    // pointer to it.
    if (status_)
        status_->stopPeriodicStatusUpdate();
    // With a period of 0 status_ stays null and no status is polled; the settings are still
    // watched for the log channel.
    status_ = period_ > 0 ? device->featureAs<GenericStatusFeature>("status") : nullptr;
    if (status_) {
        deviceConnections_.append(connect(status_.get(), &GenericStatusFeature::statusUpdated, this, &StationHealth::onStatus,
                                          Qt::QueuedConnection));
        status_->startPeriodicStatusUpdate(int(timing_.statusPoll.count()));
    }
    if (const auto settings = device->featureAs<GenericSetupFeature>("settings"))
        deviceConnections_.append(connect(settings.get(), &GenericSetupFeature::settingsUpdated, this, &StationHealth::onSettings,
                                          Qt::QueuedConnection));
    if (const auto files = period_ > 0 ? device->featureAs<FilesystemFeature>("filesystem") : nullptr) {
        // The time is kept with the value, so that sample() can leave out an old one.
        deviceConnections_.append(connect(files.get(), &FilesystemFeature::freeSpaceUpdate, this, [this](qulonglong bytes) {
            freeBytes_ = bytes;
            freeBytesTime_ = utcNow();
        }, Qt::QueuedConnection));
        // Asked for at once, as the timer first fires after a whole interval.
        files->requestFreeSpace();
        freeSpaceTimer_.start(timing_.freeSpacePoll);
    }
}

// Connected to three signals, of which more than one may come for the same loss; lineUp_ lets the
// first through, so the log gets one line.
void StationHealth::onLineLost(const QString& address) {
    if (address != recorder_.address || !lineUp_ || stopped_)
        return;
    lineUp_ = false;
    log("line lost");
    freeSpaceTimer_.stop();
    if (status_)
        status_->stopPeriodicStatusUpdate();
}

// A recorder that was never identified is left to onInitialized(), as there is no earlier polling
// to resume.
void StationHealth::onLineRestored(const QString& address) {
    if (address != recorder_.address || lineUp_ || !everUp_ || stopped_)
        return;
    lineUp_ = true;
    log("line back");
    if (status_)
        status_->startPeriodicStatusUpdate(int(timing_.statusPoll.count()));
    if (links_.devices->device(address))
        freeSpaceTimer_.start(timing_.freeSpacePoll);
}

void StationHealth::onStatus() {
    // sample() judges by this time whether the status is still current.
    lastStatus_ = utcNow();
    if (status_)
        if (const auto gps = gpsStateOfStatus(status_->status()))
            Q_EMIT timingKnown(*gps);
}

void StationHealth::onSettings() {
    const Device::Ptr device = links_.devices->device(recorder_.address);
    const auto settings = device ? device->featureAs<GenericSetupFeature>("settings") : nullptr;
    if (!settings)
        return;
    const QMap<QString, QVariant> values = settings->values();
    settingsStation_ = seedCode(values.value("station_name").toString(), 5);
    // The first answer just sets the baseline; differences are logged from the second one on.
    if (settingsKnown_ && values != settings_) {
        QStringList changed;
        for (auto it = values.begin(); it != values.end(); ++it)
            if (settings_.value(it.key()) != it.value())
                changed << it.key();
        // The loop above finds new and altered keys, this one the keys that have vanished.
        for (auto it = settings_.begin(); it != settings_.end(); ++it)
            if (!values.contains(it.key()))
                changed << it.key();
        // The log names the settings but not their values. With 11 changes it shows eight names
        // and " and 3 more".
        const int shown = 8;
        QString names = QStringList(changed.mid(0, shown)).join(", ");
        if (changed.size() > shown)
            names += QStringLiteral(" and %1 more").arg(changed.size() - shown);
        log("settings changed: " + names.toStdString());
    }
    settings_ = values;
    settingsKnown_ = true;
}

// Looks for the station code in the configuration, then in this recorder's channels on the board
// under the same network, then in its settings. The first one found is kept in station_, so that
// the streams do not change their names while running. Gives nothing while none is known.
std::optional<sohrecord::Codes> StationHealth::codes(const std::string& channel) {
    if (!station_.empty())
        return sohrecord::Codes{network_, station_, location_, channel};
    std::string station;
    if (recorder_.station)
        station = *recorder_.station;
    if (station.empty()) {
        // Taking the code from records already archived puts the health channels under the same
        // station as the recorder's data.
        for (const auto& c : board_->snapshot(utcNow()).channels)
            if (c.recorder == index_ && !c.station.empty() && c.network == network_) {
                station = c.station;
                break;
            }
    }
    if (station.empty())
        station = settingsStation_;
    if (station.empty())
        return std::nullopt;
    station_ = station;
    return sohrecord::Codes{network_, station, location_, channel};
}

bool StationHealth::ensureArchive() {
    if (archive_)
        return true;
    // The state file is named by the serial number, so nothing can be opened before the recorder
    // is identified.
    if (serial_ == 0)
        return false;
    // Eight hexadecimal digits, padded with zeros: 0x1A2B gives "00001A2B.health".
    const QString name = QString::number(serial_, 16).toUpper().rightJustified(8, QChar('0')) + QStringLiteral(".health");
    auto archive = std::make_unique<SohArchive>(SdsArchive(archiveRoot_), stateDir_ + '/' + name, period_, [this](const MiniseedRecordHeader& h, std::span<const std::byte> r) {
        board_->recordArchived(index_, h, r, utcNow());
        if (onward_)
            onward_(h, r);
    });
    // archive_ is set after restore() has succeeded, so the other methods do not meet a
    // half-restored archive. A failure is tried again at the next call, and the same message is
    // not logged twice in a row.
    if (!archive->restore()) {
        if (archive->error() != archiveError_)
            LOG(ERROR) << recorder_.name.toStdString() << ": state of health cannot be archived: " << archive->error().toStdString();
        archiveError_ = archive->error();
        return false;
    }
    archive_ = std::move(archive);
    return true;
}

// Needs archive_ to be set and leaves it null; the next ensureArchive() builds a new one from the
// state file.
void StationHealth::archiveFailed() {
    // Taken back to the saved state: the values since are written again from there.
    const QString why = archive_->error();
    if (why != archiveError_)
        LOG(ERROR) << recorder_.name.toStdString() << ": state of health not archived: " << why.toStdString();
    archiveError_ = why;
    archive_.reset();
}

void StationHealth::log(const std::string& line) {
    const pt::ptime now = utcNow();
    LOG(INFO) << recorder_.name.toStdString() << ": log channel: " << line;
    // The time is kept with the line, so one that waits for the station code is still archived
    // under the moment it was logged. Past 200 lines the oldest goes.
    unarchivedLog_.emplace_back(now, stamp(now) + " " + line);
    // Bounded while the station's codes are not known yet.
    if (unarchivedLog_.size() > 200)
        unarchivedLog_.erase(unarchivedLog_.begin());
}

// Figures are due at every fourth tick when a tick is 250 ms (1000 / 250), and at every tick when
// it is a second or longer. The inner maximum prevents a division by zero.
void StationHealth::tick() {
    if (stopped_)
        return;
    const pt::ptime now = utcNow();
    // The follower's figures and the board's gaps once a second; the periods' values at every tick.
    const bool figures = ticks_++ % std::max<int>(1, int(1000 / std::max<int64_t>(1, timing_.tick.count()))) == 0;
    const RecorderFollower::Figures f = follower_.figures();
    // The count is compared, not the text, so a standing error is logged once; of several errors
    // between two ticks the last is logged.
    if (f.errors > errorsSeen_ && !f.lastError.isEmpty())
        log("error: " + f.lastError.toStdString());
    errorsSeen_ = f.errors;
    for (const auto& gap : figures ? board_->takeNewGaps(index_) : std::vector<HealthBoard::Gap>())
        log(fmt::format("gap in {} from {} to {} ({:.3f} s)", gap.stream, pt::to_iso_extended_string(gap.span.from) + "Z",
                        pt::to_iso_extended_string(gap.span.to) + "Z",
                        double((gap.span.to - gap.span.from).total_microseconds()) / 1e6));

    const int64_t epochSeconds = (now - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
    // Rounds down to the start of the period: with 60 s, second 125 belongs to slot 120. The test
    // for 0 keeps the remainder from dividing by zero.
    const pt::ptime slot = pt::from_time_t(time_t(period_ > 0 ? epochSeconds - epochSeconds % period_ : epochSeconds));
    if (period_ > 0 && (lastSlot_.is_not_a_date_time() || slot > lastSlot_)) {
        // Set before sampling, so a slot is tried once. If sample() has nothing current to give,
        // the slot stays empty, and a clock that steps back does not repeat one.
        lastSlot_ = slot;
        sample(slot);
    }
    bool saved = true;
    // Asked again here because a failure in sample() may just have dropped the archive.
    if (ensureArchive()) {
        if (const auto logCodes = codes(std::string(kLogChannel))) {
            for (const auto& [time, line] : unarchivedLog_)
                saved = saved && archive_->addText(*logCodes, time, line);
            unarchivedLog_.clear();
        }
        // Records whose first value has reached recordAge_ are written even if they are not full.
        saved = saved && archive_->save(now, recordAge_);
        if (!saved)
            archiveFailed();
    }
    // Said once the values are safe in the state or the archive.
    for (const std::string& value : sampled_)
        if (saved)
            LOG(DEBUG) << recorder_.name.toStdString() << ": state of health " << value;
    sampled_.clear();
    if (!figures)
        return;
    health_.serial = f.serial ? f.serial : serial_;
    health_.type = f.type;
    // "line lost" needs a line that was once up; before that the follower's own state is shown.
    health_.state = lineUp_ ? f.state.toStdString() : (everUp_ ? "line lost" : f.state.toStdString());
    health_.following = f.following;
    health_.reconnections = f.reconnections;
    health_.archiveErrors = f.errors;
    health_.lastError = f.lastError.toStdString();
    health_.blockLag = f.blockLag;
    // Any channel code would do here, since the station is the one part used.
    if (const auto c = codes("VEP"))
        health_.station = c->station;
    board_->setRecorder(index_, health_);
}

void StationHealth::sample(pt::ptime slot) {
    if (!status_ || !lineUp_ || lastStatus_.is_not_a_date_time())
        return;
    const pt::ptime now = utcNow();
    // A value not renewed for two periods is the recorder's past, not its present.
    const auto fresh = pt::milliseconds(std::max<int64_t>(2 * period_ * 1000, 2 * timing_.statusPoll.count() + 1000));
    // With a period of 60 s and a poll every 10 s the limit is the larger of 120 s and 21 s; with
    // a period of 1 s it is 21 s.
    if (now - lastStatus_ > fresh)
        return;
    const auto map = status_->status();
    std::vector<std::pair<std::string_view, double>> values;
    if (map.contains("power/voltage"))
        values.emplace_back("VEP", map.value("power/voltage").toDouble());
    if (map.contains("power/current"))
        values.emplace_back("VEC", map.value("power/current").toDouble());
    if (const auto gps = gpsStateOfStatus(map)) {
        values.emplace_back("LCQ", timingQualityPercent(*gps));
        values.emplace_back("GNS", gps->satellites);
        // Synchronised with a valid fix but no antenna reported gives 1 + 2 = 3.
        values.emplace_back("GST", (gps->synchronised ? 1 : 0) | (gps->validFix ? 2 : 0) |
                                       (map.value("gps_antenna_connected").toBool() ? 4 : 0));
    }
    // Free space has its own poll interval and so its own age limit of three polls. Whole MiB are
    // kept, rounded down: 5000000 bytes give 4.
    if (freeBytes_ && now - freeBytesTime_ <= pt::milliseconds(3 * timing_.freeSpacePoll.count()))
        values.emplace_back("VYS", std::floor(double(*freeBytes_) / 1048576.0));
    if (map.contains("current_state_code"))
        values.emplace_back("VYR", map.value("current_state_code").toInt());
    if (values.empty() || !ensureArchive())
        return;
    for (const auto& [code, value] : values) {
        const auto c = codes(std::string(code));
        // The station code is the same for all channels, so if it is unknown for one value, the
        // others would fail as well.
        if (!c)
            return;
        const SohChannel& channel = soh(code);
        // Scaled to the table's integer unit and rounded: 12.3456 V times 1000 becomes 12346.
        const int32_t sample = int32_t(std::llround(value * channel.scale));
        bool taken = false;
        if (!archive_->addValue(*c, slot, sample, &taken)) {
            archiveFailed();
            // archiveFailed() has dropped archive_, so the loop must not go on to another value.
            return;
        }
        // The archive already had this slot, as can happen after a restart within one period; the
        // value is then neither shown nor logged.
        if (!taken)
            continue;
        // The board shows what the archive holds.
        health_.soh[std::string(code)] = {double(sample) / channel.scale, slot};
        // Held back until tick() has saved the archive, and logged there if that worked.
        sampled_.push_back(fmt::format("{}.{}.{}.{} {}Z {}", c->network, c->station, c->location, code,
                                       pt::to_iso_extended_string(slot), sample));
    }
}
