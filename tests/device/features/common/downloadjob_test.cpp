/*
 * Runs a whole DownloadJob from a fake recorder into a temporary folder and checks what was asked,
 * what was fetched and what the local files hold afterwards. CardFeature replies inside the
 * request itself, so listings and file data reach the job while its own call is still on the
 * stack. Answers supplies the operator's scripted decisions and logs the questions. The download()
 * helper ties these together and returns an Outcome, which the tests compare with the expected
 * one.
 */
#include "device/features/common/downloadjob.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A card answered at once: listings from a map, each file's bytes handed to the sink whole.
class CardFeature : public FilesystemFeature {
public:
    std::string implementationName() override { return "test-card"; }
    void requestFilelist(const QString& path) override {
        if (listings.contains(path))
            Q_EMIT directoryListed(path, listings.value(path));
        else
            Q_EMIT directoryListingFailed(path, "no such directory");
    }
    // Both numbers are ignored and the whole file is sent. A path that is not in contents gives
    // the sink one empty chunk and then the end, not an error.
    void requestFile(const QString& path, const FileDataSink::Ptr& sink, quint64, quint64) override {
        fetched << path;
        const QByteArray bytes = contents.value(path);
        sink->process(byte_array(reinterpret_cast<const std::byte*>(bytes.constData()), reinterpret_cast<const std::byte*>(bytes.constData()) + bytes.size()));
        sink->finish();
    }
    void eraseAll() override {}
    void requestFreeSpace() override {}

    QMap<QString, QList<FilesystemEntry>> listings;
    QMap<QString, QByteArray> contents;
    QStringList fetched;
};

// Answers as scripted, and says what it was asked.
struct Answers : DownloadQuestions {
    // Logs the number of clashing names, not of files: two files called a.bin count as one clash.
    bool keepFolders(const QList<QStringList>& clashes) override {
        asked << QStringLiteral("clash %1").arg(clashes.size());
        return keep;
    }
    ExistingFileAnswer existingFile(const PlannedDownload&, const QString& localPath) override {
        asked << "exists " + QFileInfo(localPath).fileName();
        // A question beyond the script is answered with Cancel, so an unexpected one ends the
        // download and also shows up in asked.
        return existing.isEmpty() ? ExistingFileAnswer::Cancel : existing.takeFirst();
    }
    bool keep = true;
    QList<ExistingFileAnswer> existing;
    QStringList asked;
};

QString read(const QString& path) {
    QFile file(path);
    // The marker keeps a missing file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(none)");
}

struct Outcome {
    QStringList fetched;
    QStringList asked;
    bool cancelled = false;
    QString a, b, sub; // the local files afterwards
};

// The card offers "/d/a.bin", "/d/b.bin" and "/d/e/a.bin"; the first two already exist locally
// with old contents, the third does not. With keepFolders false the two a.bin files would land in
// one folder, which is what raises the clash question.
Outcome download(Answers& answers, bool keepFolders) {
    QTemporaryDir target;
    // There already, where the recorder's folder /d lands.
    QDir().mkpath(QDir(target.path()).filePath("d"));
    QFile a(QDir(target.path()).filePath("d/a.bin"));
    a.open(QIODevice::WriteOnly);
    a.write("old a");
    a.close();
    QFile b(QDir(target.path()).filePath("d/b.bin"));
    b.open(QIODevice::WriteOnly);
    b.write("old b");
    b.close();

    auto card = std::make_shared<CardFeature>();
    // The listed size of 5 matches the length of the contents below, such as "new a".
    card->listings = {{"/d", {{"a.bin", 5, false, false}, {"b.bin", 5, false, false}, {"e", 0, true, false}}},
                      {"/d/e", {{"a.bin", 5, false, false}}}};
    card->contents = {{"/d/a.bin", "new a"}, {"/d/b.bin", "new b"}, {"/d/e/a.bin", "sub a"}};
    DownloadJob::Options options;
    options.format = DownloadFormat::Raw;
    options.keepFolders = keepFolders;
    options.target = target.path();
    DownloadJob* running = nullptr;
    DownloadJob job(card, {{"/d", 0, true, 0}}, options, answers, [&card](const QString& path) { card->requestFilelist(path); });
    running = &job;
    // Passes the card's answer back to the job. This has to be connected before start(), because
    // the card emits the signal from within the request.
    QObject::connect(card.get(), &FilesystemFeature::directoryListed, [&running](const QString&, const QList<FilesystemEntry>& list) {
        running->listed(list);
    });
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &DownloadJob::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    // Bounds the wait: if the job never finishes, the loop ends after 5 seconds and the check on
    // finished fails instead of the test hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.start();
    // The job can finish inside start(), as the card answers at once. A quit() that comes before
    // exec() has no effect, so entering the loop then would wait for the timer.
    if (!finished)
        loop.exec();
    EXPECT_TRUE(finished);
    const QString root = target.path() + "/d";
    // The files are read into strings here because the temporary folder is deleted when this
    // function returns.
    return {card->fetched, answers.asked, job.cancelled(), read(root + "/a.bin"), read(root + "/b.bin"),
            read(root + "/e/a.bin")};
}

