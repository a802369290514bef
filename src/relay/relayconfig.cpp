/*
 * Builds the relay's configuration from an optional INI file and the command line, and refuses
 * what does not hold by throwing BadRelayConfig from refuse(). The small helpers each turn one
 * text into a checked value and take a `where` that names the file, group and key, or the option,
 * in the message. load() runs in three passes: the file, then the overrides on top, then the rules
 * that span several values, such as required folders, TLS pairs and duplicates. The last pass must
 * come after both sources, since either may supply the missing half.
 */
#include "relay/relayconfig.h"

#include <map>

#include "dataformats/miniseedrecordheader.h"
#include "io/lineaddress.h"
#include "fleet/addressrange.h"
#include "seedlink/seedlinkserver.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

namespace {

// The trailing space belongs to the prefix: "[recorder north]" yields the name "north", while
// "[recorder]" alone is an unknown group.
const QString kRecorderGroup = QStringLiteral("recorder ");
// A new key has to be added here as well as read in load(): refuseUnknownKeys() runs first and
// refuses a key missing from this list.
const QStringList kRelayKeys = {"archive", "state", "network", "location", "from", "seedlink", "ring-size", "seedlink-users",
                               "seedlink-per-address", "http", "health-period", "health-record", "health-location",
                               "max-connections", "seedlink-tls", "tls-certificate", "tls-key",
                               "seedlink-clear-text-auth", "allow", "deny", "trusted"};
const QStringList kRecorderKeys = {"address", "network", "station", "location"};
const QString kDataLinkGroup = QStringLiteral("datalink ");
const QStringList kDataLinkKeys = {"address", "tls", "tls-ca"};

// Callers rely on this never returning: they go on to use the parsed value without a second test,
// as canonicalAddress() does when it dereferences the parsed address.
[[noreturn]] void refuse(const QString& message) { throw BadRelayConfig(message); }

// A ring server's DataLink address: HOST:PORT, the port given (ring servers have no one default).
RelayConfig::DataLink dataLink(const QString& name, const QString& text, const QString& where) {
    const QString value = text.trimmed();
    // The last colon splits host from port, so "[::1]:16000" gives port 16000 and, once the
    // brackets are off, host "::1". Text without a colon, or with nothing before it, leaves `ok`
    // false and is refused.
    const int colon = value.lastIndexOf(':');
    bool ok = false;
    const uint port = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
    QString host = colon > 0 ? value.left(colon) : QString();
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    if (!ok || port < 1 || port > 65535 || host.isEmpty() || host.contains(QRegularExpression(QStringLiteral("[\\s/]"))))
        refuse(QStringLiteral("%1: \"%2\" is no HOST:PORT of a DataLink server").arg(where, text));
    RelayConfig::DataLink link;
    link.name = name;
    link.host = host.toStdString();
    link.port = uint16_t(port);
    return link;
}

// A recorder's address as an operator writes it: a TCP host may come alone, or without its port.
QString canonicalAddress(const QString& text, const QString& where) {
    // Returns the parsed address written back as text, not the operator's own spelling. load()
    // compares these texts to find a recorder named twice.
    const auto parsed = LineAddress::parseTyped(text);
    if (!parsed)
        refuse(QStringLiteral("%1: \"%2\" is no recorder address ([tcp://]HOST[:PORT], usb://USBbus-ports, ftdi://SERIAL): %3")
                   .arg(where, text, parsed.reason));
    return parsed.address->toString();
}

// Checks a network, station or location code after trimming it. `width` is the greatest length, 2
// for network and location and 5 for station; only locations are allowed to be empty.
std::string code(const QString& text, size_t width, bool mayBeEmpty, const QString& where) {
    const std::string value = text.trimmed().toStdString();
    if (!MiniseedRecordHeader::validCode(value, width, mayBeEmpty))
        refuse(QStringLiteral("%1: \"%2\" is no SEED code (%3%4 capital letters or digits)")
                   .arg(where, text, mayBeEmpty ? QStringLiteral("0 to ") : QStringLiteral("1 to "))
                   .arg(width));
    return value;
}

// "current" gives an empty StartPoint, the same value load() starts from when nothing is set.
// Otherwise the number must fit 32 bits: 4294967295 is taken, 4294967296 is refused.
RelayConfig::StartPoint startPoint(const QString& text, const QString& where) {
    if (text == QLatin1String("current"))
        return {};
    bool ok = false;
    const qulonglong block = text.toULongLong(&ok);
    if (!ok || block > UINT32_MAX)
        refuse(QStringLiteral("%1: \"%2\" is neither \"current\" nor a block number").arg(where, text));
    return {uint32_t(block)};
}

// Only tests that the address parses and keeps it as text. A port without a host stays that way,
// which the default for the TLS address in load() allows for.
std::string seedlinkAddress(const QString& text, const QString& where) {
    const std::string value = text.trimmed().toStdString();
    if (!SeedLinkServer::parseAddress(value))
        refuse(QStringLiteral("%1: \"%2\" is no [HOST:]PORT to serve SeedLink on").arg(where, text));
    return value;
}

// The ring keeps at least some packets per station: below 1 MiB it would be no ring.
uint64_t ringBytes(const QString& text, const QString& where) {
    // "512K" is 524288 bytes and refused; "1M" is 1048576 and just enough.
    const auto size = RelayConfig::parseSize(text.trimmed());
    if (!size || *size < (uint64_t(1) << 20))
        refuse(QStringLiteral("%1: \"%2\" is no size of at least 1M (bytes, or with K, M, G)").arg(where, text));
    return *size;
}

size_t perAddress(const QString& text, const QString& where) {
    bool ok = false;
    const unsigned value = text.trimmed().toUInt(&ok);
    if (!ok || value < 1 || value > 1000)
        refuse(QStringLiteral("%1: \"%2\" is no number of clients from 1 to 1000").arg(where, text));
    return value;
}

// The HTTP server: a loopback address unless a host is named.
std::string httpAddress(const QString& text, const QString& where) {
    std::string value = text.trimmed().toStdString();
    if (!SeedLinkServer::parseAddress(value))
        refuse(QStringLiteral("%1: \"%2\" is no [HOST:]PORT to serve HTTP on").arg(where, text));
    if (value.find(':') == std::string::npos)
        value = "127.0.0.1:" + value;
    return value;
}

// Both bounds are inclusive. A fraction or a unit, such as "1.5" or "10s", is refused because
// toInt() takes whole numbers only.
int seconds(const QString& text, int least, int most, const QString& where) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < least || value > most)
        refuse(QStringLiteral("%1: \"%2\" is no whole number of seconds from %3 to %4").arg(where, text).arg(least).arg(most));
    return value;
}

