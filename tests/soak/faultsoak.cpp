// Fault soak: the program's core (TCP line service, reactor, device, the file system and data
// stream features) against the simulated recorder while its fault plan breaks the exchanges.
// Every downloaded file must equal the recorder's byte for byte, and the live stream must deliver
// every block once, in order, across dropped connections.
//
//   faultsoak [--seed S] [--soak-minutes N]
//
// Without --soak-minutes it runs one round (ctest runs it so); with it, rounds are repeated for N
// minutes and the resident memory is reported every minute. The seed is printed so that a failure
// can be replayed.
#include "device/device.h"
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"
#include "device/features/morvel8/mftp/rawfilesink.h"
#include "device/features/morvel8/mftpfeature.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpprotocol.h"
#include "sim/generatedsamples.h"
#include "sim/loopbackconnection.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "simstreampackets.h"
#include "support/eventlog.h"
#include "support/logcapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct SoakOptions {
    uint64_t seed = 0;
    int minutes = 0; // 0: one round
};

SoakOptions soakOptions;

// One round's work.
constexpr int kDownloads = 100;
constexpr int kStreamDrops = 20;
// Per download at most this many faults that cost a try, so that the feature's tries suffice.
constexpr int kMostFailedTries = MftpFeature::kTries - 1;
// The loopback fixture's response time-out; late answers stay well inside it.
constexpr std::chrono::milliseconds kLateLeast{40}, kLateMost{160};
constexpr int64_t kRecorderStart = 1750000000; // Unix seconds
// Clock steps while waiting for a drop in the live stream: each stores a few blocks.
constexpr int64_t kClockStep = 10;
constexpr uint64_t kStreamDropWindow = 8000; // bytes
constexpr auto kRunLimit = 30s;

// Counts of the whole soak; a failure is printed at once, with what is needed to find it again.
struct SoakTally {
    int runs = 0; // downloads plus resumed streams
    int faults = 0;
    int files = 0;
    int64_t blocks = 0;
    int failures = 0;

