/*
 * Probes a list of IPv4 hosts over TCP on a separate thread and reports those that identify
 * themselves. Each host gets a probe that connects, asks for the identification, then for the
 * version name, and ends; an ended probe makes room for the next host. The probes and their
 * counters belong to the scan's thread. Results travel as queued calls to the owner's thread,
 * where running_ and answered_ are kept, and a call from a scan that has since been replaced is
 * dropped there.
 */
#include "fleet/recorderscanner.h"

#include "device/device.h"
#include "fleet/addressrange.h"
#include "io/lineaddress.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpparser.h"
#include "io/mmxp/mmxpprotocol.h"
#include "log.h"

#include <QMetaObject>
#include <QPointer>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <thread>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The state of one host's exchange. The pending handlers hold it by shared_ptr, so its socket and
// buffers last as long as the operations using them, even after it has left probes_.
struct Probe {
    Probe(asio::io_context& io, quint32 host) : host(host), socket(io), timer(io) {}

    quint32 host;
    tcp::socket socket;
    asio::steady_timer timer;
    MmxpParser parser;
    byte_array request;
    std::array<std::byte, 2048> buffer{};
    // Set once the identification is read, so a probe that fails or times out during the second
    // request still reports its recorder, with an empty version tag.
    std::optional<RecorderScanner::Found> found;
    bool askedVersion = false;
    bool ended = false;
};

} // namespace

// One scan: its own io_context and thread, the hosts, and the probes in flight. Everything but
// the constructor, shutdown() and the destructor runs on the scan's thread.
class RecorderScanner::Scan : public std::enable_shared_from_this<Scan> {
public:
    Scan(RecorderScanner* owner, Options options, QVector<quint32> hosts)
        : owner_(owner), options_(options), hosts_(std::move(hosts)), work_(asio::make_work_guard(io_)) {}

    ~Scan() { shutdown(); }

    int total() const { return hosts_.size(); }

    void run() {
        // Queued before the thread exists, so that launchMore() runs on it and not on the caller's
        // thread. The work guard keeps io_.run() waiting even with no probe left, until shutdown()
        // drops it.
        asio::post(io_, [self = shared_from_this()] { self->launchMore(); });
        thread_ = std::thread([this] { io_.run(); });
    }

    void cancel() {
        asio::post(io_, [self = shared_from_this()] {
            self->cancelled_ = true;
            // Closing only aborts the pending operations; their handlers run later and call end(),
            // so probes_ does not change under this loop.
            for (const auto& probe : self->probes_)
                self->close(*probe);
            self->endIfDone();
        });
    }

    // Closes every connection and joins the thread; no signal is sent after it returns.
    void shutdown() {
        // Never run, or already joined: the destructor's call after an explicit shutdown() does
        // nothing.
        if (!thread_.joinable())
            return;
        asio::post(io_, [this] {
            for (const auto& probe : probes_)
                close(*probe);
            // While the guard is held, run() does not return and the join below would wait
            // forever.
            work_.reset();
        });
        thread_.join();
        io_.stop();
    }

private:
    void launchMore() {
        // With 100 hosts and a concurrency of 32 the first call starts 32 probes; after that each
        // ended probe lets one more start.
        while (!cancelled_ && static_cast<int>(probes_.size()) < options_.concurrency && next_ < hosts_.size())
            startProbe(hosts_[next_++]);
        endIfDone();
    }

    void startProbe(quint32 host) {
        auto probe = std::make_shared<Probe>(io_, host);
        probes_.push_back(probe);
        probe->timer.expires_after(options_.timeout);
        probe->timer.async_wait([this, probe](const boost::system::error_code& error) {
            if (!error)
                close(*probe); // the pending connect or read ends the probe
        });
        const tcp::endpoint endpoint(asio::ip::address_v4(host), options_.port);
        probe->socket.async_connect(endpoint, [this, probe](const boost::system::error_code& error) {
            if (error)
                return end(probe);
            send(probe, MmxpPacketFactory().idRequest());
        });
    }

    void send(const std::shared_ptr<Probe>& probe, const MmxpPacket& request) {
        // Kept in the probe because async_write reads these bytes until its handler runs. The
        // second request replaces the first only after that one has been written and answered.
        probe->request = request.serialize();
        asio::async_write(probe->socket, asio::buffer(probe->request), [this, probe](const boost::system::error_code& error, size_t) {
            if (error)
                return end(probe);
            read(probe);
        });
    }

    void read(const std::shared_ptr<Probe>& probe) {
        probe->socket.async_read_some(asio::buffer(probe->buffer), [this, probe](const boost::system::error_code& error, size_t size) {
            if (error)
                return end(probe);
            probe->parser.feed(std::span<const std::byte>(probe->buffer.data(), size));
            // TCP keeps no packet borders: one read may bring part of a packet or several. The
            // probe's one parser is fed across reads, and without a usable answer the read below
            // goes on.
            while (probe->parser.packetCount() > 0) {
                const MmxpPacket packet = probe->parser.takePacket();
                // The top bit marks a refusal and is masked off here, so that takeAnswer() sees
                // refusals too. Both answers, identification and version name, have to pass this
                // same test.
                if ((packet.type() & 0x7F) != mmxp::command::kIdentification)
                    continue; // not an answer to us (a stream left running, say)
                if (!takeAnswer(*probe, packet))
                    return end(probe);
                if (!probe->askedVersion) {
                    probe->askedVersion = true;
                    return send(probe, MmxpPacketFactory().versionNameRequest());
                }
                return end(probe);
            }
            read(probe);
        });
    }

