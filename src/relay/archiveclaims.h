#pragma once

#include <QString>
#include <map>
#include <mutex>
#include <optional>

// What each followed recorder of the relay archives: its own identity (type and serial number,
// which name its checkpoint) and the stations its records name. A key belongs to the first
// recorder that claims it, for as long as that recorder is followed: two recorders never share a
// checkpoint or write the same day files. Thread-safe: archivers claim on the reactor threads.
class ArchiveClaims {
public:
    // "recorder 18 serial 1001", "station XX.DUP01."
    static QString recorderKey(uint32_t type, uint32_t serial);
    static QString stationKey(const std::string& network, const std::string& station, const std::string& location);

    // Claims `key` for `owner` (one per followed recorder), described in messages as
    // `description`. Nothing when it is the owner's; otherwise the description of the recorder
    // that holds it.
    std::optional<QString> claim(const QString& key, const QString& owner, const QString& description);
    // The description of the recorder that holds `key`, if one does.
    std::optional<QString> heldBy(const QString& key);
    // Gives up every key of `owner`.
    void release(const QString& owner);

private:
    struct Holder {
        QString owner;
        QString description;
    };
    std::mutex lock_;
    std::map<QString, Holder> holders_;
};
