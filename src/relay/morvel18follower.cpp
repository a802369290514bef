/*
 * Follows a recorder's growing files by polling: it lists the card's root, then the folders one by
 * one, and decide() picks the file and fetches what is new in it into the archive. step_ says
 * which answer is awaited, and the single timer serves both as the pause between polls and as the
 * limit on an answer. Chunks are decoded inside the fetch sink under the archive's lock, while the
 * end of a fetch comes back queued to onFetched(). When the recorder fails, the next poll tries
 * again; when the archive fails, the file is dropped, archiveFailed is emitted and no poll is
 * scheduled.
 */
#include "relay/morvel18follower.h"

#include "device/features/common/filesystemfeature.h"
#include "log.h"
#include "relay/recordingfetchsink.h"

#include <algorithm>
#include <utility>

namespace {
std::string text(const QString& s) { return s.toStdString(); }

// "/2026-12-15/x.dat" -> "2026-12-15"
QString folderOf(const QString& path) { return path.section('/', 1, 1); }
} // namespace

Morvel18Follower::Morvel18Follower(QString name, std::shared_ptr<RelayStreamSink> archive, Start start, Timing timing)
    : name_(std::move(name)), archive_(std::move(archive)), start_(start), timing_(timing) {
    // Single shot, so each step has to start the timer again; onTimeout() reads step_ to know what
    // ran out.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Morvel18Follower::onTimeout);
}

Morvel18Follower::~Morvel18Follower() { cancelFetch(); }

// Can be called again for a new device: stop() leaves file_ in place, so a file half fetched goes
// on from its fetched() byte.
void Morvel18Follower::follow(std::shared_ptr<FilesystemFeature> files, ChannelRecordEncoder::Codes codes) {
    stop();
    files_ = std::move(files);
    codes_ = std::move(codes);
    // The tasks of an earlier device went with it.
    listingsUnderWay_ = 0;
    fetchesUnderWay_ = 0;
    // The first records of a run are numbered on from the last one the archive holds.
    if (!sequenceNumberKnown_) {
        const std::string stream = codes_.network + '.' + codes_.station + '.' + codes_.location + '.' + codes_.channel;
        // Numbers run from 1 to 999999 and then start over: a last number of 41 gives 42, and
        // 999999 gives 1. Asked for once, as later runs carry the number on in
        // nextSequenceNumber_.
        if (const auto last = archive_->withArchiver([&](StationArchiver& a) { return a.lastSequenceNumber(stream); }))
            nextSequenceNumber_ = *last % 999999 + 1;
        sequenceNumberKnown_ = true;
    }
    connections_.append(connect(files_.get(), &FilesystemFeature::directoryListing, this, &Morvel18Follower::onListing,
                                Qt::QueuedConnection));
    connections_.append(connect(files_.get(), &FilesystemFeature::directoryListingFailed, this,
                                &Morvel18Follower::onListingFailed, Qt::QueuedConnection));
    poll();
}

// Ends the polling but keeps file_ with its record in the making, neither flushed nor lost.
void Morvel18Follower::stop() {
    timer_.stop();
    cancelFetch();
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    files_.reset();
    step_ = Step::Idle;
}

void Morvel18Follower::cancelFetch() {
    if (!fetch_)
        return;
    // Under the archive's lock: a chunk being archived now is the last one taken.
    archive_->withArchiver([this](StationArchiver&) { fetchState_->stopped = true; });
    fetch_->cancel();
    fetch_.reset();
}

// Kept in gps_ as well, so that followFile() can hand it to files opened later.
void Morvel18Follower::setTiming(const GpsTimingState& state) {
    gps_ = state;
    if (file_)
        file_->setTiming(state);
}

QString Morvel18Follower::currentFile() const { return file_ ? file_->file() : QString(); }

std::optional<RecordingPosition> Morvel18Follower::archivedPlace() const {
    return archive_->withArchiver([](StationArchiver& a) { return a.lastArchivedRecording(); });
}

