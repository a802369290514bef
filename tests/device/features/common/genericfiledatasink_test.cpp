/*
 * Feeds recordings through GenericFileDataSink and checks its signals, the converted files and
 * what is left in the target folder. Bytes go from the sink to a stream handler; in the conversion
 * tests Morvel8StreamHandler works with a channel group and an encoder that writes Miniseed or Xx.
 * These parts are connected and the output folder is set before the first byte arrives. finish()
 * or abort() then ends the download. Synthetic signals are packed into records first, so the
 * output can be compared sample by sample with what went in.
 */
#include "device/features/common/genericfiledatasink.h"

#include "dataformats/encoders/miniseed/miniseedencoder.h"
#include "dataformats/encoders/xx/xxencoder.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "dataformats/miniseedrecordheader.h"
#include "support/libmseedpeer.h"
#include "support/xxfilereader.h"

#include <QProcess>
#include <QStandardPaths>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Records what reaches the handler, for the sink's own bookkeeping.
class RecordingHandler : public GenericStreamHandler {
public:
    void process(const byte_array& bytes) override { chunks.push_back(bytes); }
    void finalize() override { ++finalized; }
    void feedData(const byte_array&) override {}
    bool parseData() override { return false; }
    void writeParsedDataToGroup(const ChannelGroup::Ptr&) override {}

    std::vector<byte_array> chunks;
    int finalized = 0;
};

// The sink's signals in the order they came.
struct SignalLog {
    explicit SignalLog(FileDataSink& sink) {
        QObject::connect(&sink, &FileDataSink::progress,
                         [this](quint64 received, quint64 expected) { events.push_back({int64_t(received), int64_t(expected)}); });
        QObject::connect(&sink, &FileDataSink::fileDownloaded, [this] { events.push_back({-1, -1}); });
    }
    // {-1, -1} stands for fileDownloaded().
    std::vector<std::pair<int64_t, int64_t>> events;
};

// Progress is paced by time (see RawFileSink's test): with the clock standing still, the first
// chunk and the end are reported.
TEST(GenericFileDataSink, ReportsProgressAndDownloadedAtTheEnd) {
    auto handler = std::make_shared<RecordingHandler>();
    GenericFileDataSink sink(handler, 1000);
    // Always returns the same instant, so no time passes between chunks.
    sink.setProgressClock([] { return std::chrono::steady_clock::time_point(); });
    SignalLog log(sink);

    sink.process(byte_array(300));
    sink.process(byte_array()); // a wait that timed out
    sink.process(byte_array(700));
    sink.finish();

    // The empty chunk is handed on to the handler like the others, but it adds no progress event.
    // The total still reaches 300 + 0 + 700 = 1000.
    EXPECT_EQ(handler->chunks.size(), 3u);
    EXPECT_EQ(handler->finalized, 1);
    const std::vector<std::pair<int64_t, int64_t>> expected{{300, 1000}, {1000, 1000}, {-1, -1}};
    EXPECT_EQ(log.events, expected);
}

TEST(GenericFileDataSink, SizesBeyondIntKeepTheirValue) {
    auto handler = std::make_shared<RecordingHandler>();
    // 5 << 30 is 5368709120, more than 32 bits can hold; cut to 32 bits it would arrive as
    // 1073741824.
    GenericFileDataSink sink(handler, uint64_t{5} << 30);
    SignalLog log(sink);
    sink.process(byte_array(16));
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], std::make_pair(int64_t{16}, int64_t{5} << 30));
}

// A recording as the recorder stores it: two channels of Steim-2 records, interleaved.
struct Recording {
    static constexpr int rate = 100;
    // 2021-07-04 12:00:00.37 UTC
    static constexpr int64_t startSeconds = 1625400000;
    static constexpr int startSample = 37;

