#pragma once

#include "relay/relayconfig.h"

#include <QStringList>

// What the relay can try of a configuration before it runs: the archive and state folders usable
// (there and writable, or creatable), and the SeedLink address. Problems refuse the
// configuration; notes are what the relay rides out by itself (a SeedLink port another program
// holds now, a ring it cannot open: the relay archives and tries the server again). Creates
// nothing.
struct RelayCheck {
    QStringList problems;
    QStringList notes;

    static RelayCheck of(const RelayConfig& config);
};
