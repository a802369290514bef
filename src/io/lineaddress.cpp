/*
 * Converts line addresses between text and their parts. parse() picks the scheme by its prefix and
 * hands the rest to that scheme's parser, which gives either an address or a translated reason for
 * refusing it. parseTyped() first completes what a user typed, and fromString() turns a refusal
 * into an exception. Ranges are checked in the parsers alone: the factory functions store what
 * they are given. toString() writes the form that parse() reads, so a change to one needs the same
 * change in the other.
 */
#include "io/lineaddress.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace {

// The free functions here share the one translation context "LineAddress", under which their texts
// are looked up.
QString translated(const char* text) { return QCoreApplication::translate("LineAddress", text); }

LineAddress::Parsed refused(const QString& reason) { return {std::nullopt, reason}; }

bool isDigits(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

// A decimal number of digits only (leading zeros allowed), at most `maximum`.
std::optional<uint32_t> decimal(const QString& text, uint32_t maximum) {
    if (!isDigits(text))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    // Compared at 64 bits before the cast: 4294967297 would otherwise wrap to 1 and pass. A number
    // too long even for 64 bits clears `ok`.
    if (!ok || value > maximum)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

LineAddress::Parsed parseTcp(const QString& rest) {
    const QStringList parts = rest.split(':', Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return refused(translated("a TCP address is tcp://HOST:PORT with a numeric IPv4 host, like tcp://192.168.1.20:5513"));
    const QString& host = parts[0];
    if (host.isEmpty())
        return refused(translated("the host is missing"));
    const QStringList numbers = host.split('.', Qt::KeepEmptyParts);
    if (numbers.size() != 4 || !std::all_of(numbers.begin(), numbers.end(), isDigits))
        return refused(translated("'%1' is not a numeric IPv4 address").arg(host));
    uint32_t ipv4 = 0;
    for (const QString& number : numbers) {
        const auto value = decimal(number, 255);
        if (!value)
            return refused(translated("%1 is not an IPv4 address part (0 to 255)").arg(number));
        ipv4 = (ipv4 << 8) | *value;
    }
    if (parts[1].isEmpty())
        return refused(translated("the port is missing"));
    // Tested apart from the range so that "abc" is called no number, while 0 and 70000 are called
    // out of range below.
    if (!isDigits(parts[1]))
        return refused(translated("port '%1' is not a number").arg(parts[1]));
    const auto port = decimal(parts[1], 65535);
    if (!port || *port == 0)
        return refused(translated("port %1 is outside 1 to 65535").arg(parts[1]));
    return {LineAddress::tcp(ipv4, static_cast<uint16_t>(*port)), {}};
}

LineAddress::Parsed parseUsb(const QString& rest) {
    const auto malformed = [] {
        return refused(translated("a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 "
                                  "(or usb://USBn with a device number n from 0 to 255)"));
    };
    if (!rest.startsWith(QLatin1String("USB")))
        return malformed();
    const QString name = rest.mid(3);
    const int dash = name.indexOf('-');
    // Without a dash the whole name is a device number: USB7 is device 7, and a bare USB is
    // malformed.
    if (dash < 0) {
        const auto number = decimal(name, 255);
        return number ? LineAddress::Parsed{LineAddress::usb(static_cast<int>(*number)), {}} : malformed();
    }
    const auto bus = decimal(name.left(dash), 255);
    const QStringList path = name.mid(dash + 1).split('.', Qt::KeepEmptyParts);
    // Bus 0 is refused because toString() and the line lookup take it as the mark of the device
    // number form. The path has at least one part, as splitting an empty text gives one empty
    // part; USB1- therefore fails in the loop below.
    if (!bus || *bus == 0 || path.size() > LineAddress::kMostUsbPorts)
        return malformed();
    std::vector<int> ports;
    for (const QString& port : path) {
        const auto number = decimal(port, 255);
        if (!number || *number == 0)
            return malformed();
        ports.push_back(static_cast<int>(*number));
    }
    // For USB1-2.4 this is bus 1 with ports 2 and 4, in the order written.
    return {LineAddress::usb(static_cast<int>(*bus), ports), {}};
}

LineAddress::Parsed parseFtdi(const QString& rest) {
    static const QRegularExpression serial(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!serial.match(rest).hasMatch())
        return refused(translated("an FTDI address is ftdi://SERIAL with the bridge's serial number, like ftdi://MV123A"));
    return {LineAddress::ftdi(rest), {}};
}

} // namespace

LineAddress::Parsed LineAddress::parse(const QString& text) {
    for (const Scheme scheme : kSchemes) {
        if (!text.startsWith(prefix(scheme)))
            continue;
        const QString rest = text.mid(prefix(scheme).size());
        switch (scheme) {
        case Scheme::Tcp:
            return parseTcp(rest);
        case Scheme::Usb:
            return parseUsb(rest);
        case Scheme::Ftdi:
            return parseFtdi(rest);
        }
    }
    return refused(translated("an address starts with tcp://, usb:// or ftdi://"));
}

LineAddress::Parsed LineAddress::parseTyped(const QString& text) {
    const QString typed = text.trimmed();
    // A scheme is given: only TCP's port may be left out.
    if (typed.contains(QLatin1String("://")) && !typed.startsWith(prefix(Scheme::Tcp)))
        return parse(typed);
    const QString host = typed.startsWith(prefix(Scheme::Tcp)) ? typed.mid(prefix(Scheme::Tcp).size()) : typed;
    return parse(prefix(Scheme::Tcp) + host + (host.contains(':') ? QString() : QStringLiteral(":%1").arg(kRecorderPort)));
}

LineAddress LineAddress::fromString(const QString& text) {
    Parsed parsed = parse(text);
    // Both arguments go in with one arg() call, so a %2 inside the refused text is not replaced by
    // the reason.
    if (!parsed)
        throw std::runtime_error(QStringLiteral("%1: %2").arg(text, parsed.reason).toStdString());
    return *parsed.address;
}

LineAddress LineAddress::tcp(uint32_t ipv4, uint16_t port) {
    LineAddress address(Scheme::Tcp);
    address.ipv4_ = ipv4;
    address.port_ = port;
    return address;
}

LineAddress LineAddress::usb(int deviceNumber) {
    LineAddress address(Scheme::Usb);
    address.deviceNumber_ = deviceNumber;
    return address;
}

// The bus must not be 0: toString() would then write the device number form and leave out the
// ports.
LineAddress LineAddress::usb(int bus, const std::vector<int>& ports) {
    LineAddress address(Scheme::Usb);
    address.bus_ = bus;
    address.ports_ = ports;
    return address;
}

LineAddress LineAddress::ftdi(const QString& serialNumber) {
    LineAddress address(Scheme::Ftdi);
    address.serialNumber_ = serialNumber;
    return address;
}

QString LineAddress::toString() const {
    switch (scheme_) {
    case Scheme::Tcp:
        // Each shift brings one part to the low byte: 0xC0A80114 gives 192, 168, 1 and 20.
        return QStringLiteral("tcp://%1.%2.%3.%4:%5")
            .arg(ipv4_ >> 24)
            .arg((ipv4_ >> 16) & 0xff)
            .arg((ipv4_ >> 8) & 0xff)
            .arg(ipv4_ & 0xff)
            .arg(port_);
    case Scheme::Usb: {
        if (bus_ == 0)
            return QStringLiteral("usb://USB%1").arg(deviceNumber_);
        QStringList path;
        for (const int port : ports_)
            path << QString::number(port);
        return QStringLiteral("usb://USB%1-%2").arg(bus_).arg(path.join('.'));
    }
    case Scheme::Ftdi:
        return prefix(scheme_) + serialNumber_;
    }
    return {};
}

// parse() cuts off as many characters as this returns, so reading and writing stay in step.
QString LineAddress::prefix(Scheme scheme) { return schemeName(scheme) + QStringLiteral("://"); }

QString LineAddress::schemeName(Scheme scheme) {
    switch (scheme) {
    case Scheme::Tcp:
        return QStringLiteral("tcp");
    case Scheme::Usb:
        return QStringLiteral("usb");
    case Scheme::Ftdi:
        return QStringLiteral("ftdi");
    }
    return {};
}
