/*
 * Builds the answers to INFO requests from the summaries it is given: JSON for one form of the
 * protocol, XML for the other, with the XML text then packed into 512-byte miniSEED records by
 * xmlInfoRecords(). Both writers describe the same server, stations and connections and hold their
 * answers against kMaxBytes, but differ when there is too much: xml() leaves out the remaining
 * elements, while json() shortens only the list of connections and replaces any other long answer
 * by an error. Nothing here asks the packet store itself.
 */
#include "seedlink/seedlinkinfo.h"

#include "seedlink/globpattern.h"
#include "seedlink/seedlinktime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A stream pattern with an optional ".FORMAT" part.
struct StreamFilter {
    std::string stream;
    std::string format;
    // "00_B_H_Z.2D" splits into the stream "00_B_H_Z" and the format "2D". Without a dot the whole
    // pattern is the stream and the format stays empty; an empty stream part, as in ".2D" or "",
    // stands for all streams.
    explicit StreamFilter(const std::string& pattern) : stream(pattern.substr(0, pattern.find('.'))) {
        if (const size_t dot = pattern.find('.'); dot != std::string::npos)
            format = pattern.substr(dot + 1);
        if (stream.empty())
            stream.assign(1, '*');
    }
    // All streams have the format "2D" here: a format part "2" or "2D" lets them through, "3" none
    // of them, and an empty one does not restrict.
    bool matches(const PacketStore::StreamSummary& s) const {
        return globMatch(stream, seedLinkStreamId(s.location, s.channel)) && (format.empty() || globMatchPrefix(format, "2D"));
    }
};

// The keys "2" and "D" are the ones json() writes as format and subformat of each stream, so they
// have to change together.
QJsonObject formats() {
    QJsonObject mseed{{"mimetype", "application/vnd.fdsn.mseed"}, {"subformat", QJsonObject{{"D", "data"}}}};
    QJsonObject json{{"mimetype", "application/json"},
                     {"subformat", QJsonObject{{"I", "seedlink-info"}, {"E", "seedlink-error"}}}};
    return {{"2", mseed}, {"J", json}};
}

// Keeps the low 24 bits: 255 gives "0000FF", and 16777216 starts again at "000000".
std::string hex6(uint64_t sequence) { return fmt::format("{:06X}", sequence & 0xffffff); }

} // namespace

// The greeting, the JSON answer and the XML answer all take their list from here, so a new entry
// shows in each.
std::vector<std::string> SeedLinkServerInfo::capabilities() const {
    std::vector<std::string> all{"SLPROTO:3.1", "SLPROTO:4.0", "CAP", "EXTREPLY", "NSWILDCARD", "TIME", "SEQWILDCARD", "WS:13"};
    if (authentication)
        all.push_back("AUTH:USERPASS");
    return all;
}

std::string SeedLinkServerInfo::helloLine() const {
    std::string line = "SeedLink v4.0 (" + implementation + ") ::";
    for (const std::string& capability : capabilities())
        line += ' ' + capability;
    return line;
}

