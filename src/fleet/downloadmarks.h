#pragma once

#include <QString>
#include <memory>

class QSettings;

// How far the downloads of new files got on each recorder into each folder, by serial number and
// folder: the newest recording fetched there, kept in the application settings so that the next
// service round into that folder fetches only what was added since; another folder starts with
// everything. A mark moves only forward, and only after a recorder's download fully succeeded.
class DownloadMarks {
public:
    using Ptr = std::shared_ptr<DownloadMarks>;

    // The application's settings, or `store` (tests).
    explicit DownloadMarks(std::shared_ptr<QSettings> store = nullptr);
    ~DownloadMarks();

    // The newest path fetched from that recorder into `folder`; empty when nothing was.
    QString newest(quint32 serial, const QString& folder) const;
    // Keeps `path` as the newest unless the mark is after it already.
    void advance(quint32 serial, const QString& folder, const QString& path);
    // The next download into `folder` fetches everything again.
    void forget(quint32 serial, const QString& folder);

    // Recordings are named by their time, with numbers that need not be zero-padded: paths are
    // ordered part by part, runs of digits by their value ("/2027-1-9/x" before "/2027-1-10/x").
    static bool isAfter(const QString& path, const QString& mark);

private:
    std::shared_ptr<QSettings> store_;
};
