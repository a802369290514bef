/*
 * Tries out a loaded configuration against the machine it is to run on, and sorts what it finds
 * into problems and notes. RelayCheck::of() passes both lists through the helpers, which append to
 * them and carry on, so one run reports several faults at once. Folders are judged by their file
 * information, listening addresses by a short bind, and the users file and TLS key by the checks
 * their own modules make.
 */
#include "relay/relaycheck.h"

#include "relay/relayseedlink.h"
#include "seedlink/seedlinkserver.h"
#include "seedlink/seedlinkusers.h"

#include <QFileInfo>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A folder the relay writes in: a writable folder, or creatable in the nearest one that exists.
void checkFolder(const QString& what, const QString& path, QStringList& problems) {
    QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir())
            problems << QStringLiteral("%1 %2 is no folder").arg(what, path);
        else if (!info.isWritable())
            problems << QStringLiteral("%1 %2 is not writable").arg(what, path);
        return;
    }
    // Climbs to the nearest existing ancestor: for /data/relay/archive with only /data present, it
    // passes /data/relay and judges /data. The root ends the climb. An ancestor that is a plain
    // file fails the isDir() test below.
    QString parent = info.absolutePath();
    while (!QFileInfo::exists(parent) && parent != QLatin1String("/"))
        parent = QFileInfo(parent).absolutePath();
    const QFileInfo above(parent);
    if (!above.isDir() || !above.isWritable())
        problems << QStringLiteral("%1 %2 cannot be made: %3 is not a writable folder").arg(what, path, parent);
}

// Binds the address for a moment: a port in use now is the server's to try again, anything else
// (no such local address, a port this user may not take) is the configuration's.
void checkListen(const std::string& text, QStringList& problems, QStringList& notes) {
    const auto address = SeedLinkServer::parseAddress(text);
    if (!address)
        return; // refused by the configuration already
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(address->second);
    // Only a numeric IPv4 address can be tried by this bind; other hosts the parser accepts get a
    // note, not a refusal.
    if (::inet_pton(AF_INET, address->first.c_str(), &socketAddress.sin_addr) != 1) {
        notes << QStringLiteral("SeedLink address %1 is not tried here").arg(QString::fromStdString(text));
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Without this, connections left in TIME_WAIT by a relay that has just stopped could make a
    // free port look taken.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
    // Saved before close(), which may overwrite errno. It has a meaning only when the bind failed.
    const int error = errno;
    ::close(fd);
    if (bound)
        return;
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (error == EADDRINUSE)
        notes << QStringLiteral("SeedLink port %1 is in use now (%2): the relay archives and tries it again")
                     .arg(QString::fromStdString(text), reason);
    else
        problems << QStringLiteral("SeedLink cannot listen on %1: %2").arg(QString::fromStdString(text), reason);
}

} // namespace

RelayCheck RelayCheck::of(const RelayConfig& config) {
    RelayCheck check;
    checkFolder(QStringLiteral("archive folder"), config.archive, check.problems);
    checkFolder(QStringLiteral("state folder"), config.state, check.problems);
    // The remaining checks all concern SeedLink. RelayConfig::load() refuses a TLS address without
    // a plain one, so no TLS setting in use is skipped here.
    if (config.seedlink.empty())
        return check;
    const QString ring = config.state + '/' + RelaySeedLink::kRingFileName;
    const QFileInfo ringInfo(ring);
    if (ringInfo.exists() && !ringInfo.isFile())
        check.notes << QStringLiteral("SeedLink ring %1 is no file: the relay archives without serving until it is").arg(ring);
    if (!config.seedlinkUsers.isEmpty() && !QFileInfo(config.seedlinkUsers).isReadable())
        check.notes << QStringLiteral("SeedLink users file %1 is not readable: the relay archives without serving until it is")
                           .arg(config.seedlinkUsers);
    else if (!config.seedlinkUsers.isEmpty()) {
        // A clear-text password or a file others may read is the configuration's to mend.
        try {
            // Loaded only for the exception it may throw; the users themselves are dropped.
            SeedLinkUsers::load(config.seedlinkUsers.toStdString());
        } catch (const std::exception& e) {
            check.problems << QString::fromStdString(e.what());
        }
    }
    checkListen(config.seedlink, check.problems, check.notes);
    if (!config.seedlinkTls.empty()) {
        if (!QFileInfo(config.tlsCertificate).isReadable())
            check.problems << QStringLiteral("TLS certificate %1 is not readable").arg(config.tlsCertificate);
        try {
            checkSecretFilePermissions(config.tlsKey.toStdString(), "TLS key");
        } catch (const std::exception& e) {
            check.problems << QString::fromStdString(e.what());
        }
        checkListen(config.seedlinkTls, check.problems, check.notes);
    }
    return check;
}