    Recording() {
        // Sample 37 at 100 samples per second puts the start 0.37 s after the full second. The
        // signals used below are member initialisers, so they are filled before this body runs.
        const hptime_t start = libmseedpeer::hptimeOf(startSeconds, startSample, rate);
        const auto z = libmseedpeer::pack("MV01", "", "HHZ", start, rate, hhz);
        const auto n = libmseedpeer::pack("MV01", "", "HHN", start, rate, hhn);
        // Takes one record of each channel in turn. The two signals may pack into different
        // numbers of records, so the longer one carries on alone at the end.
        for (size_t i = 0; i < std::max(z.size(), n.size()); ++i) {
            if (i < z.size())
                bytes.insert(bytes.end(), z[i].begin(), z[i].end());
            if (i < n.size())
                bytes.insert(bytes.end(), n[i].begin(), n[i].end());
        }
    }

    // Hands the bytes over in uneven chunks that cut records apart.
    void feed(GenericFileDataSink& sink) const {
        for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
            // Sizes run through 100, 479, 858, 1237, 116 and so on, between 100 and 1599 bytes;
            // min() cuts the last chunk to what is left.
            const size_t size = std::min(bytes.size() - at, size_t{100} + (k * 379) % 1500);
            sink.process(byte_array(bytes.begin() + at, bytes.begin() + at + size));
            at += size;
        }
        sink.finish();
    }

    std::vector<int32_t> hhz = libmseedpeer::randomSignal(5000, 1 << 18);
    std::vector<int32_t> hhn = libmseedpeer::stepSignal(5000, -1000, 250000, 700);
    byte_array bytes;
};

