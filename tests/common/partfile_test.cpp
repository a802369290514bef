// Files that are complete or absent: written under NAME.part, renamed when closed, removed when a
// write fails. A full disk is stood in for by a file-size limit (with SIGXFSZ ignored, a write past
// it fails with EFBIG).
#include "common/partfile.h"
#include "core/channelbuffers/channelbuffer.h"
#include "dataformats/encoders/xx/xxencoder.h"
#include "device/features/common/rawstreamwriter.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Limits the size of files this process writes for its lifetime.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

const QByteArray kData(4096, 'x');

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

TEST(PartFile, TheFinalNameAppearsOnlyOnCommit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/rec.dat");
    PartFile file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(toByteArray("abc")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(contentOf(path + ".part"), "abc");
    ASSERT_TRUE(file.commit(false));
    EXPECT_EQ(contentOf(path), "abc");
    EXPECT_FALSE(QFile::exists(path + ".part"));
}

// With blocks, small writes reach the file a block at a time (a large one at once) and the rest at
// the commit; a full disk that only the commit runs into still leaves nothing.
TEST(PartFile, BlockWritesArriveInOrderAndAFullDiskAtTheCommitLeavesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.dat");
    {
        PartFile file(path, 8);
        ASSERT_TRUE(file.open());
        for (const char* piece : {"abc", "def", "ghi", "0123456789", "j"})
            ASSERT_TRUE(file.write(piece, qstrlen(piece)));
        EXPECT_EQ(contentOf(path + ".part"), "abcdefghi0123456789");
        ASSERT_TRUE(file.commit(false));
        EXPECT_EQ(contentOf(path), "abcdefghi0123456789j");
    }
    const QString full = dir.filePath("full.dat");
    {
        FileSizeLimit limit(2000);
        PartFile file(full, 1024);
        ASSERT_TRUE(file.open());
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(file.write(kData.constData(), 100)) << i;
        EXPECT_FALSE(file.commit(false));
        EXPECT_FALSE(file.errorString().isEmpty());
    }
    EXPECT_EQ(filesIn(dir.path()), QStringList{"rec.dat"});
}

TEST(PartFile, AnUncommittedFileLeavesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.dat");
    {
        PartFile file(path);
        ASSERT_TRUE(file.open());
        file.write(toByteArray("abc"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(PartFile, AnExistingFileIsReplacedOnlyWhenAsked) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.dat");
    writeFile(path, "old");
    {
        PartFile file(path);
        ASSERT_TRUE(file.open());
        file.write(toByteArray("new"));
        EXPECT_FALSE(file.commit(false));
        EXPECT_TRUE(file.errorString().contains("exists already")) << file.errorString().toStdString();
    }
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_FALSE(QFile::exists(path + ".part"));

    PartFile file(path);
    ASSERT_TRUE(file.open());
    file.write(toByteArray("new"));
    ASSERT_TRUE(file.commit(true));
    EXPECT_EQ(contentOf(path), "new");
}

// Another writer's temporary file of the same name is not this object's to remove.
TEST(PartFile, AFileThatCouldNotBeOpenedRemovesNothing) {
    QTemporaryDir dir;
    writeFile(dir.filePath("blocker"), "a file where a directory should be");
    PartFile file(dir.filePath("blocker/rec.dat"));
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_FALSE(file.write(toByteArray("x")));
    EXPECT_FALSE(file.commit(true));
    EXPECT_EQ(contentOf(dir.filePath("blocker")), "a file where a directory should be");
}

// A directory in the way of the final name is found when the file is opened, not when it is complete.
TEST(PartFile, ADirectoryWithTheFinalNameIsRefusedAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.xx"));
    PartFile file(dir.filePath("taken.xx"));
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_EQ(filesIn(dir.path()), QStringList{});
}

} // namespace

TEST(RecordingFile, EachFileIsPartialWhileWrittenAndReplacesAnOlderOneWhenFinished) {
    QTemporaryDir dir;
    const QString first = dir.filePath("a.xx");
    writeFile(first, "an older recording of the same name");
    RecordingFile file;
    ASSERT_TRUE(file.start(first));
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.xx", "a.xx.part"}));
    // Starting the next file finishes the first.
    ASSERT_TRUE(file.start(dir.filePath("b.xx")));
    EXPECT_EQ(contentOf(first), "new");
    EXPECT_TRUE(file.finish());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.xx", "b.xx"}));
}

// Whether a write itself runs into the full disk or only a later one, nothing is left under either
// name, the file's further writes are dropped, and the log says which file and why, once.
TEST(RecordingFile, FullDiskLeavesNoFileAndLogsWhichAndWhyOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("full.seed");
    LogCapture log;
    {
        FileSizeLimit limit(10000);
        RecordingFile file;
        ASSERT_TRUE(file.start(path));
        for (int i = 0; i < 5; ++i)
            file.write(kData.constData(), kData.size());
        EXPECT_TRUE(file.isOpen());
        EXPECT_FALSE(file.write("x", 1));
        EXPECT_FALSE(file.finish());
        EXPECT_FALSE(file.errorString().isEmpty());
    }
    EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << filesIn(dir.path()).join(", ").toStdString();
    const auto warnings = log.messages(el::Level::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Unable to write file " + path.toStdString() + ": ", 0), 0u) << warnings[0];
    EXPECT_GT(warnings[0].size(), ("Unable to write file " + path.toStdString() + ": ").size());
}

TEST(StreamFiles, RawStreamFileIsPartialUntilClosedAndAbsentAfterAFullDisk) {
    const auto t0 = boost::posix_time::time_from_string("2026-12-14 10:00:00");
    const byte_array record(512, std::byte{7});
    QTemporaryDir dir;
    {
        RawStreamWriter writer(dir.path(), 600);
        writer.write(record, "ST01", t0);
        EXPECT_EQ(filesIn(dir.path()), QStringList{"20261214100000_ST01.seed.part"});
        writer.close();
        EXPECT_EQ(filesIn(dir.path()), QStringList{"20261214100000_ST01.seed"});
    }
    LogCapture log;
    {
        FileSizeLimit limit(20000);
        RawStreamWriter writer(dir.path(), 600);
        for (int i = 0; i < 100; ++i)
            writer.write(record, "ST02", t0 + boost::posix_time::seconds(i));
        writer.close();
    }
    EXPECT_EQ(filesIn(dir.path()), QStringList{"20261214100000_ST01.seed"});
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to write file " + dir.filePath("20261214100000_ST02.seed").toStdString()), 1);
}

TEST(StreamFiles, XxFileIsPartialUntilFinishedAndAbsentAfterAFullDisk) {
    const auto t0 = boost::posix_time::time_from_string("2026-12-14 10:00:00");
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "disk full" : "room enough");
        QTemporaryDir dir;
        LogCapture log;
        auto group = std::make_shared<ChannelGroup>();
        group->stationInfo().stationName = "ST01";
        auto buffer = std::make_shared<ChannelBuffer>("HHZ");
        buffer->setSamplingRate(100);
        group->addChannel(buffer);
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (diskFull)
                limit = std::make_unique<FileSizeLimit>(6000);
            XxEncoder encoder;
            encoder.setOutputDirectory(dir.path());
            encoder.setChannelGroup(group);
            buffer->write(QVector<int>(2000, 5), t0);
            encoder.poll();
            if (!diskFull) {
                EXPECT_EQ(filesIn(dir.path()), QStringList{"2026.12.14.10.00.00.ST01.xx.part"});
            }
            encoder.finalize();
            EXPECT_EQ(encoder.writeError().isEmpty(), !diskFull);
        }
        if (diskFull) {
            EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << filesIn(dir.path()).join(", ").toStdString();
            EXPECT_TRUE(log.contains(el::Level::Warning, "Unable to write file " + dir.filePath("2026.12.14.10.00.00.ST01.xx").toStdString()));
        } else {
            EXPECT_EQ(filesIn(dir.path()), QStringList{"2026.12.14.10.00.00.ST01.xx"});
            EXPECT_EQ(QFileInfo(dir.filePath("2026.12.14.10.00.00.ST01.xx")).size(), 120 + 72 + 2000 * 4);
        }
    }
}
