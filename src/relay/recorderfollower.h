#pragma once

#include "dataformats/timingquality.h"
#include "io/tcp/reconnectpacing.h"
#include "relay/archiveclaims.h"
#include "relay/morvel18follower.h"
#include "relay/relayconfig.h"
#include "relay/relaystreamsink.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

class ConnectionManager;
class DeviceManager;
class Device;
class FilesystemFeature;
class GenericDatastreamFeature;
class LineManager;

// What a follower needs of the program's core: the managers that connect, place and identify
// recorders.
struct RelayLinks {
    std::shared_ptr<ConnectionManager> connections;
    std::shared_ptr<LineManager> lines;
    std::shared_ptr<DeviceManager> devices;
    // Which recorder archives which identity and station; every follower of a relay shares one.
    std::shared_ptr<ArchiveClaims> claims = std::make_shared<ArchiveClaims>();
};

// How long a stopped archive waits before it is tried again, how long answers are awaited, and how
// an unreachable recorder is tried again.
struct FollowerTiming {
    std::chrono::milliseconds archiveRetry{60000};
    std::chrono::milliseconds answerTimeout{30000};
    ReconnectTiming reconnect{std::chrono::milliseconds(1000), std::chrono::milliseconds(60000),
                              std::chrono::milliseconds(600000)};
    // How a Morvel-18's recording files are polled.
    Morvel18Follower::Timing recordings;
};

// Follows one recorder for the relay, without end: connects (again and again, paced, while it
// cannot be reached), identifies it, reads the settings that name its station, and streams its
// blocks into the archive of its type and serial number from the block after that archive's
// checkpoint. A recorder that another follower of the relay archives already (one recorder at two
// addresses), or whose station another recorder archives, is refused, logged naming both, and
// looked at again after a while. A
// Morvel-18, which has no live stream, is followed through its recording files instead. The
// stream rides out lost lines and a recorder that restarts with lower numbers by itself; a full
// disk ends it, and it starts again from the checkpoint once the archive can take data. Lives on
// the relay's main thread.
class RecorderFollower : public QObject {
    Q_OBJECT
public:
    using Timing = FollowerTiming;

    RecorderFollower(RelayConfig::Recorder recorder, const RelayConfig& config, RelayLinks links,
                     ArchivedRecordListener onward, Timing timing = Timing());
    ~RecorderFollower() override;

    void start();
    // Ends the stream on the recorder; finish() must follow once the reactors have stopped.
    void stop();
    // Saves the archive's checkpoint and closes its day files; no task may run any more.
    void finish();

    const RelayConfig::Recorder& recorder() const { return recorder_; }
    // The checkpoint file of a recorder in the state folder: its type and its serial number in 8
    // hex digits, "202-000003E9.checkpoint". Recorders of two types may carry one serial number.
    static QString checkpointName(uint32_t type, uint32_t serial);
    // One line for the minute's log record: state, blocks, last block and its time, lag, errors.
    QString statusLine() const;
    // The last block in the archive, for tests and the status.
    std::optional<uint32_t> lastArchivedBlock() const;
    // The place in a Morvel-18's recording files up to which every sample is archived.
    std::optional<RecordingPosition> lastArchivedRecording() const;
    bool following() const { return state_ == State::Following; }
    // What the relay's health figures take of the follower.
    struct Figures {
        QString state;
        bool following = false;
        uint64_t errors = 0;
        QString lastError;
        uint64_t reconnections = 0;
        std::optional<int64_t> blockLag; // blocks the recorder holds beyond the archive
        uint32_t serial = 0;
        uint32_t type = 0;
    };
    Figures figures() const;
    // The recorder's GPS state from its latest status answer, for the timing quality of the
    // records a Morvel-18's files are cut into (a Morvel-8's stream tells its own).
    void setTiming(const GpsTimingState& state);

Q_SIGNALS:
    // A stream into the archive has started from `block`.
    void followingFrom(uint32_t block);

private:
    enum class State { Connecting, Identifying, ReadingSettings, AskingPosition, Following, WaitingForArchive, Refused, Stopped };

    void connectLine();
    void retryConnectLater(const QString& reason);
    void onInitialized(const QString& address);
    // Claims the identified recorder for this follower; false, logged and tried again later,
    // when another follower archives it already.
    bool claimRecorder();
    // The checkpoint of the identified recorder, taken over from its serial-only name of before.
    QString checkpointPath() const;
    QString description() const;
    void readSettings();
    // After the settings: the live stream's position, or the Morvel-18's recording files.
    void beginFollowing();
    void followRecordings();
    void askPosition();
    void onCurrentSqnum(int sqnum);
    // Logged once after a stopped archive has taken data again.
    void noteArchivingGoesOn();
    void startStream(int currentSqnum);
    void onStreamEnded(int request, const QString& failure);
    // Archiving cannot go on: said once per reason, tried again after a while.
    void archiveStopped(const QString& failure);
    void onLineGone(const QString& address);
    void archiveLater();
    void restartFollowing();
    void setState(State state);
    void fail(const QString& reason);
    std::shared_ptr<GenericDatastreamFeature> datastream() const;
    // The file system of a recorder followed through its recording files; null for the others.
    std::shared_ptr<FilesystemFeature> recordingFiles() const;
    // Where the archive stands, for the log: the next block or the place in the recording files.
    QString archivePlace() const;

    const RelayConfig::Recorder recorder_;
    const QString archiveRoot_;
    const QString stateDir_;
    const StationArchiver::Codes codes_;
    const std::optional<uint32_t> from_;
    const RelayLinks links_;
    const ArchivedRecordListener onward_;
    const Timing timing_;

    State state_ = State::Stopped;
    std::shared_ptr<Device> device_;
    uint32_t serial_ = 0;
    std::shared_ptr<RelayStreamSink> sink_;
    std::unique_ptr<Morvel18Follower> recordings_; // with sink_, for a Morvel-18
    std::optional<GpsTimingState> gps_;
    int streamRequest_ = -1; // the feature's number of the stream into sink_
    QString station_; // from the recorder's settings, for the status
    QString channel_; // a Morvel-18's channel name, from its settings
    std::optional<int> recorderSqnum_;
    // The recorder numbered its blocks anew while the relay was away: its next stream starts at block 0.
    bool fromFirstBlock_ = false;
    ReconnectBackoff backoff_;
    FailureLogThrottle connectLog_;
    QTimer wait_; // the pending retry or answer time-out
    QMetaObject::Connection settingsRead_;
    QList<QMetaObject::Connection> deviceConnections_;
    uint64_t errors_ = 0;
    uint64_t identifications_ = 0;
    QString lastError_;
    // The archive failure last logged, until archiving goes on again.
    QString reportedFailure_;
    uint64_t blocksWhenStopped_ = 0;
    std::chrono::steady_clock::time_point archiveRestarted_;
};
