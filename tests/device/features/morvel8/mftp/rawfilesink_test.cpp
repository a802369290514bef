#include "device/features/morvel8/mftp/rawfilesink.h"

#include "common/errors.h"
#include "support/partnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now;
    ProgressThrottle::Clock function() {
        return [this] { return now; };
    }
};

} // namespace

TEST(RawFileSink, StoresChunksAndReportsProgressThenCompletion) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/dir/rec0001.dat");
    RawFileSink sink(path, 10);
    ManualClock clock; // standing still: only the first chunk and the end are reported
    sink.setProgressClock(clock.function());
    std::vector<std::string> events;
    QObject::connect(&sink, &FileDataSink::progress, [&](int received, int expected) {
        events.push_back("progress " + std::to_string(received) + "/" + std::to_string(expected));
    });
    QObject::connect(&sink, &FileDataSink::fileDownloaded, [&] { events.push_back("downloaded"); });

    sink.process(toByteArray("abcd"));
    sink.process({}); // an empty chunk after a wait that timed out
    sink.process(toByteArray("efghij"));
    sink.finish();

    EXPECT_EQ(events, (std::vector<std::string>{"progress 4/10", "progress 10/10", "downloaded"}));
    EXPECT_EQ(contentOf(path), QByteArray("abcdefghij"));
}

// The page or command that shows progress wakes for every report: a fast transfer is reported a
// few dozen times a second, each time with the amount so far, and the last report is the total.
TEST(RawFileSink, ProgressIsPacedByTimeAndEndsWithTheTotal) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        std::chrono::milliseconds betweenChunks;
        int chunks;
        size_t reports; // the last one included
    } cases[] = {
        {"a chunk every millisecond", 1ms, 1000, 26},  // at 0, 40, ..., 960 ms, then the end
        {"a chunk every interval", ProgressThrottle::kInterval, 10, 10}, // the end was reported already
        {"a single chunk", 1ms, 1, 1},
    };
    constexpr uint64_t kChunk = 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const uint64_t total = kChunk * uint64_t(c.chunks);
        RawFileSink sink(dir.filePath("rec.dat"), total);
        ManualClock clock;
        sink.setProgressClock(clock.function());
        std::vector<uint64_t> reported;
        bool downloaded = false;
        QObject::connect(&sink, &FileDataSink::progress, [&](quint64 received, quint64 expected) {
            EXPECT_FALSE(downloaded);
            EXPECT_EQ(expected, total);
            reported.push_back(received);
        });
        QObject::connect(&sink, &FileDataSink::fileDownloaded, [&] { downloaded = true; });
        for (int i = 0; i < c.chunks; ++i) {
            sink.process(byte_array(kChunk));
            clock.now += c.betweenChunks;
        }
        sink.finish();
        EXPECT_TRUE(downloaded);
        EXPECT_EQ(reported.size(), c.reports);
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.front(), kChunk);
        EXPECT_EQ(reported.back(), total);
    }
}

TEST(RawFileSink, ReplacesAnExistingFileOnlyWhenAsked) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.dat");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("much older content");
    }
    for (const bool replace : {false, true}) {
        RawFileSink sink(path, 2, replace);
        QString failure;
        QObject::connect(&sink, &FileDataSink::downloadFailed, [&](const QString& reason) { failure = reason; });
        sink.process(toByteArray("ok"));
        sink.finish();
        EXPECT_EQ(contentOf(path), replace ? QByteArray("ok") : QByteArray("much older content"));
        EXPECT_EQ(failure.contains("exists already"), !replace) << failure.toStdString();
        EXPECT_EQ(filesShown(dir.path()), QStringList{"old.dat"});
    }
}

// Until the end the bytes go to a temporary NAME.part; a file that ends early or is aborted leaves nothing.
TEST(RawFileSink, AnIncompleteFileLeavesNothingAndSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.dat");
    const struct {
        const char* what;
        uint64_t listedSize;
        bool aborted;
        const char* reason;
    } cases[] = {
        {"the recorder ended the file early", 10, false, "short file: 4 of 10 bytes received"},
        // Past the range of int: once read as -1294967296, which any count exceeds.
        {"a file of 3,000,000,000 bytes ended early", 3000000000u, false, "short file: 4 of 3000000000 bytes received"},
        {"the transfer gave up", 10, true, "recorder error: Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawFileSink sink(path, c.listedSize);
        std::vector<std::string> events;
        QObject::connect(&sink, &FileDataSink::fileDownloaded, [&] { events.push_back("downloaded"); });
        QObject::connect(&sink, &FileDataSink::downloadFailed, [&](const QString& reason) { events.push_back(reason.toStdString()); });
        sink.process(toByteArray("abcd"));
        EXPECT_EQ(filesShown(dir.path()), QStringList{"rec.dat.part"});
        if (c.aborted)
            sink.abort(c.reason);
        else
            sink.finish();
        sink.finish(); // nothing more after the end
        EXPECT_EQ(events, std::vector<std::string>{c.reason});
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

TEST(RawFileSink, RefusesAPathThatCannotBeOpened) {
    QTemporaryDir dir;
    {
        QFile blocker(dir.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString path = dir.filePath("blocker/rec.dat"); // below a file
    try {
        RawFileSink sink(path, 1);
        FAIL() << "no error";
    } catch (const morvel_control_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Unable to open file for writing: " + path.toStdString())) << e.what();
    }
}
