/*
 * Drives DownloadDiscovery over a card held in memory and checks which files it finds, what it
 * leaves out and why, and which directories it asks for. The discover() helper plays the recorder:
 * it takes the next directory wanted, answers it from the map, and only then asks for another.
 * Results become plain strings, so one comparison covers both content and order.
 */
#include "device/features/common/downloaddiscovery.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

FilesystemEntry file(const char* name, quint64 size = 1) { return {name, size, false, false}; }
FilesystemEntry directory(const char* name) { return {name, 0, true, false}; }

// A card as its listings: a directory not in the map is not listed.
using Card = QMap<QString, QList<FilesystemEntry>>;

struct Found {
    QStringList files;
    QStringList leftOut; // "directory why name"
    QStringList listed;
};

Found discover(const Card& card, std::deque<DownloadDiscovery::Entry> chosen, int mostDirectories = 1000) {
    DownloadDiscovery discovery(std::move(chosen), mostDirectories);
    Found found;
    while (const auto next = discovery.nextDirectory()) {
        found.listed << next->path;
        if (card.contains(next->path))
            discovery.listed(card.value(next->path));
        else
            discovery.notListed("no such directory");
    }
    for (const auto& entry : discovery.files())
        found.files << entry.path;
    // Indexed by the value of why, so the order must match that enumeration. Where a directory is
    // left out as a whole the name is empty, and trimmed() drops the space before it.
    const char* whys[] = {"name", "deep", "many", "unlisted"};
    for (const auto& left : discovery.leftOut())
        found.leftOut << QStringLiteral("%1 %2 %3").arg(left.directory, whys[int(left.why)], left.name).trimmed();
    return found;
}

TEST(DownloadDiscovery, FilesBreadthFirstWithWhatIsLeftOut) {
    const Card card{{"/", {directory("a"), file("log"), directory("b")}},
                    {"/a", {file("1.mseed"), directory(".."), file("../evil"), directory("c")}},
                    {"/a/c", {file("2.mseed")}},
                    {"/b", {file("3.mseed"), directory("gone")}}};
    const Found found = discover(card, {{"/", 0, true, 0}});
    // "/b" was queued by the root's listing, before "/a" added "/a/c", so 3.mseed comes ahead of
    // 2.mseed.
    EXPECT_EQ(found.files, (QStringList{"/log", "/a/1.mseed", "/b/3.mseed", "/a/c/2.mseed"}));
    EXPECT_EQ(found.leftOut, (QStringList{"/a name ..", "/a name ../evil", "/b/gone unlisted"}));
    EXPECT_EQ(found.listed, (QStringList{"/", "/a", "/b", "/a/c", "/b/gone"}));
}

// A recorder that lists a directory in itself, or the same directory under two spellings.
TEST(DownloadDiscovery, EveryDirectoryOnceAndNoDeeperThanACard) {
    // The loop below makes 21 nested folders with one x each, so the count of files is the count
    // of directories listed. The card must be at least kMaxDepth deep, or the walk would end with
    // "unlisted" instead of "deep".
    Card card{{"/loop", {directory("loop"), file("x")}}};
    QString path = "/loop";
    for (int i = 0; i < 20; ++i) {
        path += "/loop";
        card.insert(path, {directory("loop"), file("x")});
    }
    const Found deep = discover(card, {{"/loop", 0, true, 0}});
    EXPECT_EQ(deep.files.size(), DownloadDiscovery::kMaxDepth);
    ASSERT_EQ(deep.leftOut.size(), 1);
    EXPECT_TRUE(deep.leftOut[0].endsWith(" deep")) << deep.leftOut[0].toStdString();

    const Card twice{{"/a", {file("1")}}};
    EXPECT_EQ(discover(twice, {{"/a", 0, true, 0}, {"/a/", 0, true, 0}, {"/a/../a", 0, true, 0}}).listed, QStringList{"/a"});

    const Card wide{{"/", {directory("a"), directory("b"), directory("c")}}, {"/a", {}}, {"/b", {}}, {"/c", {}}};
    // With a limit of 3, "/", "/a" and "/b" use it up and "/c" is left out.
    EXPECT_EQ(discover(wide, {{"/", 0, true, 0}}, 3).leftOut, QStringList{"/c many"});
}

} // namespace
