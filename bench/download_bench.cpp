// File downloads over loopback TCP through the program's whole byte path (TCP line, reactor, frame
// parser, file system feature, file sink). The recorder is an in-process server that answers the
// file request with frames prepared beforehand, so that its side costs nothing.
//  - Raw downloads beside a plain socket reading the very same bytes; eight recorders at once on one
//    reactor beside one.
//  - Converting downloads: a recording of 12 channels x 1000 Hz in 512-byte Steim-2 records (the
//    simulator's), converted to miniSEED and to XX while it arrives, beside the raw download.
//  - What syncing a file before its rename costs (a power cut must leave the old file or the whole
//    new one): the raw and converting downloads again without it, and a recording's hour-long file
//    committed with and without it.
//  - The raw download as `morvelctl get` runs it, its progress line on, beside the bare one and a
//    plain socket writing the bytes to a file.
// The summary at the end puts each figure beside its limit. MORVEL_BENCH_MB sets the raw file's
// size (default 256), MORVEL_BENCH_RECORDING_MB the recording's (default 64).

#include "device/device.h"
#include "device/features/common/filetransferplan.h"
#include "common/partfile.h"
#include "device/features/morvel8/mftp/rawfilesink.h"
#include "device/features/morvel8/mftpfeature.h"
#include "io/mmxp/mmxpparser.h"
#include "io/mmxp/mmxpprotocol.h"
#include "io/reactor.h"
#include "io/tcp/tcplineservice.h"
#include "log.h"
#include "progressbar.h"
#include "simrecordgenerator.h"
#include "simrecorderstate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

using boost::asio::ip::tcp;

constexpr int kFileStream = 3;

size_t megabytes(const char* variable, int fallback) {
    const char* mb = std::getenv(variable);
    return size_t(mb ? std::atoi(mb) : fallback) << 20;
}

size_t fileSize() { return megabytes("MORVEL_BENCH_MB", 256); }

const byte_array& fileContents() {
    static const byte_array contents = [] {
        byte_array bytes(fileSize());
        std::mt19937 gen(7);
        for (auto& b : bytes)
            b = static_cast<std::byte>(gen() & 0xFF);
        return bytes;
    }();
    return contents;
}

constexpr int kRecordingChannels = 12;
constexpr int kRecordingRate = 1000;

struct Recording {
    byte_array bytes;
    int64_t samples = 0;
};

// As a recorder stores it: a metadata record once a minute, then the minute's Steim-2 records.
const Recording& recording() {
    static const Recording made = [] {
        SimRecordingConfig config;
        config.channels.clear();
        for (int c = 0; c < kRecordingChannels; ++c)
            config.channels.push_back("C" + std::to_string(c / 10) + std::to_string(c % 10));
        config.rate = kRecordingRate;
        const int64_t start = 1765000000 - SimRecorderState::kGpsEpochOffset;
        SimRecordGenerator generator(config, start);
        Recording r;
        const size_t size = megabytes("MORVEL_BENCH_RECORDING_MB", 64);
        for (int64_t minute = 0; r.bytes.size() < size; ++minute) {
            const byte_array metadata = generator.metadataRecord(start + 60 * minute);
            r.bytes.insert(r.bytes.end(), metadata.begin(), metadata.end());
            for (const byte_array& record : generator.advanceTo(start + 60 * (minute + 1)))
                r.bytes.insert(r.bytes.end(), record.begin(), record.end());
            r.samples += int64_t(60) * kRecordingRate * kRecordingChannels;
        }
        return r;
    }();
    return made;
}

