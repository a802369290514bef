#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

// The IPv4 hosts an operator types for a scan: "10.0.0.1-10.0.0.254", "10.0.0.1-254",
// "10.0.0.0/24" (its network and broadcast addresses left out up to /30), "10.0.0.7", or several
// of these separated by commas or blanks. Hosts come out in the order typed, each once, so that a
// scan contacts exactly what the operator named.
struct AddressRange {
    // A /16 at most: a scan beyond that is a typing mistake, not a bench.
    static constexpr int kMostAddresses = 65536;

    // Numeric IPv4 only. Throws std::invalid_argument naming the part that is wrong.
    static QVector<quint32> parse(const QString& text);
    // The first part in the highest byte: 0x0A000001 is "10.0.0.1".
    static QString toText(quint32 ipv4);
};
