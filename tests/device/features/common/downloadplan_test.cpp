/*
 * Checks how downloadplan turns the files found on a recorder into local targets, before anything
 * is fetched. One test covers names that would collide in the target folder, the other the local
 * folder of a file and the search for one that is there already. The final argument of make()
 * decides whether the recorder's folders are kept.
 */
#include "device/features/common/downloadplan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

std::vector<DownloadDiscovery::Entry> files(const QStringList& paths) {
    std::vector<DownloadDiscovery::Entry> result;
    for (const QString& path : paths)
        result.push_back({path, 10, false, 1});
    return result;
}

TEST(DownloadPlan, NamesThatWouldTakeEachOthersPlace) {
    const auto found = files({"/a/log", "/b/x.bin", "/b/LOG", "/c/x.bin", "/d/y.bin"});
    // Without folders all five files go to "/t". The second log is third in the list and the
    // second x.bin fourth, so log is reported first; y.bin has no partner.
    const auto flat = downloadplan::make(found, DownloadFormat::Raw, 202, 1, false, "/t", false);
    // In the order their second file comes, case ignored.
    EXPECT_EQ(downloadplan::clashes(flat), (QList<QStringList>{{"/a/log", "/b/LOG"}, {"/b/x.bin", "/c/x.bin"}}));
    // Below the recorder's folders they do not meet.
    const auto kept = downloadplan::make(found, DownloadFormat::Raw, 202, 1, false, "/t", true);
    EXPECT_TRUE(downloadplan::clashes(kept).isEmpty());
    EXPECT_EQ(kept[0].directory, QString("/t/a"));
    // Converted recordings are named from their data: no clash is known before.
    EXPECT_TRUE(downloadplan::clashes(downloadplan::make(files({"/a/1.m18", "/b/1.m18"}), DownloadFormat::Miniseed, 18, 1, false, "/t", false))
                    .isEmpty());
}

TEST(DownloadPlan, LocalFoldersAndFilesThereAlready) {
    EXPECT_EQ(downloadplan::localDirectory("/t", "/2026-12-01/log"), QString("/t/2026-12-01"));
    // A file in the recorder's root goes straight into the target.
    EXPECT_EQ(downloadplan::localDirectory("/t", "/log"), QString("/t"));
    QTemporaryDir target;
    QFile present(QDir(target.path()).filePath("LOG"));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.close();
    const auto planned = downloadplan::make(files({"/a/log", "/a/other"}), DownloadFormat::Raw, 202, 1, false, target.path(), false);
    // The name comes back as spelled on disk: "log" is planned, "LOG" is found. An empty result
    // means there is no such file.
    EXPECT_EQ(downloadplan::existingName(planned[0]), QString("LOG"));
    EXPECT_TRUE(downloadplan::existingName(planned[1]).isEmpty());
}

} // namespace
