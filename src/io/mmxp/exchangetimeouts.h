#pragma once

#include "io/mmxp/mmxppacket.h"

#include <chrono>
#include <optional>

// How long the recorder may take to answer the requests that make it work for a while before it
// answers: every other request gets the reactor's response time-out. One table, so that a slow but
// working recorder is never taken for a silent one.
//
// | request                               | answer within |
// |---------------------------------------|---------------|
// | commit the settings, commit an area   | 15 s          |
// | erase the storage (MFTP erase all)    | 60 s          |
// | reset the data storage                | 60 s          |
std::optional<std::chrono::milliseconds> slowExchangeTimeout(const MmxpPacket& request);
