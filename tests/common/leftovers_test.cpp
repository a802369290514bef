// What a crashed or killed run left in a folder: its temporary files and staging folders are
// removed, its recordings kept under their names; whatever is still written, or not of this
// program, is left alone.
#include "common/leftovers.h"
#include "common/partfile.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The id of a process that has ended.
qint64 endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(Leftovers, OnlyWhatAnEndedRunOfThisProgramLeftIsCleanedUp) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const QString ended = QString::number(endedProcess());
    const QString running = QString::number(QCoreApplication::applicationPid());
    writeFile(folder.filePath("log." + ended + "-a1b2c3.part"), "half a download");
    writeFile(folder.filePath("2026.12.14.10.00.00.ST01.xx." + ended + "-a1b2c3.rec.part"), "an hour of stream");
    writeFile(folder.filePath("log." + running + "-a1b2c3.part"), "a download under way");
    writeFile(folder.filePath("notes.part"), "another program's");
    writeFile(folder.filePath("log"), "the operator's");
    ASSERT_TRUE(folder.mkpath(".converting-" + ended + "-d4e5f6/inner"));
    writeFile(folder.filePath(".converting-" + ended + "-d4e5f6/inner/x.mseed"), "converted");
    ASSERT_TRUE(folder.mkpath(".converting-" + running + "-d4e5f6"));
    ASSERT_TRUE(folder.mkpath(".converting-abcdef"));

    LogCapture log;
    EXPECT_EQ(Leftovers::clean(dir.path()), 3);
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{".converting-" + running + "-d4e5f6", ".converting-abcdef", "2026.12.14.10.00.00.ST01.xx", "log",
                           "log." + running + "-a1b2c3.part", "notes.part"}));
    EXPECT_EQ(contentOf(folder.filePath("2026.12.14.10.00.00.ST01.xx")), "an hour of stream");
    EXPECT_EQ(contentOf(folder.filePath("log")), "the operator's");
    EXPECT_EQ(log.count(el::Level::Info, "Removed what an interrupted run left: "), 2);
    EXPECT_EQ(log.count(el::Level::Warning, "A recording left by an interrupted run is kept as "), 1);
}

// A file whose writer's id is not one of this machine's running processes (a folder shared by two
// laptops) is still left alone while its writer holds its lock.
TEST(Leftovers, ALockedFileIsLeftAloneWhateverItsName) {
    QTemporaryDir dir;
    const QString path = dir.filePath("log." + QString::number(endedProcess()) + "-a1b2c3.part");
    writeFile(path, "written elsewhere");
    QFile writer(path);
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(writer.handle(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Leftovers::clean(dir.path()), 0);
    writer.close();
    EXPECT_EQ(Leftovers::clean(dir.path()), 1);
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
