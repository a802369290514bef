/*
 * Turns the simulator's command line into a SimOptions and expands that into one description per
 * simulated recorder. parseSimOptions() declares the options, then reads and checks their values,
 * throwing std::runtime_error at the first bad one. The order of its steps matters: the JSON file
 * is read before the single options that override it, and the count is settled before the faults
 * that name a recorder. SimOptions::recorders() later gives each recorder its address, identity,
 * station and faults, and FaultSet::applyTo() loads such a set of faults into a FaultPlan.
 */
#include "simoptions.h"

#include "device/device.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace {

// Reads "0x1F" as hexadecimal 31 and text without the prefix as decimal, so "010" is 10. Empty
// text, a bare "0x" and values above max throw. Callers cast the result to narrower types and rely
// on max to make it fit. There is no lower bound, so an option that must be at least 1 needs a
// check of its own.
uint64_t parseNumber(const QString& text, const QString& option, uint64_t max) {
    bool ok = false;
    const qulonglong value = text.startsWith("0x", Qt::CaseInsensitive) ? text.mid(2).toULongLong(&ok, 16)
                                                                        : text.toULongLong(&ok, 10);
    if (!ok || value > max)
        throw std::runtime_error("Invalid value for --" + option.toStdString() + ": " + text.toStdString());
    return value;
}

// The word "any" is matched in lower case only and becomes the wildcard; otherwise the code must
// lie between 0 and 127.
int parseCommand(const QString& text, const QString& option) {
    if (text == "any")
        return FaultPlan::kAnyCommand;
    return static_cast<int>(parseNumber(text, option, 127));
}

byte_array parseHex(const QString& text) {
    // The pattern insists on complete pairs of digits because QByteArray::fromHex skips characters
    // that are not hexadecimal, so a typing error would otherwise just shorten the bytes. "0aFF"
    // gives two bytes; "0aF" and empty text are refused.
    static const QRegularExpression pairs(QStringLiteral("^([0-9a-fA-F]{2})+$"));
    if (!pairs.match(text).hasMatch())
        throw std::runtime_error("Invalid value for --garbage: " + text.toStdString());
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    byte_array out;
    for (char c : bytes)
        out.push_back(static_cast<std::byte>(c));
    return out;
}

std::vector<uint32_t> parseTypes(const QString& text) {
    std::vector<uint32_t> types;
    // split() keeps empty parts, and parseNumber() refuses them, so "202,,18" is an error.
    // Repeated codes stay in the list and count as separate places when recorders() cycles through
    // it.
    for (const QString& code : text.split(','))
        types.push_back(static_cast<uint32_t>(parseNumber(code, "types", std::numeric_limits<uint32_t>::max())));
    return types;
}

// "N:silent:COMMAND", "N:nak:COMMAND", "N:corrupt:COMMAND", "N:late:COMMAND:MS" or
// "N:drop-after-bytes:BYTES"; N from 1 (checked against the count later).
SimOptions::RecorderFault parseRecorderFault(const QString& text) {
    const QString option = QStringLiteral("recorder-fault");
    const QStringList parts = text.split(':');
    // Builds the exception without throwing it, so each failing branch reads "throw wrong()" and
    // shares one message that lists the accepted forms.
    const auto wrong = [&] {
        return std::runtime_error("Invalid value for --recorder-fault (N:silent|nak|corrupt:COMMAND, N:late:COMMAND:MS or "
                                  "N:drop-after-bytes:BYTES): " + text.toStdString());
    };
    if (parts.size() < 3)
        throw wrong();
    // A recorder number of 0 still passes here; parseSimOptions() refuses it together with numbers
    // above the count. The fault and the byte limit start empty, and one of them is filled in
    // below.
    SimOptions::RecorderFault fault{static_cast<int>(parseNumber(parts[0], option, SimOptions::kMostRecorders)), {}, {}};
    const QString& kind = parts[1];
    // This is the one kind with four parts, so it is handled before the check for exactly three.
    // "1:late:5:2000" delays answers to command 5 by two seconds, with an hour as the longest
    // delay. "1:late:5" has no delay, matches none of the kinds further down and is refused.
    if (kind == "late" && parts.size() == 4) {
        fault.fault = SimOptions::Fault{FaultPlan::Kind::Late, parseCommand(parts[2], option),
                                        std::chrono::milliseconds(parseNumber(parts[3], option, 3600000))};
        return fault;
    }
    if (parts.size() != 3)
        throw wrong();
    // "2:nak:6" sets the fault of recorder 2, while "3:drop-after-bytes:1000" sets just the byte
    // limit of recorder 3, which is not tied to a command.
    if (kind == "silent")
        fault.fault = SimOptions::Fault{FaultPlan::Kind::Silent, parseCommand(parts[2], option)};
    else if (kind == "nak")
        fault.fault = SimOptions::Fault{FaultPlan::Kind::Nak, parseCommand(parts[2], option)};
    else if (kind == "corrupt")
        fault.fault = SimOptions::Fault{FaultPlan::Kind::CorruptChecksum, parseCommand(parts[2], option)};
    else if (kind == "drop-after-bytes")
        fault.dropAfterBytes = parseNumber(parts[2], option, std::numeric_limits<uint64_t>::max());
    else
        throw wrong();
    return fault;
}

} // namespace