// The answer to the file request and `file` as stream packets of `packetSize` data bytes, ending
// with the end mark, as one run of bytes.
std::shared_ptr<const byte_array> preparedAnswer(const byte_array& file, size_t packetSize) {
    static std::map<std::pair<const byte_array*, size_t>, std::shared_ptr<const byte_array>> prepared;
    if (auto it = prepared.find({&file, packetSize}); it != prepared.end())
        return it->second;
    byte_array out = MmxpPacket(mmxp::command::kMftp, bytesOf({1, kFileStream, 0, 0})).serialize();
    out.reserve(file.size() + file.size() / packetSize * 9 + 64);
    for (size_t at = 0; at < file.size(); at += packetSize) {
        const size_t n = std::min(packetSize, file.size() - at);
        byte_array payload = bytesOf({kFileStream, mmxp::stream_op::kContinues, 0});
        payload.insert(payload.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        const byte_array frame = MmxpPacket(mmxp::packet_type::kStream, payload).serializeUnpadded();
        out.insert(out.end(), frame.begin(), frame.end());
    }
    const byte_array end = MmxpPacket(mmxp::packet_type::kStream, bytesOf({kFileStream, mmxp::stream_op::kEnd, 0})).serializeUnpadded();
    out.insert(out.end(), end.begin(), end.end());
    return prepared[{&file, packetSize}] = std::make_shared<const byte_array>(std::move(out));
}

std::shared_ptr<const byte_array> preparedAnswer(size_t packetSize) { return preparedAnswer(fileContents(), packetSize); }

// A recorder on a loopback port: each accepted connection gets `bytes` written, either at once
// (for the plain socket) or after the first complete request frame (for the program).
class PreparedRecorder {
public:
    PreparedRecorder(std::shared_ptr<const byte_array> bytes, bool afterRequest)
        : bytes_(std::move(bytes)), afterRequest_(afterRequest), acceptor_(context_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~PreparedRecorder() {
        // A blocking accept wakes only for a connection.
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket wake(context_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void serve() {
        for (;;) {
            tcp::socket socket(context_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || stopping_)
                return;
            if (afterRequest_) {
                MmxpParser parser;
                std::array<std::byte, 4096> buffer;
                while (parser.packetCount() == 0) {
                    const size_t n = socket.read_some(boost::asio::buffer(buffer), error);
                    if (error)
                        break;
                    parser.feed(std::span(buffer.data(), n));
                }
            }
            boost::asio::write(socket, boost::asio::buffer(*bytes_), error);
            // Keep the connection until the peer has read everything and closes it.
            std::array<char, 256> drain;
            while (!error)
                socket.read_some(boost::asio::buffer(drain), error);
        }
    }

    const std::shared_ptr<const byte_array> bytes_;
    const bool afterRequest_;
    std::atomic<bool> stopping_{false};
    boost::asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

void PlainSocket(benchmark::State& state) {
    PreparedRecorder recorder(preparedAnswer(static_cast<size_t>(state.range(0))), false);
    const size_t expected = preparedAnswer(static_cast<size_t>(state.range(0)))->size();
    boost::asio::io_context context;
    for (auto _ : state) {
        tcp::socket socket(context);
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), recorder.port()));
        std::vector<char> buffer(1 << 16);
        size_t received = 0;
        boost::system::error_code error;
        while (received < expected && !error)
            received += socket.read_some(boost::asio::buffer(buffer), error);
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize()));
}

// The limit of a download to disk: a plain socket reading the same bytes and writing them to a file
// in blocks of 256 KiB, as the raw sink writes.
void PlainSocketToFile(benchmark::State& state) {
    PreparedRecorder recorder(preparedAnswer(static_cast<size_t>(state.range(0))), false);
    const size_t expected = preparedAnswer(static_cast<size_t>(state.range(0)))->size();
    QTemporaryDir directory;
    const std::string path = directory.filePath("file").toStdString();
    boost::asio::io_context context;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::setvbuf(file, nullptr, _IONBF, 0);
        tcp::socket socket(context);
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), recorder.port()));
        constexpr size_t kBlock = 256 * 1024;
        std::vector<char> block(kBlock);
        size_t filled = 0, received = 0;
        boost::system::error_code error;
        while (received < expected && !error) {
            const size_t n = socket.read_some(boost::asio::buffer(block.data() + filled, std::min<size_t>(kBlock - filled, 1 << 16)), error);
            filled += n;
            received += n;
            if (filled == kBlock || received >= expected) {
                std::fwrite(block.data(), 1, filled, file);
                filled = 0;
            }
        }
        std::fclose(file);
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize()));
}

