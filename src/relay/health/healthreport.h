#pragma once

#include "relay/health/healthboard.h"
#include "relay/health/httpserver.h"

#include <string>

// The health figures as the HTTP port serves them: the Prometheus text format (names prefixed
// "morvel_relay_", channels labelled by network, station, location and channel), one JSON
// document, and the self-contained page that shows that document as a table.
namespace healthreport {

std::string prometheusText(const HealthBoard::Snapshot& snapshot);
std::string statusJson(const HealthBoard::Snapshot& snapshot);
const std::string& statusPage();
// The answer to a GET of `target` ("/", "/metrics", "/status"; a query is ignored).
HttpResponse answer(const HealthBoard& board, const std::string& target);

} // namespace healthreport
