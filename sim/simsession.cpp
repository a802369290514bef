#include "simsession.h"

#include "io/mmxp/mmxpprotocol.h"
#include "log.h"
#include "simstreampackets.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

// connection_ and pushTimer_ are initialised from model_ and socket_, which therefore have to stay
// declared ahead of them in the class.
SimSession::SimSession(boost::asio::ip::tcp::socket socket, RecorderModel::Ptr model, std::shared_ptr<FaultPlan> faults,
                       std::atomic<int>& openCount)
    : socket_(std::move(socket)), model_(std::move(model)), faults_(std::move(faults)), connection_(model_->openConnection()),
      openCount_(openCount), pushTimer_(socket_.get_executor()) {
    ++openCount_;
}

SimSession::~SimSession() {
    close();
}

void SimSession::start() {
    boost::system::error_code error;
    const auto peer = socket_.remote_endpoint(error);
    LOG(INFO) << "Connection from " << (error ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port()));
    read();
    schedulePush();
}

void SimSession::close() {
    if (closed_)
        return;
    // Set first, so that the count and the model's connection are released once, whichever path
    // comes here: a read or write error, the server or the destructor.
    closed_ = true;
    --openCount_;
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    pushTimer_.cancel();
    model_->closeConnection(connection_);
    LOG(INFO) << "Connection closed";
}

void SimSession::read() {
    socket_.async_read_some(boost::asio::buffer(readBuffer_),
                            [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
                                if (error || self->closed_) {
                                    self->close();
                                    return;
                                }
                                self->parser_.feed(std::span<const std::byte>(self->readBuffer_.data(), size));
                                while (self->parser_.packetCount() > 0) {
                                    const MmxpPacket request = self->parser_.frontPacket();
                                    self->parser_.popPacket();
                                    self->handleRequest(request);
                                }
                                if (!self->closed_)
                                    self->read();
                            });
}

void SimSession::handleRequest(const MmxpPacket& request) {
    LOG(INFO) << "Request: type " << request.type() << ", " << request.payload().size() << " bytes";
    const auto frames = faults_->shape(request, model_->handle(request, connection_));
    for (const auto& frame : frames) {
        if (frame.delay.count() <= 0) {
            send(frame.bytes);
            continue;
        }
        // Counts answers still held back. With frames due after 0 and 50 ms, the first is queued
        // now and the count is 1, so pushDue() and rebootIfAnswered() hold off until the timer has
        // fired.
        ++delayedAnswers_;
        auto timer = std::make_shared<boost::asio::steady_timer>(socket_.get_executor(), frame.delay);
        // The handler holds its own timer, because destroying a steady_timer cancels the wait.
        timer->async_wait([self = shared_from_this(), timer, bytes = frame.bytes](const boost::system::error_code& error) {
            --self->delayedAnswers_;
            if (!error)
                self->send(bytes);
        });
    }
    if (request.type() == mmxp::command::kReboot && rebootHandler_)
        rebootPending_ = true;
    // A stream that the request started begins right after its answer.
    pushDue();
    rebootIfAnswered();
}

// Tried after a request and again when the write queue runs dry. An answer being written keeps
// writing_ true and a delayed one keeps the count above 0, so the restart follows the last of
// them.
void SimSession::rebootIfAnswered() {
    if (!rebootPending_ || writing_ || delayedAnswers_ > 0)
        return;
    rebootPending_ = false;
    // Posted: the handler closes this session, which must not happen inside its own handlers.
    boost::asio::post(socket_.get_executor(), rebootHandler_);
}

void SimSession::schedulePush() {
    if (closed_)
        return;
    pushTimer_.expires_after(kPushPollPeriod);
    pushTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // close() cancels the timer, but a wait that had already expired still arrives without an
        // error; closed_ catches that one.
        if (error || self->closed_)
            return;
        self->pushDue();
        self->schedulePush();
    });
}

// Pushed packets bypass the per-request faults but not the send budget: they are queued behind
// the answers, so a connection cut by the budget can end in the middle of a stream.
void SimSession::pushDue() {
    // A hung recorder keeps what is due until it comes back.
    if (closed_ || delayedAnswers_ > 0 || faults_->hung())
        return;
    for (const auto& packet : model_->duePackets(connection_))
        send(simSerialize(packet));
}

void SimSession::send(byte_array bytes) {
    if (closed_)
        return;
    // During a write the frame just waits here: the completion handler calls writeNext(), which
    // picks it up.
    writeQueue_.push_back(std::move(bytes));
    if (!writing_)
        writeNext();
}

void SimSession::writeNext() {
    if (closed_ || writeQueue_.empty()) {
        writing_ = false;
        rebootIfAnswered();
        return;
    }
    writing_ = true;
    // Queued frames go out together: a file's hundreds of thousands of small stream packets would
    // otherwise cost a system call each, and the simulator would be slower than the program.
    constexpr size_t kMostFrames = 64;
    std::vector<boost::asio::const_buffer> buffers;
    bool drop = false;
    for (byte_array& frame : writeQueue_) {
        if (buffers.size() == kMostFrames)
            break;
        // The budget is taken frame by frame in queue order. If it ends inside a frame, say after
        // 10 of 40 bytes, the frame is cut to 10, goes out as the last buffer, and the connection
        // closes after that write.
        const auto budget = faults_->takeSendBudget(frame.size());
        if (budget.dropAfter)
            frame.resize(budget.bytes);
        buffers.push_back(boost::asio::buffer(frame));
        if (budget.dropAfter) {
            drop = true;
            break;
        }
    }
    // The frames stay in the queue (a deque: pushing more does not move them) until written.
    boost::asio::async_write(socket_, buffers,
                             [self = shared_from_this(), frames = buffers.size(), drop](const boost::system::error_code& error, size_t) {
                                 // Removes exactly the frames handed to this write; those queued
                                 // meanwhile move to the front. With 100 waiting, one write takes
                                 // 64 and the next 36.
                                 self->writeQueue_.erase(self->writeQueue_.begin(), self->writeQueue_.begin() + long(frames));
                                 if (error || drop) {
                                     self->close();
                                     return;
                                 }
                                 self->writeNext();
                             });
}
