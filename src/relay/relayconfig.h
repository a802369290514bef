#pragma once

#include "seedlink/addressaccesslist.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What the relay is told: where the archive and its checkpoints go, which codes the data gets, and
// the recorders to follow. Read from an INI file ([relay] and one [recorder NAME] group per
// recorder) with the command line's values over it.
struct RelayConfig {
    struct Recorder {
        QString name;
        QString address; // canonical line address
        // Codes that replace the recorder's own; unset ones keep them (the network: the relay's).
        std::optional<std::string> network;
        std::optional<std::string> station;
        std::optional<std::string> location;
    };
    // Where a recorder the checkpoints do not know yet starts: its current block or a given one.
    struct StartPoint {
        std::optional<uint32_t> block; // empty: the recorder's current block
    };

    QString archive;
    QString state;
    std::string network;
    std::optional<std::string> location;
    StartPoint from;
    std::vector<Recorder> recorders;
    // The SeedLink server: "[HOST:]PORT" (off when empty), its ring file's size in bytes, and the
    // file of users allowed to see restricted stations (none: every station is public).
    std::string seedlink;
    uint64_t ringSize = uint64_t(1) << 30;
    QString seedlinkUsers;
    // SeedLink clients one address may connect at once.
    size_t seedlinkPerAddress = 50;
    // SeedLink clients connected at once, from every address.
    size_t maxConnections = 1000;
    // SeedLink (and WebSocket) over TLS: "[HOST:]PORT" (off when empty), with the certificate chain
    // and its key; AUTH on the plain port only when clear-text passwords are allowed.
    std::string seedlinkTls;
    QString tlsCertificate;
    QString tlsKey;
    bool clearTextAuth = false;
    // Address ranges (as for a scan) the relay's ports take, refuse, and trust to see every
    // connection; empty: none given.
    QString allow;
    QString deny;
    QString trusted;
    // Ring servers that get every archived record over DataLink, each under its own name (its
    // checkpoint's): "[datalink NAME]" groups, and --datalink HOST:PORT named by its address.
    // Over TLS when asked, trusting the authorities of tlsCa (PEM; empty: the system's).
    struct DataLink {
        QString name;
        std::string host;
        uint16_t port = 0;
        bool tls = false;
        QString tlsCa;
    };
    std::vector<DataLink> datalinks;
    // The HTTP port of the health figures ("[HOST:]PORT", loopback when no host; off when empty),
    // how often the state of health is sampled, how old its values may grow before their record
    // is written, and the location code of the state-of-health and log channels.
    std::string http;
    int healthPeriod = 10;   // seconds; 0: no state of health
    int healthRecordAge = 300; // seconds
    std::string healthLocation;

    // The command line's values, each over the file's when given.
    struct Overrides {
        std::optional<QString> archive;
        std::optional<QString> state;
        std::optional<std::string> network;
        std::optional<std::string> location;
        std::optional<QString> from;
        std::optional<QString> seedlink;
        std::optional<QString> ringSize;
        std::optional<QString> seedlinkUsers;
        std::optional<QString> seedlinkPerAddress;
        std::optional<QString> http;
        std::optional<QString> healthPeriod;
        std::optional<QString> healthRecordAge;
        std::optional<QString> healthLocation;
        std::optional<QString> maxConnections;
        std::optional<QString> seedlinkTls;
        std::optional<QString> tlsCertificate;
        std::optional<QString> tlsKey;
        bool clearTextAuth = false;
        std::optional<QString> allow;
        std::optional<QString> deny;
        std::optional<QString> trusted;
        QStringList addresses; // each a recorder named by its address
        QStringList datalinks; // HOST:PORT, each an uplink named by its address
        QStringList datalinksOverTls; // the same, over TLS
        std::optional<QString> datalinkTlsCa; // the authorities datalinksOverTls trust
    };

    // Reads `path` (none: only the overrides) and applies the overrides; throws BadRelayConfig
    // naming the first problem: a missing or unreadable file, an unknown key, a code that does not
    // fit SEED, an address that is none, the same recorder twice, no recorder at all.
    static RelayConfig load(const std::optional<QString>& path, const Overrides& overrides);
    // allow, deny and trusted as one list, for every port the relay serves on (SeedLink, TLS, HTTP).
    AddressAccessList accessList() const;
    // "1073741824", "512M", "1G" (powers of 1024); nullopt when it is none.
    static std::optional<uint64_t> parseSize(const QString& text);
};

class BadRelayConfig : public std::runtime_error {
public:
    explicit BadRelayConfig(const QString& message) : std::runtime_error(message.toStdString()) {}
};
