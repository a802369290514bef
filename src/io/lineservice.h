#pragma once

#include "io/ioline.h"

#include <QString>
#include <boost/signals2/connection.hpp>
#include <functional>
#include <memory>
#include <string>

// What a hotplug notifier reports about a recorder's address.
enum class HotplugEvent { Attached = 0, Detached = 1 };

// A service that turns addresses of one scheme into lines (TCP, libusb, FTDI). The connection
// manager drives every service through this interface; a service whose lines cannot report an
// event (USB lines are never lost, TCP lines are never hot-plugged) keeps the default subscription,
// which connects nothing.
class LineService {
public:
    using Ptr = std::shared_ptr<LineService>;
    using LineHandler = std::function<void(const IoLine::Ptr& line)>;
    using AddressHandler = std::function<void(const QString& address)>;
    using HotplugHandler = std::function<void(const std::string& address, HotplugEvent event)>;

    virtual ~LineService() = default;

    // Starts and stops the service's threads. `stop` joins them; no handler runs after it returns.
    virtual void start() = 0;
    virtual void stop() = 0;

    // Opens the line at `address`. Returns the line, or an empty pointer when it cannot be opened;
    // throws std::runtime_error for a malformed address. Whether the line may be used at once is
    // the service's affair: a TCP line is usable only once `subscribeLineConnected` reports it.
    virtual IoLine::Ptr openLine(const QString& address) = 0;
    // Called when the line is disconnected, before its owners release it: the service lets go of
    // it and never reconnects it.
    virtual void closeLine(const IoLine::Ptr& line) = 0;

    // A line has become usable (TCP: its connect completed; FTDI: from within openLine).
    virtual boost::signals2::connection subscribeLineConnected(LineHandler) { return {}; }
    // The first connect attempt of a line failed.
    virtual boost::signals2::connection subscribeConnectFailed(AddressHandler) { return {}; }
    // A connected line lost its connection; the service tries to restore it.
    virtual boost::signals2::connection subscribeConnectionLost(AddressHandler) { return {}; }
    // A lost line has been reconnected.
    virtual boost::signals2::connection subscribeConnectionRestored(AddressHandler) { return {}; }
    // A recorder appeared or disappeared.
    virtual boost::signals2::connection subscribeHotplug(HotplugHandler) { return {}; }
};
