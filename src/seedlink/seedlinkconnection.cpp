#include "seedlink/seedlinkconnection.h"

#include "log.h"

void logSeedLinkDisconnect(const std::string& kind, const SeedLinkConnectionInfo& client, const std::string& reason) {
    const bool letGo = reason.find("fell behind") != std::string::npos || reason.find("no command") != std::string::npos ||
                       reason.find("read nothing") != std::string::npos;
    if (letGo)
        LOG(WARNING) << "SeedLink: " << kind << "client " << client.host << ":" << client.port << " disconnected: " << reason;
    else
        LOG(INFO) << "SeedLink: " << kind << "client " << client.host << ":" << client.port << " disconnected: " << reason;
}
