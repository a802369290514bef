/*
 * Creates sinks from StreamRecording settings and checks the two things createSink() derives:
 * which files get written for a format, and the channel order taken from a device's settings. The
 * first test runs real writers in a temporary directory, the second looks only at the display
 * group.
 */
#include "device/features/morvel8/datastream/streamrecording.h"

#include "device/device.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "device/features/morvel8/datastream/streamrecords.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/morvel8settingsfeature.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using boost::posix_time::time_from_string;
using namespace streamrecords;

namespace {

// The files a recording of two seconds of one channel leaves behind, by format.
TEST(StreamRecording, TheFormatChoosesTheWriters) {
    // An unrecognized format such as "mseed" behaves like an empty one: the sink still processes
    // records but leaves no file.
    const struct {
        QString format;
        QString extension; // of the files written; empty for none
    } cases[] = {{"xx", ".xx"}, {"miniseed", ".seed"}, {"", ""}, {"mseed", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString directory = root.filePath("stream");
        const StreamRecording recording{c.format, directory, 60, ""};
        const auto sink = recording.createSink(nullptr);
        const auto t0 = time_from_string("2026-12-13 10:00:00");
        sink->process(dataRecord("ST01", "HHZ", 100, t0, 100, 0));
        sink->process(dataRecord("ST01", "HHZ", 100, t0 + boost::posix_time::seconds(1), 100, 100));
        // Finalize before listing the directory, so that the encoders have finished their files.
        sink->handler()->finalize();

        // For the cases without files the directory may not even exist; entryList() then returns
        // an empty list too.
        const QStringList files = QDir(directory).entryList(QDir::Files);
        if (c.extension.isEmpty()) {
            EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
        } else {
            ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
            EXPECT_TRUE(files[0].contains(c.extension)) << files[0].toStdString();
            EXPECT_GT(QFileInfo(QDir(directory).filePath(files[0])).size(), 0);
        }
    }
}

TEST(StreamRecording, ChannelsAreOrderedByTheRecordersChannelNames) {
    auto device = std::make_shared<Device>("tcp://127.0.0.1:1", nullptr);
    auto settings = std::make_shared<Morvel8SettingsFeature>(createMorvel8MdxfSettings());
    // The index in the settings path becomes the display position: channel[2] puts HHZ at 2.
    settings->setValue("channel[2]/name", "HHZ");
    device->addFeature(settings);
    const auto sink = StreamRecording{}.createSink(device);
    EXPECT_EQ(sink->group()->order().position("HHZ"), 2);
}

} // namespace