TEST(GenericFileDataSink, ConvertsADownloadToMiniseed) {
    QTemporaryDir dir;
    const Recording recording;
    auto group = std::make_shared<ChannelGroup>();
    auto encoder = std::make_shared<MiniseedEncoder>();
    encoder->setOutputDirectory(dir.path());
    encoder->setChannelGroup(group);
    auto handler = std::make_shared<Morvel8StreamHandler>();
    handler->addGroup(group);
    handler->addEncoder(encoder);
    GenericFileDataSink sink(handler, recording.bytes.size());
    SignalLog log(sink);

    recording.feed(sink);

    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), std::make_pair(int64_t{-1}, int64_t{-1}));
    // The event just before fileDownloaded() must report the full size, so the last progress is
    // not lost to the pacing.
    EXPECT_EQ(log.events[log.events.size() - 2].first, static_cast<int>(recording.bytes.size()));
    // The name holds the start time in whole seconds; the remaining 0.37 s is checked through
    // trace.start below.
    const QString path = dir.filePath("2021.07.04.12.00.00.MV01.seed");
    ASSERT_TRUE(QFile::exists(path));
    bool ok = false;
    const auto traces = libmseedpeer::readTraces(path.toStdString(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(traces.size(), 2u);
    for (const auto& trace : traces) {
        SCOPED_TRACE(trace.channel);
        EXPECT_EQ(trace.station, "MV01");
        EXPECT_EQ(trace.rate, Recording::rate);
        EXPECT_EQ(trace.start, libmseedpeer::hptimeOf(Recording::startSeconds, Recording::startSample, Recording::rate));
        // Looked up by channel name, so the test does not depend on the order in which the traces
        // are returned.
        EXPECT_EQ(trace.samples, trace.channel == "HHZ" ? recording.hhz : recording.hhn);
    }
}

TEST(GenericFileDataSink, ConvertsADownloadToXx) {
    QTemporaryDir dir;
    const Recording recording;
    auto group = std::make_shared<ChannelGroup>();
    ChannelOrder order;
    // Fixes the place of each channel within a frame: HHZ is frame[0] and HHN is frame[1] below.
    order.setPosition(0, "HHZ");
    order.setPosition(1, "HHN");
    group->setOrder(order);
    auto encoder = std::make_shared<XxEncoder>();
    encoder->setOutputDirectory(dir.path());
    encoder->setChannelGroup(group);
    auto handler = std::make_shared<Morvel8StreamHandler>();
    handler->addGroup(group);
    handler->addEncoder(encoder);
    GenericFileDataSink sink(handler, recording.bytes.size());

    recording.feed(sink);

    ASSERT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"2021.07.04.12.00.00.MV01.xx"});
    QFile file(dir.filePath("2021.07.04.12.00.00.MV01.xx"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The samples start at byte 264. After that come 5000 frames of two 4-byte integers, so the
    // file must be 264 + 40000 = 40264 bytes long.
    constexpr int dataStart = 120 + 2 * 72;
    ASSERT_EQ(bytes.size(), dataStart + 5000 * 8);
    std::vector<int32_t> z, n;
    for (int j = 0; j < 5000; ++j) {
        int32_t frame[2];
        // Copied in the host's byte order. Frame j starts at 264 + 8 * j.
        std::memcpy(frame, bytes.constData() + dataStart + 8 * j, 8);
        z.push_back(frame[0]);
        n.push_back(frame[1]);
    }
    EXPECT_EQ(z, recording.hhz);
    EXPECT_EQ(n, recording.hhn);
}

// A recording of three 10-second pieces with gaps of 5 s and 120 s between them, as a recorder
// stores it after two restarts: its records carry the network code "XX".
struct ThreePieceRecording {
    static constexpr int rate = 100;
    static constexpr int64_t startSeconds = 1625400000; // 2021-07-04 12:00:00 UTC
    // Seconds after startSeconds. Each piece lasts 1000 / 100 = 10 s, so the first ends at 10 and
    // the second at 25, which leaves gaps of 5 s and 120 s.
    static constexpr int64_t pieceStarts[3] = {0, 15, 145};

    ThreePieceRecording() {
        for (int p = 0; p < 3; ++p) {
            const hptime_t start = libmseedpeer::hptimeOf(startSeconds + pieceStarts[p], 0, rate);
            for (const char* channel : {"HHZ", "HHN"}) {
                // The last argument differs for all six signals: 90, 97 and 104 for HHZ, 78, 85
                // and 92 for HHN. No two pieces are made from the same arguments, so a swapped
                // piece can be noticed.
                pieces[channel].push_back(libmseedpeer::randomSignal(1000, 1 << 20, static_cast<unsigned>(p * 7 + channel[2])));
                for (auto& record : libmseedpeer::pack("MV01", "", channel, start, rate, pieces[channel].back())) {
                    // The pack() call is given no network code, so the codes are written into each
                    // finished record before its bytes are added.
                    MiniseedRecordHeader::writeCodes(record, "XX", "MV01", "", channel);
                    bytes.insert(bytes.end(), record.begin(), record.end());
                }
            }
        }
    }

    std::map<std::string, std::vector<std::vector<int32_t>>> pieces;
    byte_array bytes;
};

// Converts the whole recording in a single chunk, writing straight into the directory without
// staging. Taking the encoder by its base type lets both formats share the same path; the channel
// order is set for both.
void convert(const ThreePieceRecording& recording, const std::shared_ptr<Encoder>& encoder, const QString& directory) {
    auto group = std::make_shared<ChannelGroup>();
    ChannelOrder order;
    order.setPosition(0, "HHZ");
    order.setPosition(1, "HHN");
    group->setOrder(order);
    encoder->setOutputDirectory(directory);
    encoder->setChannelGroup(group);
    auto handler = std::make_shared<Morvel8StreamHandler>();
    handler->addGroup(group);
    handler->addEncoder(encoder);
    GenericFileDataSink sink(handler, recording.bytes.size());
    sink.process(recording.bytes);
    sink.finish();
}

TEST(GenericFileDataSink, GapsStayGapsInMiniseed) {
    QTemporaryDir dir;
    const ThreePieceRecording recording;
    convert(recording, std::make_shared<MiniseedEncoder>(), dir.path());
    const QString path = dir.filePath("2021.07.04.12.00.00.MV01.seed");
    bool ok = false;
    const auto traces = libmseedpeer::readTraces(path.toStdString(), &ok);
    ASSERT_TRUE(ok);
    // Two channels with three pieces each. Joining pieces across a gap would give fewer traces.
    ASSERT_EQ(traces.size(), 6u);
    std::map<std::string, int> seen;
    for (const auto& trace : traces) {
        // Counts the traces seen so far for this channel, which gives the piece number. Channels
        // may be mixed, but the traces of one channel have to come in time order.
        const int piece = seen[trace.channel]++;
        SCOPED_TRACE(trace.channel + " piece " + std::to_string(piece));
        EXPECT_EQ(trace.network, "XX");
        EXPECT_EQ(trace.station, "MV01");
        EXPECT_EQ(trace.rate, 100.0);
        EXPECT_EQ(trace.start, libmseedpeer::hptimeOf(ThreePieceRecording::startSeconds + ThreePieceRecording::pieceStarts[piece], 0, 100));
        EXPECT_EQ(trace.samples, recording.pieces.at(trace.channel)[static_cast<size_t>(piece)]);
    }
    // mseed2sac reads the same three runs of HHZ.
    const QString mseed2sac = QStandardPaths::findExecutable("mseed2sac");
    if (mseed2sac.isEmpty()) {
        // Leaves the test here and marks it as skipped; the checks above have already run by then.
        GTEST_SKIP() << "mseed2sac is not installed";
    } else {
        QProcess process;
        // The tool writes its output into the current directory, so it is started in the temporary
        // one.
        process.setWorkingDirectory(dir.path());
        process.start(mseed2sac, {path});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // One SAC file is expected for each unbroken run, so three for HHZ. The two dots in the
        // pattern enclose the empty location code.
        EXPECT_EQ(QDir(dir.path()).entryList({"XX.MV01..HHZ.*.SAC"}, QDir::Files).size(), 3);
    }
}

TEST(GenericFileDataSink, GapsEndXxFilesAndTheNextStartsAtTheGapsEnd) {
    QTemporaryDir dir;
    const ThreePieceRecording recording;
    convert(recording, std::make_shared<XxEncoder>(), dir.path());
    // Sorted by name, which here is also by time, so files[p] belongs to piece p.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The pieces start 0, 15 and 145 s after 12:00:00; 145 s is 2 min 25 s, hence 12.02.25. Even
    // the 5 s gap starts a new file.
    ASSERT_EQ(files, (QStringList{"2021.07.04.12.00.00.MV01.xx", "2021.07.04.12.00.15.MV01.xx", "2021.07.04.12.02.25.MV01.xx"}));
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(files[p].toStdString());
        const auto contents = readXxFile(dir.filePath(files[p]));
        ASSERT_TRUE(contents);
        // Counted in seconds from midnight: for the last piece 43200 + 145 = 43345.
        EXPECT_EQ(contents->timeOfDay, 12 * 3600.0 + static_cast<double>(ThreePieceRecording::pieceStarts[p]));
        ASSERT_EQ(contents->channels, (QVector<QString>{"HHZ", "HHN"}));
        for (int c = 0; c < 2; ++c) {
            const auto& expected = recording.pieces.at(c == 0 ? "HHZ" : "HHN")[static_cast<size_t>(p)];
            EXPECT_EQ(std::vector<int32_t>(contents->samples[c].begin(), contents->samples[c].end()), expected);
        }
    }
}

