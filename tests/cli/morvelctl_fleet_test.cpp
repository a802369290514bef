// morvelctl over several simulated recorders at once, and morvelctl scan: results per recorder in
// the order named, exit statuses, the failed ones named, and what reached each recorder.
#include "cli/morvelctlrun.h"
#include "support/filesbelow.h"
#include "io/mmxp/mmxpprotocol.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "simsettingsservice.h"
#include "simstorage.h"
#include "support/eventlog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <csignal>
#include <unistd.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Command numbers given to the fault plan, so that a fault hits one kind of request and leaves the
// others working.
constexpr int kStatusCommand = 7;
constexpr int kSettingsCommand = 5;
// The features each simulated recorder announces. The tests lean on all three: status, the live
// stream, and the files behind get and erase.
constexpr uint32_t kFeatures = mmxp::feature_bit::mask(mmxp::feature_bit::kStatus) |
                               mmxp::feature_bit::mask(mmxp::feature_bit::kDatastream) |
                               mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);

// The server shares the model. Members are destroyed in reverse order, so the server goes before
// the features and the model it serves.
struct SimulatedRecorder {
    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    QString address;
};

// One JSON object per line.
std::vector<QJsonObject> jsonLines(const QByteArray& out) {
    std::vector<QJsonObject> lines;
    // Output that ends in a newline leaves an empty last piece, which is skipped. A line that is
    // not JSON still adds an empty object, so a count of lines notices stray text.
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// Keeps simulated recorders in the order they were added, and runs the program against them in a
// temporary folder. Index, serial and default host go together: recorders[1] has serial 0x1002 and
// a host ending in 2. Tests add recorders first, plant faults on their servers next, then run the
// program and look at both its output and what each simulator saw.
class MorvelctlFleet : public ::testing::Test {
protected:
    // A recorder on 127.0.34.N, serial 0x1000 + N.
    SimulatedRecorder& addRecorder(uint16_t port = 0, const QString& host = {}) {
        // Counted before the new recorder is stored, so the first one gets 1. A host given by the
        // caller does not change the serial.
        const int n = int(recorders.size()) + 1;
        RecorderIdentity identity;
        identity.typeCode = 202;
        identity.features = kFeatures;
        identity.serialNumber = 0x1000 + uint32_t(n);
        auto recorder = std::make_unique<SimulatedRecorder>();
        recorder->model = std::make_shared<RecorderModel>(identity);
        recorder->sim = SimRecorderFeatures::install(*recorder->model);
        const QString ip = host.isEmpty() ? QStringLiteral("127.0.34.%1").arg(n) : host;
        recorder->server = std::make_unique<SimServer>(recorder->model, ip.toStdString(), port);
        recorder->server->start();
        // With the default port 0 the system picks a free port, so the address is made from what
        // the server reports once it is started.
        recorder->address = QStringLiteral("tcp://%1:%2").arg(ip).arg(recorder->server->port());
        recorders.push_back(std::move(recorder));
        // The vector holds pointers, so this reference stays valid when more recorders are added.
        return *recorders.back();
    }

    void addRecorders(int count) {
        for (int i = 0; i < count; ++i)
            addRecorder();
    }

    // In the order added, which lets a test compare output line i with recorders[i].
    QStringList addresses() const {
        QStringList list;
        for (const auto& recorder : recorders)
            list << recorder->address;
        return list;
    }

    // A sum over all servers: zero proves that none of them was contacted.
    int connectionsAccepted() const {
        int accepted = 0;
        for (const auto& recorder : recorders)
            accepted += recorder->server->acceptedCount();
        return accepted;
    }

    // Runs after a failed ASSERT as well, so the servers are stopped before the fixture's members
    // go.
    void TearDown() override {
        for (const auto& recorder : recorders)
            recorder->server->stop();
    }

    // The work folder is passed along so that relative names such as "@bench.txt" are found there.
    Outcome run(const QStringList& arguments, const QByteArray& input = {}) { return runProgram(arguments, workDir.path(), input); }

    QTemporaryDir workDir;
    std::vector<std::unique_ptr<SimulatedRecorder>> recorders;
};

TEST_F(MorvelctlFleet, StatusOfFourRecordersNamesTheTwoThatFailed) {
    addRecorders(4);
    // Two different failures, so that each recorder must be reported with its own reason rather
    // than a common one.
    recorders[1]->server->faults().add(FaultPlan::Kind::Silent, kStatusCommand);
    recorders[2]->server->faults().add(FaultPlan::Kind::Nak, kStatusCommand);
    const QString silent = recorders[1]->address;
    const QString refusing = recorders[2]->address;
    // The silent recorder is expected first although a refusal can arrive before a time-out runs
    // out: errors follow the order named, not the order of finishing.
    const QByteArray expectedErr = "morvelctl: " + silent.toUtf8() + ": no answer from the recorder (time-out)\n" + "morvelctl: " +
                                   refusing.toUtf8() + ": the recorder refused the request\n";

    const Outcome table = run(QStringList{"status"} + addresses());
    EXPECT_EQ(table.exitCode, 1) << describe(table);
    EXPECT_EQ(table.err, expectedErr) << describe(table);
    const QStringList rows = QString::fromUtf8(table.out).split('\n', Qt::SkipEmptyParts);
    // One heading and four recorders; the failed ones keep their rows.
    ASSERT_EQ(rows.size(), 5) << describe(table);
    EXPECT_TRUE(rows[0].startsWith("ADDRESS")) << describe(table);
    EXPECT_TRUE(rows[0].contains("STATE")) << describe(table);
    // Row 0 is the heading, so recorder i is found in row i + 1.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(rows[i + 1].startsWith(recorders[size_t(i)]->address)) << describe(table);
    EXPECT_TRUE(rows[1].contains(" idle ")) << describe(table);
    EXPECT_TRUE(rows[2].endsWith("failed: no answer from the recorder (time-out)")) << describe(table);
    EXPECT_TRUE(rows[3].endsWith("failed: the recorder refused the request")) << describe(table);

    // The same faults are still in place, so the JSON form has to report the same errors and exit
    // status.
    const Outcome json = run(QStringList{"--json", "status"} + addresses());
    EXPECT_EQ(json.exitCode, 1) << describe(json);
    EXPECT_EQ(json.err, expectedErr) << describe(json);
    const std::vector<QJsonObject> lines = jsonLines(json.out);
    ASSERT_EQ(lines.size(), 4u) << describe(json);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["address"].toString(), recorders[i]->address);
        EXPECT_EQ(lines[i]["ok"].toBool(), i == 0 || i == 3);
    }
    // The default of -1 tells a missing value from a real 0, which is the idle state.
    EXPECT_EQ(lines[0]["result"]["current_state_code"].toInt(-1), 0);
    EXPECT_EQ(lines[1]["error"].toString(), "no answer from the recorder (time-out)");
    EXPECT_EQ(lines[2]["error"].toString(), "the recorder refused the request");
    EXPECT_FALSE(lines[2].contains("result"));

    // The same four recorders must now succeed, which ties the failures above to the faults and
    // shows that exit status 0 needs every recorder to answer.
    for (const auto& recorder : recorders)
        recorder->server->faults().clear();
    const Outcome fine = run(QStringList{"--json", "status"} + addresses());
    EXPECT_EQ(fine.exitCode, 0) << describe(fine);
    EXPECT_TRUE(fine.err.isEmpty()) << describe(fine);
    EXPECT_EQ(jsonLines(fine.out).size(), 4u) << describe(fine);
}

