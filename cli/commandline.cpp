/*
 * Turns the program's arguments into an Invocation and writes the help texts, both driven by
 * commandTable(). parseCommandLine() walks the tokens once, parting options from words, and fixes
 * the command as soon as the words form a known name, because the options after it are looked up
 * in its specification. It then settles help, version and unknown commands, splits the remaining
 * words into addresses and arguments, and checks their number. Token positions are recorded on the
 * way, and bad input throws UsageError.
 */
#include "commandline.h"

#include "addresslist.h"

#include <QCoreApplication>
#include <cmath>

namespace {

const QString kUsageLine = QStringLiteral("morvelctl [--json] [--timeout SECONDS] [--debug] COMMAND ADDRESS [ARGS...]");

// The returned pointer is kept in Invocation::command, so the table behind commandTable() must
// outlive every Invocation; returning a temporary copy there would leave it dangling.
const CommandSpec* findCommand(const QString& name) {
    for (const CommandSpec& command : commandTable())
        if (command.name == name)
            return &command;
    return nullptr;
}

// The space after the group's name is part of the match: "set" does not pick up "settings set",
// while "settings" yields "set". A name without subcommands gives an empty list, which the parser
// reads as "not a group".
QStringList subcommandsOf(const QString& group) {
    QStringList names;
    for (const CommandSpec& command : commandTable())
        if (command.name.startsWith(group + ' '))
            names << command.name.mid(group.size() + 1);
    return names;
}

const OptionSpec* findOption(const CommandSpec& command, const QString& name) {
    for (const OptionSpec& option : command.options)
        if (option.name == name)
            return &option;
    return nullptr;
}

double parseTimeout(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // A week at most: far beyond any command, far from overflowing when counted in milliseconds.
    constexpr double kLongest = 7 * 24 * 3600;
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kLongest)
        throw UsageError(QStringLiteral("--timeout needs a number of seconds above 0 and up to %1, not '%2'").arg(kLongest).arg(text));
    return seconds;
}

// Splits "--name=value" into its parts; the value is empty (and absent) without '='.
std::pair<QString, std::optional<QString>> splitOption(const QString& token) {
    // The first '=' divides the token, so "--name=a=b" has the value "a=b", and "--name=" has a
    // value that is present but empty. Tokens with a single dash stay whole.
    const int equals = token.indexOf('=');
    if (token.startsWith("--") && equals > 0)
        return {token.left(equals), token.mid(equals + 1)};
    return {token, std::nullopt};
}

// A lone "-" is an ordinary word, but "-5" counts as an option and can only be given as a word
// after "--".
bool isOptionToken(const QString& token) { return token.size() > 1 && token.startsWith('-'); }

int parseParallel(const QString& text) {
    bool ok = false;
    const int count = text.toInt(&ok);
    if (!ok || count < 1 || count > kMostParallel)
        throw UsageError(QStringLiteral("--parallel needs a whole number from 1 to %1, not '%2'").arg(kMostParallel).arg(text));
    return count;
}

// How several recorders are named and what comes back, for both helps.
QString fleetHelp() {
    // The rule for where the addresses end describes AddressList::isAddressForm(); a change to the
    // accepted forms there has to be repeated in this text.
    return QStringLiteral(
        "  Every ADDRESS may be several addresses and @FILE (a file of addresses, one a line; blank\n"
        "  lines and text after # are skipped), mixed freely: morvelctl status 10.0.0.5 @bench.txt.\n"
        "  The addresses come right after the command's name; the first word that is neither @FILE,\n"
        "  nor an address with its scheme (tcp://, usb://, ftdi://), nor a dotted IPv4 host with or\n"
        "  without :PORT ends them and begins the command's own arguments:\n"
        "    settings set 10.0.0.5 10.0.0.6 station_name=ALP03\n"
        "    get @bench.txt /2027-01-04 -o /data\n"
        "  An address named twice counts once. The command runs on every recorder, --parallel N at\n"
        "  a time. Text: one block per recorder headed '== ADDRESS ==', in the order given (info and\n"
        "  status: one table, a row per recorder). --json: one line per recorder, in the order given,\n"
        "  {\"address\": ..., \"ok\": true, \"result\": DOCUMENT} or {\"address\": ..., \"ok\": false,\n"
        "  \"error\": REASON}. Exit status 0 when every recorder did it, 1 when any did not (each\n"
        "  named on standard error: 'morvelctl: ADDRESS: REASON'), 2 for bad usage before anything\n"
        "  is sent. get and stream write into one folder per recorder under -o, named after its\n"
        "  serial number (DIR/0000ABCD); a stream without --blocks or --seconds follows every\n"
        "  recorder at once. KEY=- values are read once and given to every recorder; erase asks\n"
        "  once for all (or --yes). A @FILE, even of one address, gives these forms too.\n");
}

} // namespace

