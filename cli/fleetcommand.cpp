#include "fleetcommand.h"

#include "commandline.h"
#include "common/interrupthandler.h"
#include "fleetreport.h"
#include "fleetrun.h"

#include <QObject>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

bool writesIntoFolders(const CommandSpec& command) { return command.name == "get" || command.name == "stream"; }

// The lines that KEY=- values take, read once from standard input; every run gets them on its own
// standard input, in the same order, never on a command line.
QByteArray valuesFromStandardInput(const Invocation& invocation) {
    if (invocation.command->name != "settings set")
        return {};
    QByteArray lines;
    for (const QString& argument : invocation.arguments) {
        if (!argument.endsWith(QLatin1String("=-")) || argument.indexOf('=') != argument.size() - 2)
            continue;
        std::string line;
        if (!std::getline(std::cin, line))
            throw UsageError(QStringLiteral("settings key %1: no value on standard input").arg(argument.chopped(2)));
        lines += QByteArray::fromStdString(line) + '\n';
    }
    return lines;
}

// Erasing every recording of many recorders is asked once, naming how many.
void confirmErase(const Invocation& invocation) {
    if (invocation.command->name != "erase" || invocation.has("--yes"))
        return;
    if (::isatty(STDIN_FILENO) != 1)
        throw UsageError(QStringLiteral("erase asks for confirmation, and standard input is not a terminal: give --yes to erase without asking"));
    std::fprintf(stderr, "Erase every recording on %d recorders? [y/N] ", int(invocation.addresses.size()));
    std::fflush(stderr);
    char answer[16] = {};
    const QString text = std::fgets(answer, sizeof answer, stdin) ? QString::fromLocal8Bit(answer).trimmed().toLower() : QString();
    if (text != "y" && text != "yes")
        throw std::runtime_error(QStringLiteral("not erased on any of the %1 recorders").arg(invocation.addresses.size()).toStdString());
}

// The command line of one recorder's run: the same, with this one address, with --json where the
// parent reads the result, into a serial folder where files are written.
QStringList argumentsFor(const Invocation& invocation, const QString& address, bool json) {
    QStringList arguments;
    if (json && !invocation.json)
        arguments << QStringLiteral("--json");
    if (writesIntoFolders(*invocation.command))
        arguments << kSerialFolderOption;
    for (int i = 0; i < invocation.tokens.size(); ++i) {
        if (i == invocation.firstAddressToken)
            arguments << address;
        else if (!invocation.fleetOnlyTokens.contains(i))
            arguments << invocation.tokens[i];
        if (i == invocation.commandEndToken && invocation.command->name == "erase" && !invocation.has("--yes"))
            arguments << QStringLiteral("--yes"); // asked once, by the parent
    }
    return arguments;
}

// How many recorders run at once. A stream without an end runs until Ctrl-C: one waiting for a
// place would never start, so every recorder streams at once.
int parallelOf(const Invocation& invocation) {
    const int recorders = int(invocation.addresses.size());
    if (invocation.command->name != "stream" || invocation.has("--blocks") || invocation.has("--seconds"))
        return invocation.parallel.value_or(kDefaultParallel);
    if (recorders > kMostParallel)
        throw UsageError(QStringLiteral("stream without --blocks or --seconds follows every recorder at once: %1 at most, not %2")
                             .arg(kMostParallel)
                             .arg(recorders));
    if (invocation.parallel && *invocation.parallel < recorders)
        throw UsageError(QStringLiteral("stream without --blocks or --seconds follows every recorder at once: --parallel %1 would leave "
                                        "%2 of the %3 recorders waiting until Ctrl-C")
                             .arg(*invocation.parallel)
                             .arg(recorders - *invocation.parallel)
                             .arg(recorders));
    return recorders;
}

FleetReport::Form formOf(const Invocation& invocation) {
    if (invocation.json)
        return FleetReport::Form::JsonLines;
    if (invocation.command->name == "info")
        return FleetReport::Form::InfoTable;
    if (invocation.command->name == "status")
        return FleetReport::Form::StatusTable;
    return FleetReport::Form::Blocks;
}

} // namespace

int runOnFleet(const Invocation& invocation) {
    const CommandSpec& command = *invocation.command;
    if (command.name == "timetable get" && invocation.has("-o"))
        throw UsageError(QStringLiteral("timetable get -o FILE takes one recorder: several would write one file"));
    const int parallel = parallelOf(invocation);
    confirmErase(invocation);
    const QByteArray input = valuesFromStandardInput(invocation);

    const FleetReport::Form form = formOf(invocation);
    const bool json = form != FleetReport::Form::Blocks;
    std::vector<FleetRun::Recorder> recorders;
    for (const QString& address : invocation.addresses)
        recorders.push_back({address, argumentsFor(invocation, address, json)});

    FleetRun fleet(std::move(recorders), parallel, input);
    FleetReport report(form, int(invocation.addresses.size()), invocation.debug);
    InterruptHandler interrupts;
    QObject::connect(&interrupts, &InterruptHandler::interrupted, &fleet, &FleetRun::interrupt);
    fleet.run([&report](int index, const RecorderRun& run) { report.add(index, run); });
    return report.finish();
}