size_t connectionCount(const QString& text, const QString& where) {
    bool ok = false;
    const unsigned value = text.trimmed().toUInt(&ok);
    if (!ok || value < 1 || value > 100000)
        refuse(QStringLiteral("%1: \"%2\" is no number of clients from 1 to 100000").arg(where, text));
    return value;
}

QString addressRanges(const QString& text, const QString& where) {
    // The parsed ranges are thrown away: this call only turns a bad range into a refusal that
    // names its key. The text itself is kept and parsed again by accessList(). Empty text skips
    // the parser and stays empty.
    try {
        if (!text.trimmed().isEmpty())
            AddressRange::parse(text);
    } catch (const std::invalid_argument& e) {
        refuse(QStringLiteral("%1: %2").arg(where, QString::fromStdString(e.what())));
    }
    return text.trimmed();
}

// Case does not matter, but only these six words count: "on" or an empty value is refused rather
// than read as false.
bool yesOrNo(const QString& text, const QString& where) {
    const QString lower = text.trimmed().toLower();
    if (lower == "true" || lower == "yes" || lower == "1")
        return true;
    if (lower == "false" || lower == "no" || lower == "0")
        return false;
    refuse(QStringLiteral("%1: \"%2\" is neither true nor false").arg(where, text));
    return false;
}

