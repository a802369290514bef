#pragma once

#include "seedlink/seedlinkinfo.h"

#include <memory>
#include <string>

// A client's connection as the server keeps it: something that can be woken when packets arrive,
// closed, and described for INFO CONNECTIONS. Lives on the server's thread.
class SeedLinkConnection {
public:
    virtual ~SeedLinkConnection() = default;
    virtual void start() = 0;
    virtual void wake() = 0;
    virtual void close() = 0;
    virtual SeedLinkConnectionInfo describe() const = 0;
};

// The log record of a client that goes: a warning when the server let it go (it fell behind the
// ring, or sent no command in time), information otherwise. `kind` names the transport ("" or
// "WebSocket ").
void logSeedLinkDisconnect(const std::string& kind, const SeedLinkConnectionInfo& client, const std::string& reason);
