// The file system feature against the simulated recorder's card over loopback TCP, from
// identification on: listings, raw and converted downloads (also across a dropped connection),
// free space and erasing.
#include "dataformats/encoders/miniseed/miniseedencoder.h"
#include "dataformats/encoders/xx/xxencoder.h"
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericfiledatasink.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "device/features/morvel8/mftp/rawfilesink.h"
#include "device/features/morvel8/mftpfeature.h"
#include "simrecorderfeatures.h"
#include "loopbackconnection.h"
#include "simserver.h"
#include "support/eventlog.h"
#include "support/libmseedpeer.h"
#include "support/logcapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

// Checks the file system feature by comparing what arrives over TCP with what the simulated card
// holds or what its sample generator yields. The fixture's connect() comes first in each test,
// after any replacement card has been filled; listing() and download() then turn the feature's
// signals into results the test can wait for. Downloads end either in a raw file or, through a
// stream handler and a channel group, in an encoder that writes to a temporary directory. Listings
// are collected under a mutex, because their slot may run outside the test's thread.
constexpr int kFileSeconds = 600;
// 2026-12-12 10:00:00 UTC, the first recording of the simulated card.
constexpr int64_t kFirstRecordingUnix = 1797069600;
// The folder is the date and the file name the start time, so this path and kFirstRecordingUnix
// have to change together.
const QString kFirstRecording = "/2026-12-12/20261212_100000.mseed";

// Comparing digests keeps a failure message to a few bytes where whole recordings would otherwise
// be printed.
QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }
QByteArray sha256(const byte_array& bytes) {
    return sha256(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
}
// A file that cannot be opened is a non-fatal failure and gives an empty array, so the caller's
// comparison still runs.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Keeps the order of the listing, so comparing the result checks the order of the entries too.
std::vector<std::string> names(const QList<FilesystemEntry>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list)
        out.push_back(entry.name.toStdString());
    return out;
}

// The samples the simulated recorder generated for one channel of a recording.
std::vector<int32_t> generatedSamples(int channel, int count) {
    // Numbering starts at zero with the first sample of the first recording, so the result fits
    // that file and not a later one.
    std::vector<int32_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] = SimRecordGenerator::sampleValue(channel, i);
    return samples;
}

// Runs a recorder with a card and the program's connection to it for one test. sim.storage is the
// very card being served, so tests take their expected sizes and bytes from it.
class LoopbackCard : public ::testing::Test {
protected:
    // Connects to a recorder offering the file system; `card` replaces its default card.
    void connect(std::shared_ptr<SimStorage> card = nullptr) {
        RecorderIdentity identity;
        identity.typeCode = 202;
        // Announces the file system among the recorder's features, which the program learns of
        // during identification.
        identity.features = mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);
        model = std::make_shared<RecorderModel>(identity);
        sim = SimRecorderFeatures::install(*model);
        ASSERT_TRUE(sim.storage && sim.mftp);
        if (card) {
            // Storage, service and handler are exchanged together and before the server starts.
            // Otherwise requests would be answered from the default card while the tests looked at
            // the new one.
            sim.storage = card;
            sim.mftp = std::make_shared<SimMftpService>(card);
            model->setHandler(mmxp::command::kMftp, [mftp = sim.mftp](const MmxpPacket& r) { return mftp->handle(r); });
        }
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        // Following the loss of the line lets a download that waits in the reactor go on after a
        // dropped connection.
        ASSERT_NO_FATAL_FAILURE(connection.connect(*server, true));
        device = connection.device;