// One script of answers with the questions, fetches and final contents of a.bin and b.bin it
// should lead to.
struct AnswerCase {
    const char* name;
    QList<ExistingFileAnswer> answers;
    QStringList asked;
    QStringList fetched;
    const char* a;
    const char* b;
    bool cancelled;
};

class DownloadJobAnswers : public testing::TestWithParam<AnswerCase> {};

// Files there already are asked about one by one until an answer covers the rest; Cancel fetches nothing.
TEST_P(DownloadJobAnswers, FilesThereAlready) {
    const AnswerCase& c = GetParam();
    // QCoreApplication keeps a reference to argc, so it has to be a variable that outlives app.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    Answers answers;
    answers.existing = c.answers;
    const Outcome run = download(answers, true);
    EXPECT_EQ(run.asked, c.asked);
    EXPECT_EQ(run.fetched, c.fetched);
    EXPECT_EQ(run.a, QString(c.a));
    EXPECT_EQ(run.b, QString(c.b));
    EXPECT_EQ(run.cancelled, c.cancelled);
}

using A = ExistingFileAnswer;
// "/d/e/a.bin" has no local counterpart, so it is fetched without a question even after SkipAll;
// only Cancel stops it too. In SkipThenReplace the first answer covers a.bin alone, so b.bin is
// asked about as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadJobAnswers,
    testing::Values(
        AnswerCase{"SkipThenReplace", {A::Skip, A::Replace}, {"exists a.bin", "exists b.bin"}, {"/d/b.bin", "/d/e/a.bin"}, "old a", "new b", false},
        AnswerCase{"ReplaceAll", {A::ReplaceAll}, {"exists a.bin"}, {"/d/a.bin", "/d/b.bin", "/d/e/a.bin"}, "new a", "new b", false},
        AnswerCase{"SkipAll", {A::SkipAll}, {"exists a.bin"}, {"/d/e/a.bin"}, "old a", "old b", false},
        AnswerCase{"Cancel", {A::Cancel}, {"exists a.bin"}, {}, "old a", "old b", true}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Two files named a.bin in one target folder: asked first; declined, nothing is fetched.
TEST(DownloadJob, NamesThatWouldMeetAreAskedAboutFirst) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    Answers declining;
    declining.keep = false;
    const Outcome declined = download(declining, false);
    // Only the clash is asked about: once declined, the job does not go on to the files that exist
    // already.
    EXPECT_EQ(declined.asked, QStringList{"clash 1"});
    EXPECT_TRUE(declined.fetched.isEmpty());
    EXPECT_TRUE(declined.cancelled);

    Answers keeping;
    keeping.existing = {A::ReplaceAll};
    const Outcome kept = download(keeping, false);
    // Agreeing to keep the folders sends the second a.bin to "d/e", so both arrive. The single
    // ReplaceAll then covers a.bin and b.bin.
    EXPECT_EQ(kept.asked, (QStringList{"clash 1", "exists a.bin"}));
    EXPECT_EQ(kept.sub, QString("sub a"));
}

} // namespace
