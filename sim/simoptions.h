#pragma once

#include "faultplan.h"
#include "recorderidentity.h"
#include "simrecordgenerator.h"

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
    // The faults one recorder injects.
    struct FaultSet {
        std::vector<Fault> faults;
        byte_array garbage;
        std::optional<uint64_t> dropAfterBytes;
        // Switches them on in `plan`.
        void applyTo(FaultPlan& plan) const;
    };
    // A fault of one recorder of several (--recorder-fault N:KIND:VALUE): an answer fault, or a
    // connection dropped after some bytes.
    struct RecorderFault {
        int recorder; // counted from 1
        std::optional<Fault> fault;
        std::optional<uint64_t> dropAfterBytes;
    };

    static constexpr int kMostRecorders = 256;
    static constexpr int kMostChannels = 32;
    static constexpr int kHighestRate = 10000;

    std::string address = "127.0.0.1";
    uint16_t port = 5513;
    RecorderIdentity identity;
    // Whether the serial number was given (--serial or the configuration file); otherwise each
    // recorder takes it from the address and port it listens on.
    bool serialGiven = false;
    // Whether the feature word was given (--features or the configuration file); otherwise each
    // recorder offers what its type usually has.
    bool featuresGiven = false;
    // Type codes cycled over the recorders (--types): the n-th recorder (from 0) has the
    // (n mod k)-th. Empty: every recorder has the identity's type.
    std::vector<uint32_t> types;
    // Faults of every recorder.
    std::vector<Fault> faults;
    byte_array garbage;
    std::optional<uint64_t> dropAfterBytes;
    // Faults of single recorders, on top of those of every recorder.
    std::vector<RecorderFault> recorderFaults;
    int storedMinutes = 60; // recording already in the data storage at start-up
    // Seconds before start-up at which the stored stream resumes after a 20 s restart; 0: none.
    int restartAgoSeconds = 0;
    SimRecordingConfig recording;
    // Recorders served by the one process, on consecutive loopback addresses from `address`.
    int count = 1;
    // Away this long after a reboot request; none keeps the line.
    std::optional<std::chrono::milliseconds> rebootDowntime;
    uint32_t bigFileMegabytes = 0; // size of "/big.dat" on the card; none when 0
    // Recorders (counted from 1) that SIGUSR1 hangs and the next SIGUSR1 brings back (--hang-on-usr1).
    std::vector<int> hangOnSignal;
    // The current block reported this many blocks below the true one (a stale count after a restart).
    uint32_t staleSqnum = 0;
    bool help = false;
    bool version = false;
    QString helpText; // only with help; needs the application object

    // One of the recorders the process serves: where it listens, who it says it is, what it records.
    struct Recorder {
        std::string address;
        RecorderIdentity identity;
        SimRecordingConfig recording;
        FaultSet faults;
    };
    // The `count` recorders. One is exactly what the options describe. Of several, the n-th (from
    // 1) listens on the n-th address from `address` and has the n-th serial number from the given
    // one (without a given one: from its address), and its name and station code end in n (01, 02, ...) in place of the station code's own
    // trailing digits, so that every recorder is told apart on a page, in a log and in an archive.
    // Each has its type from `types`, the feature word of that type unless one was given, the
    // faults of every recorder and its own.
    std::vector<Recorder> recorders() const;

private:
    // The recorders told apart by address, serial number, name and station code.
    std::vector<Recorder> numberedRecorders() const;
};

// Parses the arguments (the program name first). A "--config" JSON file is read first; the
// identity options given beside it override its values. Throws std::runtime_error with a
// message for the operator when an option is wrong.
SimOptions parseSimOptions(const QStringList& arguments);
