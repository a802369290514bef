/*
 * Turns a StationXML document into an InstrumentResponse for one channel, or into a sentence
 * saying why it cannot. read() loads the file and hands its bytes to parse(), which walks
 * networks, stations and channels to pick one channel node; responseOf() then gathers sensitivity,
 * units and pole-zero stages from it. The helpers above them look elements up by local name and
 * accept null nodes, so a missing element shows up as empty text or no number and is judged where
 * the value is needed. Nothing is kept between calls.
 */
#include "core/noise/stationxmlresponse.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>
#include <pugixml.hpp>

namespace {

using Result = StationXmlResponse::Result;

// Element names without a namespace prefix ("fdsn:Channel" is a Channel).
const char* localName(const pugi::xml_node& node) {
    const char* name = node.name();
    // The last colon ends the prefix; a name without one is returned whole. The pointer leads into
    // the node's own name, so it must not outlive the document.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The first direct child element of that local name, or a null node. A null parent has no children
// in pugixml, so lookups can be nested without a check at each level.
pugi::xml_node child(const pugi::xml_node& node, const char* name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(localName(c), name) == 0)
            return c;
    return {};
}

template <class F>
void forEachChild(const pugi::xml_node& node, const char* name, F f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(localName(c), name) == 0)
            f(c);
}

// A null node or an empty element both give an empty string.
QString text(const pugi::xml_node& node) { return QString::fromUtf8(node.child_value()).trimmed(); }

// No value for a missing element as well as for text that is not entirely a number, so callers
// choose between a default and a refusal.
std::optional<double> number(const pugi::xml_node& node) {
    if (!node)
        return std::nullopt;
    bool ok = false;
    const double value = text(node).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// A missing or unreadable date comes back as an invalid QDateTime, which covers() takes as an open
// end.
QDateTime dateAttribute(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        return {};
    QString value = QString::fromUtf8(attribute.value()).trimmed();
    QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(value, Qt::ISODate);
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC); // StationXML times without a zone are UTC
    return time;
}

std::optional<InstrumentResponse::Motion> motionOf(const QString& units) {
    // Case and spaces do not matter: "m / s ** 2" becomes "M/S**2". Scaled units such as "nm"
    // match nothing below and are refused by responseOf(), since no scale factor is carried along.
    const QString u = units.toUpper().remove(QLatin1Char(' '));
    if (u == QLatin1String("M"))
        return InstrumentResponse::Motion::Displacement;
    if (u == QLatin1String("M/S"))
        return InstrumentResponse::Motion::Velocity;
    if (u == QLatin1String("M/S**2") || u == QLatin1String("M/S/S") || u == QLatin1String("M/S^2") || u == QLatin1String("M/S2"))
        return InstrumentResponse::Motion::Acceleration;
    return std::nullopt;
}

bool codeMatches(const pugi::xml_node& node, const QString& code) {
    return QString::fromUtf8(node.attribute("code").value()).trimmed() == code;
}

// An epoch includes its start and excludes its end, so when one ends at the instant the next
// starts, only the later one covers that instant. Without a valid time every epoch matches.
bool covers(const pugi::xml_node& node, const QDateTime& at) {
    if (!at.isValid())
        return true;
    const QDateTime start = dateAttribute(node, "startDate");
    const QDateTime end = dateAttribute(node, "endDate");
    return (!start.isValid() || start <= at) && (!end.isValid() || at < end);
}

std::optional<PolesZerosStage> polesZeros(const pugi::xml_node& node, double gain, QString& error) {
    PolesZerosStage stage;
    stage.gain = gain;
    const QString type = text(child(node, "PzTransferFunctionType")).toUpper();
    // Compared by prefix in upper case, so text after the closing bracket is tolerated. A missing
    // type is an empty string and is refused like a digital one.
    if (type.startsWith(QLatin1String("LAPLACE (HERTZ)")))
        stage.hertz = true;
    else if (!type.startsWith(QLatin1String("LAPLACE (RADIANS/SECOND)"))) {
        error = QStringLiteral("its poles and zeros are of type \"%1\", not Laplace").arg(type);
        return std::nullopt;
    }
    stage.normalizationFactor = number(child(node, "NormalizationFactor")).value_or(1.0);
    // The lambda cannot return from polesZeros(), so it clears this flag, and the whole stage is
    // refused after both loops: leaving out a single root would change the curve without notice.
    bool complete = true;
    const auto readRoot = [&](const pugi::xml_node& root, std::vector<std::complex<double>>& into) {
        const auto re = number(child(root, "Real"));
        const auto im = number(child(root, "Imaginary"));
        if (!re || !im)
            complete = false;
        else
            into.emplace_back(*re, *im);
    };
    forEachChild(node, "Zero", [&](const pugi::xml_node& z) { readRoot(z, stage.zeros); });
    forEachChild(node, "Pole", [&](const pugi::xml_node& p) { readRoot(p, stage.poles); });
    if (!complete) {
        error = QStringLiteral("a pole or zero without its real or imaginary part");
        return std::nullopt;
    }
    return stage;
}