// The program's side of one or more recorders on one reactor, each downloading the whole file.
class Downloaders {
public:
    Downloaders(const std::vector<uint16_t>& ports) : reactor_(std::make_shared<Reactor>()) {
        service_.start();
        reactor_->start();
        for (uint16_t port : ports) {
            const QString address = QString("tcp://127.0.0.1:%1").arg(port);
            std::promise<void> connected;
            auto subscription = service_.connectedSignal.connect([&connected](const TcpLine::Ptr&) { connected.set_value(); });
            auto line = service_.open(address);
            connected.get_future().wait();
            subscription.disconnect();
            reactor_->addLine(line);
            auto device = std::make_shared<Device>(address, reactor_);
            // A Morvel-8 family type whose recordings are converted, to miniSEED too.
            device->setIdentity(1, 210, 0, QStringLiteral("BENCH"));
            auto mftp = std::make_shared<MftpFeature>();
            mftp->setDevice(device);
            devices_.push_back(device);
            features_.push_back(mftp);
        }
    }
    ~Downloaders() {
        reactor_->stop();
        service_.stop();
    }

    // Downloads the file of `size` bytes on every line at once into the sink made for each device;
    // returns when all are complete.
    void downloadAll(size_t size, const std::function<FileDataSink::Ptr(size_t, const Device::Ptr&)>& makeSink) {
        std::mutex lock;
        std::condition_variable done;
        size_t finished = 0;
        std::vector<FileDataSink::Ptr> sinks;
        for (size_t i = 0; i < features_.size(); ++i) {
            auto sink = makeSink(i, devices_[i]);
            QObject::connect(sink.get(), &FileDataSink::fileDownloaded, [&] {
                std::lock_guard guard(lock);
                ++finished;
                done.notify_all();
            });
            QObject::connect(sink.get(), &FileDataSink::downloadFailed, [](const QString& reason) {
                std::fprintf(stderr, "download failed: %s\n", qPrintable(reason));
                std::abort();
            });
            sinks.push_back(sink);
            features_[i]->requestFile("/file", sink, 0, static_cast<int>(size));
        }
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return finished == features_.size(); });
    }

    // Downloads the file on the first line into `sink` while this thread waits in its event loop,
    // as morvelctl's main thread does: what the sink reports to an object of this thread crosses
    // over to it.
    void downloadInEventLoop(size_t size, const FileDataSink::Ptr& sink) {
        QEventLoop loop;
        QObject::connect(sink.get(), &FileDataSink::fileDownloaded, &loop, &QEventLoop::quit);
        QObject::connect(sink.get(), &FileDataSink::downloadFailed, &loop, [](const QString& reason) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(reason));
            std::abort();
        });
        features_.front()->requestFile("/file", sink, 0, size);
        loop.exec();
    }

private:
    TcpLineService service_;
    Reactor::Ptr reactor_;
    std::vector<Device::Ptr> devices_;
    std::vector<std::shared_ptr<MftpFeature>> features_;
};

// Runs `round` once per iteration against `recorders` recorders serving `answer`, timing only
// the downloads.
void downloadRounds(benchmark::State& state, const std::shared_ptr<const byte_array>& answer, size_t recorders,
                    const std::function<void(Downloaders&)>& round) {
    std::vector<std::unique_ptr<PreparedRecorder>> peers;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < recorders; ++i) {
        peers.push_back(std::make_unique<PreparedRecorder>(answer, true));
        ports.push_back(peers.back()->port());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto downloaders = std::make_unique<Downloaders>(ports);
        state.ResumeTiming();
        round(*downloaders);
        state.PauseTiming();
        downloaders.reset();
        state.ResumeTiming();
    }
}

void Download(benchmark::State& state) {
    const size_t recorders = static_cast<size_t>(state.range(1));
    QTemporaryDir directory;
    downloadRounds(state, preparedAnswer(static_cast<size_t>(state.range(0))), recorders, [&](Downloaders& downloaders) {
        downloaders.downloadAll(fileSize(), [&](size_t i, const Device::Ptr&) {
            // Every round replaces the files of the round before.
            return std::make_shared<RawFileSink>(QString("%1/file%2").arg(directory.path()).arg(i), static_cast<int>(fileSize()), true);
        });
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize() * recorders));
}

