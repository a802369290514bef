// Files that are complete or absent: written under a temporary name of their writer's own, renamed
// when closed, removed when a download's write fails, kept up to the last whole record when a
// recording's does. A full disk is stood in for by a file-size limit (with SIGXFSZ ignored, a write
// past it fails with EFBIG).
#include "common/partfile.h"
#include "core/channelbuffers/channelbuffer.h"
#include "dataformats/encoders/xx/xxencoder.h"
#include "device/features/common/rawstreamwriter.h"
#include "support/logcapture.h"
#include "support/partnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Cutting a file fails while this is set (a file system that refuses it); otherwise the system's
// own ftruncate runs. This definition takes the place of the C library's in this test program.
static std::atomic<bool> refuseCuts{false};
extern "C" int ftruncate(int fd, off_t length) {
    if (refuseCuts) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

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
    EXPECT_EQ(contentOf(file.partPath()), "abc");
    const auto part = PartFile::parsePartName(QFileInfo(file.partPath()).fileName());
    ASSERT_TRUE(part);
    EXPECT_EQ(part->finalName, "rec.dat");
    EXPECT_EQ(part->pid, QCoreApplication::applicationPid());
    ASSERT_TRUE(file.commit(false));
    EXPECT_EQ(contentOf(path), "abc");
    EXPECT_EQ(filesIn(dir.filePath("sub")), QStringList{"rec.dat"});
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
        EXPECT_EQ(contentOf(file.partPath()), "abcdefghi0123456789");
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
    EXPECT_EQ(filesIn(dir.path()), QStringList{"rec.dat"});

    PartFile file(path);
    ASSERT_TRUE(file.open());
    file.write(toByteArray("new"));
    ASSERT_TRUE(file.commit(true));
    EXPECT_EQ(contentOf(path), "new");
}

// Two downloads of one name into one folder (two recorders each have a "log"): each writes a file
// of its own, and the second to finish never replaces the first unless replacing was asked for.
TEST(PartFile, TwoWritersOfOneNameNeverShareAFile) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing asked for" : "not replacing");
        QTemporaryDir dir;
        const QString path = dir.filePath("log");
        PartFile first(path, 1024);
        PartFile second(path, 1024);
        ASSERT_TRUE(first.open());
        ASSERT_TRUE(second.open());
        EXPECT_NE(first.partPath(), second.partPath());
        ASSERT_TRUE(first.write(toByteArray("recorder A")));
        ASSERT_TRUE(second.write(toByteArray("recorder B, longer")));
        ASSERT_TRUE(first.commit(false));
        EXPECT_EQ(second.commit(replace), replace);
        EXPECT_EQ(contentOf(path), replace ? "recorder B, longer" : "recorder A");
        if (!replace)
            EXPECT_TRUE(second.errorString().contains("exists already")) << second.errorString().toStdString();
        EXPECT_EQ(filesIn(dir.path()), QStringList{"log"});
    }
}