// The station pattern applies to STATIONS, STREAMS and CONNECTIONS, the stream pattern to the
// first two only. The flag returned beside the text tells that the text is an error object.
SeedLinkInfoWriter::Answer SeedLinkInfoWriter::json(const std::string& item, const std::string& stationPattern,
                                                    const std::string& streamPattern,
                                                    const std::vector<PacketStore::StationSummary>& stations,
                                                    const std::vector<SeedLinkConnectionInfo>& connections) const {
    QJsonObject root{{"software", q(server_.helloLine())}, {"organization", q(server_.organization)}};
    bool error = false;
    const StreamFilter filter(streamPattern);
    if (item == "ID") {
        root["server_start"] = q(seedlinktime::formatIso(server_.startedNs));
    } else if (item == "FORMATS") {
        root["format"] = formats();
        root["filter"] = QJsonObject{{"native", "the format the data arrived in"}};
    } else if (item == "CAPABILITIES") {
        QJsonArray list;
        for (const std::string& capability : server_.capabilities())
            list.append(q(capability));
        root["capability"] = list;
    } else if (item == "STATIONS" || item == "STREAMS") {
        QJsonArray list;
        for (const auto& station : stations) {
            if (!globMatch(stationPattern, station.id()))
                continue;
            // Collected for STATIONS as well, though only STREAMS sends it: a station with no
            // matching stream is left out of both.
            QJsonArray streams;
            for (const auto& stream : station.streams)
                if (filter.matches(stream))
                    streams.append(QJsonObject{{"id", q(seedLinkStreamId(stream.location, stream.channel))},
                                               {"format", "2"},
                                               {"subformat", "D"},
                                               {"origin", "native"},
                                               {"start_time", q(seedlinktime::formatIso(stream.startNs))},
                                               {"end_time", q(seedlinktime::formatIso(stream.endNs))}});
            if (streams.isEmpty())
                continue;
            // end_seq is the number after the last one held: packets 5 to 9 give 5 and 10.
            QJsonObject entry{{"id", q(station.id())},
                              {"description", q("Station " + station.station)},
                              {"start_seq", qint64(station.firstSequence)},
                              {"end_seq", qint64(station.nextSequence)},
                              {"backfill", 0}};
            if (item == "STREAMS")
                entry["stream"] = streams;
            list.append(entry);
        }
        root["station"] = list;
    } else if (item == "CONNECTIONS") {
        QJsonArray clients;
        size_t size = 0;
        for (const auto& c : connections) {
            // none_of() is true for an empty list, so without the test for "*" a client that has
            // not named a station yet would be missing from the full list.
            if (stationPattern != "*" &&
                std::none_of(c.patterns.begin(), c.patterns.end(), [&](const std::string& p) { return globMatch(stationPattern, p); }))
                continue;
            // Every field is clipped: this is an upper bound of the client's share, quotes and names included.
            size += 400 + c.userAgent.size() + c.stations.size() + 2 * c.host.size();
            // Ends the list early, so that many clients give a shorter answer and not the refusal
            // below. A user agent of 100 bytes, stations of 50 and a host of 15 count as 400 + 100
            // + 50 + 30 = 580.
            if (size > kMaxBytes)
                break;
            clients.append(QJsonObject{{"host", q(c.host)},
                                       {"ip_address", q(c.host)},
                                       {"client_port", QString::number(c.port)},
                                       {"server_port", QString::number(c.serverPort)},
                                       {"type", q(c.transport + " " + c.protocol)},
                                       {"connect_time", q(seedlinktime::formatIso(c.connectedNs))},
                                       {"client_id", q(c.userAgent)},
                                       {"transmit_packets", qint64(c.packets)},
                                       {"transmit_bytes", qint64(c.bytes)},
                                       {"match", q(c.stations)}});
        }
        root["connections"] = QJsonObject{{"client", clients}};
    } else {
        // An unknown item still gets a complete JSON object with the server's name, only flagged
        // as an error.
        error = true;
        root["error"] = QJsonObject{{"code", "ARGUMENTS"}, {"message", q("unknown INFO item \"" + item + "\"")}};
    }
    std::string text = QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    // The length is known only once the text is made. It is replaced as a whole, since JSON that
    // is cut off cannot be parsed.
    if (text.size() > kMaxBytes) {
        QJsonObject refusal{{"software", q(server_.helloLine())}, {"organization", q(server_.organization)}};
        refusal["error"] = QJsonObject{{"code", "LIMIT"}, {"message", q("the answer would be longer than " + std::to_string(kMaxBytes) + " bytes")}};
        return {QJsonDocument(refusal).toJson(QJsonDocument::Compact).toStdString(), true};
    }
    return {std::move(text), error};
}

