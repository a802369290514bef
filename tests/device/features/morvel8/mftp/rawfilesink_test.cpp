#include "device/features/morvel8/mftp/rawfilesink.h"

#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

TEST(RawFileSink, StoresChunksAndReportsProgressThenCompletion) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/dir/rec0001.dat");
    RawFileSink sink(path, 10);
    std::vector<std::string> events;
    QObject::connect(&sink, &FileDataSink::progress, [&](int received, int expected) {
        events.push_back("progress " + std::to_string(received) + "/" + std::to_string(expected));
    });
    QObject::connect(&sink, &FileDataSink::fileDownloaded, [&] { events.push_back("downloaded"); });

    sink.process(toByteArray("abcd"));
    sink.process({}); // an empty chunk after a wait that timed out
    sink.process(toByteArray("efghij"));
    sink.finish();

    EXPECT_EQ(events, (std::vector<std::string>{"progress 4/10", "progress 4/10", "progress 10/10", "downloaded"}));
    EXPECT_EQ(contentOf(path), QByteArray("abcdefghij"));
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
        EXPECT_FALSE(QFile::exists(path + ".part"));
    }
}

// Until the end the bytes go to NAME.part; a file that ends early or is aborted leaves nothing.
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
        EXPECT_TRUE(QFile::exists(path + ".part"));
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
