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

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

const QByteArray kData(4096, 'x');

} // namespace

TEST(PartFile, IsPartialWhileOpenAndFinalOnceCommitted) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.xx");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older recording of the same name");
    }
    PartFile file;
    ASSERT_TRUE(file.open(path));
    ASSERT_TRUE(file.write(kData.constData(), kData.size()));
    ASSERT_TRUE(file.flush());
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.xx", "a.xx.part"}));
    EXPECT_EQ(contentOf(path), "an older recording of the same name");

    EXPECT_TRUE(file.commit());
    EXPECT_EQ(filesIn(dir.path()), QStringList{"a.xx"});
    EXPECT_EQ(contentOf(path), kData);
    EXPECT_FALSE(file.commit()); // nothing open any more

    // Opening the next file finishes the current one; so does the end of the object.
    {
        PartFile next;
        ASSERT_TRUE(next.open(dir.filePath("b.xx")));
        next.write("b", 1);
        ASSERT_TRUE(next.open(dir.filePath("c.xx")));
        next.write("c", 1);
        EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.xx", "b.xx", "c.xx.part"}));
    }
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"a.xx", "b.xx", "c.xx"}));
}

TEST(PartFile, OpenFailureGivesTheReason) {
    QTemporaryDir dir;
    PartFile file;
    EXPECT_FALSE(file.open(dir.filePath("missing/dir/a.xx")));
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.write("x", 1));
    // A directory in the way of the final name is found at once, not at the end of the recording.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.xx"));
    EXPECT_FALSE(file.open(dir.filePath("taken.xx")));
    EXPECT_EQ(filesIn(dir.path()), QStringList{});
}

// Whether the write itself or only the flush at the close runs into the full disk, nothing is left
// under either name and the log says which file and why.
TEST(PartFile, FullDiskLeavesNoFileAndLogsWhichAndWhy) {
    for (const bool flushEachWrite : {true, false}) {
        SCOPED_TRACE(flushEachWrite ? "flushed writes" : "buffered writes");
        QTemporaryDir dir;
        const QString path = dir.filePath("full.seed");
        LogCapture log;
        {
            FileSizeLimit limit(10000);
            PartFile file;
            ASSERT_TRUE(file.open(path));
            for (int i = 0; i < 5; ++i) {
                file.write(kData.constData(), kData.size());
                if (flushEachWrite)
                    file.flush();
            }
            EXPECT_FALSE(file.commit());
        }
        EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << filesIn(dir.path()).join(", ").toStdString();
        const auto warnings = log.messages(el::Level::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("Unable to write file " + path.toStdString() + ": ", 0), 0u) << warnings[0];
        EXPECT_GT(warnings[0].size(), ("Unable to write file " + path.toStdString() + ": ").size());
    }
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
    EXPECT_TRUE(log.contains(el::Level::Warning, "Unable to write file " + dir.filePath("20261214100000_ST02.seed").toStdString()));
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
