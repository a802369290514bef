/*
 * Keeps one configured recorder connected and moves its data into the archive. A connection leads
 * through identification, the claim on the recorder, the restore of its checkpoint and the reading
 * of its settings to one of two ways of following: a block stream asked for from the archive's
 * place, or recording files fetched by a Morvel18Follower. Answers come back as queued signals,
 * and state_ decides whether an answer still counts. One timer, wait_, serves the time-outs and
 * retries, so a step that arms it first disconnects what the step before had attached. Archive
 * failures wait and restore the checkpoint before following again, while line failures go back to
 * connecting. The sink and its archiver outlive a lost line and are replaced only when another
 * serial number answers.
 */
#include "relay/recorderfollower.h"

#include "device/devicemanager.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/common/genericsetupfeature.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "log.h"

#include <QFile>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <utility>

namespace {
// How often the recorder's own position is read while following, for the lag in the status.
constexpr int kPositionPollMs = 10000;
// A stream that ended for another reason than the archive is asked for again after this.
constexpr std::chrono::milliseconds kStreamRetry{5000};

std::string text(const QString& s) { return s.toStdString(); }

// A recorder's free-text name as a SEED code: capitals and digits, cut to the field's width.
std::string seedCode(const QString& name, int width) {
    // Characters are dropped, not replaced, and the width counts only those kept: "Bad-Ems 1" at
    // width 5 becomes "BADEM". A name with no usable character gives an empty code, which the
    // caller has to test for.
    std::string code;
    for (const QChar c : name.toUpper()) {
        const ushort u = c.unicode();
        if (code.size() < size_t(width) && ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')))
            code += char(u);
    }
    return code;
}

// The device type followed through its files. checkpointPath() also goes by it to tell which kind
// of place a checkpoint must hold.
constexpr int kMorvel18 = 18;
} // namespace

// codes_ is built from recorder_, for the parameter has been moved from by then; recorder_ must
// therefore stay declared before codes_ in the class. The signals connected here speak for every
// line of the shared managers, hence the comparison with this recorder's address in each handler.
RecorderFollower::RecorderFollower(RelayConfig::Recorder recorder, const RelayConfig& config, RelayLinks links,
                                   ArchivedRecordListener onward, Timing timing)
    : recorder_(std::move(recorder)), archiveRoot_(config.archive), stateDir_(config.state),
      codes_{recorder_.network.value_or(config.network), recorder_.station,
             recorder_.location ? recorder_.location : config.location},
      from_(config.from.block), links_(std::move(links)), onward_(std::move(onward)), timing_(timing),
      backoff_(timing.reconnect), connectLog_(timing.reconnect.logInterval) {
    // Each wait fires once; a step that wants another try arms the timer again itself.
    wait_.setSingleShot(true);
    ConnectionManager* connections = links_.connections.get();
    const QString address = recorder_.address;
    // The signal is queued, so it may arrive after the state has moved on; only a follower still
    // connecting takes it as its own failure.
    connect(connections, &ConnectionManager::deviceConnectionFailed, this, [this, address](const QString& id, const QString& reason) {
        if (id == address && state_ == State::Connecting)
            retryConnectLater(reason);
    }, Qt::QueuedConnection);
    connect(connections, &ConnectionManager::deviceAttached, this, [this, address](const QString& id) {
        // A USB recorder or FTDI bridge plugged in again: no need to wait for the next attempt.
        if (id == address && state_ == State::Connecting && wait_.isActive()) {
            // Without this the pending attempt would still fire and connect a second time.
            wait_.stop();
            connectLine();
        }
    }, Qt::QueuedConnection);
    connect(connections, &ConnectionManager::lineConnectionLost, this, [this, address](const QString& id) {
        if (id == address)
            LOG(WARNING) << text(recorder_.name) << ": line lost; the core reconnects it";
    }, Qt::QueuedConnection);
    connect(connections, &ConnectionManager::deviceDisconnected, this, &RecorderFollower::onLineGone, Qt::QueuedConnection);
    connect(connections, &ConnectionManager::deviceRemoved, this, &RecorderFollower::onLineGone, Qt::QueuedConnection);
    connect(links_.devices.get(), &DeviceManager::deviceInitialized, this, &RecorderFollower::onInitialized, Qt::QueuedConnection);
}

RecorderFollower::~RecorderFollower() = default;

// Type 18 with serial 0x1A2B gives "18-00001A2B.checkpoint". With the type in front, two recorders
// of different types that share a serial number keep separate checkpoints.
QString RecorderFollower::checkpointName(uint32_t type, uint32_t serial) {
    return QStringLiteral("%1-%2.checkpoint").arg(type).arg(QString::number(serial, 16).toUpper().rightJustified(8, QChar('0')));
}

// Needs device_ and serial_ set. This is more than a lookup: it may rename a checkpoint on disk,
// so it is called once the recorder has been claimed and before the archiver opens the file.
QString RecorderFollower::checkpointPath() const {
    const QString path = stateDir_ + '/' + checkpointName(device_->type(), serial_);
    // Checkpoints were named by the serial number alone: the old one is this recorder's when it
    // holds the kind of place this type has (blocks, or a place in the recording files).
    const QString old = stateDir_ + '/' + QString::number(serial_, 16).toUpper().rightJustified(8, QChar('0')) + ".checkpoint";
    // A checkpoint under the new name always wins; one under the old name is then left as it is.
    if (QFile::exists(path) || !QFile::exists(old))
        return path;
    try {
        // A checkpoint that cannot be loaded throws and is left where it lies, since nothing tells
        // whose it is.
        const ArchiveCheckpoint checkpoint = ArchiveCheckpoint::load(old);
        const bool files = device_->type() == kMorvel18;
        // Only the wrong kind of place rules the old file out. One that holds neither a block nor
        // a recording position passes and is taken over.
        if ((files && checkpoint.lastBlock) || (!files && checkpoint.recording))
            return path;
    } catch (const std::exception&) {
        return path;
    }
    if (QFile::rename(old, path))
        LOG(INFO) << text(recorder_.name) << ": checkpoint " << text(old) << " is now " << text(path);
    return path;
}

// The address is left out when the recorder is named by it, and the type reads 0 while no device
// is held.
QString RecorderFollower::description() const {
    const QString at = recorder_.name == recorder_.address ? QString() : QStringLiteral("%1, ").arg(recorder_.address);
    return QStringLiteral("%1 (%2type %3, serial %4)").arg(recorder_.name, at).arg(device_ ? device_->type() : 0).arg(serial_);
}

// Returns true when this follower may archive the recorder. On false it has already set the state
// and armed the retry, so the caller just returns. The retry runs the whole of onInitialized()
// again, which asks for the claim anew.
bool RecorderFollower::claimRecorder() {
    const QString key = ArchiveClaims::recorderKey(device_->type(), serial_);
    const auto holder = links_.claims->claim(key, recorder_.name, description());
    if (!holder) {
        // The state is still Refused from the earlier attempt here, which is how a claim won after
        // a wait is told from one granted at once.
        if (state_ == State::Refused)
            LOG(INFO) << text(recorder_.name) << ": " << text(description()) << " is archived through this address now";
        return true;
    }
    const QString why = QStringLiteral("%1 is archived already by %2: not archived twice").arg(description(), *holder);
    // Retries that meet the same refusal are neither counted nor logged again; a different holder
    // changes the text and is reported.
    if (why != lastError_ || state_ != State::Refused) {
        ++errors_;
        LOG(ERROR) << text(recorder_.name) << ": " << text(why) << "; looked at again every "
                   << timing_.archiveRetry.count() / 1000.0 << " s";
    }
    lastError_ = why;
    setState(State::Refused);
    // Connections to a timer add up: without this the action of an earlier step would run along
    // with the new one when the timer fires.
    wait_.disconnect();
    connect(&wait_, &QTimer::timeout, this, [this] {
        // The line may have gone during the wait, which empties device_; the next identification
        // then asks for the claim instead.
        if (device_ && state_ == State::Refused)
            onInitialized(recorder_.address);
    });
    wait_.start(timing_.archiveRetry);
    return false;
}

void RecorderFollower::start() { connectLine(); }

// Only starts the attempt. The outcome comes as deviceInitialized or deviceConnectionFailed, and
// the latter is heeded only in the state set here.
void RecorderFollower::connectLine() {
    setState(State::Connecting);
    LOG(DEBUG) << text(recorder_.name) << ": connecting to " << text(recorder_.address);
    links_.connections->connectLine(recorder_.address);
}

// Each failure takes its delay from backoff_, but connectLog_ decides whether this one is logged;
// the count it returns covers the attempts passed over in silence.
void RecorderFollower::retryConnectLater(const QString& reason) {
    const auto delay = backoff_.nextDelay();
    if (const auto failures = connectLog_.failure(std::chrono::steady_clock::now()))
        LOG(WARNING) << text(recorder_.name) << ": cannot reach " << text(recorder_.address) << ": " << text(reason) << " ("
                     << *failures << " attempt(s) since the last record); trying again every "
                     << delay.count() / 1000.0 << " s or less";
    wait_.disconnect();
    connect(&wait_, &QTimer::timeout, this, &RecorderFollower::connectLine);
    wait_.start(delay);
}

// Runs after every identification and again for each retry of a refused claim, so it has to bear
// repetition on the same device: connections are renewed, and the sink is made only if there is
// none.
void RecorderFollower::onInitialized(const QString& address) {
    if (address != recorder_.address || state_ == State::Stopped)
        return;
    const Device::Ptr device = links_.devices->device(address);
    if (!device || !device->identified()) {
        fail(QStringLiteral("identification failed"));
        return;
    }
    // Identification ends the run of logged failures, but backoff_ is reset only once following
    // begins. A recorder that answers and then fails again thus keeps the delay it had reached.
    connectLog_.reset();
    ++identifications_;
    // A second connection to the same stream would deliver each position and each stream end
    // twice.
    for (const auto& connection : deviceConnections_)
        disconnect(connection);
    deviceConnections_.clear();
    device_ = device;
    const auto stream = datastream();
    // Having neither source is final: in the Stopped state further identifications and line losses
    // are ignored, so a reconnection of the line does not bring it back.
    if (!stream && !recordingFiles()) {
        ++errors_;
        lastError_ = QStringLiteral("the recorder offers no live stream");
        LOG(ERROR) << text(recorder_.name) << ": " << text(device->displayName()) << " (type " << device->type()
                   << ") offers no live stream: nothing to archive";
        setState(State::Stopped);
        return;
    }
    if (stream) {
        deviceConnections_.append(connect(stream.get(), &GenericDatastreamFeature::currentSqnumUpdated, this,
                                          &RecorderFollower::onCurrentSqnum, Qt::QueuedConnection));
        deviceConnections_.append(connect(stream.get(), &GenericDatastreamFeature::streamEnded, this,
                                          &RecorderFollower::onStreamEnded, Qt::QueuedConnection));
    }

    // The archive belongs to the recorder, not to its address: a checkpoint per serial number.
    if (sink_ && serial_ != device->serial()) {
        LOG(WARNING) << text(recorder_.name) << ": another recorder answers at " << text(address) << " (serial "
                     << device->serial() << ", was " << serial_ << ")";
        // The file follower is stopped and dropped before the archiver closes, for it writes
        // through the same sink. The claim goes last, which frees the old recorder to be archived
        // through another address.
        if (recordings_)
            recordings_->stop();
        recordings_.reset();
        sink_->withArchiver([](StationArchiver& archiver) { archiver.close(); });
        sink_.reset();
        links_.claims->release(recorder_.name);
    }
    // Must come before serial_ is overwritten. Retries of a refused claim pass here too, and the
    // identity is not logged again for them.
    if (state_ != State::Refused || serial_ != device->serial())
        LOG(INFO) << text(recorder_.name) << ": " << text(device->displayName()) << ", serial " << device->serial() << ", type "
                  << device->type() << " at " << text(address);
    serial_ = device->serial();
    // Claimed before any checkpoint is touched, so that an address that is refused does not open
    // the checkpoint of the one that holds the recorder.
    if (!claimRecorder())
        return;
    // After a lost line the same recorder finds its sink still here and goes on with it, with no
    // new restore.
    if (!sink_) {
        const QString checkpoint = checkpointPath();
        auto archiver = std::make_shared<StationArchiver>(SdsArchive(archiveRoot_), checkpoint, codes_);
        // The stations are claimed per archive: a checkpoint's owner.
        archiver->setClaims(links_.claims, checkpoint, description());
        sink_ = std::make_shared<RelayStreamSink>(archiver, onward_);
        if (!stream) {
            // A block number means nothing for recording files; that one is configured at all is
            // taken as the wish to begin with the oldest.
            const auto start = from_ ? Morvel18Follower::Start::Oldest : Morvel18Follower::Start::NewestEnd;
            recordings_ = std::make_unique<Morvel18Follower>(recorder_.name, sink_, start, timing_.recordings);
            // The GPS state may have been told before this follower existed; setTiming() kept it
            // for this moment.
            if (gps_)
                recordings_->setTiming(*gps_);
            connect(recordings_.get(), &Morvel18Follower::archiveFailed, this, [this](const QString& failure) {
                ++errors_;
                archiveStopped(failure);
            });
            connect(recordings_.get(), &Morvel18Follower::fetched, this, &RecorderFollower::noteArchivingGoesOn);
            connect(recordings_.get(), &Morvel18Follower::recordingBeforePlace, this, [this](const QString& what) {
                ++errors_;
                lastError_ = what;
            });
        }
        // The restore has to succeed before anything asks for the archive's place. If it fails the
        // sink is kept, and restartFollowing() repeats the restore on it.
        if (!sink_->withArchiver([](StationArchiver& a) { return a.restore(); })) {
            const QString why = sink_->withArchiver([](StationArchiver& a) { return a.error(); });
            ++errors_;
            lastError_ = why;
            LOG(ERROR) << text(recorder_.name) << ": archiving cannot start: " << text(why) << "; trying again in "
                       << timing_.archiveRetry.count() / 1000 << " s";
            archiveLater();
            return;
        }
    }
    readSettings();
}

// Following begins by one of three ways: at once where there is no settings feature, on the
// answer, or on the time-out. The answer and the time-out each disconnect settingsRead_, so that
// the other cannot begin it a second time.
void RecorderFollower::readSettings() {
    const auto settings = device_ ? device_->featureAs<GenericSetupFeature>("settings") : nullptr;
    if (!settings) {
        beginFollowing();
        return;
    }
    setState(State::ReadingSettings);
    disconnect(settingsRead_);
    settingsRead_ = connect(settings.get(), &GenericSetupFeature::settingsUpdated, this, [this, settings] {
        disconnect(settingsRead_);
        // Something else, such as a stop, may have changed the state while the answer was queued.
        if (state_ != State::ReadingSettings)
            return;
        station_ = settings->value("station_name").toString();
        channel_ = settings->value("channel[0]/name").toString();
        LOG(INFO) << text(recorder_.name) << ": station " << text(station_) << " by its settings";
        beginFollowing();
    }, Qt::QueuedConnection);
    wait_.disconnect();
    // station_ and channel_ keep what they held before, which is nothing if the settings were
    // never read; followRecordings() has fallbacks for that.
    connect(&wait_, &QTimer::timeout, this, [this] {
        disconnect(settingsRead_);
        LOG(WARNING) << text(recorder_.name) << ": its settings were not read in time; the records' own codes name it";
        beginFollowing();
    });
    wait_.start(timing_.answerTimeout);
    // Asked last, when both the connection and the time-out are in place, so that a quick answer
    // is not missed.
    settings->readSettings();
}

// recordings_ exists only if the recorder offered no stream when its sink was made.
void RecorderFollower::beginFollowing() {
    if (recordings_ && recordingFiles())
        followRecordings();
    else
        askPosition();
}

void RecorderFollower::followRecordings() {
    // The time-out of the settings may still be running and would begin the following again.
    wait_.stop();
    // Its files carry no codes: the settings name the station and the channel.
    ChannelRecordEncoder::Codes codes{codes_.network, seedCode(station_, 5), "", seedCode(channel_, 3)};
    // A station set in the configuration needs no fallback here, since the archiver was given
    // codes_ when it was made. Otherwise the recorder's name stands in, cut to a code in the same
    // way: "Ems 12" becomes "EMS12".
    if (codes.station.empty() && !codes_.station) {
        codes.station = seedCode(recorder_.name, 5);
        LOG(WARNING) << text(recorder_.name) << ": its settings name no station code; archived as " << codes.station;
    }
    if (codes.channel.empty()) {
        codes.channel = "HHZ";
        LOG(WARNING) << text(recorder_.name) << ": its settings name no channel code; archived as " << codes.channel;
    }
    LOG(INFO) << text(recorder_.name) << ": no live stream; following its recording files as " << codes.station << " "
              << codes.channel << " (" << text(archivePlace()) << ")";
    setState(State::Following);
    backoff_.reset();
    recordings_->follow(recordingFiles(), codes);
}

// The archive's place alone does not tell where to start; the recorder's current block is needed
// to notice new numbering. onCurrentSqnum() takes the answer up.
void RecorderFollower::askPosition() {
    const auto stream = datastream();
    if (!stream)
        return;
    // This state is what makes the next position start a stream; positions that arrive while
    // following only update the figures.
    setState(State::AskingPosition);
    wait_.disconnect();
    connect(&wait_, &QTimer::timeout, this, [this] { fail(QStringLiteral("no answer to the block number question")); });
    wait_.start(timing_.answerTimeout);
    stream->requestCurrentSqnum();
}

void RecorderFollower::onCurrentSqnum(int sqnum) {
    // Stored unchecked; the lag figures use it only when it is above 0.
    recorderSqnum_ = sqnum;
    // The periodic position poll is also where a stopped archive is seen to work again.
    noteArchivingGoesOn();
    if (state_ == State::AskingPosition)
        startStream(sqnum);
}

void RecorderFollower::noteArchivingGoesOn() {
    // Said once archiving has held for a retry interval: a disk that is still full takes the data
    // that fits after the cut back to the checkpoint, and fails again soon after.
    if (!reportedFailure_.isEmpty() && state_ == State::Following && sink_ && sink_->failure().isEmpty() &&
        sink_->progress().counters.blocks > blocksWhenStopped_ &&
        std::chrono::steady_clock::now() - archiveRestarted_ >= timing_.archiveRetry) {
        LOG(INFO) << text(recorder_.name) << ": archiving goes on";
        // Forgetting the failure also lets archiveStopped() log the same reason again if it comes
        // back later.
        reportedFailure_.clear();
    }
}

// Chooses the first block from the archive's place, the configured start and the recorder's
// current block, in that order of preference. The current block is the one after the newest the
// recorder holds, as the lag figures count it too.
void RecorderFollower::startStream(int currentSqnum) {
    wait_.stop();
    const auto stream = datastream();
    if (!stream || currentSqnum < 0)
        return;
    const uint32_t current = uint32_t(currentSqnum);
    const auto last = sink_->withArchiver([](StationArchiver& a) { return a.lastArchivedBlock(); });
    // The stream starts with the last archived block where the recorder still has one: its time
    // tells whether the recorder numbered its blocks anew meanwhile (then the blocks after it are
    // not the ones after the archive's).
    uint32_t start = last ? (*last < current ? *last : *last + 1) : from_.value_or(current);
    // The flag is spent here whether or not it has an effect, so it cannot reach a later stream.
    // An archive that knows a last block overrides it.
    if (std::exchange(fromFirstBlock_, false) && !last)
        start = 0;
    if (last && start > current) {
        // The recorder holds fewer blocks than the archive has taken: its storage was reset or it
        // started again with lower numbers. A gap is better than waiting for numbers that never come.
        LOG(WARNING) << text(recorder_.name) << ": the recorder's current block " << current
                     << " comes before the archive's next block " << start << ": it numbers anew; archiving from block "
                     << current << (current > 0 ? QStringLiteral(" (its blocks 0 to %1 are not archived)").arg(current - 1)
                                                : QString()).toStdString();
        // With the recorder at 300 the archiver is told 299, as if that were the last block taken.
        // At 0 there is no block before, and the unsigned subtraction would wrap to the highest
        // number.
        const std::optional<uint32_t> before = current > 0 ? std::optional<uint32_t>(current - 1) : std::nullopt;
        if (!sink_->withArchiver([&](StationArchiver& a) { return a.renumber(before); })) {
            ++errors_;
            archiveStopped(sink_->withArchiver([](StationArchiver& a) { return a.error(); }));
            return;
        }
        start = current;
    }
    LOG(INFO) << text(recorder_.name) << ": archiving from block " << start << " (the recorder is at " << current << ")";
    setState(State::Following);
    stream->stopPeriodicSqnumUpdate();
    // The number returned tells the end of this stream from the late end of an earlier one.
    streamRequest_ = stream->requestDatastreamFrom(int(start), sink_, false, false);
    stream->startPeriodicSqnumUpdate(kPositionPollMs);
    backoff_.reset();
    Q_EMIT followingFrom(start);
}

// A stream ends in one of three ways: the recorder closed it (no failure text), the sink found new
// numbering, or the archive refused a block. Each has its own way back to following.
void RecorderFollower::onStreamEnded(int request, const QString& failure) {
    if (request != streamRequest_ || state_ != State::Following)
        return;
    ++errors_;
    if (const auto stream = datastream())
        stream->stopPeriodicSqnumUpdate();
    if (failure.isEmpty()) {
        lastError_ = QStringLiteral("the recorder ended the stream");
        LOG(WARNING) << text(recorder_.name) << ": the recorder ended the stream; asking again in "
                     << kStreamRetry.count() / 1000 << " s";
        setState(State::WaitingForArchive);
        // The archive is intact in this case, so the timer leads to a new position question and
        // not to a restore.
        wait_.disconnect();
        connect(&wait_, &QTimer::timeout, this, &RecorderFollower::askPosition);
        wait_.start(kStreamRetry);
        return;
    }
    if (sink_->takeNumberedAnew()) {
        LOG(WARNING) << text(recorder_.name) << ": " << text(failure)
                     << " while the relay was away; archiving its new numbering from block 0";
        // Kept across the position question and used in startStream().
        fromFirstBlock_ = true;
        askPosition();
        return;
    }
    // The sink refused a block: the archive is back at its checkpoint and the recorder was told to
    // close the stream.
    archiveStopped(failure);
}

// Shared by the stream, the recording files and a failed renumbering. Callers count the error
// themselves, so it is not counted here.
void RecorderFollower::archiveStopped(const QString& failure) {
    lastError_ = failure;
    // One record per failure, not per attempt: a disk that stays full is said once.
    if (failure != reportedFailure_) {
        LOG(ERROR) << text(recorder_.name) << ": archiving stopped: " << text(failure) << "; the recorder's place is kept ("
                   << text(archivePlace()) << "), trying again every " << timing_.archiveRetry.count() / 1000.0 << " s";
        reportedFailure_ = failure;
        // noteArchivingGoesOn() wants more blocks than this before it believes that the archive
        // works again.
        blocksWhenStopped_ = sink_->progress().counters.blocks;
    }
    archiveLater();
}

void RecorderFollower::archiveLater() {
    setState(State::WaitingForArchive);
    wait_.disconnect();
    connect(&wait_, &QTimer::timeout, this, &RecorderFollower::restartFollowing);
    wait_.start(timing_.archiveRetry);
}

// Restores the checkpoint first, so that following resumes from what is really archived. While
// that fails it arms itself again, and logs only when the reason changes.
void RecorderFollower::restartFollowing() {
    if (!sink_->withArchiver([](StationArchiver& a) { return a.restore(); })) {
        const QString why = sink_->withArchiver([](StationArchiver& a) { return a.error(); });
        if (why != reportedFailure_)
            LOG(ERROR) << text(recorder_.name) << ": archiving still cannot go on: " << text(why);
        reportedFailure_ = why;
        lastError_ = why;
        archiveLater();
        return;
    }
    LOG(DEBUG) << text(recorder_.name) << ": trying the archive again";
    // From here on archiving has to hold for a whole retry interval before it is said to go on.
    archiveRestarted_ = std::chrono::steady_clock::now();
    // The line may have been lost during the wait; onLineGone() leaves connecting again to this
    // place.
    if (device_)
        readSettings();
    else
        connectLine();
}

void RecorderFollower::onLineGone(const QString& address) {
    if (address != recorder_.address || state_ == State::Stopped)
        return;
    LOG(WARNING) << text(recorder_.name) << ": line gone";
    if (recordings_)
        recordings_->stop();
    device_.reset();
    // Reconnecting now would take the timer over and skip the restore. restartFollowing() finds
    // device_ empty and connects once the archive is back.
    if (state_ != State::WaitingForArchive)
        retryConnectLater(QStringLiteral("the line went away"));
}

// Gives the connection up and starts over. The archive's side stays as it is, so the next
// identification of the same recorder goes on from there.
void RecorderFollower::fail(const QString& reason) {
    ++errors_;
    lastError_ = reason;
    LOG(WARNING) << text(recorder_.name) << ": " << text(reason) << "; connecting again";
    // Must precede the reset of device_, through which datastream() finds the stream.
    if (const auto stream = datastream())
        stream->stopStream();
    if (recordings_)
        recordings_->stop();
    device_.reset();
    links_.connections->disconnectLine(recorder_.address);
    setState(State::Connecting);
    retryConnectLater(reason);
}

// The timer goes first so that no retry starts anything new, and the Stopped state at the end
// makes identifications and line losses still queued fall through. The archiver stays open until
// finish().
void RecorderFollower::stop() {
    wait_.stop();
    links_.claims->release(recorder_.name);
    if (recordings_)
        recordings_->stop();
    if (const auto stream = datastream()) {
        stream->stopPeriodicSqnumUpdate();
        if (state_ == State::Following)
            stream->stopStream();
    }
    setState(State::Stopped);
}

void RecorderFollower::finish() {
    if (sink_)
        sink_->withArchiver([](StationArchiver& a) { a.close(); });
}

std::shared_ptr<GenericDatastreamFeature> RecorderFollower::datastream() const {
    return device_ ? device_->featureAs<GenericDatastreamFeature>("datastream") : nullptr;
}

// Decided by type and not by the feature alone: another recorder with a file system is not
// followed by its files.
std::shared_ptr<FilesystemFeature> RecorderFollower::recordingFiles() const {
    if (!device_ || device_->type() != kMorvel18)
        return nullptr;
    return device_->featureAs<FilesystemFeature>("filesystem");
}

// A last block of 41 reads "next block 42". It is widened before the addition, so the highest
// 32-bit number does not turn into 0.
QString RecorderFollower::archivePlace() const {
    if (!sink_)
        return QStringLiteral("nothing archived yet");
    const auto progress = sink_->progress();
    if (progress.lastRecording)
        return QStringLiteral("archived up to byte %1 of %2").arg(progress.lastRecording->offset).arg(progress.lastRecording->file);
    if (progress.lastBlock)
        return QStringLiteral("next block %1").arg(qulonglong(*progress.lastBlock) + 1);
    return QStringLiteral("nothing archived yet");
}

void RecorderFollower::setState(State state) { state_ = state; }

// Empty until a recorder has been claimed, for the sink is made only then.
std::optional<uint32_t> RecorderFollower::lastArchivedBlock() const {
    if (!sink_)
        return std::nullopt;
    return sink_->progress().lastBlock;
}

std::optional<RecordingPosition> RecorderFollower::lastArchivedRecording() const {
    if (!sink_)
        return std::nullopt;
    return sink_->progress().lastRecording;
}

namespace {
// Indexed by the number of the State value, so the order and count must match that enum; a state
// added there needs its name at the same place here.
const char* const kStateNames[] = {"connecting", "identifying", "reading settings", "asking its position",
                                   "following", "archive stopped, waiting", "refused", "stopped"};
} // namespace

RecorderFollower::Figures RecorderFollower::figures() const {
    Figures f;
    f.state = QLatin1String(kStateNames[int(state_)]);
    f.following = state_ == State::Following;
    f.errors = errors_;
    f.lastError = lastError_;
    // The first identification is not a reconnection.
    f.reconnections = identifications_ > 0 ? identifications_ - 1 : 0;
    f.serial = serial_;
    f.type = device_ ? device_->type() : 0;
    if (sink_ && recorderSqnum_ && *recorderSqnum_ > 0) {
        const auto last = sink_->progress().lastBlock;
        // With the recorder at 500, a last block of 480 gives 500 - 1 - 480 = 19, and with nothing
        // archived the -1 gives 500. The position is read only every ten seconds, so the archive
        // may be ahead of it; the result is then held at 0.
        f.blockLag = std::max<int64_t>(0, int64_t(*recorderSqnum_) - 1 - (last ? int64_t(*last) : -1));
    }
    return f;
}

QString RecorderFollower::statusLine() const {
    const char* const* names = kStateNames;
    QString line = QStringLiteral("%1 (%2").arg(recorder_.name, recorder_.address);
    if (serial_ != 0)
        line += QStringLiteral(", serial %1").arg(serial_);
    if (!station_.isEmpty())
        line += QStringLiteral(", station %1").arg(station_);
    line += QStringLiteral("): %1").arg(QLatin1String(names[int(state_)]));
    if (sink_) {
        // Taken once, so that the counters and places below belong to one moment; archivePlace()
        // takes its own.
        const auto progress = sink_->progress();
        if (progress.lastRecording)
            line += QStringLiteral("; %1 records archived; %2").arg(progress.counters.records).arg(archivePlace());
        else
            line += QStringLiteral("; %1 blocks, %2 records archived").arg(progress.counters.blocks).arg(progress.counters.records);
        if (progress.lastBlock) {
            line += QStringLiteral("; last block %1").arg(*progress.lastBlock);
            if (recorderSqnum_ && *recorderSqnum_ > 0)
                line += QStringLiteral(" of %1 (%2 behind)")
                            .arg(*recorderSqnum_ - 1)
                            .arg(std::max<int64_t>(0, int64_t(*recorderSqnum_) - 1 - int64_t(*progress.lastBlock)));
        }
        if (!progress.dataEnd.is_not_a_date_time()) {
            const auto lag = boost::posix_time::microsec_clock::universal_time() - progress.dataEnd;
            // Nineteen characters are the date, the T and the time to the second; any fraction is
            // cut off.
            line += QStringLiteral("; data up to %1Z (%2 s ago)")
                        .arg(QString::fromStdString(boost::posix_time::to_iso_extended_string(progress.dataEnd)).left(19))
                        .arg(double(lag.total_milliseconds()) / 1000.0, 0, 'f', 1);
        }
        if (progress.counters.gaps > 0)
            line += QStringLiteral("; %1 gaps").arg(progress.counters.gaps);
        if (progress.counters.repeatedRecords > 0)
            line += QStringLiteral("; %1 records left out, their time archived already").arg(progress.counters.repeatedRecords);
    }
    line += QStringLiteral("; %1 errors").arg(errors_);
    // lastError_ is not cleared on recovery, so an old error may stand beside a state of
    // "following".
    if (errors_ > 0)
        line += QStringLiteral(" (last: %1)").arg(lastError_);
    return line;
}

void RecorderFollower::setTiming(const GpsTimingState& state) {
    // Kept even without a file follower, for one made later is given it in onInitialized().
    gps_ = state;
    if (recordings_)
        recordings_->setTiming(state);
}
