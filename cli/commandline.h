#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

// Bad usage or bad input: the program ends with exit status 2 and this message.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// An option a command accepts besides its positional arguments.
struct OptionSpec {
    QString name;      // "-o", "--format", "--yes"
    QString valueName; // empty for a flag
    QStringList choices; // allowed values; empty for any
    QString help;
};

struct Invocation;
class Session;
class Output;

// One command of the table: how it is called, what it does, and how it runs.
struct CommandSpec {
    QString name; // "info", "settings get", ...
    QString arguments; // after ADDRESS, for the synopsis
    QString summary;
    QString details;
    int minArguments = 0;
    int maxArguments = 0; // -1: any number
    std::vector<OptionSpec> options;
    // Downloads and streams run until they are done or interrupted.
    bool longRunning = false;
    // Checks the arguments before anything is connected; throws UsageError.
    void (*validate)(const Invocation&) = nullptr;
    // Runs the command against the connected recorder; returns the exit status.
    int (*run)(const Invocation&, Session&, Output&) = nullptr;
    // A command that names no recorder (scan) runs this instead, without a session.
    int (*runWithoutRecorder)(const Invocation&, Output&) = nullptr;

    bool takesAddress() const { return runWithoutRecorder == nullptr; }
};

// What the command line asks for.
struct Invocation {
    bool json = false;
    bool debug = false;
    bool help = false;
    bool version = false;
    std::optional<double> timeoutSeconds;
    const CommandSpec* command = nullptr; // null for "morvelctl --help"
    QString address;              // the first (with one recorder: the) recorder
    QStringList addresses;        // every recorder named, canonical, in the order given, each once
    bool severalRecorders = false; // several addresses or @FILE: one result per recorder
    std::optional<int> parallel;  // --parallel: recorders (scan: hosts) at a time
    // Hidden: the command runs for a fleet, writing into a folder named after the recorder's serial.
    bool serialFolder = false;
    QStringList arguments;        // positional arguments after the addresses
    // The command line as typed, and where its parts stand, so that a fleet's runs for one
    // recorder each get the same command line with one address.
    QStringList tokens;
    int commandEndToken = -1;     // the token that completed the command's name
    int firstAddressToken = -1;
    QSet<int> fleetOnlyTokens;    // further addresses and --parallel with its value
    QMap<QString, QString> options; // option name to value ("" for flags)

    bool has(const QString& option) const { return options.contains(option); }
    QString option(const QString& name, const QString& fallback = {}) const { return options.value(name, fallback); }
};

// The table of commands, in the order the help lists them.
const std::vector<CommandSpec>& commandTable();

// Parses the arguments after the program name; throws UsageError.
Invocation parseCommandLine(const QStringList& arguments);

// The recorders one command may run on at once, and by default.
constexpr int kMostParallel = 64;
constexpr int kDefaultParallel = 8;

// The hidden option of a fleet's runs for one recorder each.
inline const QString kSerialFolderOption = QStringLiteral("--into-serial-folder");

// "0000ABCD": a recorder's folder in a fleet's downloads.
QString serialFolderName(quint32 serial);

QString programHelp();
QString commandHelp(const CommandSpec& command);