TEST_F(MorvelctlFleet, SettingsChangeOnEveryRecorderButTheOneThatRefuses) {
    addRecorders(4);
    SimulatedRecorder& refusing = *recorders[2];
    refusing.server->faults().add(FaultPlan::Kind::Nak, kSettingsCommand);
    // Taken before the run, to show later that the refusing recorder's settings are the same byte
    // for byte.
    const byte_array untouched = refusing.sim.settings->block();

    // The value comes from standard input once, for every recorder.
    const Outcome set = run(QStringList{"settings", "set"} + addresses() + QStringList{"station_name=-", "channel[0]/gain_index=3"},
                            "ALP07\n");
    EXPECT_EQ(set.exitCode, 1) << describe(set);
    // The whole of standard error is compared, so the three recorders that succeeded must add
    // nothing to it.
    EXPECT_EQ(set.err, "morvelctl: " + refusing.address.toUtf8() + ": the recorder refused the request\n") << describe(set);
    EXPECT_TRUE(set.out.startsWith("== " + recorders[0]->address.toUtf8() + " ==\n")) << describe(set);
    EXPECT_TRUE(set.out.contains("== " + refusing.address.toUtf8() + " ==\nfailed: the recorder refused the request\n")) << describe(set);
    // Both are checked: no commit was made, and the block itself did not change either.
    EXPECT_EQ(refusing.sim.settings->commitCount(), 0);
    EXPECT_EQ(refusing.sim.settings->block(), untouched);

    // Lifted before the read-back, which needs an answer from all four.
    refusing.server->faults().clear();
    const Outcome after = run(QStringList{"--json", "settings", "get"} + addresses());
    ASSERT_EQ(after.exitCode, 0) << describe(after);
    const std::vector<QJsonObject> lines = jsonLines(after.out);
    ASSERT_EQ(lines.size(), 4u) << describe(after);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Index 2 is the recorder that refused: it keeps "SIM01" and gain 0. The others took two
        // keys in a single commit, hence a count of 1 and not 2.
        const bool changed = i != 2;
        EXPECT_EQ(recorders[i]->sim.settings->commitCount(), changed ? 1 : 0);
        EXPECT_EQ(lines[i]["result"]["station_name"].toString(), changed ? "ALP07" : "SIM01");
        EXPECT_EQ(lines[i]["result"]["channel[0]/gain_index"].toInt(), changed ? 3 : 0);
    }
}