// A recorder's name may be up to 255 bytes, which the disk takes, but not with a suffix: the
// temporary name is shortened, the final name never.
TEST(PartFile, ANameThatFillsTheFileSystemsLimitIsWrittenUnderItsOwnName) {
    const QString twoByteCharacters = QString(127, QChar(0xE9)) + "x"; // 255 bytes in UTF-8
    for (const QString& name : {QString(251, 'a'), QString(255, 'b'), twoByteCharacters}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(QFile::encodeName(name).size(), name == twoByteCharacters ? 255 : name.size());
        QTemporaryDir dir;
        PartFile file(dir.filePath(name));
        ASSERT_TRUE(file.open()) << file.errorString().toStdString();
        const QString partName = QFileInfo(file.partPath()).fileName();
        EXPECT_LE(QFile::encodeName(partName).size(), PartFile::kMaxNameBytes);
        const auto part = PartFile::parsePartName(partName);
        ASSERT_TRUE(part);
        EXPECT_TRUE(name.startsWith(part->finalName));
        ASSERT_TRUE(file.write(toByteArray("data")));
        ASSERT_TRUE(file.commit(false)) << file.errorString().toStdString();
        EXPECT_EQ(filesIn(dir.path()), QStringList{name});
        EXPECT_EQ(contentOf(dir.filePath(name)), "data");
    }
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

// A recording cannot be fetched again: an older file of its name, or another recording's, is
// never replaced; the later file takes a numbered name.
TEST(RecordingFile, EachFileIsPartialWhileWrittenAndNeverReplacesAnother) {
    QTemporaryDir dir;
    const QString first = dir.filePath("a.xx");
    writeFile(first, "an older recording of the same name");
    RecordingFile file;
    RecordingFile sameStation;
    ASSERT_TRUE(file.start(first));
    ASSERT_TRUE(sameStation.start(first));
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(sameStation.write("other", 5));
    EXPECT_EQ(filesShown(dir.path()), (QStringList{"a.xx", "a.xx.part", "a.xx.part"}));
    // Starting the next file finishes the first.
    ASSERT_TRUE(file.start(dir.filePath("b.xx")));
    EXPECT_TRUE(sameStation.finish());
    EXPECT_TRUE(file.finish());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.xx", "a_2.xx", "a_3.xx", "b.xx"}));
    EXPECT_EQ(contentOf(first), "an older recording of the same name");
    EXPECT_EQ(contentOf(dir.filePath("a_2.xx")), "new");
    EXPECT_EQ(contentOf(dir.filePath("a_3.xx")), "other");
}

// A full disk closes the file with every whole record that reached it, under its final name, and
// says which file and why, once; a file with nothing after its header is not kept.
TEST(RecordingFile, AFullDiskKeepsEveryWholeRecordWrittenBefore) {
    const struct {
        const char* what;
        qint64 header;
        qint64 unit;
        qint64 kept; // 0: no file
    } cases[] = {
        {"records written one at a time", 0, 0, 8192},
        {"frames written many at a time", 0, 1500, 9000},
        {"only a header before the failure", 9000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("full.seed");
        LogCapture log;
        RecordingFile file;
        {
            FileSizeLimit limit(10000);
            ASSERT_TRUE(file.start(path));
            if (c.header > 0)
                ASSERT_TRUE(file.writeHeader(QByteArray(int(c.header), 'h').constData(), c.header));
            bool failed = false;
            for (int i = 0; i < 5 && !failed; ++i)
                failed = c.unit > 0 ? !file.write(QByteArray(4 * c.unit, 'x').constData(), 4 * c.unit, c.unit)
                                    : !file.write(kData.constData(), kData.size());
            EXPECT_TRUE(failed);
        }
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(file.write("x", 1));
        EXPECT_FALSE(file.errorString().isEmpty());
        if (c.kept > 0) {
            EXPECT_EQ(file.keptPath(), path);
            EXPECT_EQ(filesIn(dir.path()), QStringList{"full.seed"});
            EXPECT_EQ(QFileInfo(path).size(), c.kept);
        } else {
            EXPECT_EQ(file.keptPath(), QString());
            EXPECT_EQ(filesIn(dir.path()), QStringList{});
        }
        const auto warnings = log.messages(el::Level::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("Unable to write file " + path.toStdString() + ": ", 0), 0u) << warnings[0];
    }
}

// A write cut short by a full disk whose partial record cannot be cut off either: the file is kept
// (nothing written is thrown away), but its end is not reported as whole records.
TEST(RecordingFile, AFailedCutOfThePartialRecordIsReported) {
    QTemporaryDir dir;
    const QString path = dir.filePath("full.seed");
    LogCapture log;
    RecordingFile file;
    {
        FileSizeLimit limit(10000);
        ASSERT_TRUE(file.start(path));
        refuseCuts = true;
        bool failed = false;
        for (int i = 0; i < 5 && !failed; ++i)
            failed = !file.write(QByteArray(4 * 1500, 'x').constData(), 4 * 1500, 1500);
        refuseCuts = false;
        ASSERT_TRUE(failed);
    }
    EXPECT_EQ(file.keptPath(), path);
    EXPECT_EQ(QFileInfo(path).size(), 10000) << "the partial record is still there";
    EXPECT_EQ(file.keptOfFailedWrite(), 10000 - 6000) << "reported as whole records";
    EXPECT_NE(file.errorString().indexOf("the partial record at its end could not be cut off"), -1) << file.errorString().toStdString();
}

// The stream's writers keep what they wrote, say so with the file, the stream time of the first
// data lost and the reason, and start a new file with the data that follows.
TEST(StreamFiles, RawStreamFileIsPartialUntilClosedAndKeptAfterAFullDisk) {
    const auto t0 = boost::posix_time::time_from_string("2026-12-14 10:00:00");
    const byte_array record(512, std::byte{7});
    QTemporaryDir dir;
    {
        RawStreamWriter writer(dir.path(), 600);
        writer.write(record, "ST01", t0);
        EXPECT_EQ(filesShown(dir.path()), QStringList{"20261214100000_ST01.seed.part"});
        writer.close();
        EXPECT_EQ(filesIn(dir.path()), QStringList{"20261214100000_ST01.seed"});
    }
    std::vector<RecordingFailure> failures;
    {
        FileSizeLimit limit(20000); // 39 records
        RawStreamWriter writer(dir.path(), 600);
        writer.setFailureHandler([&failures](const RecordingFailure& failure) { failures.push_back(failure); });
        for (int i = 0; i < 100; ++i)
            writer.write(record, "ST02", t0 + boost::posix_time::seconds(i));
        writer.close();
    }
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"20261214100000_ST01.seed", "20261214100000_ST02.seed", "20261214100040_ST02.seed",
                                                "20261214100120_ST02.seed"}));
    EXPECT_EQ(QFileInfo(dir.filePath("20261214100000_ST02.seed")).size(), 39 * 512);
    EXPECT_EQ(QFileInfo(dir.filePath("20261214100040_ST02.seed")).size(), 39 * 512);
    EXPECT_EQ(QFileInfo(dir.filePath("20261214100120_ST02.seed")).size(), 20 * 512);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].file, dir.filePath("20261214100000_ST02.seed"));
    EXPECT_EQ(failures[0].time, t0 + boost::posix_time::seconds(39));
    EXPECT_TRUE(failures[0].kept);
    EXPECT_EQ(failures[0].reason, "File too large");
    EXPECT_EQ(failures[1].file, dir.filePath("20261214100040_ST02.seed"));
}