Result responseOf(const pugi::xml_node& channelNode, const QString& where) {
    const pugi::xml_node response = child(channelNode, "Response");
    const pugi::xml_node sensitivity = child(response, "InstrumentSensitivity");
    // Looking for the sensitivity inside a null response is harmless, so one test covers both.
    if (!response || !sensitivity)
        return {std::nullopt, where + QStringLiteral(" has no instrument sensitivity")};
    const auto value = number(child(sensitivity, "Value"));
    const auto frequency = number(child(sensitivity, "Frequency"));
    // Written as !(x > 0) rather than x <= 0 so that a NaN is refused too.
    if (!value || !(*value > 0) || !frequency || !(*frequency > 0))
        return {std::nullopt, where + QStringLiteral(": its instrument sensitivity has no positive value and frequency")};
    const QString units = text(child(child(sensitivity, "InputUnits"), "Name"));
    const auto motion = motionOf(units);
    if (!motion)
        return {std::nullopt, where + QStringLiteral(": input units \"%1\" are not ground motion (M, M/S, M/S**2)").arg(units)};

    std::vector<PolesZerosStage> stages;
    QString error;
    bool failed = false;
    forEachChild(response, "Stage", [&](const pugi::xml_node& stage) {
        const pugi::xml_node pz = child(stage, "PolesZeros");
        // Stages without poles and zeros add nothing to the list. After a failure the remaining
        // stages are skipped, which keeps the first error from being overwritten.
        if (!pz || failed)
            return;
        const double gain = number(child(child(stage, "StageGain"), "Value")).value_or(1.0);
        if (auto parsed = polesZeros(pz, gain, error))
            stages.push_back(std::move(*parsed));
        else
            failed = true;
    });
    if (failed)
        return {std::nullopt, where + QStringLiteral(": ") + error};
    return {InstrumentResponse::fromStages(*value, *frequency, *motion, std::move(stages), where), {}};
}

} // namespace

Result StationXmlResponse::read(const QString& path, const ChannelCode& channel, const QDateTime& at) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    // Metadata of a whole network is a few megabytes; anything far larger is not a StationXML file.
    constexpr qint64 kLargest = qint64(256) << 20;
    // Checked before readAll(), so an oversized file is never loaded into memory.
    if (file.size() > kLargest)
        return {std::nullopt, QStringLiteral("%1 is larger than 256 MiB").arg(path)};
    return parse(file.readAll(), channel, at, QFileInfo(path).fileName());
}

Result StationXmlResponse::parse(const QByteArray& document, const ChannelCode& channel, const QDateTime& at, const QString& name) {
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_buffer(document.constData(), size_t(document.size()));
    if (!parsed)
        return {std::nullopt, QStringLiteral("%1 is not XML: %2 at byte %3").arg(name, QString::fromUtf8(parsed.description())).arg(parsed.offset)};
    const pugi::xml_node root = xml.document_element();
    if (std::strcmp(localName(root), "FDSNStationXML") != 0)
        return {std::nullopt, QStringLiteral("%1 is not a StationXML file").arg(name)};

    pugi::xml_node chosen;
    QStringList networks; // those that have the channel, when any network may
    forEachChild(root, "Network", [&](const pugi::xml_node& network) {
        // An empty network code lets every network through; the ambiguity this can cause is
        // settled after the walk.
        if (!channel.network.isEmpty() && !codeMatches(network, channel.network))
            return;
        forEachChild(network, "Station", [&](const pugi::xml_node& station) {
            if (!codeMatches(station, channel.station))
                return;
            forEachChild(station, "Channel", [&](const pugi::xml_node& c) {
                if (codeMatches(c, channel.channel) &&
                    QString::fromUtf8(c.attribute("locationCode").value()).trimmed() == channel.location && covers(c, at)) {
                    // A later match replaces an earlier one, so among several matching epochs the
                    // last listed is used.
                    chosen = c;
                    const QString code = QString::fromUtf8(network.attribute("code").value()).trimmed();
                    // Each code is noted once, so two epochs in the same network do not look like
                    // two networks.
                    if (!networks.contains(code))
                        networks << code;
                }
            });
        });
    });
    // With matches in, say, IU and II, `chosen` would merely be the last one listed, so this must
    // come before it is used.
    if (networks.size() > 1)
        return {std::nullopt, QStringLiteral("%1 has %2 in the networks %3: which one is not known").arg(name, channel.toString(), networks.join(", "))};
    ChannelCode found = channel;
    // Fills in the network that was found, so that `where` names the channel in full.
    if (found.network.isEmpty() && !networks.isEmpty())
        found.network = networks.front();
    const QString where = QStringLiteral("%1: %2").arg(name, found.toString());
    if (!chosen)
        return {std::nullopt, at.isValid() ? QStringLiteral("%1 has no channel %2 at %3")
                                                 .arg(name, channel.toString(), at.toUTC().toString(Qt::ISODate))
                                           : QStringLiteral("%1 has no channel %2").arg(name, channel.toString())};
    return responseOf(chosen, where);
}