void Morvel18Follower::poll() {
    if (!files_ || step_ != Step::Idle)
        return;
    // A request that timed out may still be answered, and a listing's answer does not say which
    // folder it is for. Asking again now could let the old answer pass for the new one, so polling
    // waits until all are accounted for.
    if (listingsUnderWay_ > 0 || fetchesUnderWay_ > 0) {
        pollLater(timing_.poll);
        return;
    }
    step_ = Step::ListingRoot;
    listed_.clear();
    const auto now = Morvel18FileArchiver::Clock::now();
    // Recent growth brings the pause between whole-card listings back to its shortest.
    if (wholeCardPause_ < timing_.stallScan || now - lastGrowth_ < timing_.stallScan)
        wholeCardPause_ = timing_.stallScan;
    // The whole card is listed when it has not been yet, when another look was asked for, or when
    // nothing has grown for stallScan and the current pause is over. Otherwise onListing() narrows
    // the folders down.
    wholeCard_ = !card_ || std::exchange(wholeCardAgain_, false) ||
                 (now - lastGrowth_ >= timing_.stallScan && now - lastWholeCard_ >= wholeCardPause_);
    timer_.start(timing_.answerTimeout);
    ++listingsUnderWay_;
    files_->requestFilelist(QStringLiteral("/"));
}

void Morvel18Follower::pollLater(std::chrono::milliseconds delay) {
    step_ = Step::Idle;
    timer_.start(delay);
}

// What a timeout means depends on step_: when idle the pause is over, otherwise an answer is late.
void Morvel18Follower::onTimeout() {
    switch (step_) {
    case Step::Idle:
        poll();
        return;
    case Step::ListingRoot:
    case Step::ListingFolder:
        recorderProblem(QStringLiteral("no listing of its card in time"));
        pollLater(timing_.poll);
        return;
    case Step::Fetching:
        // A slow fetch is not a stalled one: as long as bytes have come since the last check, it
        // gets another full answerTimeout.
        if (fetch_ && fetch_->received() > fetchProgress_) {
            fetchProgress_ = fetch_->received();
            timer_.start(timing_.answerTimeout);
            return;
        }
        // The fetch ends as cancelled; the bytes it brought are kept, the next poll goes on from there.
        if (fetch_ && !fetch_->isCancelled()) {
            // fetch_ is kept here, so that onFetched() still accepts the end of the cancelled
            // fetch. If that does not come either, the next timeout finds it cancelled and gives
            // it up below.
            fetch_->cancel();
            timer_.start(timing_.answerTimeout);
            return;
        }
        // Not even that ended it: whatever it still brings is not taken.
        cancelFetch();
        recorderProblem(QStringLiteral("fetching %1: nothing came for %2 s").arg(currentFile()).arg(timing_.answerTimeout.count() / 1000));
        pollLater(timing_.poll);
        return;
    }
}

void Morvel18Follower::onListing(const QList<FilesystemEntry>& list) {
    // Counted before step_ is looked at, because an answer that comes too late must still release
    // poll(). The floor at zero covers answers to requests made before follow() reset the count.
    listingsUnderWay_ = std::max(0, listingsUnderWay_ - 1);
    if (step_ == Step::ListingRoot) {
        QStringList folders;
        for (const FilesystemEntry& entry : list)
            if (entry.isDirectory)
                folders << entry.name;
        folders.sort();
        const QString place = placeFile();
        if (wholeCard_) {
            // Every folder: a recording that its clock put before the place is looked for.
        } else if (!place.isEmpty()) {
            const QString from = folderOf(place);
            // Folder names are dates, so text order is time order: with the place in 2026-12-15,
            // folder 2026-12-14 is dropped and 2026-12-15 stays, as its file may have grown.
            folders.erase(std::remove_if(folders.begin(), folders.end(), [&](const QString& f) { return f < from; }), folders.end());
        } else if (start_ == Start::NewestEnd && folders.size() > 1) {
            folders = QStringList{folders.last()};
        }
        foldersToList_ = folders;
        listNextFolder();
        return;
    }
    // A late answer, after the step was given up, is dropped here.
    if (step_ != Step::ListingFolder)
        return;
    for (const FilesystemEntry& entry : list)
        if (!entry.isDirectory)
            listed_.append({QStringLiteral("/%1/%2").arg(listingFolder_, entry.name), entry.size});
    listNextFolder();
}

void Morvel18Follower::onListingFailed(const QString& path, const QString& reason) {
    listingsUnderWay_ = std::max(0, listingsUnderWay_ - 1);
    if (step_ != Step::ListingRoot && step_ != Step::ListingFolder)
        return;
    recorderProblem(QStringLiteral("listing %1: %2").arg(path, reason));
    pollLater(timing_.poll);
}