// Staged into the target directory: the converted file appears there only once the whole recording
// arrived; an incomplete one leaves nothing behind.
TEST(GenericFileDataSink, StagedOutputAppearsWhenCompleteOrNotAtAll) {
    const Recording recording;
    // Both failing cases stop after 20 * 512 = 10240 bytes, so the recording has to be longer than
    // that. "ended early" calls finish() and the sink reports the shortfall itself; "given up"
    // calls abort() and must get its own reason back unchanged.
    const struct {
        const char* what;
        size_t fed; // bytes handed over before the end mark
        bool aborted;
        QStringList files;
        QString failure;
    } cases[] = {
        {"complete", recording.bytes.size(), false, {"2021.07.04.12.00.00.MV01.seed"}, {}},
        {"ended early", 20 * 512, false, {}, QStringLiteral("short file: 10240 of %1 bytes received").arg(recording.bytes.size())},
        {"given up", 20 * 512, true, {}, "recorder error: Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        auto group = std::make_shared<ChannelGroup>();
        auto encoder = std::make_shared<MiniseedEncoder>();
        encoder->setChannelGroup(group);
        auto handler = std::make_shared<Morvel8StreamHandler>();
        handler->addGroup(group);
        handler->addEncoder(encoder);
        GenericFileDataSink sink(handler, recording.bytes.size());
        // The sink has to exist before the encoder can be given its folder, because the encoder
        // writes into the staging folder that stageInto() returns.
        encoder->setOutputDirectory(sink.stageInto(dir.path(), {encoder}, nullptr));
        QString failure;
        QObject::connect(&sink, &FileDataSink::downloadFailed, [&](const QString& reason) { failure = reason; });

        sink.process(byte_array(recording.bytes.begin(), recording.bytes.begin() + long(c.fed)));
        // Even with every byte handed over, no file may show in the target before finish(). Only
        // files are listed here, since a staging folder may be present at this point.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
        if (c.aborted)
            sink.abort(c.failure);
        else
            sink.finish();

        EXPECT_EQ(failure, c.failure);
        // Hidden entries and folders are listed too, so that a staging folder left behind would
        // fail the check.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), c.files);
        QStringList written;
        for (const QString& file : c.files)
            written << dir.filePath(file);
        // Paths are those in the target folder, not in staging, and there are none after a
        // failure.
        EXPECT_EQ(sink.writtenFiles(), written);
    }
}

// Publishing that fails part-way takes back what it moved, and a file that had been replaced is
// there again as it was: neither the old nor the new is lost.
TEST(GenericFileDataSink, AFailedPublishRestoresTheFilesItReplaced) {
    QTemporaryDir dir;
    const auto writeFile = [&](const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        // Leaves only the lambda when it fails; the test itself carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const auto contentOf = [&](const QString& name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    writeFile("a.mseed", "the operator's old a");
    // The second file's name is a folder: its move fails after the first replaced "a.mseed".
    ASSERT_TRUE(QDir(dir.path()).mkpath("b.mseed/inside"));

    auto handler = std::make_shared<RecordingHandler>();
    // No bytes are announced and none are fed, so nothing counts as short. The test puts the files
    // into staging by hand, and the handler only has to accept the end.
    GenericFileDataSink sink(handler, 0);
    // Replace makes the move of a.mseed go over the operator's file, which is the state that then
    // has to be undone.
    const QDir staging(sink.stageInto(dir.path(), {}, std::make_shared<DownloadNames>(ExistingFiles::Replace)));
    EXPECT_TRUE(staging.dirName().startsWith(StagingDirectory::kPrefix));
    // a.mseed replaces a file, b.mseed meets the folder, and c.mseed would be a new file that must
    // not remain after the failure.
    for (const QString& name : {"a.mseed", "b.mseed", "c.mseed"}) {
        QFile file(staging.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("new " + name.toLatin1());
    }
    QString failure;
    bool downloaded = false;
    QObject::connect(&sink, &FileDataSink::downloadFailed, [&](const QString& reason) { failure = reason; });
    QObject::connect(&sink, &FileDataSink::fileDownloaded, [&] { downloaded = true; });
    sink.finish();

    EXPECT_FALSE(downloaded);
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(contentOf("a.mseed"), "the operator's old a");
    EXPECT_TRUE(QFileInfo(dir.filePath("b.mseed/inside")).isDir());
    // The exact list also rules out a left-over c.mseed, staging folder or set-aside copy of the
    // old file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{"a.mseed", "b.mseed"}));
    EXPECT_TRUE(sink.writtenFiles().isEmpty());
}

} // namespace