        filesystem = device->featureAs<MftpFeature>("filesystem");
        ASSERT_TRUE(filesystem);
        QObject::connect(filesystem.get(), &FilesystemFeature::directoryListing, [this](const QList<FilesystemEntry>& list) {
            std::lock_guard lock(listsLock);
            lists.push_back(list);
        });
    }

    // The reactor has to be stopped here, because lists and listsLock are declared after
    // connection and would be destroyed before its destructor could stop it.
    void TearDown() override {
        connection.stop();
        if (server)
            server->stop();
    }

    static FeatureFactoryRegistry::Ptr featureRegistry() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<MftpFeatureFactory>());
        return registry;
    }

    // Returns nothing when no listing arrives in time, which differs from the empty list of an
    // empty directory. Any new listing counts as the answer, so only one request may be under way.
    std::optional<QList<FilesystemEntry>> listing(const QString& path) {
        size_t before;
        {
            std::lock_guard lock(listsLock);
            // Counted before the request goes out, since the answer may arrive before
            // requestFilelist() has returned.
            before = lists.size();
        }
        filesystem->requestFilelist(path);
        if (!waitUntil([&] {
                std::lock_guard lock(listsLock);
                return lists.size() > before;
            }))
            return std::nullopt;
        std::lock_guard lock(listsLock);
        return lists.back();
    }

    // Downloads into the sink and waits for its end; the number of fileDownloaded() signals.
    // Downloads the first recording converted by `encoder` into the target directory. Only the
    // download's sink keeps the handler and encoder afterwards, so the files are closed with it.
    int downloadConverted(std::shared_ptr<Encoder> encoder, const std::shared_ptr<ChannelGroup>& group) {
        const int size = static_cast<int>(sim.storage->file(kFirstRecording.toStdString())->size());
        encoder->setOutputDirectory(target.path());
        encoder->setChannelGroup(group);
        auto handler = std::make_shared<Morvel8StreamHandler>();
        handler->addGroup(group);
        // Moved, like the handler below, so that this function keeps no reference that would hold
        // the output files open.
        handler->addEncoder(std::move(encoder));
        return download(kFirstRecording, std::make_shared<GenericFileDataSink>(std::move(handler), size), size);
    }

    // Returns 0 on time-out and 1 for a proper download; a higher count means that the end was
    // signalled more than once. The counter is shared, so a signal that comes after a time-out
    // still finds it alive.
    int download(const QString& path, const FileDataSink::Ptr& sink, int size) {
        auto downloaded = std::make_shared<std::atomic<int>>(0);
        QObject::connect(sink.get(), &FileDataSink::fileDownloaded, [downloaded] { ++*downloaded; });
        filesystem->requestFile(path, sink, 0, size);
        if (!waitUntil([&] { return *downloaded > 0; }, 30s))
            return 0;
        // Room for a second, wrong one to show.
        std::this_thread::sleep_for(200ms);
        return *downloaded;
    }

    LogCapture log;
    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    LoopbackConnection connection{featureRegistry()};
    Device::Ptr device;
    std::shared_ptr<MftpFeature> filesystem;
    std::mutex listsLock;
    std::vector<QList<FilesystemEntry>> lists;
    QTemporaryDir target;
};

TEST_F(LoopbackCard, ListsTheCardAsTheRecorderKeepsIt) {
    connect();
    EXPECT_EQ(filesystem->implementationName(), "morvel8-mftp");

    const auto root = listing("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(names(*root), (std::vector<std::string>{"2026-12-12", "2026-12-13", "log"}));
    EXPECT_TRUE(root->at(0).isDirectory);
    EXPECT_FALSE(root->at(2).isDirectory);
    // Sizes are compared with the card itself, so the test does not depend on how long the
    // simulated files are.
    EXPECT_EQ(root->at(2).size, sim.storage->file("/log")->size());

    const auto day = listing("/2026-12-12");
    ASSERT_TRUE(day);
    ASSERT_EQ(names(*day), (std::vector<std::string>{"20261212_100000.mseed", "20261212_101000.mseed"}));
    for (const auto& entry : *day) {
        SCOPED_TRACE(entry.name.toStdString());
        EXPECT_FALSE(entry.isDirectory);
        EXPECT_EQ(entry.size, sim.storage->file("/2026-12-12/" + entry.name.toStdString())->size());
        EXPECT_EQ(entry.size % SimRecordGenerator::kRecordLength, 0);
        EXPECT_EQ(entry.hasEvents, entry.name == "20261212_101000.mseed");
    }
    // Listing a path leaves the recorder in that directory, and the feature keeps the last list it
    // received.
    EXPECT_EQ(sim.mftp->currentDirectory(), "/2026-12-12");
    EXPECT_EQ(filesystem->lastListing(), *day);
}

TEST_F(LoopbackCard, LongListingArrivesInManyBlocks) {
    auto card = std::make_shared<SimStorage>();
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        // Numbers from 100 to 129 all have three digits, so the names sort the same way as they
        // were added. The first file is empty, which a listing has to cope with too.
        expected.push_back("rec-" + std::to_string(100 + i) + ".mseed");
        card->addFile("/many/" + expected.back(), byte_array(static_cast<size_t>(i)));
    }
    connect(card);
    const auto list = listing("/many");
    ASSERT_TRUE(list);
    EXPECT_EQ(names(*list), expected);
    EXPECT_FALSE(log.contains(el::Level::Warning, "MFTP"));
}

