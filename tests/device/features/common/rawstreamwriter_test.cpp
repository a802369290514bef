#include "device/features/common/rawstreamwriter.h"

#include "support/logcapture.h"

#include <QList>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

// The start of each stream here; file names carry it as 20261213102030.
const ptime kT0 = time_from_string("2026-12-13 10:20:30");

// Four equal bytes that identify the write, so a block in the wrong file or order shows up in the
// comparison.
byte_array bytesFor(int i) {
    return byte_array(4, std::byte(i));
}

// Every file below `dir`, with its content, sorted by path relative to `dir`.
std::map<QString, byte_array> filesBelow(const QString& root) {
    std::map<QString, byte_array> out;
    QDir dir(root);
    // Hidden entries are listed too, since a stream name that begins with a dot would otherwise
    // escape the count.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        const auto* p = reinterpret_cast<const std::byte*>(data.constData());
        out[name] = byte_array(p, p + data.size());
    }
    // Recurses into subdirectories and puts their name before each path, so a file that lands a
    // level deeper gets a different key.
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        for (auto& [name, data] : filesBelow(dir.filePath(sub)))
            out[sub + "/" + name] = data;
    return out;
}

} // namespace

// One rule for both stream formats: files split on multiples of the file length since 1970.
TEST(RawStreamWriter, CutsFilesOnMultiplesOfTheFileLength) {
    struct Case {
        const char* name;
        int fileLength;
        std::vector<boost::posix_time::time_duration> offsets;
        std::vector<QString> files; // in time order
        std::vector<int> writesPerFile;
    } cases[] = {
        // From 10:20:30, periods end at 10:30:00 and 10:40:00.
        {"TenMinutes", 600, {seconds(0), seconds(1), seconds(569), seconds(570), milliseconds(600999), seconds(1170)},
         {"20261213102030_ST01.seed", "20261213103000_ST01.seed", "20261213104000_ST01.seed"}, {3, 2, 1}},
        {"ZeroLength", 0, {seconds(0), milliseconds(999), seconds(1), seconds(3), seconds(86400)},
         {"20261213102030_ST01.seed"}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.filePath("stream/deeper");
        {
            RawStreamWriter writer(root, c.fileLength);
            EXPECT_TRUE(QDir(root).exists());
            for (size_t i = 0; i < c.offsets.size(); ++i)
                writer.write(bytesFor(static_cast<int>(i)), "ST01", kT0 + c.offsets[i]);
            writer.close();
        }
        const auto files = filesBelow(root);
        ASSERT_EQ(files.size(), c.files.size());
        int written = 0;
        for (size_t f = 0; f < c.files.size(); ++f) {
            ASSERT_TRUE(files.count(c.files[f])) << c.files[f].toStdString();
            byte_array expected;
            for (int k = 0; k < c.writesPerFile[f]; ++k, ++written) {
                const auto b = bytesFor(written);
                expected.insert(expected.end(), b.begin(), b.end());
            }
            EXPECT_EQ(files.at(c.files[f]), expected);
        }
    }
}

TEST(RawStreamWriter, StreamNamesFromTheRecorderStayInsideTheDirectory) {
    QTemporaryDir dir;
    const QString root = dir.filePath("out");
    {
        RawStreamWriter writer(root, 1); // a file a second
        writer.write(bytesFor(1), "../..", kT0);
        writer.write(bytesFor(2), "a/../../b\\c", kT0 + seconds(1));
        writer.write(bytesFor(3), "..", kT0 + seconds(2));
    }
    // Nothing lands beside or above the output directory.
    EXPECT_EQ(filesBelow(dir.path()).size(), 3u);
    const auto files = filesBelow(root);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(files.count("20261213102030______.seed"));
    EXPECT_TRUE(files.count("20261213102031_a_______b_c.seed"));
    EXPECT_TRUE(files.count("20261213102032___.seed"));
}

// The next file cannot be created at a split (its folder turned read-only; here its name is taken
// by a folder, which stops root too): the failure is told once with the file, the time and the
// reason, the calls are dropped, and the writer goes on in a new file as soon as one can be made.
TEST(RawStreamWriter, FileThatCannotBeCreatedIsToldAndTheNextIsTried) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("20261213102041_ST01.seed");
    QList<RecordingFailure> failures;
    LogCapture log;
    RawStreamWriter writer(dir.path(), 10);
    writer.setFailureHandler([&](const RecordingFailure& f) { failures << f; });
    writer.write(bytesFor(1), "ST01", kT0);
    writer.write(bytesFor(2), "ST01", kT0 + seconds(11)); // the split
    writer.write(bytesFor(3), "ST01", kT0 + seconds(11) + milliseconds(500));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].file, dir.filePath("20261213102041_ST01.seed"));
    EXPECT_EQ(failures[0].time, kT0 + seconds(11));
    EXPECT_FALSE(failures[0].reason.isEmpty());
    EXPECT_FALSE(failures[0].kept);
    EXPECT_EQ(log.count(el::Level::Warning, "Unable to open file to write raw stream: "), 1);

    writer.write(bytesFor(4), "ST01", kT0 + seconds(12));
    writer.close();
    EXPECT_EQ(failures.size(), 1);
    const auto files = filesBelow(dir.path());
    EXPECT_EQ(files.at("20261213102030_ST01.seed"), bytesFor(1));
    EXPECT_EQ(files.at("20261213102042_ST01.seed"), bytesFor(4));
}

TEST(RawStreamWriter, LogsEachNewFile) {
    QTemporaryDir dir;
    LogCapture log;
    RawStreamWriter writer(dir.path(), 0);
    writer.write(bytesFor(1), "ST01", kT0);
    EXPECT_TRUE(log.contains(el::Level::Info, "Datastream: new file: " + QDir(dir.path()).filePath("20261213102030_ST01.seed").toStdString()));
}
