#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct ParsedLineAddress;

// The address of a line, parsed: its scheme and the scheme's fields. Lines are known everywhere by
// the canonical text, toString(): "tcp://10.0.0.5:5513" (numeric IPv4 host, no leading zeros),
// "usb://USB1-2.4" (the recorder's bus and the ports from the root hub to it, as the kernel names
// USB devices: the name a recorder keeps when it is plugged in again at the same port),
// "ftdi://MV123A" (the bridge's serial number). The older "usb://USB7" (a device number alone,
// which two buses may share) is still understood.
class LineAddress {
public:
    // In the order the line services start.
    enum class Scheme { Usb, Tcp, Ftdi };
    static constexpr std::array<Scheme, 3> kSchemes{Scheme::Usb, Scheme::Tcp, Scheme::Ftdi};
    // The port recorders listen on.
    static constexpr uint16_t kRecorderPort = 5513;

    // The address, or why the text is none.
    using Parsed = ParsedLineAddress;

    // Texts are taken as they are: blanks make an address malformed.
    static Parsed parse(const QString& text);
    // What an operator types, in the window or on a command line: any address above, or a TCP host
    // alone or with its port, with or without "tcp://" (the recorders' port when none is given).
    // Blanks around it are dropped.
    static Parsed parseTyped(const QString& text);
    // The address; throws std::runtime_error with the reason when the text is none.
    static LineAddress fromString(const QString& text);

    static LineAddress tcp(uint32_t ipv4, uint16_t port);
    // The older form: a device number on any bus.
    static LineAddress usb(int deviceNumber);
    // `ports`: from the root hub down, one to seven numbers from 1 to 255.
    static LineAddress usb(int bus, const std::vector<int>& ports);
    static constexpr int kMostUsbPorts = 7;
    static LineAddress ftdi(const QString& serialNumber);

    Scheme scheme() const { return scheme_; }
    // TCP: the host as a number (the first part in the highest byte) and the port.
    uint32_t ipv4() const { return ipv4_; }
    uint16_t port() const { return port_; }
    // USB, older form: the device number (0 in the bus and port form).
    int usbDeviceNumber() const { return deviceNumber_; }
    // USB: the bus (0 in the older form) and the port path.
    int usbBus() const { return bus_; }
    const std::vector<int>& usbPorts() const { return ports_; }
    // FTDI: the bridge's serial number.
    QString serialNumber() const { return serialNumber_; }

    QString toString() const;
    // "tcp://", "usb://", "ftdi://".
    static QString prefix(Scheme scheme);
    // "tcp", "usb", "ftdi", as log records name the kinds of line.
    static QString schemeName(Scheme scheme);

    bool operator==(const LineAddress& other) const = default;

private:
    explicit LineAddress(Scheme scheme) : scheme_(scheme) {}

    Scheme scheme_;
    uint32_t ipv4_ = 0;
    uint16_t port_ = 0;
    int deviceNumber_ = 0;
    int bus_ = 0;
    std::vector<int> ports_;
    QString serialNumber_;
};

struct ParsedLineAddress {
    std::optional<LineAddress> address;
    QString reason;
    explicit operator bool() const { return address.has_value(); }
};