// Bad usage is found before any recorder is contacted; an unknown key is found on each recorder
// (its keys are known only from its settings) and fails each, refused before anything is written.
TEST_F(MorvelctlFleet, BadInputIsRefusedBeforeAnythingIsSent) {
    addRecorders(2);
    QFile list(workDir.filePath("bench.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(("# bench\n" + recorders[0]->address + "\n\n" + "tcp://127.0.34.300:5513\n").toUtf8());
    list.close();
    QFile empty(workDir.filePath("empty.txt"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // Comments and blank lines alone make a readable file with no address in it, a different error
    // from a file that cannot be read.
    empty.write("# nothing here\n\n");
    empty.close();
    const QStringList both = addresses();
    // Each case also names at least one working recorder, so a check made too late would show up
    // as an accepted connection.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {QStringList{"settings", "set"} + both + QStringList{"station_name"}, "settings set takes KEY=VALUE, not 'station_name'"},
        {QStringList{"settings", "set"} + both + QStringList{"station_name=-"}, "settings key station_name: no value on standard input"},
        {{"status", both[0], "@bench.txt"}, "bench.txt:4: malformed address 'tcp://127.0.34.300:5513'"},
        {{"status", "@empty.txt", both[1]}, "the address file empty.txt holds no address"},
        {{"status", both[0], "@missing.txt"}, "cannot read the address file missing.txt"},
        {{"status", both[0], "127.0.34.1:99999"}, "malformed address '127.0.34.1:99999'"},
        {QStringList{"state"} + both + QStringList{"running"}, "state is idle or registration, not 'running'"},
        {QStringList{"--parallel", "0", "status"} + both, "--parallel needs a whole number from 1 to 64, not '0'"},
        {QStringList{"--parallel", "65", "status"} + both, "--parallel needs a whole number from 1 to 64, not '65'"},
        {QStringList{"timetable", "get"} + both + QStringList{"-o", "t.txt"}, "timetable get -o FILE takes one recorder"},
        // An endless stream waiting for a place would never start.
        {QStringList{"--parallel", "1", "stream"} + both, "--parallel 1 would leave 1 of the 2 recorders waiting until Ctrl-C"},
        {QStringList{"erase"} + both, "give --yes to erase without asking"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // No input is passed, which is what the case with "station_name=-" relies on.
        const Outcome result = run(c.arguments);
        // Status 2 stands for bad usage, while the failure of a recorder gives 1, as the unknown
        // key shows below.
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message)) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
    // Taken after the loop, so it covers all the cases together. It must come before the next run,
    // which does connect.
    EXPECT_EQ(connectionsAccepted(), 0);

    const Outcome unknown = run(QStringList{"--json", "settings", "set"} + both + QStringList{"no_such_key=1"});
    EXPECT_EQ(unknown.exitCode, 1) << describe(unknown);
    const std::vector<QJsonObject> lines = jsonLines(unknown.out);
    ASSERT_EQ(lines.size(), 2u) << describe(unknown);
    // Both recorders report the error, since each checks the key against its own settings.
    for (const QJsonObject& line : lines) {
        EXPECT_FALSE(line["ok"].toBool());
        EXPECT_TRUE(line["error"].toString().startsWith("unknown settings key: no_such_key")) << describe(unknown);
    }
    // One line of errors for each recorder.
    EXPECT_EQ(unknown.err.count('\n'), 2) << describe(unknown);
    for (const auto& recorder : recorders)
        EXPECT_EQ(recorder->sim.settings->commitCount(), 0);
}

TEST_F(MorvelctlFleet, AddressFilesWithCommentsAndRepeatsNameEachRecorderOnce) {
    addRecorders(3);
    QFile list(workDir.filePath("bench.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The same recorder written three ways, a comment after an address, blank lines.
    const QString second = recorders[1]->address.mid(QStringLiteral("tcp://").size());
    // recorders[1] is written once without its scheme and once with it; recorders[2] follows, and
    // is named again on the command line below.
    list.write(QStringLiteral("# the bench\n%1  # second\n\n%2\n%3\n").arg(second, recorders[1]->address, recorders[2]->address).toUtf8());
    list.close();

    // One at a time and all at once must give the same lines in the same order.
    for (const QString& parallel : QStringList{"1", "8"}) {
        SCOPED_TRACE(parallel.toStdString());
        // Five mentions come down to three recorders, placed where each was first named: the first
        // directly, the second and third from the file. The last argument repeats the third and
        // adds nothing.
        const Outcome result = run({"--json", "--parallel", parallel, "info", recorders[0]->address, "@bench.txt", recorders[2]->address});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        const std::vector<QJsonObject> lines = jsonLines(result.out);
        ASSERT_EQ(lines.size(), 3u) << describe(result);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i]["address"].toString(), recorders[i]->address);
            // JSON carries the serial as a number, whereas the table below prints it as eight hex
            // digits.
            EXPECT_EQ(lines[i]["result"]["serial"].toInt(), int(0x1001 + i));
        }
    }

    const Outcome table = run({"info", "@bench.txt"});
    ASSERT_EQ(table.exitCode, 0) << describe(table);
    EXPECT_TRUE(table.out.contains(recorders[1]->address.toUtf8() + "  00001002  202   Morvel-8")) << describe(table);
    // A file of one address is still a fleet: one result line per recorder.
    const Outcome one = run({"--json", "sqnum", "@bench.txt"});
    // The three entries of bench.txt name two different recorders, hence two lines.
    EXPECT_EQ(jsonLines(one.out).size(), 2u) << describe(one);
}

// Asked once for all in the parent; every recorder's run takes the answer.
TEST_F(MorvelctlFleet, EraseWithYesErasesEveryRecorder) {
    addRecorders(2);
    const Outcome erase = run(QStringList{"erase"} + addresses() + QStringList{"--yes"});
    ASSERT_EQ(erase.exitCode, 0) << describe(erase);
    // Each recorder reports for itself, so the message is counted rather than just looked for.
    EXPECT_EQ(erase.out.count("storage erased\n"), 2) << describe(erase);
    for (const auto& recorder : recorders) {
        // Exactly one erase each: a request repeated for the same recorder would give 2.
        EXPECT_EQ(recorder->sim.storage->eraseCount(), 1);
        EXPECT_TRUE(recorder->sim.storage->files().empty());
    }
}

TEST_F(MorvelctlFleet, GetWritesOneFolderPerSerial) {
    addRecorders(3);
    // A file that one recorder alone has shows that downloads end up in the folder of the recorder
    // they came from.
    recorders[1]->sim.storage->addFile("/only-here", byte_array(100, std::byte{7}));
    // The third fails its listing: it is named, the others are complete.
    recorders[2]->server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kMftp);
    const QString out = workDir.filePath("round");
    const Outcome result = run(QStringList{"--json", "get"} + addresses() + QStringList{"/", "-o", out, "--format", "raw"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // The files that each simulator holds from the start.
    const QStringList stored{"20261212_100000.mseed", "20261212_101000.mseed", "20261213_080000.mseed", "log"};
    QStringList expected;
    for (const QString& folder : QStringList{"00001001", "00001002"})
        for (const QString& name : stored)
            expected << folder + "/" + name;
    // Four files from each of two recorders and this one make nine paths. The third recorder must
    // leave nothing at all, not even a file in a folder of its own.
    expected << "00001002/only-here";
    // Sorted because the lists are compared element by element.
    expected.sort();
    EXPECT_EQ(filesBelow(out), expected);

    const std::vector<QJsonObject> lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << describe(result);
    EXPECT_TRUE(lines[0]["ok"].toBool());
    EXPECT_EQ(lines[0]["result"]["directory"].toString(), QDir(out).filePath("00001001"));
    // The four common files and the extra one.
    EXPECT_EQ(lines[1]["result"]["files"].toArray().size(), 5);
    EXPECT_FALSE(lines[2]["ok"].toBool());
    EXPECT_TRUE(lines[2]["error"].toString().contains("the recorder refused the request")) << describe(result);
    EXPECT_TRUE(result.err.startsWith("morvelctl: " + recorders[2]->address.toUtf8() + ": ")) << describe(result);

    // Each folder keeps get's rules: what is there is not replaced unless asked.
    recorders[2]->server->faults().clear();
    // The first two recorders already have their log in place from the first run, so both must
    // refuse to replace it. The third is left out, since it stored nothing.
    const Outcome again = run(QStringList{"get"} + addresses().mid(0, 2) + QStringList{"/log", "-o", out, "--format", "raw"});
    EXPECT_EQ(again.exitCode, 1) << describe(again);
    EXPECT_EQ(again.err.count("not replacing what is in"), 2) << describe(again);
    // With --skip-existing the same request succeeds, and the set of files stays as it was.
    const Outcome skipping =
        run(QStringList{"get"} + addresses().mid(0, 2) + QStringList{"/log", "-o", out, "--format", "raw", "--skip-existing"});
    EXPECT_EQ(skipping.exitCode, 0) << describe(skipping);
    EXPECT_EQ(filesBelow(out), expected);
}

// A program in a process group of its own, as a shell starts a command on a terminal.
class ForegroundProcess : public QProcess {
protected:
    // Runs in the child before the program starts. The child becomes leader of a new group whose
    // number is its own process id, so a signal to the negative id reaches it and its children but
    // not the test itself.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Ctrl-C on a terminal reaches the whole process group: every recorder's run must still see it
// once, and end as the command does on its own.
TEST_F(MorvelctlFleet, CtrlCEndsEveryRecordersStreamWithItsFilesComplete) {
    addRecorders(2);
    const QString out = workDir.filePath("live");
    ForegroundProcess process;
    process.setWorkingDirectory(workDir.path());
    process.start(QStringLiteral(MORVELCTL_PROGRAM), QStringList{"stream"} + addresses() + QStringList{"-o", out});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Waits for a file in both folders, so that the interrupt meets two streams already recording
    // and not a program still connecting.
    const auto recorded = [&] {
        return !QDir(out + "/00001001").entryList(QDir::Files).isEmpty() && !QDir(out + "/00001002").entryList(QDir::Files).isEmpty();
    };
    ASSERT_TRUE(waitUntil(recorded, std::chrono::seconds(20)));
    ::kill(-pid_t(process.processId()), SIGINT);
    const Outcome result = outcomeOf(process);
    // An interrupt is the normal end of a stream, so the status is 0; the interrupted download in
    // the next test ends with 1.
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    // One closing summary for each recorder: a run that was killed outright would leave its own
    // out.
    EXPECT_EQ(result.out.count(" blocks from "), 2) << describe(result);
    // Polled, because a simulator may notice the closed stream a little after the program has
    // ended.
    for (const auto& recorder : recorders)
        EXPECT_TRUE(waitUntil([&] { return recorder->sim.datastream->openStreamCount() == 0; }));
}

// The line to each recorder breaks in the middle of its file and cannot be opened again: the
// downloads wait for it until Ctrl-C, and then leave nothing half saved.
TEST_F(MorvelctlFleet, CtrlCEndsEveryRecordersDownloadWithNothingHalfSaved) {
    addRecorders(2);
    // The line drops after 1,000,000 bytes of a 4,000,000 byte file, so neither download can be
    // complete when the interrupt comes.
    for (const auto& recorder : recorders) {
        recorder->sim.storage->addFile("/2027-01-03/big.dat", byte_array(4000000, std::byte{3}));
        recorder->server->faults().dropAfterBytes(1'000'000);
    }
    const QString out = workDir.filePath("round");
    ForegroundProcess process;
    process.setWorkingDirectory(workDir.path());
    process.start(QStringLiteral(MORVELCTL_PROGRAM), QStringList{"get"} + addresses() + QStringList{"/2027-01-03/big.dat", "-o", out, "--format", "raw"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // The folders are made once the recorders are identified: no new connection after that.
    ASSERT_TRUE(waitUntil([&] { return QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 2; }, 20s));
    // Done only now: closing the listeners earlier could keep the program from connecting in the
    // first place. From here on a dropped line cannot be opened again.
    for (const auto& recorder : recorders)
        recorder->server->stopListening();
    // Both partial files must exist before the interrupt, or the check for leftovers at the end
    // would prove nothing.
    const auto unfinished = [&] { return filesBelow(out).filter(".part").size() == 2; };
    ASSERT_TRUE(waitUntil(unfinished, 20s)) << filesBelow(out).join(" ").toStdString();
    ::kill(-pid_t(process.processId()), SIGINT);
    const Outcome result = outcomeOf(process);
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    for (const auto& recorder : recorders)
        EXPECT_TRUE(result.err.contains("morvelctl: " + recorder->address.toUtf8() + ": interrupted; /2027-01-03/big.dat was not saved")) << describe(result);
    // Neither a finished file nor a ".part" may remain.
    EXPECT_EQ(filesBelow(out), QStringList{}) << describe(result);
}

TEST_F(MorvelctlFleet, ScanFindsExactlyTheRecordersOfTheRange) {
    // On the recorders' own port; one beyond the range, which must never be contacted.
    for (const char* host : {"127.0.33.2", "127.0.33.5", "127.0.33.9", "127.0.33.20"})
        addRecorder(5513, host);

    // A /28 covers last numbers 0 to 15: hosts 2, 5 and 9 are inside, 20 is outside. The short
    // time-out keeps the wait for the silent addresses small.
    const Outcome table = run({"scan", "127.0.33.0/28", "--timeout", "0.5"});
    ASSERT_EQ(table.exitCode, 0) << describe(table);
    const QStringList rows = QString::fromUtf8(table.out).split('\n', Qt::SkipEmptyParts);
    // The heading and the three recorders inside the range.
    ASSERT_EQ(rows.size(), 4) << describe(table);
    EXPECT_TRUE(rows[0].startsWith("ADDRESS")) << describe(table);
    // The serial follows the order in which the recorders were added, so the first host has
    // 00001001 although its address ends in 2.
    EXPECT_TRUE(rows[1].startsWith("tcp://127.0.33.2:5513  202   Morvel-8  00001001  MORVEL-SIM  0x0307")) << describe(table);
    EXPECT_TRUE(rows[2].startsWith("tcp://127.0.33.5:5513")) << describe(table);
    EXPECT_TRUE(rows[3].startsWith("tcp://127.0.33.9:5513")) << describe(table);
    // The fourth recorder does listen on the scanned port, so a count of zero shows that the range
    // was respected.
    EXPECT_EQ(recorders[3]->server->acceptedCount(), 0);

    // Host 9 is named first but expected last: results are ordered by address, not by the order of
    // the ranges or of the answers. The range 1 to 6 adds hosts 2 and 5.
    const Outcome json = run({"--json", "scan", "127.0.33.9,127.0.33.1-6", "--parallel", "2", "--timeout", "0.5"});
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const std::vector<QJsonObject> lines = jsonLines(json.out);
    ASSERT_EQ(lines.size(), 3u) << describe(json);
    EXPECT_EQ(lines[0]["address"].toString(), "tcp://127.0.33.2:5513");
    EXPECT_EQ(lines[0]["serial"].toInt(), 0x1001);
    EXPECT_EQ(lines[0]["type_code"].toInt(), 202);
    EXPECT_EQ(lines[0]["name"].toString(), "MORVEL-SIM");
    EXPECT_EQ(lines[2]["address"].toString(), "tcp://127.0.33.9:5513");

    // Numbers 10 to 12 make the three addresses of the message, and none of the recorders is on
    // them. Finding nobody gives 1, unlike a malformed range, which gives 2.
    const Outcome nobody = run({"scan", "127.0.33.10-12", "--timeout", "0.5"});
    EXPECT_EQ(nobody.exitCode, 1) << describe(nobody);
    EXPECT_TRUE(nobody.out.isEmpty()) << describe(nobody);
    EXPECT_TRUE(nobody.err.contains("no recorder answered at the 3 addresses")) << describe(nobody);

    // A part that is not a number, a /8 network and a range that runs backwards.
    for (const char* range : {"127.0.33.x", "127.0.0.0/8", "127.0.33.9-2"}) {
        SCOPED_TRACE(range);
        const Outcome malformed = run({"scan", range});
        EXPECT_EQ(malformed.exitCode, 2) << describe(malformed);
        EXPECT_TRUE(malformed.out.isEmpty()) << describe(malformed);
    }
    // Checked again so that the later scans are covered too.
    EXPECT_EQ(recorders[3]->server->acceptedCount(), 0);
}

TEST_F(MorvelctlFleet, HelpExplainsTheFleetFormsAndScan) {
    const Outcome help = run({"--help"});
    ASSERT_EQ(help.exitCode, 0) << describe(help);
    // The failing text is printed with the output, since the loop sets no trace of its own.
    for (const char* text : {"Several recorders:", "@FILE", "--parallel N", "scan RANGE..."})
        EXPECT_TRUE(help.out.contains(text)) << text << "\n" << describe(help);
    const Outcome get = run({"get", "--help"});
    // The help shows the folder name as eight hex digits, the form in which get names its folders
    // above.
    EXPECT_TRUE(get.out.contains("DIR/0000ABCD")) << describe(get);
    const Outcome scan = run({"scan", "--help"});
    EXPECT_TRUE(scan.out.contains("Usage: morvelctl [--json] [--timeout SECONDS] [--debug] scan RANGE...")) << describe(scan);
}

} // namespace
