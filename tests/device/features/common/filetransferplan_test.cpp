/*
 * Checks the choice of how a recorder file is fetched and stored, and the path helpers that go
 * with it. FileTransferPlan::choose() turns format, name, recorder type, serial number and station
 * flag into a kind with either a local name or a naming scheme, and createSink() turns that plan
 * into the object that receives the bytes. Some combinations are refused only at this second step.
 */
#include "device/features/common/filetransferplan.h"

#include "common/errors.h"
#include "device/device.h"
#include "device/features/common/genericfiledatasink.h"
#include "device/features/morvel8/mftp/rawfilesink.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Kind = FileTransferPlan::Kind;

const QString kScheme = "${YEAR}.${MONTH}.${DAY}.${HOUR}.${MINUTE}.${SECOND}.${STATION}";

// The rows pin down how the inputs combine. Asking for miniSEED gives a raw copy for types 202 and
// 204 but a conversion for types 18 and 210.
TEST(FileTransferPlan, FormatNameAndTypeChooseTheTransfer) {
    const struct {
        DownloadFormat format;
        QString name;
        uint32_t type;
        bool station;
        Kind kind;
        // A raw plan fills this name and leaves the scheme empty; a converted one does the
        // opposite, as its file name is built later from the placeholders.
        QString local;  // raw
        QString scheme; // converted
    } cases[] = {
        // A Morvel-8 keeps its miniSEED files as they are, with the station suffix when asked.
        {DownloadFormat::Miniseed, "A0001.dat", 202, true, Kind::Raw, "A0001.dat_0001a2b3", ""},
        {DownloadFormat::Miniseed, "A0001.dat", 204, false, Kind::Raw, "A0001.dat", ""},
        {DownloadFormat::Miniseed, "A0001.dat", 18, true, Kind::Miniseed, "", kScheme + "_0001a2b3.mseed"},
        {DownloadFormat::Miniseed, "A0001.dat", 210, false, Kind::Miniseed, "", kScheme + ".mseed"},
        {DownloadFormat::Xx, "A0001.dat", 202, true, Kind::Xx, "", kScheme + "_0001a2b3.xx"},
        {DownloadFormat::Xx, "A0001.dat", 18, false, Kind::Xx, "", kScheme + ".xx"},
        {DownloadFormat::Raw, "A0001.dat", 202, true, Kind::Raw, "A0001.dat", ""},
        {DownloadFormat::Raw, "A0001.dat", 18, true, Kind::Raw, "A0001.dat", ""},
        // The recorder's log is never converted.
        {DownloadFormat::Xx, "log", 18, true, Kind::Raw, "log", ""},
        {DownloadFormat::Raw, "log", 203, true, Kind::Raw, "log_0001a2b3", ""},
        {DownloadFormat::Miniseed, "log", 18, false, Kind::Raw, "log", ""},
        // A name from the recorder never leads out of the target directory.
        {DownloadFormat::Raw, "..", 18, false, Kind::Raw, "__", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " type " + std::to_string(c.type) + " format " + std::to_string(int(c.format)));
        // All rows share the serial 0x1a2b3, which is padded to eight hex digits in the suffix
        // _0001a2b3.
        const FileTransferPlan plan = FileTransferPlan::choose(c.format, c.name, c.type, 0x1a2b3, c.station);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.localFileName, c.local);
        EXPECT_EQ(plan.fileNameScheme, c.scheme);
    }
}

TEST(FileTransferPlan, RecorderPathsAreJoinedAndNormalised) {
    // Repeated slashes shrink to one and a trailing slash is dropped, while an empty path becomes
    // the root.
    EXPECT_EQ(FileTransferPlan::normalizedPath("//DATA//2020/"), "/DATA/2020");
    EXPECT_EQ(FileTransferPlan::normalizedPath(""), "/");
    // Joining to the root must not double the slash.
    EXPECT_EQ(FileTransferPlan::childPath("/", "DATA"), "/DATA");
    EXPECT_EQ(FileTransferPlan::childPath("/DATA", "2020"), "/DATA/2020");
    EXPECT_EQ(FileTransferPlan::fileNameOf("/DATA/2020/A0001.dat"), "A0001.dat");
    EXPECT_EQ(FileTransferPlan::stationSuffix(0xdeadbeef), "_deadbeef");
}

TEST(FileTransferPlan, SinksFollowThePlan) {
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    // One device serves all three parts; setIdentity() changes its type in between to match the
    // type given to choose().
    auto device = std::make_shared<Device>("tcp://127.0.0.1:1", nullptr);

    device->setIdentity(1, 202, 1, "M8");
    // The plan is a temporary that is gone after this statement, so the sink must hold all it
    // needs by itself.
    const auto raw = FileTransferPlan::choose(DownloadFormat::Raw, "A.dat", 202, 1, false).createSink(target.path(), 2, device);
    EXPECT_TRUE(std::dynamic_pointer_cast<RawFileSink>(raw));
    raw->process(byte_array{std::byte{1}, std::byte{2}});
    // The file is read back only after finish(), when the sink has been told that no more data
    // will follow.
    raw->finish();
    QFile written(target.filePath("A.dat"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The length is given explicitly, so the comparison covers exactly two bytes and does not
    // depend on a terminating zero.
    EXPECT_EQ(written.readAll(), QByteArray("\x01\x02", 2));

    device->setIdentity(1, 18, 1, "M18");
    const auto converted = FileTransferPlan::choose(DownloadFormat::Xx, "A.dat", 18, 1, false).createSink(target.path(), 4, device);
    EXPECT_TRUE(std::dynamic_pointer_cast<GenericFileDataSink>(converted));

    device->setIdentity(1, 120, 1, "T");
    // Choosing a plan for type 120 still works; it is createSink() that throws, so callers must be
    // ready for the failure there.
    const auto plan = FileTransferPlan::choose(DownloadFormat::Xx, "A.dat", 120, 1, false);
    EXPECT_THROW(plan.createSink(target.path(), 4, device), morvel_control_error);
}

} // namespace
