/*
 * Walks a recorder's directories from a queue, leaving the listing itself to the caller. The
 * caller alternates nextDirectory() with listed() or notListed() until no directory comes back.
 * Listed children join the back of the queue, which makes the walk breadth first, and files move
 * to files_ only as the queue is drained, so files() is complete only then.
 */
#include "device/features/common/downloaddiscovery.h"

#include "device/features/common/filetransferplan.h"

#include <QDir>

DownloadDiscovery::DownloadDiscovery(std::deque<Entry> chosen, int mostDirectories)
    : queue_(std::move(chosen)), mostDirectories_(mostDirectories) {}

std::optional<DownloadDiscovery::Entry> DownloadDiscovery::nextDirectory() {
    listing_.reset();
    while (!queue_.empty()) {
        const Entry entry = queue_.front();
        queue_.pop_front();
        if (!entry.isDirectory) {
            files_.push_back(entry);
            continue;
        }
        const QString key = QDir::cleanPath(entry.path);
        if (visited_.contains(key))
            continue;
        // Marked before the limits are checked, so a directory that is left out is reported once,
        // however often it turns up.
        visited_.insert(key);
        // With chosen entries at depth 0, a directory at depth 15 is still listed: its files, at
        // 16, are kept and its subdirectories left out.
        if (entry.depth >= kMaxDepth) {
            leftOut_.push_back({LeftOut::Why::TooDeep, entry.path, {}, {}, entry.depth});
            continue;
        }
        // The set already holds this directory: with a limit of 2, the third distinct one makes it
        // 3 and is left out. Files still queued are collected all the same.
        if (visited_.size() > mostDirectories_) {
            leftOut_.push_back({LeftOut::Why::TooManyDirectories, entry.path, {}, {}, entry.depth});
            continue;
        }
        listing_ = entry;
        return entry;
    }
    return std::nullopt;
}

void DownloadDiscovery::listed(const QList<FilesystemEntry>& entries) {
    if (!listing_)
        return;
    for (Entry& child : children(listing_->path, listing_->depth + 1, entries, leftOut_))
        queue_.push_back(std::move(child));
    listing_.reset();
}

void DownloadDiscovery::notListed(const QString& reason) {
    if (!listing_)
        return;
    leftOut_.push_back({LeftOut::Why::NotListed, listing_->path, {}, reason, listing_->depth});
    listing_.reset();
}

std::vector<DownloadDiscovery::Entry> DownloadDiscovery::children(const QString& directory, int depth,
                                                                  const QList<FilesystemEntry>& entries, std::vector<LeftOut>& leftOut) {
    std::vector<Entry> result;
    for (const FilesystemEntry& entry : entries) {
        if (const QString refused = FileTransferPlan::refusedName(entry.name); !refused.isEmpty()) {
            leftOut.push_back({LeftOut::Why::RefusedName, directory, entry.name, refused, depth});
            continue;
        }
        result.push_back({FileTransferPlan::childPath(directory, entry.name), entry.size, entry.isDirectory, depth});
    }
    return result;
}