// Adds to the plan without clearing what it already holds. The faults are entered to apply
// permanently, not for a number of requests.
void SimOptions::FaultSet::applyTo(FaultPlan& plan) const {
    for (const auto& fault : faults)
        plan.add(fault.kind, fault.command, FaultPlan::kAlways, fault.delay);
    if (!garbage.empty())
        plan.setGarbage(garbage);
    // The limit is optional, so a limit of 0 is passed on, while an absent one leaves the plan
    // alone.
    if (dropAfterBytes)
        plan.dropAfterBytes(*dropAfterBytes);
}

SimOptions parseSimOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated Morvel recorder: answers MMXP requests on a TCP address.");
    // Help and version are declared as ordinary options, so that this function reports them in its
    // result and the caller decides what to print.
    const QCommandLineOption help({"h", "help"}, "Shows this help.");
    const QCommandLineOption version("version", "Shows the program's name and version.");
    const QCommandLineOption address("address", "Loopback address to listen on (default 127.0.0.1).", "ip");
    const QCommandLineOption port("port", "Port to listen on (default 5513; 0 picks a free one).", "port");
    const QCommandLineOption config("config", "JSON file describing the recorder (keys: type, serial, revision, "
                                              "firmware, name, version_tag, features).", "file");
    QStringList typeNames;
    // The help text takes the model names from deviceModelName(); a code for which it returns an
    // empty name is listed as "timetable only".
    for (const uint32_t code : {202u, 203u, 204u, 210u, 18u, 120u}) {
        const QString model = deviceModelName(code);
        typeNames << QStringLiteral("%1 (%2)").arg(code).arg(model.isEmpty() ? QStringLiteral("timetable only") : model);
    }
    const QCommandLineOption type("type", "Device type code (default 202): " + typeNames.join(", ") + ".", "code");
    const QCommandLineOption types("types", "Type codes, comma-separated, cycled over the recorders of --count (the n-th "
                                            "recorder has the n-th code, from the first again after the last); each "
                                            "has what its type has.", "codes");
    const QCommandLineOption serial("serial", "Serial number (default: from the address and port, the address's low 16 "
                                              "bits then the port, so that separate simulators are told apart).",
                                    "number");
    const QCommandLineOption revision("revision", "Type revision.", "number");
    const QCommandLineOption firmware("firmware", "Firmware version (16 bits).", "number");
    const QCommandLineOption name("name", "Device name (at most 16 bytes are sent).", "text");
    const QCommandLineOption versionTag("version-tag", "Firmware version tag.", "text");
    const QCommandLineOption features(
        "features",
        QString("Feature word (default: what the type has; 0x%1 for the Morvel-8 family: status, data stream, file "
                "system; 0x%2 for the Morvel-18, 0x%3 for type 120).")
            .arg(RecorderIdentity::kTypicalMorvel8Features, 0, 16)
            .arg(RecorderIdentity::typicalFeatures(18), 0, 16)
            .arg(RecorderIdentity::typicalFeatures(120), 0, 16),
        "number");
    const QCommandLineOption recorderFault(
        "recorder-fault",
        "A fault of recorder N of --count (from 1), beside those of every recorder (repeatable): "
        "N:silent:COMMAND, N:nak:COMMAND, N:corrupt:COMMAND (a command code or \"any\"), N:late:COMMAND:MS, "
        "N:drop-after-bytes:BYTES.",
        "N:kind:value");
    const QCommandLineOption silent("silent", "Never answer this command code (or \"any\").", "command");
    const QCommandLineOption nak("nak", "Answer this command code (or \"any\") with a NAK.", "command");
    const QCommandLineOption corrupt("corrupt", "Send answers to this command with a wrong checksum.", "command");
    const QCommandLineOption late("late", "Answer this command late: command:milliseconds.", "command:ms");
    const QCommandLineOption garbage("garbage", "Bytes (hexadecimal) sent before every frame.", "hex");
    const QCommandLineOption dropAfter("drop-after-bytes", "Drop the connection after this many bytes sent.", "bytes");
    const QCommandLineOption storedMinutes("stored-minutes", "Minutes of recording in the data storage at start-up (default 60).",
                                           "minutes");
    const QCommandLineOption station("station", "Station code of the recording (default SIM01).", "code");
    const QCommandLineOption channels("channels", "Channel codes of the recording, comma-separated (default HHZ,HHN,HHE).",
                                      "codes");
    const QCommandLineOption rate("rate", "Samples per second of every channel (default 100).", "hz");
    const QCommandLineOption fileSeconds("file-seconds", "A Morvel-18 (type 18) records on its card as its clock runs, a new "
                                                         "file this often, from --stored-minutes before start-up on "
                                                         "(default: only its finished recordings).",
                                         "seconds");
    const QCommandLineOption count("count",
                                   QString("Serve this many recorders (1 to %1) on consecutive loopback addresses from "
                                           "--address, each with its own serial number, name, station code and stream.")
                                       .arg(SimOptions::kMostRecorders),
                                   "n");
    const QCommandLineOption rebootDowntime(
        "reboot-downtime", "After a reboot request, drop the connections and accept none for this many seconds (default: keep the line).",
        "seconds");
    const QCommandLineOption restartAgo("restart-ago", "The recorder restarted, its stored stream off for 20 s, and recorded again "
                                                       "from this many seconds before start-up (a gap in the stream).",
                                        "seconds");
    const QCommandLineOption bigFile("big-file", "Size of a file \"/big.dat\" of random bytes on the card (for measuring downloads).",
                                     "megabytes");
    const QCommandLineOption staleSqnum("stale-sqnum", "Report a current block this many blocks below the true one, as a "
                                                       "recorder with a stale block count after a restart does; the "
                                                       "blocks themselves stay as they are.",
                                        "blocks");
    const QCommandLineOption hangOnUsr1("hang-on-usr1",
                                        "This recorder (counted from 1; repeatable) hangs on SIGUSR1, answering nothing and "
                                        "streaming nothing, and comes back on the next SIGUSR1.",
                                        "n");
    // The parser knows just the options in this list. One that is declared above but left out here
    // would be refused as unknown on the command line.
    parser.addOptions({help, version, address, port, config, type, types, serial, revision, firmware, name, versionTag, features,
                       silent, nak, corrupt, recorderFault, late, garbage, dropAfter, storedMinutes, station, channels, rate,
                       fileSeconds, count, rebootDowntime, bigFile, staleSqnum, restartAgo, hangOnUsr1});

    // parse() reports a failure through its result, whereas process() would print the message and
    // end the program. The first argument is taken as the program's name and skipped.
    if (!parser.parse(arguments))
        throw std::runtime_error(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        throw std::runtime_error("Unexpected argument: " + parser.positionalArguments().first().toStdString());

    SimOptions options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // Version is tested before help, so it wins when both are given. Both return before the values
    // are checked, so a bad value beside them goes unreported, though an unknown option has
    // already been refused.
    if (options.version)
        return options;
    if (options.help) {
        options.helpText = parser.helpText();
        return options;
    }

    if (parser.isSet(address)) {
        boost::system::error_code error;
        const auto host = boost::asio::ip::make_address(parser.value(address).toStdString(), error);
        // An IPv6 loopback address such as ::1 passes here and works for a single recorder; a
        // count above 1 needs IPv4, which is checked further down.
        if (error || !host.is_loopback())
            throw std::runtime_error("Not a loopback address: " + parser.value(address).toStdString());
        options.address = parser.value(address).toStdString();
    }
    if (parser.isSet(port))
        options.port = static_cast<uint16_t>(parseNumber(parser.value(port), "port", 65535));

    if (parser.isSet(config)) {
        QFile file(parser.value(config));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Unable to read " + parser.value(config).toStdString());
        const QByteArray json = file.readAll();
        // This replaces the whole identity, so it must come before the options below that set
        // single fields of it.
        options.identity = RecorderIdentity::fromJson(json);
        // The JSON is read again for its keys, because the identity alone cannot tell a value that
        // was given from a default. When "features" is absent, recorders() fills the word in from
        // the type.
        options.featuresGiven = QJsonDocument::fromJson(json).object().contains("features");
        options.serialGiven = QJsonDocument::fromJson(json).object().contains("serial");
    }
    RecorderIdentity& id = options.identity;
    if (parser.isSet(type))
        id.typeCode = static_cast<uint32_t>(parseNumber(parser.value(type), "type", std::numeric_limits<uint32_t>::max()));
    // Keeps a true value that came from the JSON file, so either source marks the serial number as
    // given.
    options.serialGiven = options.serialGiven || parser.isSet(serial);
    if (parser.isSet(serial))
        id.serialNumber = static_cast<uint32_t>(parseNumber(parser.value(serial), "serial", std::numeric_limits<uint32_t>::max()));
    if (parser.isSet(revision))
        id.typeRevision = static_cast<uint16_t>(parseNumber(parser.value(revision), "revision", 0xFFFF));
    if (parser.isSet(firmware))
        id.firmwareVersion = static_cast<uint16_t>(parseNumber(parser.value(firmware), "firmware", 0xFFFF));
    // A type code from the JSON file may stand beside --types, in which case recorders()
    // overwrites it; only the two command-line options exclude each other.
    if (parser.isSet(types)) {
        if (parser.isSet(type))
            throw std::runtime_error("--type and --types exclude each other");
        options.types = parseTypes(parser.value(types));
    }
    if (parser.isSet(features)) {
        id.features = static_cast<uint32_t>(parseNumber(parser.value(features), "features", std::numeric_limits<uint32_t>::max()));
        // Without this flag recorders() would replace the word just read with the typical one for
        // the type.
        options.featuresGiven = true;
    }
    if (parser.isSet(name))
        id.name = parser.value(name);
    if (parser.isSet(versionTag))
        id.versionTag = parser.value(versionTag);

    // Repeated options are collected kind by kind: silent, NAK, corrupt, then late. applyTo() adds
    // them to the plan in that order, whatever their order on the command line.
    for (const auto& value : parser.values(silent))
        options.faults.push_back({FaultPlan::Kind::Silent, parseCommand(value, "silent")});
    for (const auto& value : parser.values(nak))
        options.faults.push_back({FaultPlan::Kind::Nak, parseCommand(value, "nak")});
    for (const auto& value : parser.values(corrupt))
        options.faults.push_back({FaultPlan::Kind::CorruptChecksum, parseCommand(value, "corrupt")});
    // "5:2000" makes answers to command 5 two seconds late, and "any:500" delays all commands by
    // half a second. The upper limit of 3600000 milliseconds is one hour.
    for (const auto& value : parser.values(late)) {
        const QStringList parts = value.split(':');
        if (parts.size() != 2)
            throw std::runtime_error("Invalid value for --late: " + value.toStdString());
        options.faults.push_back({FaultPlan::Kind::Late, parseCommand(parts[0], "late"),
                                  std::chrono::milliseconds(parseNumber(parts[1], "late", 3600000))});
    }
    if (parser.isSet(garbage))
        options.garbage = parseHex(parser.value(garbage));
    if (parser.isSet(dropAfter))
        options.dropAfterBytes = parseNumber(parser.value(dropAfter), "drop-after-bytes", std::numeric_limits<uint64_t>::max());
    // A week at most: the backlog is generated in memory.
    if (parser.isSet(storedMinutes))
        options.storedMinutes = static_cast<int>(parseNumber(parser.value(storedMinutes), "stored-minutes", 7 * 24 * 60));
    for (const QString& value : parser.values(hangOnUsr1))
        options.hangOnSignal.push_back(static_cast<int>(parseNumber(value, "hang-on-usr1", SimOptions::kMostRecorders)));
    // The limit is a week in seconds, 604800, the same span that --stored-minutes allows in
    // minutes.
    if (parser.isSet(restartAgo))
        options.restartAgoSeconds = static_cast<int>(parseNumber(parser.value(restartAgo), "restart-ago", 7 * 24 * 3600));
    if (parser.isSet(rebootDowntime))
        options.rebootDowntime = std::chrono::seconds(parseNumber(parser.value(rebootDowntime), "reboot-downtime", 3600));

    // The anchors make the patterns cover the whole text: "SIM01" passes, while "sim01" and
    // "SIM001" do not. Being static, the expressions are built once.
    static const QRegularExpression stationCode(QStringLiteral("^[A-Z0-9]{1,5}$"));
    static const QRegularExpression channelCode(QStringLiteral("^[A-Z0-9]{3}$"));
    if (parser.isSet(station)) {
        if (!stationCode.match(parser.value(station)).hasMatch())
            throw std::runtime_error("Invalid value for --station (1 to 5 capital letters or digits): " +
                                     parser.value(station).toStdString());
        options.recording.station = parser.value(station).toStdString();
    }
    if (parser.isSet(channels)) {
        const QStringList codes = parser.value(channels).split(',');
        if (codes.size() > SimOptions::kMostChannels)
            throw std::runtime_error("Invalid value for --channels: at most " + std::to_string(SimOptions::kMostChannels) + " channels");
        // Given channels replace the default ones and are not added to them. An empty part, as in
        // "HHZ,", fails the three-character pattern.
        options.recording.channels.clear();
        for (const QString& code : codes) {
            if (!channelCode.match(code).hasMatch())
                throw std::runtime_error("Invalid value for --channels (three capital letters or digits each): " +
                                         code.toStdString());
            options.recording.channels.push_back(code.toStdString());
        }
    }
    if (parser.isSet(rate))
        options.recording.rate = static_cast<int>(parseNumber(parser.value(rate), "rate", SimOptions::kHighestRate));
    // parseNumber() sets just the upper bound, so a rate of 0 is caught here. The test stands
    // outside the isSet() branch and so covers the default as well.
    if (options.recording.rate < 1)
        throw std::runtime_error("Invalid value for --rate: at least 1");
    if (parser.isSet(fileSeconds))
        options.recording.fileSeconds = static_cast<int>(parseNumber(parser.value(fileSeconds), "file-seconds", 24 * 3600));
    if (parser.isSet(count))
        options.count = static_cast<int>(parseNumber(parser.value(count), "count", SimOptions::kMostRecorders));
    // Must precede the address check below, which subtracts 1 from the count, and the recorder
    // faults, which are compared with it.
    if (options.count < 1)
        throw std::runtime_error("Invalid value for --count: at least 1");
    // Every address must be a loopback one: the last must not leave 127.0.0.0/8.
    if (options.count > 1) {
        const auto first = boost::asio::ip::make_address(options.address);
        if (!first.is_v4() || ((first.to_v4().to_uint() + uint32_t(options.count) - 1) >> 24) != 127)
            throw std::runtime_error("Invalid value for --count: " + std::to_string(options.count) + " addresses from " +
                                     options.address + " do not stay within 127.0.0.0/8");
    }
    for (const auto& value : parser.values(recorderFault)) {
        const SimOptions::RecorderFault fault = parseRecorderFault(value);
        // With --count 2, "3:nak:any" is refused here, as is a recorder number of 0.
        if (fault.recorder < 1 || fault.recorder > options.count)
            throw std::runtime_error("Invalid value for --recorder-fault: " + value.toStdString() + ": no recorder " +
                                     std::to_string(fault.recorder) + " among " + std::to_string(options.count));
        options.recorderFaults.push_back(fault);
    }
    // The recorder sends a file size as 32 bits; the file is made in memory.
    if (parser.isSet(bigFile))
        options.bigFileMegabytes = static_cast<uint32_t>(parseNumber(parser.value(bigFile), "big-file", 4095));
    // The full 32-bit range is accepted. SimDatastreamService never lets its reported number fall
    // below 0, so a very large value there simply yields 0.
    if (parser.isSet(staleSqnum))
        options.staleSqnum = static_cast<uint32_t>(parseNumber(parser.value(staleSqnum), "stale-sqnum", std::numeric_limits<uint32_t>::max()));
    return options;
}

