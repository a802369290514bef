#pragma once

#include "relay/channelrecordencoder.h"
#include "relay/morvel18filearchiver.h"
#include "relay/relaystreamsink.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <optional>

class FilesystemFeature;
class RecordingFetchSink;
struct FilesystemEntry;

// Follows a Morvel-18 for the relay. It offers no live stream, only its recording files: every
// poll lists its card (the root's folders, from the archive's folder on) and fetches the file the
// archive stands in from the offset already fetched, or, once that file no longer grows and a later
// one exists, the later one from its start. Records are cut when full, when their file ends and
// when they have waited `hold`, so that the archive's place is always a file and a byte offset.
// What it holds of the recorder's data is one block of undecoded bytes and one record in the
// making; a listing is bounded by the file system feature. A recorder whose clock went back writes
// files that sort before the archived place: the whole card is listed at the start and whenever
// the followed file has stood still for `stallScan` (less often the longer it stands), and files before the place that are new or
// have grown since are the recording going on there. That is an error, said naming them, and the
// new recording is followed from its first file (the files of the old one left aside) once the
// followed file is fetched to its end. Lives on
// the relay's main thread.
class Morvel18Follower : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds poll{2000};
        std::chrono::milliseconds hold{10000};
        // A listing that has not come, or a fetch that has brought nothing, for this long is given up.
        std::chrono::milliseconds answerTimeout{30000};
        std::chrono::milliseconds stallScan{30000};
    };
    // Where a recorder that the archive does not know starts.
    enum class Start { NewestEnd, Oldest };

    Morvel18Follower(QString name, std::shared_ptr<RelayStreamSink> archive, Start start, Timing timing);
    ~Morvel18Follower() override;

    // Follows the recorder's files from where the archive stands; `codes` name its records.
    void follow(std::shared_ptr<FilesystemFeature> files, ChannelRecordEncoder::Codes codes);
    // No more requests; a fetch under way is cancelled. What was decoded stays for the next
    // follow(): the record in the making is archived once it is complete.
    void stop();

    // The recording file followed now, for the status line.
    QString currentFile() const;
    // The recorder's GPS state, for the records started from now on. The bytes fetched may have
    // been recorded long before (a file fetched after an outage): the latest status is still the
    // best the relay knows of the clock, for the recorder tells no GPS state inside its files.
    void setTiming(const GpsTimingState& state);

Q_SIGNALS:
    // A record could not be archived: the archive is back at its checkpoint and this follower has
    // stopped.
    void archiveFailed(QString reason);
    // A fetch of a recording file went through.
    void fetched();
    // The recorder writes files that sort before the archived place: `what` names them.
    void recordingBeforePlace(QString what);

private:
    enum class Step { Idle, ListingRoot, ListingFolder, Fetching };
    struct RecorderFile {
        QString path;
        uint64_t size = 0;
    };

    void poll();
    void pollLater(std::chrono::milliseconds delay);
    void onListing(const QList<FilesystemEntry>& list);
    void onListingFailed(const QString& path, const QString& reason);
    void listNextFolder();
    void decide();
    void fetch(const RecorderFile& file);
    void onFetched(int fetch, const QString& failure);
    void cancelFetch();
    void onTimeout();
    // A failed request of the recorder: said once per reason, tried again at the next poll.
    void recorderProblem(const QString& what);
    // Runs `f` on the file archiver under the archive's lock; false with the archive's failure
    // reported when it refused a record.
    template <class F>
    bool archiving(F&& f);
    void forgetFile();
    // Follows `path` from `offset` on; its records are numbered on from the file before.
    void followFile(const QString& path, uint64_t offset);
    std::optional<RecorderFile> listedFile(const QString& path) const;
    std::optional<RecorderFile> listedAfter(const QString& path) const;
    std::optional<RecordingPosition> archivedPlace() const;
    // The file the archive stands in: the one followed, or the checkpoint's.
    QString placeFile() const;
    // After a listing of the whole card: files before the place that are new or have grown since
    // the last one. False when following them failed in the archive.
    bool lookForRecordingBeforePlace();

    const QString name_;
    const std::shared_ptr<RelayStreamSink> archive_;
    const Start start_;
    const Timing timing_;

    std::shared_ptr<FilesystemFeature> files_;
    ChannelRecordEncoder::Codes codes_;
    QList<QMetaObject::Connection> connections_;
    Step step_ = Step::Idle;
    QTimer timer_;
    QStringList foldersToList_;
    QString listingFolder_;
    QList<RecorderFile> listed_;
    std::shared_ptr<Morvel18FileArchiver> file_;
    std::optional<GpsTimingState> gps_;
    uint32_t nextSequenceNumber_ = 1;
    bool sequenceNumberKnown_ = false; // read from the archive once
    // What the reactor thread's side of a fetch shares with this one, under the archive's lock.
    struct FetchState {
        bool stopped = false;   // take no more chunks
        QString archiveFailure; // why a chunk could not be archived
    };
    std::shared_ptr<RecordingFetchSink> fetch_;
    std::shared_ptr<FetchState> fetchState_;
    int fetchNumber_ = 0;
    uint64_t fetchProgress_ = 0; // bytes of fetch_ when the time-out was last set
    bool moreListed_ = false;    // a later file than the one fetched was listed
    // Requests of the recorder given up on but not ended: no new one goes out before they end, so
    // that a line that is down does not pile them up and a late answer is not taken for another's.
    int listingsUnderWay_ = 0;
    int fetchesUnderWay_ = 0;
    QString reportedProblem_;
    bool refusalReported_ = false;
    // The card at the last listing of all of it, by path, with the sizes then.
    std::optional<std::map<QString, uint64_t>> card_;
    bool wholeCard_ = false; // this poll lists every folder
    bool wholeCardAgain_ = false; // the next poll does too: a recording before the place waits for the followed file's end
    Morvel18FileArchiver::Clock::time_point lastGrowth_ = Morvel18FileArchiver::Clock::now();
    Morvel18FileArchiver::Clock::time_point lastWholeCard_;
    // Between listings of the whole card while nothing grows: doubled after each that found
    // nothing (a recorder at rest is not listed whole every half minute), back to stallScan on growth.
    std::chrono::milliseconds wholeCardPause_{0};
    // Files of a recording left for a later one that sorts before it.
    std::set<QString> leftAside_;
};
