#pragma once

#include "seedlink/seedlinkinfo.h"

#include <memory>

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