// Completes the numbered recorders with type, features and faults. The type has to be set first,
// because the typical features are looked up by it.
std::vector<SimOptions::Recorder> SimOptions::recorders() const {
    std::vector<Recorder> all = numberedRecorders();
    for (size_t i = 0; i < all.size(); ++i) {
        Recorder& recorder = all[i];
        // The codes repeat over the recorders: with 202 and 18 for three recorders, the types are
        // 202, 18 and 202. An empty list keeps the identity's own type.
        if (!types.empty())
            recorder.identity.typeCode = types[i % types.size()];
        if (!featuresGiven)
            recorder.identity.features = RecorderIdentity::typicalFeatures(recorder.identity.typeCode);
        // Each recorder gets its own copy of the common faults, so what is appended below stays
        // with that recorder.
        recorder.faults = FaultSet{faults, garbage, dropAfterBytes};
        for (const RecorderFault& own : recorderFaults) {
            // Recorders are numbered from 1 on the command line, but the index starts at 0.
            if (own.recorder != int(i) + 1)
                continue;
            if (own.fault)
                recorder.faults.faults.push_back(*own.fault);
            // A recorder's own byte limit replaces the common one, whereas its own faults are
            // added to the common ones. If several limits name the same recorder, the last one
            // counts.
            if (own.dropAfterBytes)
                recorder.faults.dropAfterBytes = own.dropAfterBytes;
        }
    }
    return all;
}