void Morvel18Follower::listNextFolder() {
    // Only the file followed and the one after it matter: later folders wait for later polls.
    const QString place = placeFile();
    // With no place yet the path is empty and any listed file counts as later, so listing ends
    // after the first folder that holds one. Files left aside do not count, or they would end the
    // listing before the new recording's next file is found.
    const bool laterListed = std::any_of(listed_.begin(), listed_.end(), [&](const RecorderFile& f) {
        return f.path > place && !leftAside_.count(f.path);
    });
    if (foldersToList_.isEmpty() || (laterListed && !wholeCard_)) {
        timer_.stop();
        step_ = Step::Idle;
        // listedAfter() returns the first match and decide() takes the front or back, so both rely
        // on this order.
        std::sort(listed_.begin(), listed_.end(), [](const RecorderFile& a, const RecorderFile& b) { return a.path < b.path; });
        // False means the archive failed: the signal is already out, and decide() must not go on.
        if (wholeCard_ && !lookForRecordingBeforePlace())
            return;
        // The files seen since count as the card's too: one that grew while it was followed is no news.
        if (!wholeCard_ && card_)
            for (const RecorderFile& file : listed_)
                (*card_)[file.path] = file.size;
        decide();
        return;
    }
    listingFolder_ = foldersToList_.takeFirst();
    step_ = Step::ListingFolder;
    timer_.start(timing_.answerTimeout);
    ++listingsUnderWay_;
    files_->requestFilelist(QStringLiteral("/") + listingFolder_);
}

std::optional<Morvel18Follower::RecorderFile> Morvel18Follower::listedFile(const QString& path) const {
    for (const RecorderFile& file : listed_)
        if (file.path == path)
            return file;
    return std::nullopt;
}

// The earliest file after the path, given that listed_ is sorted; files of a recording that was
// left aside are passed over.
std::optional<Morvel18Follower::RecorderFile> Morvel18Follower::listedAfter(const QString& path) const {
    for (const RecorderFile& file : listed_)
        if (file.path > path && !leftAside_.count(file.path))
            return file;
    return std::nullopt;
}

// The file being followed or, before one is chosen, the file of the last archived place; empty
// when the archive has none.
QString Morvel18Follower::placeFile() const {
    QString place = currentFile();
    if (place.isEmpty())
        if (const auto archived = archivedPlace())
            place = archived->file;
    return place;
}

// Compares this whole-card listing with the one before it to find files that are new or have grown
// although they sort before the place. The first listing has nothing to compare with and just
// records the sizes. Returns false when the archive failed, true when decide() may go on.
bool Morvel18Follower::lookForRecordingBeforePlace() {
    const auto before = std::move(card_);
    card_.emplace();
    for (const RecorderFile& file : listed_)
        (*card_)[file.path] = file.size;
    lastWholeCard_ = Morvel18FileArchiver::Clock::now();
    const QString place = placeFile();
    if (!before || place.isEmpty())
        return true;
    QStringList changed;
    for (const RecorderFile& file : listed_) {
        if (file.path >= place || leftAside_.count(file.path))
            continue;
        const auto was = before->find(file.path);
        if (was == before->end() || was->second < file.size)
            changed << file.path;
    }
    if (changed.isEmpty()) {
        // Each fruitless look at a stalled card doubles the pause, up to 16 times stallScan: with
        // stallScan at one minute, the pauses grow to 2, 4, 8 and then 16 minutes.
        if (Morvel18FileArchiver::Clock::now() - lastGrowth_ >= timing_.stallScan)
            wholeCardPause_ = std::min(wholeCardPause_ * 2, timing_.stallScan * 16);
        return true;
    }
    // What the old recording's last file holds beyond what was fetched (written just before the
    // recorder went away) is its data too: fetched first, and the card looked at again after.
    if (const auto same = file_ ? listedFile(file_->file()) : std::nullopt; same && same->size > file_->fetched()) {
        // The earlier sizes are put back, so the next whole-card listing finds the same files
        // changed again; with the new sizes they would look unchanged and the new recording would
        // be missed.
        card_ = before;
        wholeCardAgain_ = true;
        return true;
    }
    const QString what = QStringLiteral("%1 new recording file(s) sort before the archived place in %2 (%3%4): its clock "
                                        "went back; following the new recording from %5")
                             .arg(changed.size())
                             .arg(place, changed.mid(0, 5).join(QStringLiteral(", ")),
                                  changed.size() > 5 ? QStringLiteral(", ...") : QString(), changed.first());
    LOG(ERROR) << text(name_) << ": " << text(what);
    // The old recording is complete: what it holds in the making is archived, its files left aside.
    if (file_ && !archiving([](Morvel18FileArchiver& f, StationArchiver& a) { return f.flush(a); }))
        return false;
    // These files sort after the new recording's first one, so listedAfter() would otherwise lead
    // back into the old recording. Files before it need no mark, since following moves forward
    // from there.
    for (const RecorderFile& file : listed_)
        if (file.path > changed.first() && !changed.contains(file.path))
            leftAside_.insert(file.path);
    forgetFile();
    // The error is noted under the lock and the signals are emitted after it is released, so their
    // receivers do not run while it is held.
    QString failure;
    archive_->withArchiver([&](StationArchiver& a) {
        if (!a.moveRecording(RecordingPosition{changed.first(), 0}))
            failure = a.error();
    });
    Q_EMIT recordingBeforePlace(what);
    if (!failure.isEmpty()) {
        Q_EMIT archiveFailed(failure);
        return false;
    }
    // The switch counts as growth, so the stall time starts afresh for the new recording.
    lastGrowth_ = Morvel18FileArchiver::Clock::now();
    return true;
}