// An unknown level gives an empty text and the error flag. ID gives the root element alone, and
// GAPS the same streams as STREAMS, with gap checking shown as disabled.
SeedLinkInfoWriter::Answer SeedLinkInfoWriter::xml(const std::string& level,
                                                   const std::vector<PacketStore::StationSummary>& stations,
                                                   const std::vector<SeedLinkConnectionInfo>& connections) const {
    static const std::vector<std::string> kLevels{"ID", "CAPABILITIES", "STATIONS", "STREAMS", "GAPS", "CONNECTIONS", "ALL"};
    if (std::find(kLevels.begin(), kLevels.end(), level) == kLevels.end())
        return {"", true};
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    xml.writeStartElement("seedlink");
    xml.writeAttribute("software", q("SeedLink v3.1 (" + server_.implementation + ")"));
    xml.writeAttribute("organization", q(server_.organization));
    xml.writeAttribute("started", q(seedlinktime::formatSlashes(server_.startedNs)));
    if (level == "CAPABILITIES" || level == "ALL")
        for (const std::string& capability : server_.capabilities()) {
            xml.writeEmptyElement("capability");
            xml.writeAttribute("name", q(capability));
        }
    const bool streams = level == "STREAMS" || level == "GAPS" || level == "ALL";
    if (level == "STATIONS" || streams)
        for (const auto& station : stations) {
            // Estimated before anything is written: 1024 bytes for the station and 512 for each
            // stream, so 2560 for three streams. Stopping between stations leaves the document
            // well-formed, only shorter.
            if (size_t(bytes.size()) + 1024 + 512 * station.streams.size() > kMaxBytes)
                break;
            xml.writeStartElement("station");
            xml.writeAttribute("name", q(station.station));
            xml.writeAttribute("network", q(station.network));
            xml.writeAttribute("description", q("Station " + station.station));
            // Only the low 24 bits are shown, so a station whose packets span a multiple of
            // 16777216 has an end_seq below its begin_seq.
            xml.writeAttribute("begin_seq", q(hex6(station.firstSequence)));
            xml.writeAttribute("end_seq", q(hex6(station.nextSequence)));
            xml.writeAttribute("stream_check", "enabled");
            if (streams)
                for (const auto& stream : station.streams) {
                    // An empty element takes attributes but no writeEndElement(); one here would
                    // close the station.
                    xml.writeEmptyElement("stream");
                    xml.writeAttribute("location", q(stream.location));
                    xml.writeAttribute("seedname", q(stream.channel));
                    xml.writeAttribute("type", "D");
                    xml.writeAttribute("begin_time", q(seedlinktime::formatSlashes(stream.startNs)));
                    xml.writeAttribute("end_time", q(seedlinktime::formatSlashes(stream.endNs)));
                    xml.writeAttribute("begin_recno", "0");
                    xml.writeAttribute("end_recno", "0");
                    xml.writeAttribute("gap_check", "disabled");
                    xml.writeAttribute("gap_treshold", "0");
                }
            xml.writeEndElement();
        }
    if (level == "CONNECTIONS" || level == "ALL")
        for (const auto& c : connections) {
            // Room for one more client's element, whose fields are all clipped.
            if (size_t(bytes.size()) + 1024 + c.userAgent.size() + c.stations.size() > kMaxBytes)
                break;
            // Named by its first station pattern ("NET_STA"), as version 3 clients list connections by station.
            const std::string first = c.patterns.empty() ? std::string() : c.patterns.front();
            // "XX_ABC" gives name ABC and network XX, and "ABC" without an underscore gets the
            // network "*". A client without patterns has both empty.
            const size_t underscore = first.find('_');
            xml.writeStartElement("station");
            xml.writeAttribute("name", q(underscore == std::string::npos ? first : first.substr(underscore + 1)));
            xml.writeAttribute("network", q(underscore == std::string::npos ? (first.empty() ? "" : "*") : first.substr(0, underscore)));
            xml.writeAttribute("description", q(c.userAgent));
            xml.writeStartElement("connection");
            xml.writeAttribute("host", q(c.host));
            xml.writeAttribute("port", QString::number(c.port));
            xml.writeAttribute("ctime", q(seedlinktime::formatSlashes(c.connectedNs)));
            xml.writeAttribute("begin_seq", "unset");
            xml.writeAttribute("current_seq", "unset");
            xml.writeAttribute("sequence_gaps", "0");
            xml.writeAttribute("txcount", QString::number(c.packets));
            xml.writeAttribute("totBytes", QString::number(c.bytes));
            xml.writeAttribute("begin_seq_valid", "yes");
            xml.writeAttribute("realtime", c.streaming ? "yes" : "no");
            xml.writeAttribute("end_of_data", "no");
            xml.writeEmptyElement("selector");
            xml.writeAttribute("pattern", q(c.stations));
            // Closes the connection, then the station; the selector is an empty element and needs
            // no end.
            xml.writeEndElement();
            xml.writeEndElement();
        }
    xml.writeEndElement();
    xml.writeEndDocument();
    return {bytes.toStdString(), false};
}

