/*
 * Checks how DownloadNames turns a wanted file name into a path and an action, first for names
 * repeated within one run and then for a file already on disk. The object remembers the names it
 * has given out, so the order of the place() calls matters.
 */
#include "device/features/common/downloadnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Action = DownloadNames::Placement::Action;

// Names are compared without regard to case but keep their own spelling: the third request differs
// from the first in case alone and still becomes number 3. The number goes before the last
// extension, or at the end when there is none, as in log_2.
TEST(DownloadNames, ALaterFileOfATakenNameGetsANumber) {
    QTemporaryDir dir;
    DownloadNames names;
    const QStringList wanted{"2026.12.12.MV01.mseed", "2026.12.12.MV01.mseed", "2026.12.12.mv01.MSEED", "log", "log"};
    const QStringList placed{"2026.12.12.MV01.mseed", "2026.12.12.MV01_2.mseed", "2026.12.12.mv01_3.MSEED", "log", "log_2"};
    for (int i = 0; i < wanted.size(); ++i) {
        const auto placement = names.place(dir.path(), wanted[i]);
        EXPECT_EQ(placement.action, Action::Write);
        EXPECT_EQ(placement.path, QDir(dir.path()).filePath(placed[i]));
        EXPECT_FALSE(placement.replace);
    }
}

// A file there before the run, with its name in other case, as a FAT card sees it.
TEST(DownloadNames, AFileThereBeforeTheRunIsRefusedReplacedOrKept) {
    QTemporaryDir dir;
    QFile old(dir.filePath("REC.MSEED"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    const struct {
        ExistingFiles existing;
        Action action;
        bool replace;
    } cases[] = {
        {ExistingFiles::Refuse, Action::Refuse, false},
        {ExistingFiles::Skip, Action::Skip, false},
        {ExistingFiles::Replace, Action::Write, true},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that no name handed out in the case before counts as
        // taken.
        DownloadNames names(c.existing);
        const auto placement = names.place(dir.path(), "rec.mseed");
        EXPECT_EQ(placement.action, c.action);
        // The path carries the spelling found on disk, not the one asked for.
        EXPECT_EQ(placement.path, dir.filePath("REC.MSEED"));
        EXPECT_EQ(placement.replace, c.replace);
    }
}

} // namespace
