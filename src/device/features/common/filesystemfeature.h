#pragma once

#include "device/feature.h"
#include "device/features/common/filedatasink.h"

#include <QList>
#include <QMetaType>
#include <QString>

// One entry of a recorder's directory listing.
struct FilesystemEntry {
    QString name; // without the directory path
    // Bytes. The recorder lists an unsigned 32-bit size: files of 2 GiB and more are ordinary.
    quint64 size = 0;
    bool isDirectory = false;
    bool hasEvents = false; // the recording holds marked events

    bool operator==(const FilesystemEntry& other) const = default;
};

Q_DECLARE_METATYPE(FilesystemEntry)

// A recorder's storage: directory listings, file downloads into a sink, free space and erasing.
// Every operation queues a task on the device's reactor and returns; results come as the signals
// and as calls on the sink, from the reactor thread.
class FilesystemFeature : public Feature {
    Q_OBJECT
public:
    FilesystemFeature();

    std::string name() override { return "filesystem"; }

public Q_SLOTS:
    virtual void requestFilelist(const QString& path) = 0;
    // Hands the file from `offset` on to the sink; `size` is the file's whole size, as listed.
    virtual void requestFile(const QString& path, const FileDataSink::Ptr& sink, quint64 offset, quint64 size) = 0;
    virtual void eraseAll() = 0;
    virtual void requestFreeSpace() = 0;

Q_SIGNALS:
    void directoryListing(QList<FilesystemEntry> list);
    // The same listing with the path it lists: several parts of the program (a page, a batch) may
    // list one recorder at once, and each must take only its own answer.
    void directoryListed(QString path, QList<FilesystemEntry> list);
    // The listing of `path` could not be had after every try: pages must not wait for it.
    void directoryListingFailed(QString path, QString reason);
    void eraseDone();
    // Free space in bytes.
    void freeSpaceUpdate(qulonglong free_space);
};
