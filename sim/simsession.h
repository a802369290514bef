#pragma once

#include "faultplan.h"
#include "io/mmxp/mmxpparser.h"
#include "recordermodel.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

// One connection of the simulated recorder: parses requests, asks the model, sends the answers,
// and every poll period sends what the model's push sources have due on this connection (live
// streams), never ahead of an answer still waiting to go out. Runs on the server's I/O thread only.
class SimSession : public std::enable_shared_from_this<SimSession> {
public:
    static constexpr std::chrono::milliseconds kPushPollPeriod{20};

    SimSession(boost::asio::ip::tcp::socket socket, RecorderModel::Ptr model, std::shared_ptr<FaultPlan> faults,
               std::atomic<int>& openCount);
    // Called once the answer to a reboot request has gone out (the recorder restarts then).
    void setRebootHandler(std::function<void()> handler) { rebootHandler_ = std::move(handler); }
    ~SimSession();

    void start();
    void close();

private:
    void read();
    void handleRequest(const MmxpPacket& request);
    void send(byte_array bytes);
    void writeNext();
    void schedulePush();
    void pushDue();
    void rebootIfAnswered();

    boost::asio::ip::tcp::socket socket_;
    RecorderModel::Ptr model_;
    std::shared_ptr<FaultPlan> faults_;
    const RecorderModel::ConnectionId connection_;
    std::atomic<int>& openCount_;
    boost::asio::steady_timer pushTimer_;
    int delayedAnswers_ = 0;
    MmxpParser parser_;
    std::array<std::byte, 2048> readBuffer_{};
    std::deque<byte_array> writeQueue_;
    bool writing_ = false;
    bool closed_ = false;
    std::function<void()> rebootHandler_;
    bool rebootPending_ = false;
};