    void fail(const std::string& what) {
        ++failures;
        ADD_FAILURE() << what;
    }
    std::string summary() const {
        std::ostringstream out;
        out << "fault soak: seed " << soakOptions.seed << ", runs " << runs << ", faults injected " << faults << ", files compared "
            << files << ", blocks checked " << blocks << ", failures " << failures;
        return out.str();
    }
};

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Prints the resident memory once a minute while it runs and keeps the readings.
class MemoryReporter {
public:
    MemoryReporter() : thread_([this] { run(); }) {}
    ~MemoryReporter() {
        {
            std::lock_guard lock(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    std::vector<long> readings() const {
        std::lock_guard lock(lock_);
        return readings_;
    }

private:
    void run() {
        std::unique_lock lock(lock_);
        for (int minute = 1;; ++minute) {
            if (wake_.wait_until(lock, start_ + std::chrono::minutes(minute), [this] { return stopping_; }))
                return;
            readings_.push_back(residentKilobytes());
            std::cout << "minute " << minute << ": resident memory " << readings_.back() << " kB" << std::endl;
        }
    }

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<long> readings_;
    std::thread thread_;
};

// Checks every block of the live stream against the recorder's stored block of the number it must
// carry, then passes it on. Runs on the reactor thread.
class CheckingSink : public DatastreamSink {
public:
    CheckingSink(std::shared_ptr<SimDatastreamService> storage, DatastreamSink::Ptr next)
        : storage_(std::move(storage)), next_(std::move(next)) {}
    void process(const byte_array& bytes) override {
        const uint32_t number = expected_;
        if (bytes != storage_->block(number)) {
            std::lock_guard lock(lock_);
            if (!firstWrong_)
                firstWrong_ = number;
        }
        ++expected_;
        next_->process(bytes);
    }
    uint32_t expected() const { return expected_; }
    std::optional<uint32_t> firstWrong() const {
        std::lock_guard lock(lock_);
        return firstWrong_;
    }

private:
    std::shared_ptr<SimDatastreamService> storage_;
    DatastreamSink::Ptr next_;
    std::atomic<uint32_t> expected_{0};
    mutable std::mutex lock_;
    std::optional<uint32_t> firstWrong_;
};

// What the recorder does wrong during one download.
struct DownloadFaults {
    std::vector<FaultPlan::Kind> refusals; // Silent, Nak or CorruptChecksum, one request each
    std::optional<std::chrono::milliseconds> late;
    std::optional<uint64_t> dropAfter;
    // The drop comes with the download's last byte: the next download starts while the line is down.
    bool dropAtEnd = false;

    std::string describe() const {
        static const char* const names[] = {"silent", "nak", "corrupt checksum", "late"};
        std::ostringstream out;
        for (const auto kind : refusals)
            out << names[static_cast<int>(kind)] << "; ";
        if (late)
            out << "late " << late->count() << " ms; ";
        if (dropAfter)
            out << (dropAtEnd ? "drop at the end, after " : "drop after ") << *dropAfter << " bytes; ";
        return out.str();
    }
};

// One round: a recorder with a card of random files and five minutes of storage, the program connected
// to it over loopback, 100 downloads and a live stream with 20 drops.
class SoakRound {
public:
    SoakRound(std::mt19937_64& random, SoakTally& tally) : random_(random), tally_(tally) {}

    void run() {
        ASSERT_NO_FATAL_FAILURE(connect());
        bool lineWorks = true;
        for (int i = 0; i < kDownloads && lineWorks; ++i)
            lineWorks = download(i);
        // A download that never ended leaves the line in doubt: what follows would only repeat it.
        if (lineWorks)
            streamAcrossDrops();
        connection_.stop();
        server_->stop();
    }

private:
    uint64_t uniform(uint64_t least, uint64_t most) { return std::uniform_int_distribution<uint64_t>(least, most)(random_); }

    void connect() {
        RecorderIdentity identity; // a typical Morvel-8: status, data stream, file system
        model_ = std::make_shared<RecorderModel>(identity);
        sim_ = SimRecorderFeatures::install(
            *model_, [now = now_] { return std::chrono::system_clock::time_point(std::chrono::seconds(now->load())); }, 5);
        // The card: sizes around the recorder's 1024-byte stream blocks, and larger ones.
        card_ = std::make_shared<SimStorage>();
        const uint64_t edges[] = {0, 1, 1023, 1024, 1025, 3 * 1024};
        for (int i = 0; i < 24; ++i) {
            const uint64_t size = i < 6 ? edges[i] : uniform(1, 120000);
            byte_array contents(size);
            for (auto& b : contents)
                b = static_cast<std::byte>(uniform(0, 255));
            const std::string path = "/soak/file" + std::to_string(i) + ".bin";
            card_->addFile(path, std::move(contents));
            paths_.push_back(path);
        }
        const auto mftp = std::make_shared<SimMftpService>(card_);
        model_->setHandler(mmxp::command::kMftp, [mftp](const MmxpPacket& r) { return mftp->handle(r); });

        server_ = std::make_unique<SimServer>(model_, "127.0.0.1", 0);
        server_->start();
        ASSERT_NO_FATAL_FAILURE(connection_.connect(*server_, true));
        filesystem_ = connection_.device->featureAs<MftpFeature>("filesystem");
        datastream_ = connection_.device->featureAs<GenericDatastreamFeature>("datastream");
        ASSERT_TRUE(filesystem_ && datastream_) << "the recorder's default features are missing";
    }

    // `outage`: the previous download ended with a drop, which may cost this one a try.
    DownloadFaults chooseFaults(const std::string& path, uint64_t fileSize, bool outage) {
        DownloadFaults faults;
        int failedTries = static_cast<int>(uniform(0, kMostFailedTries - (outage ? 1 : 0)));
        if (failedTries > 0 && uniform(0, 2) == 0) {
            faults.dropAfter = uniform(0, fileSize + 64);
            --failedTries;
        } else if (failedTries == 0 && !outage && uniform(0, 9) == 0) {
            faults.dropAfter = bytesSentFor(path, fileSize);
            faults.dropAtEnd = true;
        }
        static const FaultPlan::Kind refusals[] = {FaultPlan::Kind::Silent, FaultPlan::Kind::Nak, FaultPlan::Kind::CorruptChecksum};
        for (int i = 0; i < failedTries; ++i)
            faults.refusals.push_back(refusals[uniform(0, 2)]);
        if (uniform(0, 3) == 0)
            faults.late = std::chrono::milliseconds(uniform(kLateLeast.count(), kLateMost.count()));
        return faults;
    }

    // What the recorder sends for a whole download: the answer and the stream packets.
    uint64_t bytesSentFor(const std::string& path, uint64_t fileSize) {
        SimMftpService mftp(card_);
        uint64_t bytes = 0;
        const MmxpPacket request = MmxpPacketFactory().fileRequest(QString::fromStdString(path), 0, static_cast<int>(fileSize));
        for (const auto& packet : mftp.handle(request))
            bytes += simSerialize(packet).size();
        return bytes;
    }

    // False when the download never ended.
    bool download(int number) {
        const std::string path = paths_[uniform(0, paths_.size() - 1)];
        const byte_array original = *card_->file(path);
        const DownloadFaults faults = chooseFaults(path, original.size(), outage_);
        outage_ = faults.dropAtEnd;
        const std::string what = "download " + std::to_string(number) + " of " + path + " (" + std::to_string(original.size()) +
                                 " bytes; " + faults.describe() + "before it: " + (previous_.empty() ? "no faults" : previous_) + ")";
        previous_ = faults.describe();
        log_.clear();
        FaultPlan& plan = server_->faults();
        for (const auto kind : faults.refusals)
            plan.add(kind, mmxp::command::kMftp, 1);
        if (faults.late)
            plan.add(FaultPlan::Kind::Late, mmxp::command::kMftp, 1, *faults.late);
        if (faults.dropAfter)
            plan.dropAfterBytes(*faults.dropAfter);

        const QString target = directory_.filePath("download.bin");
        auto done = std::make_shared<std::atomic<bool>>(false);
        {
            // Each run replaces the last one's file.
            auto sink = std::make_shared<RawFileSink>(target, static_cast<int>(original.size()), true);
            QObject::connect(sink.get(), &FileDataSink::fileDownloaded, [done] { *done = true; });
            filesystem_->requestFile(QString::fromStdString(path), sink, 0, static_cast<int>(original.size()));
        }
        const bool ended = waitUntil(
            [&] { return *done || log_.count(el::Level::Warning, "MFTP file download error") >= MftpFeature::kTries; }, kRunLimit);
        plan.clear(); // a drop beyond the file's bytes is not carried to the next download
        ++tally_.runs;
        tally_.faults += log_.count(el::Level::Info, "Fault: ");
        noteTaskErrors(what);
        if (!*done) {
            tally_.fail(what + (ended ? ": given up" : ": did not end"));
            return ended;
        }
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly)) {
            tally_.fail(what + ": no file stored");
            return true;
        }
        const QByteArray stored = file.readAll();
        ++tally_.files;
        if (stored.size() != static_cast<int>(original.size()) || std::memcmp(stored.constData(), original.data(), original.size()) != 0)
            tally_.fail(what + ": stored " + std::to_string(stored.size()) + " bytes that differ from the recorder's");
        return true;
    }

    // The live stream from block 0, broken 20 times after a random number of bytes: each time the
    // feature asks again from the block it reached, and every block must arrive once, in order.
    void streamAcrossDrops() {
        const std::shared_ptr<SimDatastreamService> storage = sim_.datastream;
        auto decoder = std::make_shared<Morvel8DecodingDatastreamSink>();
        auto checking = std::make_shared<CheckingSink>(storage, decoder);
        auto caughtUp = [&] { return checking->expected() == storage->currentSqnum(); };
        log_.clear();
        datastream_->requestDatastreamFrom(0, checking, false, false);
        if (!waitUntil(caughtUp, kRunLimit)) {
            tally_.fail("stream: the stored blocks did not arrive");
            return;
        }
        for (int drop = 0; drop < kStreamDrops; ++drop) {
            const std::string what = "stream drop " + std::to_string(drop);
            const int accepted = server_->acceptedCount();
            const size_t requests = storage->requestedSqnums().size();
            server_->faults().dropAfterBytes(uniform(0, kStreamDropWindow));
            // New blocks are stored until the connection breaks inside them.
            const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
            while (server_->acceptedCount() == accepted && std::chrono::steady_clock::now() < deadline) {
                *now_ += kClockStep;
                waitUntil([&] { return caughtUp() || server_->acceptedCount() != accepted; });
            }
            ++tally_.runs;
            if (server_->acceptedCount() == accepted) {
                tally_.fail(what + ": the connection did not break");
                return;
            }
            if (!waitUntil([&] { return storage->requestedSqnums().size() > requests && caughtUp(); }, kRunLimit)) {
                tally_.fail(what + ": the stream did not resume (at block " + std::to_string(checking->expected()) + " of " +
                            std::to_string(storage->currentSqnum()) + ")");
                return;
            }
        }
        datastream_->stopStream();
        if (!waitUntil([&] { return storage->openStreamCount() == 0; }, kRunLimit))
            tally_.fail("stream: not closed");
        tally_.faults += log_.count(el::Level::Info, "Fault: ");
        tally_.blocks += checking->expected();
        if (const auto wrong = checking->firstWrong())
            tally_.fail("stream: block " + std::to_string(*wrong) + " is not the recorder's block of that number");
        if (log_.contains(el::Level::Warning, "Datastream sequence number mismatch"))
            tally_.fail("stream: " + log_.messages(el::Level::Warning).front());
        if (const auto difference = differenceFromGenerated(*decoder->group(), *storage))
            tally_.fail("stream: " + *difference);
        noteTaskErrors("stream");
    }

    // A task that ends with an exception is a fault of the program, whatever the recorder did.
    void noteTaskErrors(const std::string& what) {
        for (const auto& message : log_.messages(el::Level::Warning))
            if (message.rfind("Error when executing task", 0) == 0)
                tally_.fail(what + ": " + message);
    }

    static FeatureFactoryRegistry::Ptr featureRegistry() {
        auto registry = std::make_shared<FeatureFactoryRegistry>();
        registry->addFactory(std::make_shared<MftpFeatureFactory>());
        registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
        return registry;
    }

    std::mt19937_64& random_;
    SoakTally& tally_;
    LogCapture log_;
    QTemporaryDir directory_;
    std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(kRecorderStart);
    RecorderModel::Ptr model_;
    SimRecorderFeatures sim_;
    std::shared_ptr<SimStorage> card_;
    std::vector<std::string> paths_;
    std::unique_ptr<SimServer> server_;
    LoopbackConnection connection_{featureRegistry()};
    std::shared_ptr<MftpFeature> filesystem_;
    std::shared_ptr<GenericDatastreamFeature> datastream_;
    bool outage_ = false;
    std::string previous_; // the faults of the download before
};

TEST(FaultSoak, FilesAndStreamSurviveTheRecordersFaults) {
    std::cout << "fault soak: seed " << soakOptions.seed << std::endl;
    std::mt19937_64 random(soakOptions.seed);
    SoakTally tally;
    std::optional<MemoryReporter> memory;
    if (soakOptions.minutes > 0)
        memory.emplace();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(soakOptions.minutes);
    do {
        SoakRound(random, tally).run();
    } while (std::chrono::steady_clock::now() < end && tally.failures == 0 && !::testing::Test::HasFatalFailure());
    if (memory) {
        const std::vector<long> readings = memory->readings();
        memory.reset();
        // The first minute holds the start-up; later ones must stay within 10 % of it.
        for (size_t i = 1; i < readings.size(); ++i)
            if (readings[i] > readings[0] + readings[0] / 10)
                tally.fail("resident memory grew from " + std::to_string(readings[0]) + " kB to " + std::to_string(readings[i]) +
                           " kB by minute " + std::to_string(i + 1));
    }
    std::cout << tally.summary() << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    soakOptions.seed = std::random_device()();
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option == "--seed" || option == "--soak-minutes") && i + 1 < argc) {
            const std::string value = argv[++i];
            try {
                if (option == "--seed")
                    soakOptions.seed = std::stoull(value);
                else
                    soakOptions.minutes = std::stoi(value);
                continue;
            } catch (const std::exception&) {
            }
        }
        std::cerr << "usage: faultsoak [--seed S] [--soak-minutes N]" << std::endl;
        return 2;
    }
    configureTestLogging(false);
    return RUN_ALL_TESTS();
}