TEST(StreamFiles, XxFileIsPartialUntilFinishedAndKeptAfterAFullDisk) {
    const auto t0 = boost::posix_time::time_from_string("2026-12-14 10:00:00");
    constexpr int kHeader = 120 + 72;
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "disk full" : "room enough");
        QTemporaryDir dir;
        LogCapture log;
        auto group = std::make_shared<ChannelGroup>();
        group->stationInfo().stationName = "ST01";
        auto buffer = std::make_shared<ChannelBuffer>("HHZ");
        buffer->setSamplingRate(100);
        group->addChannel(buffer);
        std::vector<RecordingFailure> failures;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (diskFull)
                limit = std::make_unique<FileSizeLimit>(6000); // 1452 frames after the header
            XxEncoder encoder;
            encoder.setOutputDirectory(dir.path());
            encoder.setChannelGroup(group);
            encoder.setFailureHandler([&failures](const RecordingFailure& failure) { failures.push_back(failure); });
            buffer->write(QVector<int>(2000, 5), t0);
            encoder.poll();
            if (!diskFull) {
                EXPECT_EQ(filesShown(dir.path()), QStringList{"2026.12.14.10.00.00.ST01.xx.part"});
            }
            // The stream goes on: a new file takes what follows.
            buffer->write(QVector<int>(1100, 6), buffer->endTime());
            encoder.poll();
            encoder.finalize();
            EXPECT_EQ(encoder.writeError().isEmpty(), !diskFull);
        }
        if (diskFull) {
            EXPECT_EQ(filesIn(dir.path()), (QStringList{"2026.12.14.10.00.00.ST01.xx", "2026.12.14.10.00.20.ST01.xx"}));
            EXPECT_EQ(QFileInfo(dir.filePath("2026.12.14.10.00.00.ST01.xx")).size(), 6000);
            EXPECT_EQ(QFileInfo(dir.filePath("2026.12.14.10.00.20.ST01.xx")).size(), kHeader + 1100 * 4);
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].file, dir.filePath("2026.12.14.10.00.00.ST01.xx"));
            EXPECT_EQ(failures[0].time, t0 + boost::posix_time::milliseconds(14520));
            EXPECT_TRUE(failures[0].kept);
            EXPECT_TRUE(log.contains(el::Level::Warning, "Unable to write file " + dir.filePath("2026.12.14.10.00.00.ST01.xx").toStdString()));
        } else {
            EXPECT_EQ(filesIn(dir.path()), QStringList{"2026.12.14.10.00.00.ST01.xx"});
            EXPECT_EQ(QFileInfo(dir.filePath("2026.12.14.10.00.00.ST01.xx")).size(), kHeader + 3100 * 4);
            EXPECT_TRUE(failures.empty());
        }
    }
}
