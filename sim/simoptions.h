#pragma once

#include "faultplan.h"
#include "recorderidentity.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the simulated recorder is told on its command line.
struct SimOptions {
    struct Fault {
        FaultPlan::Kind kind;
        int command;
        std::chrono::milliseconds delay{0};
    };

    std::string address = "127.0.0.1";
    uint16_t port = 5513;
    RecorderIdentity identity;
    std::vector<Fault> faults;
    byte_array garbage;
    std::optional<uint64_t> dropAfterBytes;
    int storedMinutes = 60; // recording already in the data storage at start-up
    uint32_t bigFileMegabytes = 0; // size of "/big.dat" on the card; none when 0
    bool help = false;
    QString helpText; // only with help; needs the application object


    // Switches the faults on in `plan`.
    void applyFaults(FaultPlan& plan) const;
};

// Parses the arguments (the program name first). A "--config" JSON file is read first; the
// identity options given beside it override its values. Throws std::runtime_error with a
// message for the operator when an option is wrong.
SimOptions parseSimOptions(const QStringList& arguments);
