/*
 * Writes one line for a client that has gone, with its address, duration and traffic, and picks
 * the log level from the reason.
 */
#include "seedlink/seedlinkconnection.h"

#include "log.h"
#include "seedlink/seedlinktime.h"

#include <cstdio>

void logSeedLinkDisconnect(const std::string& kind, const SeedLinkConnectionInfo& client, const std::string& reason) {
    // The level hangs on the wording of `reason`: a caller that rewords one of these three phrases
    // turns its warning into plain information.
    const bool letGo = reason.find("fell behind") != std::string::npos || reason.find("no command") != std::string::npos ||
                       reason.find("read nothing") != std::string::npos;
    // The access log: who it was, how long, and what it was sent.
    char seconds[32];
    // Nanoseconds to seconds with one decimal: 2540000000 becomes "2.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", double(seedlinktime::now() - client.connectedNs) / 1e9);
    const std::string line = "SeedLink: " + kind + "client " + client.host + ":" + std::to_string(client.port) +
                             " disconnected: " + reason + " (user " + (client.user.empty() ? "-" : client.user) +
                             ", protocol " + client.protocol + ", " + seconds + " s, " + std::to_string(client.packets) +
                             " packets, " + std::to_string(client.bytes) + " bytes)";
    if (letGo)
        LOG(WARNING) << line;
    else
        LOG(INFO) << line;
}