Invocation parseCommandLine(const QStringList& arguments) {
    Invocation invocation;
    invocation.tokens = arguments;
    QStringList words;
    // Runs parallel to words: wordTokens[n] is the position of words[n], so the two are filled and
    // cleared together.
    QList<int> wordTokens; // where each word stands in the command line
    const QStringList& tokens = arguments;
    bool optionsEnded = false;

    // Global options are taken anywhere; the command's own only after the command's name.
    for (int i = 0; i < tokens.size(); ++i) {
        const QString token = tokens[i];
        if (optionsEnded || !isOptionToken(token)) {
            words << token;
            wordTokens << i;
            if (!invocation.command && !optionsEnded) {
                // Resolve the command as soon as its words are there, so that its options are known.
                if (const CommandSpec* command = findCommand(words.join(' ')); command && words.size() <= 2) {
                    invocation.command = command;
                    invocation.commandEndToken = i;
                    // The name's own words are dropped here, so index 0 becomes the first address,
                    // or the first argument of a command that takes no address.
                    words.clear();
                    wordTokens.clear();
                }
            }
            continue;
        }
        if (token == "--") {
            // From here every token is a word, even "-5" or a second "--". Words after this point
            // are not tried as a command name either, so the name has to come before it.
            optionsEnded = true;
            continue;
        }
        const auto [name, inlineValue] = splitOption(token);
        // Without an inline value this advances the loop's own index, so the next token is
        // consumed whatever it looks like: "--timeout --json" hands "--json" to parseTimeout(),
        // which rejects it. Call it at most once per option, or it swallows another token.
        auto takeValue = [&](const QString& option) -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= tokens.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(option));
            return tokens[++i];
        };
        // The flags below require that no value is attached. "--json=1" therefore falls through
        // this chain and ends as an unknown option, unless the command declares one of that name.
        if (name == "--json" && !inlineValue) {
            invocation.json = true;
        } else if (name == "--debug" && !inlineValue) {
            invocation.debug = true;
        } else if ((name == "--help" || name == "-h") && !inlineValue) {
            invocation.help = true;
        } else if (name == "--version" && !inlineValue) {
            invocation.version = true;
        } else if (name == "--timeout") {
            invocation.timeoutSeconds = parseTimeout(takeValue(name));
        } else if (name == "--parallel") {
            // The position is saved before takeValue() can move i, so "--parallel 4" marks two
            // tokens and "--parallel=4" marks one.
            const int at = i;
            invocation.parallel = parseParallel(takeValue(name));
            for (int t = at; t <= i; ++t)
                invocation.fleetOnlyTokens.insert(t);
        } else if (name == kSerialFolderOption && !inlineValue) {
            invocation.serialFolder = true;
        } else if (invocation.command) {
            const OptionSpec* option = findOption(*invocation.command, name);
            if (!option)
                throw UsageError(QStringLiteral("unknown option for %1: %2").arg(invocation.command->name, name));
            // An empty valueName marks a plain flag. It is stored with an empty string, so its
            // presence in options is what tells that it was given.
            if (option->valueName.isEmpty()) {
                if (inlineValue)
                    throw UsageError(QStringLiteral("%1 takes no value").arg(name));
                invocation.options.insert(name, QString());
            } else {
                const QString value = takeValue(name);
                if (!option->choices.isEmpty() && !option->choices.contains(value))
                    throw UsageError(QStringLiteral("%1 is one of %2, not '%3'").arg(name, option->choices.join(", "), value));
                invocation.options.insert(name, value);
            }
        } else {
            throw UsageError(QStringLiteral("unknown option: %1").arg(name));
        }
    }

    if (!invocation.command) {
        if (words.isEmpty()) {
            // Help or version without a command is accepted only when there are no words at all;
            // an unknown name followed by --help is still reported as an error.
            if (invocation.help || invocation.version)
                return invocation;
            throw UsageError(QStringLiteral("no command given"));
        }
        if (words[0] == "help") {
            invocation.help = true;
            if (words.size() > 1) {
                // All words after "help" form the name: "help settings set" looks up "settings
                // set", and "help status extra" fails as the unknown command "status extra".
                invocation.command = findCommand(words.mid(1).join(' '));
                if (!invocation.command)
                    throw UsageError(QStringLiteral("unknown command: %1").arg(words.mid(1).join(' ')));
            }
            return invocation;
        }
        // A group's name alone lists its subcommands. Past the size check below there are at least
        // two words, which makes words[1] valid in the second message.
        const QStringList subcommands = subcommandsOf(words[0]);
        if (!subcommands.isEmpty()) {
            if (words.size() == 1)
                throw UsageError(QStringLiteral("%1 needs one of: %2").arg(words[0], subcommands.join(", ")));
            throw UsageError(QStringLiteral("unknown %1 command: %2 (one of: %3)").arg(words[0], words[1], subcommands.join(", ")));
        }
        throw UsageError(QStringLiteral("unknown command: %1").arg(words[0]));
    }
    // Returning before the address and argument checks lets "status --help" work without an
    // address. The options were already checked in the loop, so a misspelt one still fails.
    if (invocation.help || invocation.version)
        return invocation;

    const CommandSpec& command = *invocation.command;
    if (command.takesAddress()) {
        if (words.isEmpty())
            throw UsageError(QStringLiteral("%1 needs an ADDRESS").arg(command.name));
        // The first word is an address whatever it looks like; the addresses end at the first word
        // that is none.
        AddressList recorders;
        int taken = 0;
        do {
            recorders.add(words[taken]);
            if (taken == 0)
                invocation.firstAddressToken = wordTokens[0];
            else
                invocation.fleetOnlyTokens.insert(wordTokens[taken]);
            ++taken;
        } while (taken < words.size() && AddressList::isAddressForm(words[taken]));
        // Only words is cut, so its indexes no longer match those of wordTokens from here on.
        words = words.mid(taken);
        invocation.addresses = recorders.addresses();
        // add() has either stored an address or thrown, so there is a first entry. The list can be
        // shorter than the number of words taken, since duplicates are dropped, or longer when a
        // file was named.
        invocation.address = invocation.addresses.value(0);
        invocation.severalRecorders = recorders.severalNamed();
        if (words.size() < command.minArguments)
            throw UsageError(QStringLiteral("%1 needs %2 after the address").arg(command.name, command.arguments));
    } else if (words.size() < command.minArguments) {
        // Names just the first word of the argument synopsis, so "NAME [MORE]" is reported as
        // needing NAME.
        throw UsageError(QStringLiteral("%1 needs %2").arg(command.name, command.arguments.section(' ', 0, 0)));
    }
    // A negative maxArguments means no upper limit. The message shows only the surplus: with a
    // maximum of 1, the words a b c are reported as "b c".
    if (command.maxArguments >= 0 && words.size() > command.maxArguments)
        throw UsageError(QStringLiteral("too many arguments for %1: %2").arg(command.name, words.mid(command.maxArguments).join(' ')));
    invocation.arguments = words;
    // Runs last, when options, addresses and arguments are filled in and counted, so a validator
    // can rely on those limits. It is skipped for help and version.
    if (command.validate)
        command.validate(invocation);
    return invocation;
}

