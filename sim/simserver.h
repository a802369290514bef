#pragma once

#include "faultplan.h"
#include "recordermodel.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SimSession;

// The simulated recorder's transport: a TCP server on one loopback address that passes every
// request to the recorder model and sends back what it answers, shaped by the fault plan. Runs
// its own I/O thread; every public operation may be called from any thread.
class SimServer {
public:
    SimServer(RecorderModel::Ptr model, std::string address = "127.0.0.1", uint16_t port = 5513);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Listens and starts the I/O thread; throws std::runtime_error when the address cannot be
    // bound. Port 0 picks a free port, kept for every later startListening.
    void start();
    void stop();

    // Stops accepting; connected peers stay connected.
    void stopListening();
    // Accepts again on the same address and port; throws std::runtime_error when binding fails.
    void startListening();
    // Closes every connection now.
    void dropConnections();
    // With a downtime, a reboot request is answered, then every connection is closed and none is
    // accepted for that long, as a recorder restarting. Without (the default) the line stays.
    void setRebootDowntime(std::optional<std::chrono::milliseconds> downtime) { rebootDowntime_ = downtime; }

    // The model's serial number from the address and port it listens on, set once it listens
    // (before any connection): separate simulators that are not told a serial number are told apart.
    void takeSerialFromAddress() { serialFromAddress_ = true; }
    // The low 16 bits of the IPv4 address, then the port: 127.0.0.1:5513 is 0x00011589.
    static uint32_t serialOfAddress(const std::string& address, uint16_t port);

    uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    FaultPlan& faults() { return *faults_; }
    RecorderModel& model() { return *model_; }
    // Connections accepted so far.
    int acceptedCount() const { return acceptedCount_; }
    int openConnectionCount() const;

private:
    friend class SimSession;

    // Runs `job` on the I/O thread and waits for it.
    void runOnIoThread(const std::function<void()>& job);
    void listen();
    bool serialFromAddress_ = false;
    void accept();
    // On the I/O thread: the recorder goes away for the reboot downtime.
    void restart();

    RecorderModel::Ptr model_;
    std::shared_ptr<FaultPlan> faults_;
    const std::string address_;
    uint16_t port_;
    // Before the io_context: sessions it still holds count themselves out when it goes.
    std::atomic<int> acceptedCount_{0};
    std::atomic<int> openCount_{0};
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::weak_ptr<SimSession>> sessions_; // I/O thread only
    std::optional<std::chrono::milliseconds> rebootDowntime_;
    std::unique_ptr<boost::asio::steady_timer> rebootTimer_; // I/O thread only
    std::thread thread_;
};
