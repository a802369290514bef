#include "fleet/addressrange.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace {

[[noreturn]] void refuse(const QString& message) { throw std::invalid_argument(message.toStdString()); }

// "10.0.0.1": four numbers of 0 to 255, none with a leading zero (which some tools read as octal).
std::optional<quint32> parseHost(const QString& text) {
    const QStringList parts = text.split('.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith('0')))
            return std::nullopt;
        bool ok = false;
        const uint number = part.toUInt(&ok);
        if (!ok || number > 255)
            return std::nullopt;
        for (const QChar c : part)
            if (!c.isDigit())
                return std::nullopt;
        value = (value << 8) | number;
    }
    return value;
}

quint32 hostOrRefuse(const QString& text, const QString& part) {
    const auto host = parseHost(text);
    if (!host)
        refuse(QStringLiteral("'%1' is not a numeric IPv4 address (in '%2')").arg(text, part));
    return *host;
}

struct Span {
    quint64 first;
    quint64 last;
};

Span parsePart(const QString& part) {
    if (const int slash = part.indexOf('/'); slash >= 0) {
        const quint32 base = hostOrRefuse(part.left(slash), part);
        bool ok = false;
        const QString prefixText = part.mid(slash + 1);
        const int prefix = prefixText.toInt(&ok);
        if (!ok || prefixText.isEmpty() || !prefixText.front().isDigit() || prefix < 0 || prefix > 32)
            refuse(QStringLiteral("'%1': the prefix length must be 0 to 32").arg(part));
        const quint64 size = quint64(1) << (32 - prefix);
        const quint64 network = base & ~(size - 1);
        if (network != base)
            refuse(QStringLiteral("'%1' is not the start of a /%2 network (that is %3/%2)")
                       .arg(part)
                       .arg(prefix)
                       .arg(AddressRange::toText(static_cast<quint32>(network))));
        // A network's own address and its broadcast address are no recorder's.
        if (prefix <= 30)
            return {network + 1, network + size - 2};
        return {network, network + size - 1};
    }
    if (const int dash = part.indexOf('-'); dash >= 0) {
        const quint32 first = hostOrRefuse(part.left(dash), part);
        const QString end = part.mid(dash + 1);
        quint32 last = 0;
        if (end.contains('.')) {
            last = hostOrRefuse(end, part);
        } else {
            // "10.0.0.1-254": the end replaces the last part of the start.
            const auto lastPart = parseHost(QStringLiteral("0.0.0.") + end);
            if (!lastPart)
                refuse(QStringLiteral("'%1': '%2' is neither an address nor 0-255").arg(part, end));
            last = (first & 0xFFFFFF00u) | *lastPart;
        }
        if (last < first)
            refuse(QStringLiteral("'%1' ends before it starts").arg(part));
        return {first, last};
    }
    const quint32 host = hostOrRefuse(part, part);
    return {host, host};
}

} // namespace

QVector<quint32> AddressRange::parse(const QString& text) {
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        refuse(QStringLiteral("no address given (for example 10.0.0.1-10.0.0.254 or 10.0.0.0/24)"));
    QVector<quint32> hosts;
    QSet<quint32> seen;
    for (const QString& part : parts) {
        const Span span = parsePart(part);
        // Counted before anything is listed, so that a /0 costs nothing.
        if (span.last - span.first + 1 + quint64(hosts.size()) > quint64(kMostAddresses))
            refuse(QStringLiteral("'%1' makes more than %2 addresses").arg(part).arg(kMostAddresses));
        for (quint64 host = span.first; host <= span.last; ++host)
            if (!seen.contains(static_cast<quint32>(host))) {
                seen.insert(static_cast<quint32>(host));
                hosts.push_back(static_cast<quint32>(host));
            }
    }
    return hosts;
}

QString AddressRange::toText(quint32 ipv4) {
    return QStringLiteral("%1.%2.%3.%4").arg(ipv4 >> 24).arg((ipv4 >> 16) & 0xFF).arg((ipv4 >> 8) & 0xFF).arg(ipv4 & 0xFF);
}