// Two silent answers cost two tries; the third try lists.
TEST_F(LoopbackCard, ListingOutlastsTwoSilentAnswers) {
    connect();
    // Added after connect() and limited to one command, so that identification does not use up the
    // two silent answers.
    server->faults().add(FaultPlan::Kind::Silent, mmxp::command::kMftp, 2);
    const auto root = listing("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->size(), 3);
    EXPECT_EQ(log.count(el::Level::Warning, "MFTP filelist request error: Timeout"), 2);
    // Tries are numbered from zero, so number 2 is the third.
    EXPECT_TRUE(log.contains(el::Level::Info, "MFTP: Requesting filelist: /, try number: 2"));
}

// Without a byte count the connection stays up for the whole download.
struct RawCase {
    const char* name;
    std::optional<uint64_t> dropAfterBytes;
};

// Found by GoogleTest through the type's namespace, so failures show the case's name and not its
// raw bytes.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawDownload : public LoopbackCard, public ::testing::WithParamInterface<RawCase> {};

// The stored file equals the recorder's, also when the connection drops inside it: the
// download goes on from the offset reached and no byte is written twice.
TEST_P(RawDownload, StoresTheRecordersBytes) {
    connect();
    const byte_array original = *sim.storage->file(kFirstRecording.toStdString());
    // Makes sure that a drop after 40000 bytes falls inside the file and not behind its end.
    ASSERT_GT(original.size(), 100000u);
    if (GetParam().dropAfterBytes)
        server->faults().dropAfterBytes(*GetParam().dropAfterBytes);

    // The test does not create the folder "raw", so the sink has to.
    const QString path = target.filePath("raw/20261212_100000.mseed");
    auto sink = std::make_shared<RawFileSink>(path, static_cast<int>(original.size()));
    EXPECT_EQ(download(kFirstRecording, sink, static_cast<int>(original.size())), 1);
    sink.reset(); // closes the file
    EXPECT_EQ(sha256(contentOf(path)), sha256(original));

    const auto requests = sim.mftp->fileRequests();
    // Fatal, because requests[1] is read below. An undisturbed download takes one request, a
    // dropped one exactly two.
    ASSERT_EQ(requests.size(), GetParam().dropAfterBytes ? 2u : 1u);
    EXPECT_EQ(requests[0], (SimMftpService::FileRequest{kFirstRecording.toStdString(), 0, uint32_t(original.size())}));
    if (GetParam().dropAfterBytes) {
        // Resumed inside the file, asking with the whole size again.
        EXPECT_GT(requests[1].offset, 0u);
        EXPECT_LT(requests[1].offset, original.size());
        EXPECT_EQ(requests[1].size, original.size());
        EXPECT_EQ(log.count(el::Level::Warning, "MFTP file download error: Reconnected"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(LoopbackCard, RawDownload,
                         ::testing::Values(RawCase{"Whole", std::nullopt}, RawCase{"DroppedInside", uint64_t{40000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackCard, RecordingConvertedToMiniseedHoldsTheGeneratedSamples) {
    connect();
    const SimRecordingConfig config;
    EXPECT_EQ(downloadConverted(std::make_shared<MiniseedEncoder>(), std::make_shared<ChannelGroup>()), 1);

    std::map<std::string, libmseedpeer::Trace> traces;
    for (const QString& name : QDir(target.path()).entryList(QDir::Files)) {
        bool ok = false;
        for (auto& trace : libmseedpeer::readTraces(target.filePath(name).toStdString(), &ok)) {
            // Continuous samples of a channel form one trace, so a second trace for the same
            // channel means a break. The map would otherwise keep just the last of them.
            ASSERT_EQ(traces.count(trace.channel), 0u) << "gap in " << trace.channel;
            traces[trace.channel] = trace;
        }
        EXPECT_TRUE(ok) << name.toStdString();
    }
    ASSERT_EQ(traces.size(), config.channels.size());
    for (size_t c = 0; c < config.channels.size(); ++c) {
        SCOPED_TRACE(config.channels[c]);
        const auto& trace = traces[config.channels[c]];
        EXPECT_EQ(trace.station, config.station);
        EXPECT_EQ(trace.rate, config.rate);
        EXPECT_EQ(trace.start, libmseedpeer::hptimeOf(kFirstRecordingUnix, 0, config.rate));
        // Compares all 600 seconds, so a lost, doubled or shifted sample shows anywhere in the
        // file.
        EXPECT_EQ(trace.samples, generatedSamples(static_cast<int>(c), config.rate * kFileSeconds));
    }
}

TEST_F(LoopbackCard, RecordingConvertedToXxHoldsTheGeneratedSamples) {
    connect();
    const SimRecordingConfig config;
    const int channels = static_cast<int>(config.channels.size());
    auto group = std::make_shared<ChannelGroup>();
    ChannelOrder order;
    for (int c = 0; c < channels; ++c)
        order.setPosition(c, QString::fromStdString(config.channels[static_cast<size_t>(c)]));
    // Fixes which column of the file belongs to which channel before any data arrive; the index
    // arithmetic below relies on it.
    group->setOrder(order);
    EXPECT_EQ(downloadConverted(std::make_shared<XxEncoder>(), group), 1);

    const QStringList files = QDir(target.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QByteArray bytes = contentOf(target.filePath(files.front()));
    const int frames = config.rate * kFileSeconds;
    // The header takes 120 bytes and 72 more for each channel, so three channels would put the
    // data at 336. After it come frames of one 4-byte value per channel.
    const int dataStart = 120 + channels * 72;
    ASSERT_EQ(bytes.size(), dataStart + frames * channels * 4);
    std::vector<std::vector<int32_t>> samples(static_cast<size_t>(channels));
    for (int j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c) {
            int32_t value;
            // Values are interleaved: with three channels, frame 2 of channel 1 lies (2 * 3 + 1) *
            // 4 = 28 bytes into the data. memcpy takes the bytes in the machine's own order.
            std::memcpy(&value, bytes.constData() + dataStart + (j * channels + c) * 4, 4);
            samples[static_cast<size_t>(c)].push_back(value);
        }
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ(samples[static_cast<size_t>(c)], generatedSamples(c, frames)) << config.channels[static_cast<size_t>(c)];
}

TEST_F(LoopbackCard, FreeSpaceCountsTheCardsBlocks) {
    connect(std::make_shared<SimStorage>(uint64_t{2000000} * SimStorage::kBlockSize));
    // Zero stands for no answer yet, which works because the card is never full here.
    std::atomic<unsigned long long> reported{0};
    QObject::connect(filesystem.get(), &FilesystemFeature::freeSpaceUpdate, [&](qulonglong bytes) { reported = bytes; });
    filesystem->requestFreeSpace();
    ASSERT_TRUE(waitUntil([&] { return reported != 0; }));
    EXPECT_EQ(reported.load(), 1024000000ull);

    // A file takes whole blocks.
    sim.storage->addFile("/one", byte_array(513));
    // Reset before asking again, or the wait would end at once on the first answer.
    reported = 0;
    filesystem->requestFreeSpace();
    ASSERT_TRUE(waitUntil([&] { return reported != 0; }));
    EXPECT_EQ(reported.load(), 1024000000ull - 2 * 512);
}

TEST_F(LoopbackCard, EraseEmptiesTheCard) {
    connect();
    // The free space at the end has to equal this value, which shows that erasing gives back every
    // block.
    const uint64_t capacity = sim.storage->capacity();
    EventLog erased;
    QObject::connect(filesystem.get(), &FilesystemFeature::eraseDone, [&erased] { erased.add("erased"); });
    filesystem->eraseAll();
    ASSERT_TRUE(erased.waitFor("erased"));
    EXPECT_EQ(sim.storage->eraseCount(), 1);
    EXPECT_TRUE(sim.storage->files().empty());

    const auto root = listing("/");
    // An answer has to arrive: an erased card gives an empty list, not a failed listing.
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isEmpty());
    std::atomic<unsigned long long> reported{0};
    QObject::connect(filesystem.get(), &FilesystemFeature::freeSpaceUpdate, [&](qulonglong bytes) { reported = bytes; });
    filesystem->requestFreeSpace();
    ASSERT_TRUE(waitUntil([&] { return reported != 0; }));
    EXPECT_EQ(reported.load(), capacity);
}

} // namespace
