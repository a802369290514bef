#include "device/features/morvel8/mftp/rawfilesink.h"

#include "common/errors.h"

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

TEST(RawFileSink, TruncatesAnExistingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("old.dat");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("much older content");
    }
    RawFileSink sink(path, 2);
    sink.process(toByteArray("ok"));
    sink.finish();
    EXPECT_EQ(contentOf(path), QByteArray("ok"));
}

TEST(RawFileSink, RefusesAPathThatCannotBeOpened) {
    QTemporaryDir dir;
    try {
        RawFileSink sink(dir.path(), 1); // a directory
        FAIL() << "no error";
    } catch (const morvel_control_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open file for writing: " + dir.path().toStdString());
    }
}