// Eight hex digits hold any quint32, so all names have the same length: 0xABCD becomes "0000ABCD".
// arg() writes lower-case digits, hence toUpper().
QString serialFolderName(quint32 serial) { return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper(); }

QString programHelp() {
    QString text;
    text += "Usage: " + kUsageLine + "\n"
            "       morvelctl [--json] [--parallel N] COMMAND ADDRESS... [ARGS...]\n\n";
    text += "Runs one command on a Morvel recorder, or on several at once, and ends: 0 when it was done\n"
            "(on every recorder), 1 when a recorder could not do it (no answer, refusal, missing feature,\n"
            "connection failed), 2 for bad usage, found before anything is sent.\n\n";
    text += "ADDRESS  [tcp://]HOST[:PORT] (numeric IPv4 host, port 5513 by default) | usb://USBbus-ports | ftdi://SERIAL\n\n";
    text += "Commands:\n";
    // Commands are listed in table order, so a new table entry appears here without further work.
    for (const CommandSpec& command : commandTable()) {
        const QString synopsis = command.name + (command.takesAddress() ? " ADDRESS" : QString()) +
                                 (command.arguments.isEmpty() ? QString() : " " + command.arguments);
        text += QStringLiteral("  %1\n      %2\n").arg(synopsis, command.summary);
    }
    text += "\nSeveral recorders:\n" + fleetHelp();
    // Unlike the commands, these options are typed by hand and must follow the branches of
    // parseCommandLine(). The range for --parallel is literal too, while parseParallel() tests
    // against kMostParallel.
    text += "\nOptions:\n"
            "  --json             print one JSON document on standard output instead of text\n"
            "                     (several recorders: one JSON line per recorder)\n"
            "  --timeout SECONDS  give up (exit 1) when the command has not finished in time, for\n"
            "                     each recorder; default 60 s, none for get and stream\n"
            "  --parallel N       several recorders: at most N at a time, 1 to 64 (default 8)\n"
            "  --debug            write the log, with debug records, to standard error too\n"
            "  -h, --help         this help; 'morvelctl COMMAND --help' explains a command\n"
            "  --version          the program's name and version\n\n"
            "The log goes to morvel-control.log in the working directory. Ctrl-C ends get and stream\n"
            "with their files closed and complete up to what arrived.\n";
    return text;
}

