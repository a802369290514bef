/*
 * Gives tests blocking calls on top of an asynchronous line service and reactor. connect() must
 * succeed before request(), which queues a coroutine for the stored address and waits until it has
 * ended. Signal handlers count connections and losses in atomics and pass losses and reconnections
 * on to the reactor.
 */
#pragma once

#include "io/reactor.h"
#include "io/tcp/tcplineservice.h"
#include "support/eventlog.h"

#include <atomic>
#include <memory>
#include <string>
#include <variant>

// Talks to a simulated recorder the way the program does: a TCP line on a reactor, one task per
// exchange. Outcomes are the answer or the text of the task's exception.
class RecorderClient {
public:
    using Outcome = std::variant<MmxpPacket, std::string>;

    explicit RecorderClient(std::chrono::milliseconds responseTimeout = std::chrono::milliseconds(400))
        : service_(ReconnectTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::seconds(60)}),
          reactor_(std::make_shared<Reactor>(ReactorTiming{responseTimeout, responseTimeout, std::chrono::milliseconds(100)})) {
        service_.connectedSignal.connect([this](const TcpLine::Ptr&) { ++connected_; });
        service_.connectionLostSignal.connect([this](const QString& id) {
            ++lost_;
            reactor_->connectionLost(id);
        });
        service_.reconnectedSignal.connect([this](const QString& id) { reactor_->connectionRestored(id); });
        service_.start();
        reactor_->start();
    }
    ~RecorderClient() {
        // The reactor stops first, because it works on a line that the service opened.
        reactor_->stop();
        service_.stop();
    }

    bool connect(const QString& address) {
        address_ = address;
        line_ = service_.open(address);
        if (!line_ || !waitUntil([&] { return connected_ == 1; }))
            return false;
        // The line is handed over only once connected, and the wait that follows makes sure the
        // reactor has it before a request is queued.
        reactor_->addLine(line_);
        return waitUntil([&] { return reactor_->lineCount() == 1; });
    }

    Outcome request(const MmxpPacket& request) {
        // Shared with the task, so both objects outlive this call if the wait gives up first.
        auto outcome = std::make_shared<Outcome>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        reactor_->addTask(address_, [request, outcome, done](Task::YieldType& yield) -> TaskCoroutine {
            try {
                *outcome = co_await Task::request(yield, request);
            } catch (const std::runtime_error& e) {
                *outcome = std::string(e.what());
            }
            *done = true;
        });
        // The flag is set after the outcome is stored, so a true here means the outcome is
        // complete.
        if (!waitUntil([&] { return done->load(); }))
            return std::string("no outcome");
        return *outcome;
    }

    int lostCount() const { return lost_; }

private:
    TcpLineService service_;
    Reactor::Ptr reactor_;
    TcpLine::Ptr line_;
    QString address_;
    std::atomic<int> connected_{0};
    std::atomic<int> lost_{0};
};
