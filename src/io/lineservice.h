#pragma once

#include "io/ioline.h"
#include "io/lineaddress.h"

#include <QCoreApplication>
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
    using FailureHandler = std::function<void(const QString& address, const QString& reason)>;
    using HotplugHandler = std::function<void(const std::string& address, HotplugEvent event)>;

    virtual ~LineService() = default;

    // Texts an operator reads, such as the reasons a line cannot be opened.
    static QString tr(const char* text) { return QCoreApplication::translate("LineService", text); }

    // Starts and stops the service's threads. `stop` joins them; no handler runs after it returns.
    virtual void start() = 0;
    virtual void stop() = 0;

    // Opens the line at `address`, of this service's scheme, named by the address's canonical
    // text. Throws std::runtime_error saying why when it cannot be opened.
    virtual IoLine::Ptr openLine(const LineAddress& address) = 0;
    // Called when the line is disconnected, before its owners release it: the service lets go of
    // it and never reconnects it.
    virtual void closeLine(const IoLine::Ptr& line) = 0;

    // Whether a line is usable as openLine returns it. Otherwise (TCP) the service reports it
    // through subscribeLineConnected once it is, or its failure through subscribeConnectFailed.
    virtual bool opensAtOnce() const { return true; }
    // Whether the service reports its recorders' removal by hotplug (USB, FTDI). Otherwise (TCP)
    // the recorder of a disconnected line counts as removed.
    virtual bool detectsRemoval() const { return true; }

    // A line opened earlier has become usable (TCP: its connect completed).
    virtual boost::signals2::connection subscribeLineConnected(LineHandler) { return {}; }
    // The first connect attempt of a line failed, for the reason given.
    virtual boost::signals2::connection subscribeConnectFailed(FailureHandler) { return {}; }
    // A connected line lost its connection; the service tries to restore it.
    virtual boost::signals2::connection subscribeConnectionLost(AddressHandler) { return {}; }
    // A lost line has been reconnected.
    virtual boost::signals2::connection subscribeConnectionRestored(AddressHandler) { return {}; }
    // A recorder appeared or disappeared.
    virtual boost::signals2::connection subscribeHotplug(HotplugHandler) { return {}; }
};