QString commandHelp(const CommandSpec& command) {
    const QString address = command.takesAddress() ? QStringLiteral(" ADDRESS") : QString();
    // The three-string form of arg() substitutes in one pass, so a "%1" inside a command's own
    // text would be left alone; chained calls would replace it.
    QString text = QStringLiteral("Usage: morvelctl [--json] [--timeout SECONDS] [--debug] %1%2%3\n\n")
                       .arg(command.name, address, command.arguments.isEmpty() ? QString() : " " + command.arguments);
    text += command.summary + "\n";
    if (!command.details.isEmpty())
        text += "\n" + command.details + "\n";
    if (!command.options.empty()) {
        text += "\nOptions:\n";
        for (const OptionSpec& option : command.options) {
            const QString head = option.valueName.isEmpty() ? option.name : option.name + " " + option.valueName;
            // Padding never cuts: heads of up to 22 characters line up, and a longer one pushes
            // its help text to the right.
            text += QStringLiteral("  %1  %2\n").arg(head.leftJustified(22), option.help);
        }
    }
    if (command.takesAddress()) {
        text += "\nADDRESS is [tcp://]HOST[:PORT] (numeric IPv4 host, port 5513 by default), usb://USBbus-ports or ftdi://SERIAL.\n";
        text += "\nSeveral recorders (--parallel N at a time, default 8):\n" + fleetHelp();
    }
    return text;
}