// Each record takes 512 - 56 = 456 characters, so a text of 1000 becomes three records of 456, 456
// and 88. An empty text still gives one record, with a count of 0. All of them carry the same
// time.
std::vector<std::array<std::byte, 512>> xmlInfoRecords(const std::string& xml, int64_t nowNs) {
    constexpr size_t kDataOffset = 56;
    constexpr size_t kPerRecord = 512 - kDataOffset;
    std::vector<std::array<std::byte, 512>> records;
    const std::time_t seconds = std::time_t(nowNs / 1000000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    for (size_t offset = 0; offset < xml.size() || records.empty(); offset += kPerRecord) {
        const size_t count = std::min(kPerRecord, xml.size() - std::min(offset, xml.size()));
        // Zeroed, so that header fields not set below, and the space after the last characters,
        // hold 0.
        std::array<std::byte, 512> r{};
        auto put = [&](size_t at, const char* text, size_t n) { std::memcpy(r.data() + at, text, n); };
        // High byte first whatever the machine's own order, as the blockette below declares: 2024
        // is stored as 07 E8.
        auto be16 = [&](size_t at, unsigned v) {
            r[at] = std::byte(v >> 8);
            r[at + 1] = std::byte(v & 0xff);
        };
        // Records count from 1, as "000001". The formatted string is a temporary that lives until
        // the end of this statement, long enough for the copy.
        put(0, fmt::format("{:06}", records.size() + 1).c_str(), 6);
        put(6, "D ", 2);
        put(8, "INFO ", 5);
        put(13, "  ", 2);
        put(15, "INF", 3);
        put(18, "SL", 2);
        // tm_year counts from 1900 and tm_yday from 0, while the header wants the full year and a
        // day that starts at 1: 1 January is day 1.
        be16(20, unsigned(tm.tm_year + 1900));
        be16(22, unsigned(tm.tm_yday + 1));
        r[24] = std::byte(tm.tm_hour);
        r[25] = std::byte(tm.tm_min);
        r[26] = std::byte(tm.tm_sec);
        be16(30, unsigned(count)); // samples: characters
        r[39] = std::byte(1);      // one blockette
        // The blockette begins at byte 48 and is 8 bytes long, so the text follows it directly at
        // 56. Moving either means changing kDataOffset as well.
        be16(44, kDataOffset);
        be16(46, 48);
        be16(48, 1000); // blockette 1000: ASCII text, big-endian, 2^9 bytes
        r[52] = std::byte(0);
        r[53] = std::byte(1);
        r[54] = std::byte(9);
        if (count > 0)
            put(kDataOffset, xml.data() + offset, count);
        records.push_back(r);
    }
    return records;
}
