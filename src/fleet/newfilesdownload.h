#pragma once

#include "device/features/common/filetransferplan.h"
#include "fleet/batchjob.h"
#include "fleet/downloadmarks.h"

#include <QString>

// Downloads from every recorder the recordings added since the last download from its serial
// number into the same folder (DownloadMarks), or all of them, into a folder of its own under one
// folder, keeping the recorder's folders below it. Files follow the Filesystem tab's rules: written under a temporary name and
// renamed when complete, never over another file; a file that is there already with the
// recorder's size is kept and counted as fetched. Files at the top of the card (the recorder's
// log) are not recordings and are left out. A recorder's mark moves only when every new file of
// it was saved. A file the recorder was still writing (larger when listed again after the
// fetch) is not kept short: its copy goes, the mark stays before it, and a later download
// fetches it whole.
class NewFilesDownloadAction : public BatchAction {
public:
    enum class FolderNaming { Serial, NameAndSerial };
    enum class Which { NewSinceLastDownload, Everything };
    // Four transfers at a time: more only share the disk and the network.
    static constexpr int kConcurrency = 4;
    // More folders than a card holds.
    static constexpr int kMostDirectories = 10000;

    NewFilesDownloadAction(QString targetDirectory, DownloadFormat format, FolderNaming naming, DownloadMarks::Ptr marks,
                           Which which = Which::NewSinceLastDownload)
        : targetDirectory_(std::move(targetDirectory)), format_(format), naming_(naming), marks_(std::move(marks)), which_(which) {}

    QString title() const override;
    QString doneWord() const override;
    int concurrency() const override { return kConcurrency; }
    std::chrono::milliseconds timeLimit() const override { return std::chrono::seconds(120); }
    QString notApplicable(const Device& device) const override;
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override;

    // "0001A2B3", or "NAME_0001A2B3" (the name made safe; the serial alone when there is none).
    static QString folderName(const Device& device, FolderNaming naming);
    // The folder of that recorder's files under `targetDirectory`, whose marks the download keeps.
    static QString folderOf(const QString& targetDirectory, const Device& device, FolderNaming naming);

private:
    const QString targetDirectory_;
    const DownloadFormat format_;
    const FolderNaming naming_;
    const DownloadMarks::Ptr marks_;
    const Which which_;
};
