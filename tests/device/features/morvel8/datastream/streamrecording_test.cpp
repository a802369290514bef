/*
 * Checks that a StreamRecording turns a format name and the recorder's settings into a sink that
 * writes the right kind of file, or into a refusal text. One test pushes records through the sink
 * into a temporary directory and inspects what is left after finalize(). The other two put a
 * settings feature on a Device and ask for the channel order and for the refusal, without
 * processing a record.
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
    const struct {
        QString format;
        QString extension; // of the files written; empty for none
    } cases[] = {{"xx", ".xx"}, {"miniseed", ".seed"}, {"", ""}, {"mseed", ""}};
    // The empty format and "mseed" must still give a usable sink: both records go through
    // process() and finalize() as usual, and no file comes of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString directory = root.filePath("stream");
        const StreamRecording recording{c.format, directory, 60, ""};
        const auto sink = recording.createSink(nullptr);
        const auto t0 = time_from_string("2026-12-13 10:00:00");
        // 100 samples at 100 Hz last one second, so the next record begins exactly where this one
        // ends.
        sink->process(dataRecord("ST01", "HHZ", 100, t0, 100, 0));
        sink->process(dataRecord("ST01", "HHZ", 100, t0 + boost::posix_time::seconds(1), 100, 100));
        sink->handler()->finalize();

        const QStringList files = QDir(directory).entryList(QDir::Files);
        // Listing a directory that does not exist gives an empty list too, so this also accepts a
        // recording that did not create the directory.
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
    settings->setValue("channel[2]/name", "HHZ");
    device->addFeature(settings);
    const auto sink = StreamRecording{}.createSink(device);
    // Settings count channels from 0 and the position is that same index, so channel[2] gives 2.
    EXPECT_EQ(sink->group()->order().position("HHZ"), 2);
}

// What the recorder's settings say of its channels' rates decides, before any file, whether a
// recording can be made: XX holds one rate, and no format takes a rate that is not whole.
TEST(StreamRecording, RefusesChannelsItCannotRecordBeforeAnyFile) {
    const struct {
        const char* what;
        QString format;
        uint divisor; // of virtual channel 7 (V1), on channel 1 (HHZ) at 250 Hz; 0: not in use
        bool disabled; // channel 7
        QString refusal;
    } cases[] = {
        {"one rate", "xx", 0, false, ""},
        {"a divisor in XX", "xx", 2, false,
         "Channels have different sampling rates (HHZ 250 Hz, HHN 250 Hz, V1 125 Hz); an XX file holds channels of one rate"},
        {"a divisor in miniSEED", "miniseed", 2, false, ""},
        {"a disabled virtual channel", "xx", 2, true, ""},
        {"a rate that is not whole", "miniseed", 3, false,
         "Channel V1 runs at 83.33333333 Hz, not a whole number of samples a second, which cannot be recorded"},
        {"nothing recorded", "none", 3, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_shared<Device>("tcp://127.0.0.1:1", nullptr);
        auto settings = std::make_shared<Morvel8SettingsFeature>(createMorvel8MdxfSettings());
        settings->setValue("frequency", 250u);
        settings->setValue("channel[0]/name", "HHZ");
        settings->setValue("channel[1]/name", "HHN");
        // Indices 2 to 5 are switched off so that HHZ, HHN and V1 are what the rate check has to
        // compare.
        for (int i = 2; i < 6; ++i)
            settings->setValue(QStringLiteral("channel[%1]/disabled").arg(i), true);
        settings->setValue("channel[6]/name", "V1");
        settings->setValue("channel[6]/base_channel", 0u);
        // V1 runs at its base channel's rate divided by this: 250 / 2 = 125 Hz is whole but
        // differs from 250, 250 / 3 = 83.33333333 Hz is not whole, and 0 leaves V1 out of the
        // comparison.
        settings->setValue("channel[6]/frequency_divisor", c.divisor);
        settings->setValue("channel[6]/disabled", c.disabled);
        device->addFeature(settings);
        const StreamRecording recording{c.format, "unused", 60, ""};
        EXPECT_EQ(recording.refusal(device).toStdString(), c.refusal.toStdString());
    }
}

} // namespace