std::vector<SimOptions::Recorder> SimOptions::numberedRecorders() const {
    // A single recorder keeps its address, name, serial number and station code unchanged, with no
    // number attached. The empty last member is the fault set, which recorders() fills in.
    if (count == 1)
        return {{address, identity, recording, {}}};
    // make_address_v4() throws for text that is not IPv4; parseSimOptions() has already refused
    // such an address when the count is above 1.
    const uint32_t firstAddress = boost::asio::ip::make_address_v4(address).to_uint();
    // The width depends on the count, so numbers within one run are equally long: recorder 7 is
    // "07" among 20 and "007" among 200.
    const int digits = count > 99 ? 3 : 2;
    // The station code's own trailing digits give way to the recorder's number; letters are cut
    // when the code would pass five characters.
    std::string stem = recording.station;
    // "SIM01" leaves "SIM", which gives SIM01, SIM02 and so on. The cast is needed because
    // std::isdigit is undefined for negative char values.
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back())))
        stem.pop_back();
    // With two digits three characters remain, so "ABCDE" becomes "ABC" and recorder 1 is "ABC01".
    // A code made of digits alone leaves an empty stem, and the station is then just the number.
    stem = stem.substr(0, 5 - digits);
    std::vector<Recorder> all;
    for (int n = 1; n <= count; ++n) {
        // The number also ends the device name: with two digits, up to 13 characters of the name,
        // a dash and the number make 16 at most.
        const std::string number = QString::number(n).rightJustified(digits, '0').toStdString();
        Recorder recorder{boost::asio::ip::address_v4(firstAddress + uint32_t(n - 1)).to_string(), identity, recording, {}};
        // Serial numbers count up from the given one, so recorder 1 keeps it unchanged; the
        // unsigned sum wraps to 0 past the 32-bit maximum.
        recorder.identity.serialNumber = identity.serialNumber + uint32_t(n - 1);
        // The recorder sends at most 16 bytes of its name.
        recorder.identity.name = identity.name.left(16 - 1 - digits) + '-' + QString::fromStdString(number);
        recorder.recording.station = stem + number;
        all.push_back(std::move(recorder));
    }
    return all;
}