// Chooses what to fetch from the sorted listing. Without a file it resumes at the archive's place
// or, for an unknown recorder, where start_ says. With one it first takes the rest of that file,
// and moves to the next file when the listing shows nothing more in it.
void Morvel18Follower::decide() {
    if (!file_) {
        if (const auto place = archivedPlace()) {
            const auto same = listedFile(place->file);
            // Resuming needs a whole block that reaches past the place: from offset 1024 a file of
            // 1300 bytes offers nothing yet, while 1536 bytes offer one more block.
            if (same && Morvel18FileArchiver::wholeBlocksEnd(same->size) > place->offset)
                followFile(place->file, place->offset);
            else if (const auto next = listedAfter(place->file))
                followFile(next->path, 0);
            if (file_)
                LOG(INFO) << text(name_) << ": following the recording " << text(file_->file()) << " from "
                          << (file_->file() == place->file ? place->offset : 0) << " bytes on";
        } else if (!listed_.isEmpty()) {
            // A recorder the archive does not know: its newest data on, or all it holds.
            const RecorderFile& first = start_ == Start::Oldest ? listed_.front() : listed_.back();
            // The newest end starts after the last whole block: 1300 bytes give 1024, so archiving
            // begins at sample 170. The fetch itself still starts at byte 0.
            const uint64_t from = start_ == Start::Oldest ? 0 : Morvel18FileArchiver::wholeBlocksEnd(first.size);
            followFile(first.path, from);
            LOG(INFO) << text(name_) << ": following the recording " << text(first.path) << " from " << from << " bytes on";
        }
        refusalReported_ = false;
        if (file_) {
            fetch(listedFile(file_->file()).value_or(RecorderFile{file_->file(), 0}));
            return;
        }
        pollLater(timing_.poll);
        return;
    }
    // A record does not wait for ever for samples that come slowly.
    if (file_->pendingSamples() > 0 && Morvel18FileArchiver::Clock::now() - file_->pendingSince() >= timing_.hold)
        if (!archiving([](Morvel18FileArchiver& f, StationArchiver& a) { return f.flush(a); }))
            return;
    // Has to come before the look at later files, or the last bytes of this file would be skipped
    // when the recorder moves on.
    if (const auto same = listedFile(file_->file()); same && same->size > file_->fetched()) {
        lastGrowth_ = Morvel18FileArchiver::Clock::now();
        fetch(*same);
        return;
    }
    if (const auto next = listedAfter(file_->file())) {
        lastGrowth_ = Morvel18FileArchiver::Clock::now();
        // The recorder has gone on to a later file: this one is complete.
        if (!archiving([](Morvel18FileArchiver& f, StationArchiver& a) { return f.flush(a); }))
            return;
        LOG(INFO) << text(name_) << ": the recording " << text(file_->file()) << " is complete; following "
                  << text(next->path);
        // After the flush, because the new file's first sequence number follows the one the
        // flushed record took.
        followFile(next->path, 0);
        refusalReported_ = false;
        fetch(*next);
        return;
    }
    pollLater(timing_.poll);
}

// Runs f on the followed file under the archive's lock. On failure file_ is gone and the timer
// stopped, so callers return at once without touching either.
template <class F>
bool Morvel18Follower::archiving(F&& f) {
    QString failure;
    archive_->withArchiver([&](StationArchiver& a) {
        if (!f(*file_, a))
            failure = a.error();
    });
    if (failure.isEmpty())
        return true;
    timer_.stop();
    step_ = Step::Idle;
    forgetFile();
    Q_EMIT archiveFailed(failure);
    return false;
}

void Morvel18Follower::forgetFile() {
    cancelFetch();
    // The number outlives the file, so the next one's records are numbered on without a gap or a
    // repeat.
    if (file_)
        nextSequenceNumber_ = file_->nextSequenceNumber();
    file_.reset();
}

