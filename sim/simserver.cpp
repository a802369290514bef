/*
 * Accepts TCP connections on a dedicated I/O thread and gives each socket to a session that talks
 * to the shared model. start() listens before that thread exists; afterwards the acceptor, the
 * session list and the reboot timer are touched only by jobs and handlers on it. The list holds
 * weak pointers, since pending operations keep a session alive. A reboot closes everything and
 * lets a timer listen again.
 */
#include "simserver.h"

#include "log.h"
#include "simsession.h"

#include <algorithm>
#include <future>
#include <stdexcept>

SimServer::SimServer(RecorderModel::Ptr model, std::string address, uint16_t port)
    : model_(std::move(model)), faults_(std::make_shared<FaultPlan>()), address_(std::move(address)), port_(port),
      acceptor_(context_) {}

SimServer::~SimServer() {
    stop();
}

void SimServer::start() {
    if (thread_.joinable())
        return;
    // stop() leaves the context stopped, and run() would return at once without this.
    context_.restart();
    // Done before the thread starts, so a bind error reaches the caller and start() can be tried
    // again.
    listen();
    // Keeps run() going when nothing is pending, as after stopListening() with no peers; otherwise
    // later posted jobs would never run.
    workGuard_.emplace(context_.get_executor());
    thread_ = std::thread([this] { context_.run(); });
}

void SimServer::stop() {
    if (!thread_.joinable())
        return;
    // Must not be called on the I/O thread, which would wait for itself here.
    runOnIoThread([this] {
        boost::system::error_code ignored;
        if (rebootTimer_)
            rebootTimer_->cancel();
        acceptor_.close(ignored);
        for (auto& weak : sessions_)
            if (auto session = weak.lock())
                session->close();
        sessions_.clear();
    });
    workGuard_.reset();
    context_.stop();
    thread_.join();
    LOG(INFO) << "Stopped";
}

void SimServer::runOnIoThread(const std::function<void()>& job) {
    if (!thread_.joinable()) {
        job();
        return;
    }
    std::promise<void> done;
    // Capturing by reference works because get() holds this frame until the job ends; it also
    // rethrows the job's exception in the caller.
    boost::asio::post(context_, [&] {
        try {
            job();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

uint32_t SimServer::serialOfAddress(const std::string& address, uint16_t port) {
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address(address, error);
    const uint32_t low = !error && ip.is_v4() ? ip.to_v4().to_uint() & 0xFFFFu : 0u;
    return low << 16 | port;
}

void SimServer::listen() {
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address(address_, error);
    if (error)
        throw std::runtime_error("Invalid listening address: " + address_);
    const boost::asio::ip::tcp::endpoint endpoint(ip, port_);
    acceptor_.open(endpoint.protocol(), error);
    if (!error)
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        // An acceptor left open would make startListening() do nothing on the next try.
        acceptor_.close(ignored);
        throw std::runtime_error("Unable to listen on " + address_ + ":" + std::to_string(port_) + ": " + error.message());
    }
    port_ = acceptor_.local_endpoint().port();
    if (serialFromAddress_)
        model_->setSerialNumber(serialOfAddress(address_, port_));
    LOG(INFO) << "Listening on " << address_ << ":" << port_;
    accept();
}

void SimServer::accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
        if (error)
            return; // the acceptor was closed
        ++acceptedCount_;
        auto session = std::make_shared<SimSession>(std::move(socket), model_, faults_, openCount_);
        // Decided at accept time: a connection accepted before a downtime was set never triggers a
        // restart.
        if (rebootDowntime_)
            session->setRebootHandler([this] { restart(); });
        std::erase_if(sessions_, [](const std::weak_ptr<SimSession>& s) { return s.expired(); });
        sessions_.push_back(session);
        session->start();
        accept();
    });
}

void SimServer::restart() {
    LOG(INFO) << "Rebooting: away for " << rebootDowntime_->count() << " ms";
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : sessions_)
        if (auto session = weak.lock())
            session->close();
    sessions_.clear();
    // Replacing a timer that is still waiting cancels it, and its handler then ends with an error.
    rebootTimer_ = std::make_unique<boost::asio::steady_timer>(context_, *rebootDowntime_);
    rebootTimer_->async_wait([this](const boost::system::error_code& error) {
        // Nothing to do when cancelled, or when startListening() ended the downtime early.
        if (error || acceptor_.is_open())
            return;
        try {
            // An exception leaving the handler would escape run() and end the process.
            listen();
        } catch (const std::exception& e) {
            LOG(WARNING) << "After the reboot: " << e.what();
        }
    });
}

void SimServer::stopListening() {
    runOnIoThread([this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        LOG(INFO) << "Not listening";
    });
}

void SimServer::startListening() {
    runOnIoThread([this] {
        if (!acceptor_.is_open())
            listen();
    });
}

void SimServer::dropConnections() {
    runOnIoThread([this] {
        LOG(INFO) << "Dropping connections";
        for (auto& weak : sessions_)
            if (auto session = weak.lock())
                session->close();
        sessions_.clear();
    });
}

int SimServer::openConnectionCount() const {
    return openCount_;
}