// The raw download as `morvelctl get --format raw` makes it on a terminal: the sink's progress goes
// to the main thread's progress line (drawn into /dev/null), which waits in its event loop.
void CommandDownload(benchmark::State& state) {
    QTemporaryDir directory;
    std::FILE* terminal = std::fopen("/dev/null", "w");
    downloadRounds(state, preparedAnswer(static_cast<size_t>(state.range(0))), 1, [&](Downloaders& downloaders) {
        ProgressBar bar(ProgressBar::Unit::Bytes, terminal);
        QObject mainThread;
        auto sink = std::make_shared<RawFileSink>(directory.filePath("file"), fileSize(), true);
        QObject::connect(sink.get(), &FileDataSink::progress, &mainThread,
                         [&bar](quint64 received, quint64 expected) { bar.update(int64_t(received), int64_t(expected), "/file"); });
        downloaders.downloadInEventLoop(fileSize(), sink);
        bar.finish();
    });
    std::fclose(terminal);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize()));
}

// The recording downloaded and converted as the file browser and `morvelctl get` do it.
void ConvertingDownload(benchmark::State& state) {
    const auto format = static_cast<DownloadFormat>(state.range(0));
    const Recording& source = recording();
    // Converted files are named from their data: a fresh directory each round, removed at the end.
    std::vector<std::unique_ptr<QTemporaryDir>> directories;
    downloadRounds(state, preparedAnswer(source.bytes, 1024), 1, [&](Downloaders& downloaders) {
        const QString directory = directories.emplace_back(std::make_unique<QTemporaryDir>())->path();
        downloaders.downloadAll(source.bytes.size(), [&](size_t, const Device::Ptr& device) {
            const auto plan = FileTransferPlan::choose(format, QStringLiteral("file"), device->type(), 1, false);
            return plan.createSink(directory, static_cast<int>(source.bytes.size()), device);
        });
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.bytes.size()));
    state.counters["samples_per_second"] = benchmark::Counter(double(source.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same downloads without syncing their files before the rename.
class WithoutSync {
public:
    WithoutSync() { PartFile::setSyncOnCommit(false); }
    ~WithoutSync() { PartFile::setSyncOnCommit(true); }
};

void DownloadWithoutSync(benchmark::State& state) {
    const WithoutSync unsynced;
    Download(state);
}

void ConvertingDownloadWithoutSync(benchmark::State& state) {
    const WithoutSync unsynced;
    ConvertingDownload(state);
}

// An hour of the stream recorded to one file as the stream page does it (12 channels x 100 Hz of
// 32-bit samples, about 17 MB, in writes of one second), then committed: the sync is paid once per
// file.
void RecordingFileHour(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    PartFile::setSyncOnCommit(sync);
    const std::vector<char> second(12 * 100 * 4, 'x');
    constexpr int kSeconds = 3600;
    QTemporaryDir directory;
    int round = 0;
    for (auto _ : state) {
        RecordingFile file;
        file.start(QString("%1/hour%2.xx").arg(directory.path()).arg(round++));
        for (int i = 0; i < kSeconds; ++i)
            file.write(second.data(), qint64(second.size()));
        if (!file.finish())
            state.SkipWithError("the recording file could not be written");
    }
    PartFile::setSyncOnCommit(true);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(second.size()) * kSeconds);
}

// Three repetitions each, and their medians compared: the first run into a fresh page cache can be
// twice as slow on a virtual machine whose memory the host hands over as it is first touched.
BENCHMARK(PlainSocket)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(PlainSocketToFile)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(Download)->Args({1024, 1})->Args({16384, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(CommandDownload)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(Download)->Name("EightRecordersOneReactor")->Args({1024, 8})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ConvertingDownload)->Name("ConvertingDownload/miniseed")->Arg(int(DownloadFormat::Miniseed))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ConvertingDownload)->Name("ConvertingDownload/xx")->Arg(int(DownloadFormat::Xx))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(DownloadWithoutSync)->Args({1024, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ConvertingDownloadWithoutSync)->Name("ConvertingDownloadWithoutSync/miniseed")->Arg(int(DownloadFormat::Miniseed))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(ConvertingDownloadWithoutSync)->Name("ConvertingDownloadWithoutSync/xx")->Arg(int(DownloadFormat::Xx))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(RecordingFileHour)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// Keeps each benchmark's median rate for the summary of each figure beside its limit.
class LimitReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            const std::string name = run.benchmark_name();
            const std::string shortName = name.substr(0, name.find("/iterations"));
            if (const auto bytes = run.counters.find("bytes_per_second"); bytes != run.counters.end())
                bytesPerSecond_[shortName] = bytes->second.value;
            if (const auto samples = run.counters.find("samples_per_second"); samples != run.counters.end())
                samplesPerSecond_[shortName] = samples->second.value;
        }
    }

    void printSummary() const {
        std::printf("\n");
        compare("Raw download, 1 KB packets", "Download/1024/1", "plain socket", "PlainSocket/1024", "%");
        compare("Raw download, 16 KB packets", "Download/16384/1", "plain socket", "PlainSocket/16384", "%");
        compare("morvelctl get, progress line on, 1 KB packets", "CommandDownload/1024", "bare download", "Download/1024/1", "%");
        compare("morvelctl get, progress line on, 1 KB packets", "CommandDownload/1024", "plain socket writing a file",
                "PlainSocketToFile/1024", "%");
        compare("Eight recorders, one reactor, total", "EightRecordersOneReactor/1024/8", "one recorder", "Download/1024/1", "%");
        for (const char* format : {"miniseed", "xx"}) {
            const std::string name = std::string("ConvertingDownload/") + format + (std::string(format) == "xx" ? "/1" : "/0");
            compare(("Converting download to " + std::string(format)).c_str(), name, "raw download", "Download/1024/1", "x");
            if (const auto samples = samplesPerSecond_.find(name); samples != samplesPerSecond_.end())
                std::printf("    %.1f M samples/s\n", samples->second / 1e6);
        }
        compare("Raw download, synced before the rename", "Download/1024/1", "without the sync", "DownloadWithoutSync/1024/1", "%");
        compare("Converting download to miniseed, synced", "ConvertingDownload/miniseed/0", "without the sync", "ConvertingDownloadWithoutSync/miniseed/0", "%");
        compare("Converting download to xx, synced", "ConvertingDownload/xx/1", "without the sync", "ConvertingDownloadWithoutSync/xx/1", "%");
        compare("An hour's recording file, synced", "RecordingFileHour/1", "without the sync", "RecordingFileHour/0", "%");
    }

private:
    // "%": ours as a share of the limit; "x": how many times slower than the limit ours is.
    void compare(const char* label, const std::string& ours, const char* limitLabel, const std::string& limit, const char* form) const {
        const auto o = bytesPerSecond_.find(ours);
        const auto l = bytesPerSecond_.find(limit);
        if (o == bytesPerSecond_.end() || l == bytesPerSecond_.end() || o->second <= 0)
            return;
        const double oursMb = o->second / 1e6, limitMb = l->second / 1e6;
        if (std::string(form) == "%")
            std::printf("%s: %.0f MB/s beside %s %.0f MB/s: %.0f %%\n", label, oursMb, limitLabel, limitMb, 100 * oursMb / limitMb);
        else
            std::printf("%s: %.0f MB/s beside %s %.0f MB/s: %.2f times slower\n", label, oursMb, limitLabel, limitMb, limitMb / oursMb);
    }

    std::map<std::string, double> bytesPerSecond_;
    std::map<std::string, double> samplesPerSecond_;
};

} // namespace

int main(int argc, char** argv) {
    // The command's case waits in an event loop, as morvelctl's main thread does.
    QCoreApplication application(argc, argv);
    // As the program logs normally: information and warnings to the file, nothing on the console.
    QTemporaryDir logDirectory;
    QDir::setCurrent(logDirectory.path());
    initLogging(false, kMaxLogFileSize, LogConsole::None);
    benchmark::Initialize(&argc, argv);
    LimitReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
}