    // False when the probe has nothing more to learn.
    bool takeAnswer(Probe& probe, const MmxpPacket& packet) const {
        // Which answer this is follows from askedVersion, not from the packet. Only a readable
        // identification returns true; after the version name there is nothing more to ask,
        // whatever came.
        const bool refused = (packet.type() & 0x80) != 0;
        try {
            if (!probe.askedVersion) {
                if (refused)
                    return false;
                const IdAnswer id = IdAnswer::read(packet.payload());
                RecorderScanner::Found found;
                found.address = LineAddress::tcp(probe.host, options_.port).toString();
                found.typeCode = id.deviceType;
                found.model = deviceModelName(id.deviceType);
                found.serial = id.serialNumber;
                found.name = id.deviceName;
                found.firmware = id.firmwareVersion;
                // Assigned after the whole answer was read, so an exception above leaves it empty
                // and the host is counted as done but not as a recorder.
                probe.found = found;
                return true;
            }
            if (!refused)
                probe.found->versionTag = VersionNameAnswer::read(packet.payload()).versionTag;
        } catch (const std::exception&) {
            // Whoever answers like this is no recorder we can name, or one whose tag we skip.
            LOG(DEBUG) << "Scan: " << AddressRange::toText(probe.host).toStdString() << ": unreadable answer";
        }
        return false;
    }

    // May run twice for one probe, from the timer and again from end(). The errors are ignored
    // because a socket that never connected, or is closed already, reports one.
    void close(Probe& probe) {
        boost::system::error_code ignored;
        probe.socket.shutdown(tcp::socket::shutdown_both, ignored);
        probe.socket.close(ignored);
        probe.timer.cancel();
    }

    void end(const std::shared_ptr<Probe>& probe) {
        if (probe->ended)
            return;
        probe->ended = true;
        close(*probe);
        // Removed before launchMore(), which counts probes_ to find a free place. The report is
        // queued before launchMore() can queue the finish, so finished() comes after the last
        // progress().
        probes_.remove(probe);
        ++ended_;
        report(probe->found, ended_);
        launchMore();
    }

    void report(const std::optional<Found>& found, int done) {
        const int total = hosts_.size();
        QMetaObject::invokeMethod(owner_, [owner = owner_, scan = weak_from_this(), found, done, total] {
            auto self = scan.lock();
            if (!self || owner->scan_ != self)
                return;
            if (found) {
                ++owner->answered_;
                Q_EMIT owner->found(*found);
            }
            Q_EMIT owner->progress(done, total);
        }, Qt::QueuedConnection);
    }

    void endIfDone() {
        // Done when nothing is in flight and no host is left to start, or cancel() has ruled the
        // rest out. An empty host list gets here from the first launchMore() and finishes with 0
        // of 0.
        if (finishedSent_ || !probes_.empty() || (!cancelled_ && next_ < hosts_.size()))
            return;
        finishedSent_ = true;
        QMetaObject::invokeMethod(owner_, [owner = owner_, scan = weak_from_this()] {
            auto self = scan.lock();
            if (!self || owner->scan_ != self)
                return;
            owner->running_ = false;
            Q_EMIT owner->finished(owner->answered_, self->total());
        }, Qt::QueuedConnection);
    }

    RecorderScanner* const owner_;
    const Options options_;
    const QVector<quint32> hosts_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::list<std::shared_ptr<Probe>> probes_;
    int next_ = 0;
    int ended_ = 0;
    bool cancelled_ = false;
    bool finishedSent_ = false;
};

RecorderScanner::RecorderScanner(QObject* parent) : RecorderScanner(Options{}, parent) {}

RecorderScanner::RecorderScanner(Options options, QObject* parent) : QObject(parent), options_(options) {
    qRegisterMetaType<RecorderScanner::Found>();
}

RecorderScanner::~RecorderScanner() {
    // The scan's thread posts to this object through a plain pointer, so it has to be joined
    // before the object goes.
    if (scan_)
        scan_->shutdown();
}

void RecorderScanner::start(const QVector<quint32>& hosts) {
    if (scan_)
        scan_->shutdown();
    answered_ = 0;
    running_ = true;
    Options options = options_;
    // With 0 or less launchMore() would start nothing while hosts remained, and finished() would
    // never come.
    options.concurrency = std::max(1, options.concurrency);
    scan_ = std::make_shared<Scan>(this, options, hosts);
    scan_->run();
}

void RecorderScanner::cancel() {
    if (scan_ && running_)
        scan_->cancel();
}
