// Raw file downloads over loopback TCP through the program's whole byte path (TCP line, reactor,
// frame parser, file system feature, raw file sink), beside a plain socket reading the very same
// bytes. The recorder is an in-process server that answers the file request with frames prepared
// beforehand, so that its side costs nothing. MORVEL_BENCH_MB sets the file size (default 256).

#include "device/device.h"
#include "device/features/morvel8/mftp/rawfilesink.h"
#include "device/features/morvel8/mftpfeature.h"
#include "io/mmxp/mmxpparser.h"
#include "io/mmxp/mmxpprotocol.h"
#include "io/reactor.h"
#include "io/tcp/tcplineservice.h"
#include "log.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

using boost::asio::ip::tcp;

constexpr int kFileStream = 3;

size_t fileSize() {
    const char* mb = std::getenv("MORVEL_BENCH_MB");
    return size_t(mb ? std::atoi(mb) : 256) << 20;
}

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

// The answer to the file request and the file as stream packets of `packetSize` data bytes,
// ending with the end mark, as one run of bytes.
std::shared_ptr<const byte_array> preparedAnswer(size_t packetSize) {
    static std::map<size_t, std::shared_ptr<const byte_array>> prepared;
    if (auto it = prepared.find(packetSize); it != prepared.end())
        return it->second;
    const byte_array& file = fileContents();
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
    return prepared[packetSize] = std::make_shared<const byte_array>(std::move(out));
}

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

    // Downloads the file on every line at once; returns when all are complete.
    void downloadAll(const QString& directory) {
        std::mutex lock;
        std::condition_variable done;
        size_t finished = 0;
        std::vector<FileDataSink::Ptr> sinks;
        for (size_t i = 0; i < features_.size(); ++i) {
            // Every round replaces the files of the round before.
            auto sink = std::make_shared<RawFileSink>(QString("%1/file%2").arg(directory).arg(i), static_cast<int>(fileSize()), true);
            QObject::connect(sink.get(), &FileDataSink::fileDownloaded, [&] {
                std::lock_guard guard(lock);
                ++finished;
                done.notify_all();
            });
            sinks.push_back(sink);
            features_[i]->requestFile("/file", sink, 0, static_cast<int>(fileSize()));
        }
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return finished == features_.size(); });
    }

private:
    TcpLineService service_;
    Reactor::Ptr reactor_;
    std::vector<Device::Ptr> devices_;
    std::vector<std::shared_ptr<MftpFeature>> features_;
};

void Download(benchmark::State& state) {
    const size_t recorders = static_cast<size_t>(state.range(1));
    std::vector<std::unique_ptr<PreparedRecorder>> peers;
    std::vector<uint16_t> ports;
    const auto answer = preparedAnswer(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < recorders; ++i) {
        peers.push_back(std::make_unique<PreparedRecorder>(answer, true));
        ports.push_back(peers.back()->port());
    }
    QTemporaryDir directory;
    for (auto _ : state) {
        state.PauseTiming();
        auto downloaders = std::make_unique<Downloaders>(ports);
        state.ResumeTiming();
        downloaders->downloadAll(directory.path());
        state.PauseTiming();
        downloaders.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileSize() * recorders));
}

BENCHMARK(PlainSocket)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Download)->Args({1024, 1})->Args({16384, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Download)->Name("EightRecordersOneReactor")->Args({1024, 8})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // As the program logs normally: information and warnings to the file, nothing on the console.
    QTemporaryDir logDirectory;
    QDir::setCurrent(logDirectory.path());
    initLogging(false, kMaxLogFileSize, LogConsole::None);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
