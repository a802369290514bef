/*
 * Keeps a table from key to holder, guarded by one mutex, in which the first owner to claim a key
 * keeps it until release().
 */
#include "relay/archiveclaims.h"

QString ArchiveClaims::recorderKey(uint32_t type, uint32_t serial) {
    return QStringLiteral("recorder %1 serial %2").arg(type).arg(serial);
}

QString ArchiveClaims::stationKey(const std::string& network, const std::string& station, const std::string& location) {
    return QStringLiteral("station %1.%2.%3")
        .arg(QString::fromStdString(network), QString::fromStdString(station), QString::fromStdString(location));
}

std::optional<QString> ArchiveClaims::claim(const QString& key, const QString& owner, const QString& description) {
    std::lock_guard lock(lock_);
    // Leaves an existing entry untouched, so one lookup both claims a free key and finds the
    // holder of a taken one.
    const auto [it, inserted] = holders_.try_emplace(key, Holder{owner, description});
    if (inserted || it->second.owner == owner) {
        // An owner claiming again only renews its description.
        it->second.description = description;
        return std::nullopt;
    }
    return it->second.description;
}

std::optional<QString> ArchiveClaims::heldBy(const QString& key) {
    std::lock_guard lock(lock_);
    const auto it = holders_.find(key);
    if (it == holders_.end())
        return std::nullopt;
    return it->second.description;
}

void ArchiveClaims::release(const QString& owner) {
    std::lock_guard lock(lock_);
    // erase() returns the following entry, which keeps the iterator valid while entries go.
    for (auto it = holders_.begin(); it != holders_.end();)
        it = it->second.owner == owner ? holders_.erase(it) : std::next(it);
}