void Morvel18Follower::followFile(const QString& path, uint64_t offset) {
    if (file_)
        nextSequenceNumber_ = file_->nextSequenceNumber();
    // Shared, because a fetch's sink holds the file too and may outlast file_.
    file_ = std::make_shared<Morvel18FileArchiver>(path, codes_, offset, nextSequenceNumber_);
    if (gps_)
        file_->setTiming(*gps_);
}

void Morvel18Follower::fetch(const RecorderFile& listed) {
    step_ = Step::Fetching;
    // Remembered for onFetched(): with a later file already listed, the next poll follows without
    // a pause.
    moreListed_ = listedAfter(listed.path).has_value();
    // Tells this fetch's end from that of an earlier one, whose queued call may arrive after it
    // was given up.
    const int number = ++fetchNumber_;
    auto state = std::make_shared<FetchState>();
    // The sink has its own shares of archive, file and state and does not use this object, so a
    // chunk that arrives after cancelFetch() finds valid data and the stopped flag. An empty text
    // means the chunk was taken or ignored; any other is the archive's error.
    auto sink = std::make_shared<RecordingFetchSink>([archive = archive_, file = file_, state](const byte_array& chunk) {
        return archive->withArchiver([&](StationArchiver& a) {
            if (state->stopped)
                return QString();
            if (file->feed(chunk, a))
                return QString();
            // A file archiver is of no use once a record was refused, so later chunks must not
            // reach it.
            state->stopped = true;
            state->archiveFailure = a.error();
            return state->archiveFailure;
        });
    });
    connect(sink.get(), &FileDataSink::fileDownloaded, this, [this, number] { onFetched(number, QString()); }, Qt::QueuedConnection);
    connect(sink.get(), &FileDataSink::downloadFailed, this, [this, number](const QString& reason) { onFetched(number, reason); },
            Qt::QueuedConnection);
    fetch_ = sink;
    fetchState_ = state;
    fetchProgress_ = 0;
    timer_.start(timing_.answerTimeout);
    LOG(DEBUG) << text(name_) << ": fetching " << text(listed.path) << " from byte " << file_->fetched() << " of " << listed.size;
    ++fetchesUnderWay_;
    // Asks for the bytes from fetched() up to the listed size; what the recorder writes meanwhile
    // shows up in a later listing.
    files_->requestFile(listed.path, sink, file_->fetched(), listed.size);
}

void Morvel18Follower::onFetched(int fetch, const QString& failure) {
    // Counted for outdated fetches as well, since poll() waits for this to reach zero.
    fetchesUnderWay_ = std::max(0, fetchesUnderWay_ - 1);
    if (fetch != fetchNumber_ || step_ != Step::Fetching || !fetch_)
        return;
    timer_.stop();
    step_ = Step::Idle;
    // Read under the lock the sink writes it under, and checked before the fetch's own failure: an
    // archive error must drop the file, whereas after a recorder error file_ stays and the next
    // poll goes on from fetched().
    const QString archiveFailure = archive_->withArchiver([this](StationArchiver&) { return fetchState_->archiveFailure; });
    fetch_.reset();
    if (!archiveFailure.isEmpty()) {
        forgetFile();
        Q_EMIT archiveFailed(archiveFailure);
        return;
    }
    if (!failure.isEmpty()) {
        recorderProblem(QStringLiteral("fetching %1: %2").arg(currentFile(), failure));
        pollLater(timing_.poll);
        return;
    }
    if (!reportedProblem_.isEmpty()) {
        LOG(INFO) << text(name_) << ": its recording files are fetched again";
        reportedProblem_.clear();
    }
    Q_EMIT fetched();
    // Reported once per file; the file stays followed until a later one is listed.
    if (file_ && !refusalReported_ && !file_->refusal().isEmpty()) {
        LOG(WARNING) << text(name_) << ": " << text(file_->file()) << " is left out: " << text(file_->refusal());
        refusalReported_ = true;
    }
    // Files still to catch up with are fetched at once; a file that grows is asked again at the next poll.
    if (moreListed_)
        poll();
    else
        pollLater(timing_.poll);
}

void Morvel18Follower::recorderProblem(const QString& what) {
    // The same problem on every poll is logged once. A successful fetch clears the text, so a
    // later recurrence is logged again.
    if (what == reportedProblem_)
        return;
    LOG(WARNING) << text(name_) << ": " << text(what) << "; trying again every " << timing_.poll.count() / 1000.0 << " s";
    reportedProblem_ = what;
}
