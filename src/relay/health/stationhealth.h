#pragma once

#include "dataformats/timingquality.h"
#include "relay/health/healthboard.h"
#include "relay/health/soharchive.h"
#include "relay/recorderfollower.h"
#include "relay/relayconfig.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

class GenericStatusFeature;

// How often a recorder's status and free storage are asked for, and how often its follower's
// figures are taken.
struct HealthTiming {
    std::chrono::milliseconds statusPoll{1000};
    std::chrono::milliseconds freeSpacePoll{60000};
    // Often enough that no period's value is missed.
    std::chrono::milliseconds tick{250};
};

// One recorder's health: polls its status while its line is up, samples the values once a period
// into its state-of-health channels, writes its log channel (line lost and back, identification,
// settings changed, gaps, errors), and keeps its entry of the health board up to date. Lives on
// the relay's thread.
class StationHealth : public QObject {
    Q_OBJECT
public:
    StationHealth(size_t index, RelayConfig::Recorder recorder, const RelayConfig& config, RelayLinks links,
                  const RecorderFollower& follower, std::shared_ptr<HealthBoard> board, ArchivedRecordListener onward,
                  HealthTiming timing);
    ~StationHealth() override;

    void start();
    // Writes what is pending and saves the state; nothing is sampled after it.
    void stop();

Q_SIGNALS:
    // Each status answer that tells the recorder's GPS state.
    void timingKnown(const GpsTimingState& state);

private:
    void onInitialized(const QString& address);
    void onLineLost(const QString& address);
    // The core took the line up again by itself: the recorder is the one it was.
    void onLineRestored(const QString& address);
    void onStatus();
    void onSettings();
    void tick();
    void sample(boost::posix_time::ptime slot);
    void log(const std::string& line);
    // The codes of the recorder's station once they are known: the configuration's, its
    // records', or its settings'.
    std::optional<sohrecord::Codes> codes(const std::string& channel);
    bool ensureArchive();
    void archiveFailed();
    void publish();

    const size_t index_;
    const RelayConfig::Recorder recorder_;
    const QString archiveRoot_;
    const QString stateDir_;
    const std::string network_;
    const std::string location_;
    const int period_;
    const boost::posix_time::time_duration recordAge_;
    const RelayLinks links_;
    const RecorderFollower& follower_;
    const std::shared_ptr<HealthBoard> board_;
    const ArchivedRecordListener onward_;
    const HealthTiming timing_;

    QTimer tick_;
    QTimer freeSpaceTimer_;
    std::shared_ptr<GenericStatusFeature> status_;
    QList<QMetaObject::Connection> deviceConnections_;
    std::unique_ptr<SohArchive> archive_;
    uint32_t serial_ = 0;
    bool lineUp_ = false;
    bool everUp_ = false;
    bool stopped_ = false;
    boost::posix_time::ptime lastStatus_;
    std::optional<uint64_t> freeBytes_;
    boost::posix_time::ptime freeBytesTime_;
    std::string settingsStation_;
    std::string station_; // once known, kept
    std::vector<std::string> sampled_; // for the debug log, once saved
    QMap<QString, QVariant> settings_;
    bool settingsKnown_ = false;
    boost::posix_time::ptime lastSlot_;
    uint64_t errorsSeen_ = 0;
    int ticks_ = 0;
    std::vector<std::pair<boost::posix_time::ptime, std::string>> unarchivedLog_; // until the codes are known
    QString archiveError_;
    RecorderHealth health_;
};
