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
};

// What the command line asks for.
struct Invocation {
    bool json = false;
    bool debug = false;
    bool help = false;
    bool version = false;
    std::optional<double> timeoutSeconds;
    const CommandSpec* command = nullptr; // null for "morvelctl --help"
    QString address;
    QStringList arguments;        // positional arguments after the address
    QMap<QString, QString> options; // option name to value ("" for flags)

    bool has(const QString& option) const { return options.contains(option); }
    QString option(const QString& name, const QString& fallback = {}) const { return options.value(name, fallback); }
};

// The table of commands, in the order the help lists them.
const std::vector<CommandSpec>& commandTable();

// Parses the arguments after the program name; throws UsageError.
Invocation parseCommandLine(const QStringList& arguments);

QString programHelp();
QString commandHelp(const CommandSpec& command);