// Looks at the keys of the group the settings object is in at the moment, so beginGroup() must
// come first. The comparison is case-sensitive: "Archive" is refused where "archive" is known.
void refuseUnknownKeys(QSettings& file, const QStringList& known, const QString& where) {
    for (const QString& key : file.childKeys())
        if (!known.contains(key))
            refuse(QStringLiteral("%1: unknown key \"%2\" (known: %3)").arg(where, key, known.join(", ")));
}

} // namespace

// The command line wins over the file for single values, while recorders and datalinks from both
// are added together. File values are checked as they are read, so a malformed one is refused even
// when an option would replace it.
RelayConfig RelayConfig::load(const std::optional<QString>& path, const Overrides& overrides) {
    RelayConfig config;
    config.from = {};
    if (path) {
        if (!QFileInfo(*path).isFile() || !QFileInfo(*path).isReadable())
            refuse(QStringLiteral("%1: no readable file").arg(*path));
        QSettings file(*path, QSettings::IniFormat);
        if (file.status() != QSettings::NoError)
            refuse(QStringLiteral("%1: not an INI file").arg(*path));
        // Group names are checked before anything is read, so a misspelt one stops the relay
        // instead of silently leaving out a recorder.
        for (const QString& group : file.childGroups()) {
            if (group != QLatin1String("relay") && !group.startsWith(kRecorderGroup) && !group.startsWith(kDataLinkGroup))
                refuse(QStringLiteral("%1: unknown group [%2] (known: [relay], [recorder NAME], [datalink NAME])").arg(*path, group));
        }
        // Keys outside any group are a typo for [relay] ones.
        refuseUnknownKeys(file, {}, *path);

        file.beginGroup(QStringLiteral("relay"));
        const QString relayWhere = *path + QStringLiteral(" [relay]");
        refuseUnknownKeys(file, kRelayKeys, relayWhere);
        // Taken without a check, because --archive and --state may still supply them; whether they
        // are empty is tested after the overrides.
        config.archive = file.value("archive").toString();
        config.state = file.value("state").toString();
        // Keys are tested with contains() so that an absent one keeps the default. Reading it
        // regardless would hand the helper empty text, which code() refuses for a network.
        if (file.contains("network"))
            config.network = code(file.value("network").toString(), 2, false, relayWhere + " network");
        if (file.contains("location"))
            config.location = code(file.value("location").toString(), 2, true, relayWhere + " location");
        if (file.contains("from"))
            config.from = startPoint(file.value("from").toString(), relayWhere + " from");
        if (file.contains("seedlink"))
            config.seedlink = seedlinkAddress(file.value("seedlink").toString(), relayWhere + " seedlink");
        if (file.contains("ring-size"))
            config.ringSize = ringBytes(file.value("ring-size").toString(), relayWhere + " ring-size");
        if (file.contains("seedlink-users"))
            config.seedlinkUsers = file.value("seedlink-users").toString();
        if (file.contains("seedlink-per-address"))
            config.seedlinkPerAddress = perAddress(file.value("seedlink-per-address").toString(), relayWhere + " seedlink-per-address");
        if (file.contains("http"))
            config.http = httpAddress(file.value("http").toString(), relayWhere + " http");
        if (file.contains("health-period"))
            config.healthPeriod = seconds(file.value("health-period").toString(), 0, 3600, relayWhere + " health-period");
        if (file.contains("health-record"))
            config.healthRecordAge = seconds(file.value("health-record").toString(), 1, 86400, relayWhere + " health-record");
        if (file.contains("health-location"))
            config.healthLocation = code(file.value("health-location").toString(), 2, true, relayWhere + " health-location");
        if (file.contains("max-connections"))
            config.maxConnections = connectionCount(file.value("max-connections").toString(), relayWhere + " max-connections");
        if (file.contains("seedlink-tls"))
            config.seedlinkTls = seedlinkAddress(file.value("seedlink-tls").toString(), relayWhere + " seedlink-tls");
        config.tlsCertificate = file.value("tls-certificate").toString();
        config.tlsKey = file.value("tls-key").toString();
        if (file.contains("seedlink-clear-text-auth"))
            config.clearTextAuth = yesOrNo(file.value("seedlink-clear-text-auth").toString(), relayWhere + " seedlink-clear-text-auth");
        // A list with commas reads back as several values.
        const auto ranges = [&file](const char* key) { return file.value(key).toStringList().join(','); };
        config.allow = addressRanges(ranges("allow"), relayWhere + " allow");
        config.deny = addressRanges(ranges("deny"), relayWhere + " deny");
        config.trusted = addressRanges(ranges("trusted"), relayWhere + " trusted");
        file.endGroup();

        // The group list is taken once, while the settings object stands at the top level. Each
        // pass must leave its group with endGroup(), or the next beginGroup() would nest inside
        // it. A refusal in between does no harm, as `file` is local.
        for (const QString& group : file.childGroups()) {
            if (!group.startsWith(kDataLinkGroup))
                continue;
            const QString where = *path + QStringLiteral(" [%1]").arg(group);
            file.beginGroup(group);
            refuseUnknownKeys(file, kDataLinkKeys, where);
            const QString name = group.mid(kDataLinkGroup.size()).trimmed();
            if (name.isEmpty())
                refuse(QStringLiteral("%1: a datalink group needs a name").arg(where));
            if (!file.contains("address"))
                refuse(QStringLiteral("%1: no address").arg(where));
            RelayConfig::DataLink link = dataLink(name, file.value("address").toString(), where + " address");
            if (file.contains("tls"))
                link.tls = yesOrNo(file.value("tls").toString(), where + " tls");
            link.tlsCa = file.value("tls-ca").toString();
            // An authority named for a plain connection would be trusted for nothing.
            if (!link.tlsCa.isEmpty() && !link.tls)
                refuse(QStringLiteral("%1: tls-ca needs tls = true").arg(where));
            config.datalinks.push_back(link);
            file.endGroup();
        }
        for (const QString& group : file.childGroups()) {
            if (!group.startsWith(kRecorderGroup))
                continue;
            const QString where = *path + QStringLiteral(" [%1]").arg(group);
            file.beginGroup(group);
            refuseUnknownKeys(file, kRecorderKeys, where);
            Recorder recorder;
            // The name labels the recorder in messages; what must be unique is its address and,
            // where given, its station codes.
            recorder.name = group.mid(kRecorderGroup.size()).trimmed();
            if (recorder.name.isEmpty())
                refuse(QStringLiteral("%1: a recorder group needs a name").arg(where));
            if (!file.contains("address"))
                refuse(QStringLiteral("%1: no address").arg(where));
            recorder.address = canonicalAddress(file.value("address").toString(), where + " address");
            // Codes left out here stay unset rather than being filled from [relay], since
            // --network and --location can still change the relay-wide values. The fallback is
            // applied in the checks further down.
            if (file.contains("network"))
                recorder.network = code(file.value("network").toString(), 2, false, where + " network");
            if (file.contains("station"))
                recorder.station = code(file.value("station").toString(), 5, false, where + " station");
            if (file.contains("location"))
                recorder.location = code(file.value("location").toString(), 2, true, where + " location");
            file.endGroup();
            config.recorders.push_back(recorder);
        }
    }

    // From here on `where` is the option's name, so a refusal points at the command line and not
    // at the file.
    if (overrides.archive)
        config.archive = *overrides.archive;
    if (overrides.state)
        config.state = *overrides.state;
    if (overrides.network)
        config.network = code(QString::fromStdString(*overrides.network), 2, false, QStringLiteral("--network"));
    if (overrides.location)
        config.location = code(QString::fromStdString(*overrides.location), 2, true, QStringLiteral("--location"));
    if (overrides.from)
        config.from = startPoint(*overrides.from, QStringLiteral("--from"));
    if (overrides.seedlink)
        config.seedlink = seedlinkAddress(*overrides.seedlink, QStringLiteral("--seedlink"));
    if (overrides.ringSize)
        config.ringSize = ringBytes(*overrides.ringSize, QStringLiteral("--ring-size"));
    if (overrides.seedlinkUsers)
        config.seedlinkUsers = *overrides.seedlinkUsers;
    if (overrides.seedlinkPerAddress)
        config.seedlinkPerAddress = perAddress(*overrides.seedlinkPerAddress, QStringLiteral("--seedlink-per-address"));
    if (overrides.maxConnections)
        config.maxConnections = connectionCount(*overrides.maxConnections, QStringLiteral("--max-connections"));
    if (overrides.seedlinkTls)
        config.seedlinkTls = seedlinkAddress(*overrides.seedlinkTls, QStringLiteral("--seedlink-tls"));
    if (overrides.tlsCertificate)
        config.tlsCertificate = *overrides.tlsCertificate;
    if (overrides.tlsKey)
        config.tlsKey = *overrides.tlsKey;
    // The option can only switch this on: a true in the file holds even when the option is absent.
    config.clearTextAuth = config.clearTextAuth || overrides.clearTextAuth;
    if (overrides.allow)
        config.allow = addressRanges(*overrides.allow, QStringLiteral("--allow"));
    if (overrides.deny)
        config.deny = addressRanges(*overrides.deny, QStringLiteral("--deny"));
    if (overrides.trusted)
        config.trusted = addressRanges(*overrides.trusted, QStringLiteral("--trusted"));
    // The address doubles as the uplink's name, so it must also pass the name rule below. Giving
    // one address to both --datalink and --datalink-tls is refused there as a duplicate.
    for (const QString& address : overrides.datalinks)
        config.datalinks.push_back(dataLink(address.trimmed(), address, QStringLiteral("--datalink")));
    for (const QString& address : overrides.datalinksOverTls) {
        RelayConfig::DataLink link = dataLink(address.trimmed(), address, QStringLiteral("--datalink-tls"));
        link.tls = true;
        // The one authority given on the command line applies to each --datalink-tls uplink;
        // uplinks from the file keep their own tls-ca.
        link.tlsCa = overrides.datalinkTlsCa.value_or(QString());
        config.datalinks.push_back(link);
    }
    // The authority would otherwise be dropped without a word, for the file's uplinks do not take
    // it.
    if (overrides.datalinkTlsCa && overrides.datalinksOverTls.isEmpty())
        refuse(QStringLiteral("--datalink-tls-ca needs --datalink-tls"));
    if (overrides.http)
        config.http = httpAddress(*overrides.http, QStringLiteral("--http"));
    if (overrides.healthPeriod)
        config.healthPeriod = seconds(*overrides.healthPeriod, 0, 3600, QStringLiteral("--health-period"));
    if (overrides.healthRecordAge)
        config.healthRecordAge = seconds(*overrides.healthRecordAge, 1, 86400, QStringLiteral("--health-record"));
    if (overrides.healthLocation)
        config.healthLocation = code(*overrides.healthLocation, 2, true, QStringLiteral("--health-location"));
    // Recorders given as bare addresses carry no codes of their own, so they need the relay-wide
    // network code checked below.
    for (const QString& address : overrides.addresses) {
        Recorder recorder;
        recorder.address = canonicalAddress(address, QStringLiteral("command line"));
        recorder.name = recorder.address;
        config.recorders.push_back(recorder);
    }

    if (config.archive.isEmpty())
        refuse(QStringLiteral("no archive folder (--archive, or archive in [relay])"));
    if (config.state.isEmpty())
        refuse(QStringLiteral("no state folder (--state, or state in [relay])"));
    // An empty relay-wide network is fine as long as each recorder names its own. With no
    // recorders at all this passes, and the refusal further down names the real cause.
    if (config.network.empty() && std::any_of(config.recorders.begin(), config.recorders.end(),
                                              [](const Recorder& r) { return !r.network; }))
        refuse(QStringLiteral("no network code (--network, or network in [relay] or in every recorder's group)"));
    // A certificate alone turns TLS on at the usual port, on the plain port's host.
    if (config.seedlinkTls.empty() && !config.tlsCertificate.isEmpty() && !config.seedlink.empty()) {
        const size_t colon = config.seedlink.rfind(':');
        config.seedlinkTls = (colon == std::string::npos ? std::string() : config.seedlink.substr(0, colon + 1)) + "18500";
    }
    if (!config.seedlinkTls.empty() && (config.tlsCertificate.isEmpty() || config.tlsKey.isEmpty()))
        refuse(QStringLiteral("seedlink-tls needs tls-certificate and tls-key"));
    if (!config.seedlinkTls.empty() && config.seedlink.empty())
        refuse(QStringLiteral("seedlink-tls needs seedlink: the plain port stays for clients without TLS"));
    if (config.recorders.empty())
        refuse(QStringLiteral("no recorder to follow (an ADDRESS, or a [recorder NAME] group with an address)"));
    // Works on the texts from canonicalAddress(), so a recorder in the file and the same one on
    // the command line are compared in one form.
    QSet<QString> addresses;
    for (const Recorder& recorder : config.recorders) {
        if (addresses.contains(recorder.address))
            refuse(QStringLiteral("%1 is named twice: a recorder is followed once").arg(recorder.address));
        addresses.insert(recorder.address);
    }
    // The name is the uplink's checkpoint file: one per uplink, of letters, digits and . _ : -
    QSet<QString> uplinks;
    for (const DataLink& uplink : config.datalinks) {
        // Square brackets pass too, because an uplink from the command line is named by its
        // address, as in "[::1]:16000". A slash or a space inside the name is refused, which keeps
        // the name usable as a single file name.
        if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9._:\\[\\]-]+$")).match(uplink.name).hasMatch())
            refuse(QStringLiteral("datalink \"%1\": a name of letters, digits and . _ : - only").arg(uplink.name));
        if (uplinks.contains(uplink.name))
            refuse(QStringLiteral("datalink %1 is named twice: each uplink has its own checkpoint").arg(uplink.name));
        uplinks.insert(uplink.name);
    }
    // Two recorders given one station's codes would write the same day files.
    std::map<std::string, QString> stations;
    for (const Recorder& recorder : config.recorders) {
        // Without a configured station there is nothing to compare yet: the code comes from the
        // recorder's own settings once it is connected, and the followers' shared claims settle a
        // clash then.
        if (!recorder.station)
            continue;
        // These are the codes in effect: the recorder's own, else the relay's, else an empty
        // location. With relay network "XX", a recorder given only station "ABC" becomes
        // "XX.ABC.", and it clashes with one that spells out network "XX" and the same station.
        const std::string codes =
            recorder.network.value_or(config.network) + "." + *recorder.station + "." + recorder.location.value_or(config.location.value_or(""));
        // On a clash emplace() leaves the first entry in place, so `other->second` is the name of
        // the recorder listed earlier and the message can name both.
        const auto [other, fresh] = stations.emplace(codes, recorder.name);
        if (!fresh)
            refuse(QStringLiteral("recorders %1 and %2 are both given the station %3: each station is one recorder's")
                       .arg(other->second, recorder.name, QString::fromStdString(codes)));
    }
    return config;
}

AddressAccessList RelayConfig::accessList() const {
    // The ranges were parsed when the configuration was read: they hold.
    AddressAccessList list;
    list.allow(allow);
    list.deny(deny);
    list.trust(trusted);
    return list;
}

// Reads a byte count with an optional K, M or G in either case, in powers of 1024: "64M" is
// 67108864. Gives nothing for empty text, for a unit without digits, and for a size beyond 64
// bits; the caller decides on a least size.
std::optional<uint64_t> RelayConfig::parseSize(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    uint64_t unit = 1;
    QString digits = text;
    const QChar last = text.back().toUpper();
    if (last == 'K' || last == 'M' || last == 'G') {
        unit = last == 'K' ? 1024ull : last == 'M' ? 1024ull * 1024 : 1024ull * 1024 * 1024;
        digits.chop(1);
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    // Dividing the limit avoids the overflow that multiplying first would cause: with G the
    // largest value is 17179869183, and 17179869184 would wrap to 0.
    if (!ok || value > UINT64_MAX / unit)
        return std::nullopt;
    return uint64_t(value) * unit;
}
