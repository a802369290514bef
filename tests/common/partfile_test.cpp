#include "common/partfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

TEST(PartFile, TheFinalNameAppearsOnlyOnCommit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/rec.dat");
    PartFile file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(toByteArray("abc")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(contentOf(path + ".part"), "abc");
    ASSERT_TRUE(file.commit(false));
    EXPECT_EQ(contentOf(path), "abc");
    EXPECT_FALSE(QFile::exists(path + ".part"));
}

TEST(PartFile, AnUncommittedFileLeavesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.dat");
    {
        PartFile file(path);
        ASSERT_TRUE(file.open());
        file.write(toByteArray("abc"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(PartFile, AnExistingFileIsReplacedOnlyWhenAsked) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rec.dat");
    writeFile(path, "old");
    {
        PartFile file(path);
        ASSERT_TRUE(file.open());
        file.write(toByteArray("new"));
        EXPECT_FALSE(file.commit(false));
        EXPECT_TRUE(file.errorString().contains("exists already")) << file.errorString().toStdString();
    }
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_FALSE(QFile::exists(path + ".part"));

    PartFile file(path);
    ASSERT_TRUE(file.open());
    file.write(toByteArray("new"));
    ASSERT_TRUE(file.commit(true));
    EXPECT_EQ(contentOf(path), "new");
}

// Another writer's temporary file of the same name is not this object's to remove.
TEST(PartFile, AFileThatCouldNotBeOpenedRemovesNothing) {
    QTemporaryDir dir;
    writeFile(dir.filePath("blocker"), "a file where a directory should be");
    PartFile file(dir.filePath("blocker/rec.dat"));
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_FALSE(file.write(toByteArray("x")));
    EXPECT_FALSE(file.commit(true));
    EXPECT_EQ(contentOf(dir.filePath("blocker")), "a file where a directory should be");
}

} // namespace
