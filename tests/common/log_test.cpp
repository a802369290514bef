/*
 * Runs initLogging against real files and reads them back, covering the levels kept in normal and
 * debug runs and the rollover of a full log. The fixture enters a temporary folder before each
 * test, then restores the test logging setup and the earlier folder. Each test flushes the loggers
 * before reading, since buffered records might not have reached the file.
 */
#include "log.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty, so a missing log fails the checks for expected
// records.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// initLogging writes into the current working directory; each test gets its own.
class LogSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    // Logging settings are process-wide, so the size-check flag and the rollover callback would
    // otherwise carry over into later tests.
    void TearDown() override {
        configureTestLogging();
        el::Loggers::removeFlag(el::LoggingFlag::StrictLogFileSizeCheck);
        el::Helpers::uninstallPreRollOutCallback();
        // The process leaves the folder before the destructor of dir removes it.
        QDir::setCurrent(previous);
    }
    QString logPath() const { return dir.filePath("morvel-control.log"); }

    QTemporaryDir dir;
    QString previous;
};

TEST_F(LogSetupTest, NormalRunKeepsInfoAndWarningsOnly) {
    initLogging(false);
    LOG(TRACE) << "trace record";
    LOG(DEBUG) << "debug record";
    LOG(INFO) << "info record";
    LOG(WARNING) << "warning record";
    el::Loggers::flushAll();
    const QByteArray content = readFile(logPath());
    EXPECT_TRUE(content.contains("<I> Log location: " + QDir(dir.path()).absoluteFilePath("morvel-control.log").toUtf8()));
    EXPECT_TRUE(content.contains("<I> info record"));
    EXPECT_TRUE(content.contains("<W> warning record"));
    EXPECT_FALSE(content.contains("trace record"));
    EXPECT_FALSE(content.contains("debug record"));
}

TEST_F(LogSetupTest, DebugRunAddsTraceAndDebugWithThreadAndFunction) {
    initLogging(true);
    LOG(TRACE) << "trace record";
    LOG(DEBUG) << "debug record";
    el::Loggers::flushAll();
    const QList<QByteArray> lines = readFile(logPath()).split('\n');
    // Without this flag, a log with no trace line would skip the checks in the loop and pass.
    bool sawTrace = false;
    for (const QByteArray& line : lines) {
        if (!line.contains("trace record"))
            continue;
        sawTrace = true;
        EXPECT_TRUE(line.startsWith('[')) << line.toStdString();
        EXPECT_EQ(line.count('\t'), 2) << line.toStdString();
        EXPECT_TRUE(line.contains("<T> trace record"));
    }
    EXPECT_TRUE(sawTrace);
    EXPECT_TRUE(readFile(logPath()).contains("<D> debug record"));
}

TEST_F(LogSetupTest, AFullLogIsKeptAsTheSingleEarlierGeneration) {
    // An earlier generation already exists, so the rollover has to replace it, not append to it or
    // stop at the taken name.
    QFile stale(dir.filePath("morvel-control.log0"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale generation\n");
    stale.close();

    // The messages alone total 3050 characters (10 of 50, 50 of 51), so passing 4000 relies on
    // each line's prefix and newline; shorter or fewer records could prevent the rollover.
    initLogging(false, 4000);
    for (int i = 0; i < 60; ++i)
        LOG(INFO) << "record number " << i << " with some padding to fill the file";
    el::Loggers::flushAll();

    const QByteArray previousGeneration = readFile(dir.filePath("morvel-control.log0"));
    const QByteArray current = readFile(logPath());
    EXPECT_FALSE(previousGeneration.contains("stale generation"));
    EXPECT_GE(previousGeneration.size(), 4000);
    EXPECT_TRUE(previousGeneration.contains("record number"));
    EXPECT_LT(current.size(), 4000);
    // Counting starts at 0, so 59 is the last record and must be in the file opened after the
    // rollover.
    EXPECT_TRUE(current.contains("record number 59"));
}

} // namespace
