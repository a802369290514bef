// The morvelctl program against the simulated recorder on loopback: exit statuses, standard
// output (text and JSON), messages on standard error, and what reached the recorder.
#include "cli/morvelctlrun.h"
#include "support/filesbelow.h"
#include "device/features/morvel8/timetable.h"
#include "io/mmxp/mmxpprotocol.h"
#include "simmemoryareas.h"
#include "simrecorderstate.h"
#include "simstorage.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "support/eventlog.h"
#include "support/libmseedpeer.h"
#include "support/xxfilereader.h"
#include "support/logcapture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// Bits of the feature word a test gives its simulated recorder. 1u << 1 is 2 and 1u << 9 is 512,
// so a recorder set up with both carries the word 514. Tests that need the storage card add the
// filesystem mask in the same way.
constexpr uint32_t kStatusFeatureBit = 1u << 1;
constexpr uint32_t kDatastreamFeatureBit = 1u << 9;
// Command numbers by which a FaultPlan picks the requests it spoils. A fault set on 7 hits the
// status request and leaves the other requests of the same run alone.
constexpr int kStatusCommand = 7;
constexpr int kRebootCommand = 62;

// A client whose files may not grow beyond `limit` bytes, as on a full disk: writes past it fail
// (SIGXFSZ is ignored, so the process lives to report it).
class SizeLimitedProcess : public QProcess {
public:
    explicit SizeLimitedProcess(rlim_t limit) : limit_(limit) {}

protected:
    // Qt calls this in the child between fork and exec, so the limit falls on the client and not
    // on the test program with its simulator. Both settings outlast exec: an ignored signal stays
    // ignored and a resource limit stays in force.
    void setupChildProcess() override {
        ::signal(SIGXFSZ, SIG_IGN);
        // The soft and the hard limit get the same value. A write past it then fails with EFBIG,
        // whose text "File too large" is what the full-disk tests look for. The limit counts for
        // each file separately, so the client can still go on in a new file.
        const rlimit limit{limit_, limit_};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

private:
    rlim_t limit_;
};

// The counterpart of runProgram for a nearly full disk; it sends no standard input. The limit
// holds for whatever file the client writes, its log in the working directory included, so a limit
// chosen here must leave room for that log.
Outcome runWithFileSizeLimit(const QStringList& arguments, const QString& workingDirectory, rlim_t limit) {
    SizeLimitedProcess process(limit);
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(MORVELCTL_PROGRAM), arguments);
    process.waitForStarted(10000);
    return outcomeOf(process);
}

// Runs the real client program against a simulated recorder inside the test process. start()
// builds the model, installs the features and opens the server; run() launches the client in
// workDir and waits for its end. Checks then look at both sides: what the client printed, and what
// `sim`, `model` and `server` recorded. start() may be called again for another recorder; it
// replaces all of these and `address`, so handles and lists that hold the former address are out
// of date afterwards.
class Morvelctl : public ::testing::Test {
protected:
    // The defaults describe a Morvel-8 that offers only the status feature bit. Tests of the card
    // or of the data stream pass the bits they need, because the client goes by the feature word:
    // with a word of 0 even `status` is turned down.
    void start(uint32_t type = 202, uint32_t features = kStatusFeatureBit) {
        RecorderIdentity identity;
        identity.typeCode = type;
        identity.features = features;
        model = std::make_shared<RecorderModel>(identity);
        // The returned handles reach the simulated parts behind the recorder's answers (state,
        // settings, storage and so on). Tests use them to prepare data before a run and to see
        // afterwards what the recorder really took in.
        sim = SimRecorderFeatures::install(*model);
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The number is known only once the server listens, which is why `address` is put together
        // after start().
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        address = QStringLiteral("tcp://127.0.0.1:%1").arg(server->port());
    }

    // Tests that need no recorder leave `server` null. For the others the server stops here, also
    // when an ASSERT left the test early.
    void TearDown() override {
        if (server)
            server->stop();
    }

    // Blocks the calling thread until the client has ended, while the simulator in this process
    // answers it. Faults and data have to be in place before the call; a test that must act while
    // the client runs starts a QProcess of its own.
    Outcome run(const QStringList& arguments, const QByteArray& input = {}) { return runProgram(arguments, workDir.path(), input); }

    // Members are destroyed in reverse order of declaration, so the server goes before the
    // features and the model it serves, and the working directory goes last, after everything that
    // may still write.
    QTemporaryDir workDir;
    LogCapture log;
    RecorderModel::Ptr model;
    SimRecorderFeatures sim;
    std::unique_ptr<SimServer> server;
    QString address;
};

TEST_F(Morvelctl, InfoNamesTheModelOfEachRecorderType) {
    // The expected feature lists differ with the type although each recorder is given the same
    // feature word: the timetable appears only for type 202, and type 18 has no calibration.
    const struct {
        uint32_t type;
        QString model;
        QStringList features; // name/implementation
    } cases[] = {
        {202, "Morvel-8", {"status/morvel8_status", "settings/morvel8_settings", "calibration/morvel8-calibration", "timetable/morvel8-timetable"}},
        {210, "Morvel-8L", {"status/morvel8_status", "settings/morvel8_settings", "calibration/morvel8L-calibration"}},
        {18, "Morvel-18", {"status/morvel8_status", "settings/morvel18_settings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Each round replaces the recorder and its address. The word sent is 2 | 16384 = 16386,
        // and the same number has to come back below as "feature_word".
        start(c.type, kStatusFeatureBit | (1u << 14));
        const Outcome result = run({"--json", "info", address});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        const QJsonObject info = result.json();
        EXPECT_EQ(info["type_code"].toInt(), int(c.type));
        EXPECT_EQ(info["model"].toString(), c.model);
        EXPECT_EQ(info["serial"].toInt(), 1001);
        EXPECT_EQ(info["name"].toString(), "MORVEL-SIM");
        // JSON carries the version as a plain number: 0x0307 is 3 * 256 + 7 = 775. The readable
        // form is in "version_tag".
        EXPECT_EQ(info["firmware_version"].toInt(), 0x0307);
        EXPECT_EQ(info["version_tag"].toString(), "sim-3.7");
        EXPECT_EQ(info["feature_word"].toInt(), int(kStatusFeatureBit | (1u << 14)));
        // Each feature is joined as "name/implementation", in the order of the output, so the
        // comparison fails on a missing, an extra or a reordered feature as well as on a wrong
        // implementation.
        QStringList features;
        for (const QJsonValue& feature : info["features"].toArray())
            features << feature["name"].toString() + "/" + feature["implementation"].toString();
        EXPECT_EQ(features, c.features);
        EXPECT_TRUE(info["flags"]["ptp_supported"].toBool());
        EXPECT_FALSE(info["flags"]["sensors_power_switchable"].toBool());
        server->stop();
    }
}

// Standard output is meant to be read by other programs, so log records have to stay out of it.
// The same log line is searched for in three places: absent from both streams of a plain run,
// present in the log file, and on standard error only with --debug.
TEST_F(Morvelctl, InfoAsTextKeepsLogRecordsOffStandardOutput) {
    start();
    const Outcome plain = run({"info", address});
    ASSERT_EQ(plain.exitCode, 0) << describe(plain);
    EXPECT_TRUE(plain.out.contains("model:            Morvel-8")) << describe(plain);
    EXPECT_TRUE(plain.out.contains("status (morvel8_status)")) << describe(plain);
    EXPECT_FALSE(plain.out.contains("Making ID request")) << describe(plain);
    EXPECT_TRUE(plain.err.isEmpty()) << describe(plain);
    // Leading zeros name the same line.
    const Outcome padded = run({"info", QStringLiteral("tcp://127.000.000.001:%1").arg(server->port())});
    EXPECT_EQ(padded.exitCode, 0) << describe(padded);

    // The client opens its log in its working directory, which run() sets to workDir. Finding the
    // record here shows that it was logged and merely not printed, so the EXPECT_FALSE above does
    // not pass for want of a record.
    QFile logFile(workDir.filePath("morvel-control.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(logFile.readAll().contains("Making ID request"));

    const Outcome debug = run({"--debug", "info", address});
    ASSERT_EQ(debug.exitCode, 0) << describe(debug);
    EXPECT_TRUE(debug.err.contains("Making ID request")) << describe(debug);
    EXPECT_FALSE(debug.out.contains("Making ID request")) << describe(debug);
}

TEST_F(Morvelctl, StatusGivesEveryKeyOfOneRequest) {
    start();
    const Outcome json = run({"--json", "status", address});
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const QJsonObject status = json.json();
    for (const char* key : {"current_state_code", "current_time", "latitude", "ethernet/ip", "ethernet/link", "wifi/ip",
                            "time/leap_source", "power/voltage"})
        EXPECT_TRUE(status.contains(key)) << key << "\n" << describe(json);
    EXPECT_EQ(status["current_state_code"].toInt(), 0);
    EXPECT_TRUE(status["ethernet/ip"].isDouble());
    // The link's health beside the recorder's keys.
    EXPECT_EQ(status["link_answering"].toBool(), true) << describe(json);
    for (const char* key : {"link_unanswered", "link_late_answers", "link_checksum_errors", "link_reconnections", "link_dropped_bytes"})
        EXPECT_EQ(status[key].toInt(-1), 0) << key << "\n" << describe(json);

    const Outcome text = run({"status", address});
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    EXPECT_TRUE(text.out.contains("current_state_code=0\n")) << describe(text);
}

TEST_F(Morvelctl, StateSwitchesTheRecorderAndConfirmsIt) {
    start();
    const Outcome registration = run({"--json", "state", address, "registration"});
    ASSERT_EQ(registration.exitCode, 0) << describe(registration);
    // The state is read from the simulator first and from the client's answer second, so a client
    // that only echoed the wish without switching anything would fail. Registration is code 1 and
    // idle is code 0.
    EXPECT_EQ(sim.state->stateCode(), 1);
    EXPECT_EQ(registration.json()["current_state_code"].toInt(), 1);

    const Outcome idle = run({"state", address, "idle"});
    ASSERT_EQ(idle.exitCode, 0) << describe(idle);
    EXPECT_EQ(sim.state->stateCode(), 0);
}

// A recorder that restarts drops its line, right after its answer or before it: that is the
// reboot under way, not a failure.
TEST_F(Morvelctl, RebootIsSentOnceWhetherTheRecorderKeepsItsLineOrNot) {
    for (const bool drops : {false, true}) {
        SCOPED_TRACE(drops ? "drops its line" : "keeps its line");
        // A fresh model in each round starts with a reboot count of zero, so the 1 expected below
        // belongs to this round alone.
        start();
        if (drops)
            server->setRebootDowntime(std::chrono::milliseconds(500));
        const Outcome result = run({"reboot", address});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_TRUE(result.out.startsWith("reboot requested")) << describe(result);
        // Exactly one: a client that took the dropped line for a lost request and sent it again
        // would restart the recorder twice.
        EXPECT_EQ(model->rebootCount(), 1);
    }
}

TEST_F(Morvelctl, SettingsReadChangedAndReadBack) {
    start();
    const Outcome before = run({"--json", "settings", "get", address});
    ASSERT_EQ(before.exitCode, 0) << describe(before);
    EXPECT_EQ(before.json()["station_name"].toString(), "SIM01");
    // Guards the comparisons further down. An absent key reads as 0 or false, so without these
    // checks "flags/write_logs" could look switched off when it was never there.
    ASSERT_TRUE(before.json().contains("channel[0]/gain_index"));
    ASSERT_TRUE(before.json()["flags/write_logs"].isBool());

    const Outcome set = run({"settings", "set", address, "station_name=ALP03", "channel[0]/gain_index=3", "flags/write_logs=off"});
    ASSERT_EQ(set.exitCode, 0) << describe(set);
    // Three assignments on one command line lead to one commit. Committing them one by one would
    // give 3 here and would let a failure half-way leave the settings partly changed.
    EXPECT_EQ(sim.settings->commitCount(), 1);

    const Outcome after = run({"--json", "settings", "get", address});
    ASSERT_EQ(after.exitCode, 0) << describe(after);
    const QJsonObject values = after.json();
    EXPECT_EQ(values["station_name"].toString(), "ALP03");
    EXPECT_EQ(values["channel[0]/gain_index"].toInt(), 3);
    EXPECT_FALSE(values["flags/write_logs"].toBool());
    // Keys not named keep their values.
    for (const QString& key : before.json().keys()) {
        if (key != "station_name" && key != "channel[0]/gain_index" && key != "flags/write_logs") {
            // Compares the values themselves and not their text, so a change of type, say from a
            // number to a string, is noticed too.
            EXPECT_EQ(values[key], before.json()[key]) << key.toStdString();
        }
    }
}

// Follows a password along each way it could leak: the confirmation of `set`, the output of `get`,
// the process list, the log file and the debug copy of the log. Only --show-secrets may reveal it.
TEST_F(Morvelctl, PasswordsArePrintedOnlyWhenAskedFor) {
    start();
    const Outcome set = run({"settings", "set", address, "wifi/password=alpine-7731"});
    ASSERT_EQ(set.exitCode, 0) << describe(set);
    EXPECT_FALSE(set.out.contains("alpine-7731")) << describe(set);
    EXPECT_TRUE(set.out.contains("wifi/password=********")) << describe(set);

    const Outcome hidden = run({"--json", "settings", "get", address});
    ASSERT_EQ(hidden.exitCode, 0) << describe(hidden);
    // The mask has a fixed length, so it does not give away how long the password is. The same
    // mask shows for a password this test has not set.
    EXPECT_EQ(hidden.json()["wifi/password"].toString(), "********");
    EXPECT_EQ(hidden.json()["ftp/password"].toString(), "********");

    const Outcome shown = run({"--json", "settings", "get", address, "--show-secrets"});
    ASSERT_EQ(shown.exitCode, 0) << describe(shown);
    EXPECT_EQ(shown.json()["wifi/password"].toString(), "alpine-7731");

    // A value from standard input never stands in the process list.
    const Outcome fromInput = run({"settings", "set", address, "wifi/password=-", "station_name=-"}, "quartz-5540\nALP09\n");
    // Each "-" takes one line of the input, in the order of the arguments: the first line goes to
    // wifi/password and the second to station_name. The station name is printed back, which shows
    // that the lines were not swapped.
    ASSERT_EQ(fromInput.exitCode, 0) << describe(fromInput);
    EXPECT_TRUE(fromInput.out.contains("station_name=ALP09")) << describe(fromInput);
    const Outcome afterInput = run({"--json", "settings", "get", address, "--show-secrets"});
    EXPECT_EQ(afterInput.json()["wifi/password"].toString(), "quartz-5540");
    const Outcome noInput = run({"settings", "set", address, "wifi/password=-"});
    // An empty input is bad usage and not an empty password; otherwise a script whose secret was
    // missing would wipe the stored one.
    EXPECT_EQ(noInput.exitCode, 2) << describe(noInput);
    EXPECT_TRUE(noInput.err.contains("settings key wifi/password: no value on standard input")) << describe(noInput);

    // Neither the log file nor the debug copy of the log keeps a password typed on the command line.
    const Outcome debug = run({"--debug", "settings", "set", address, "ftp/password=granite-2210"});
    ASSERT_EQ(debug.exitCode, 0) << describe(debug);
    EXPECT_FALSE(debug.err.contains("granite-2210")) << describe(debug);
    // The masked form has to be there. Without this check the test would also pass if the client
    // had stopped logging the assignment altogether.
    EXPECT_TRUE(debug.err.contains("ftp/password=********")) << describe(debug);
    QFile logFile(workDir.filePath("morvel-control.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    // This local `log` holds the bytes of the client's log file and hides the fixture's LogCapture
    // of the same name for the rest of the test.
    const QByteArray log = logFile.readAll();
    EXPECT_FALSE(log.contains("alpine-7731"));
    EXPECT_FALSE(log.contains("granite-2210"));
}

// `address` belongs to a running recorder, so a command line that slipped through would connect
// and be counted. Each refusal has to come from reading the arguments alone.
TEST_F(Morvelctl, BadUsageIsRefusedBeforeAnythingIsSent) {
    start();
    // Messages are matched as substrings, so a row may give only the telling part. Several numbers
    // sit just where a careless conversion would let them pass: 4294967297 is 2^32 + 1 and would
    // become a valid 1 if cut to 32 bits, and 99999999999 does not fit a 32-bit sequence number.
    // "1e300" reads as a number but lies far above the 604800 seconds, or seven days, that
    // --timeout allows.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate", address}, "unknown command: frobnicate"},
        {{"settings", address}, "unknown settings command"},
        {{"settings"}, "settings needs one of: get, set"},
        {{"info"}, "info needs an ADDRESS"},
        {{"info", "tcp://localhost:5513"}, "malformed address 'tcp://localhost:5513': 'localhost' is not a numeric IPv4 address"},
        {{"info", "tcp://127.0.0.300:5513"}, "300 is not an IPv4 address part"},
        {{"info", "tcp://127.0.0.1:70000"}, "port 70000 is outside"},
        {{"info", "http://127.0.0.1:5513"}, "an address starts with tcp://, usb:// or ftdi://"},
        {{"info", "usb://3"}, "usb://USBn"},
        {{"info", address, "extra"}, "too many arguments for info: extra"},
        {{"state", address, "running"}, "state is idle or registration, not 'running'"},
        {{"state", address}, "state needs idle|registration"},
        {{"settings", "set", address}, "settings set needs KEY=VALUE..."},
        {{"settings", "set", address, "station_name"}, "settings set takes KEY=VALUE, not 'station_name'"},
        {{"settings", "set", address, "=x"}, "settings set takes KEY=VALUE, not '=x'"},
        {{"--timeout", "soon", "info", address}, "--timeout needs a number of seconds above 0 and up to 604800, not 'soon'"},
        {{"--timeout", "0", "info", address}, "--timeout needs a number of seconds above 0"},
        {{"--timeout", "1e300", "info", address}, "--timeout needs a number of seconds above 0 and up to 604800, not '1e300'"},
        {{"info", address, "--timeout"}, "--timeout needs a value"},
        {{"info", address, "--yes"}, "unknown option for info: --yes"},
        {{"--verbose", "info", address}, "unknown option: --verbose"},
        {{"get", address}, "get needs PATH..."},
        {{"get", address, "/log", "--format", "tar"}, "--format is one of raw, miniseed, xx, not 'tar'"},
        {{"stream", address, "--format", "raw"}, "--format is one of miniseed, xx, none, not 'raw'"},
        {{"stream", address, "--blocks", "5", "--seconds", "3"}, "stream takes --blocks or --seconds, not both"},
        {{"stream", address, "--blocks", "many"}, "--blocks needs a whole number from 1 to 1000000000, not 'many'"},
        {{"stream", address, "--blocks", "99999999999999"}, "--blocks needs a whole number from 1 to 1000000000"},
        {{"stream", address, "--seconds", "9999999999999"}, "--seconds needs a whole number from 1 to 31622400"},
        {{"stream", address, "--file-length", "0"}, "--file-length needs a whole number from 1 to 1440, not '0'"},
        {{"stream", address, "--file-length", "4294967297"}, "--file-length needs a whole number from 1 to 1440"},
        {{"stream", address, "--from", "99999999999"}, "--from is a block sequence number or current, not '99999999999'"},
        {{"stream", address, "--from", "latest"}, "--from is a block sequence number or current, not 'latest'"},
        {{"ls", address, "/a", "/b"}, "too many arguments for ls: /b"},
        {{"erase", address, "--force"}, "unknown option for erase: --force"},
        {{"timetable", "put", address}, "timetable put needs FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome result = run(c.arguments);
        // Status 2 stands for a request that cannot be used as given, and status 1 for one that
        // failed on the way. Scripts can tell from this whether trying again makes sense.
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message)) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
    // Checked once after the loop, as one server has stood ready through all the rows. A single
    // connection from any of them would show.
    EXPECT_EQ(server->acceptedCount(), 0);
}

TEST_F(Morvelctl, SettingsThatDoNotFitAreRefusedBeforeTheUpload) {
    start();
    // The block as it was before the first attempt. It is compared whole at the end, so a change
    // to a field that no row names would be seen as well.
    const byte_array original = sim.settings->block();
    // Numbers are chosen just past the width of the field: cut to one byte 300 would become 44,
    // and cut to two bytes 70000 would become 4464, both looking valid. The long station name has
    // 17 characters where 16 bytes fit, and so has the long password.
    const struct {
        QString assignment;
        const char* message;
    } cases[] = {
        {"no_such_key=1", "unknown settings key: no_such_key"},
        {"channel[0]/gain_index=high", "settings key channel[0]/gain_index: 'high' is not a whole number"},
        {"channel[0]/gain_index=-1", "'-1' is not a whole number"},
        {"flags/write_logs=maybe", "settings key flags/write_logs: 'maybe' is not true or false"},
        // The field's real width, not the type the value is kept in: nothing is cut or wrapped.
        {"calibration/delay=300", "settings key calibration/delay: '300' is not a whole number from 0 to 255"},
        {"channel[7]/base_channel=70000", "settings key channel[7]/base_channel: '70000' is not a whole number from 0 to 65535"},
        {"station_name=ABCDEFGHIJKLMNOPQ", "'ABCDEFGHIJKLMNOPQ' is not text of at most 16 bytes (UTF-8)"},
        {"ethernet/ip=192.168.0.256", "settings key ethernet/ip: '192.168.0.256' is not an IPv4 address like 192.168.0.1"},
        {"ethernet/mac=aa:bb:cc", "settings key ethernet/mac: 'aa:bb:cc' is not a MAC address like aa:bb:cc:dd:ee:ff"},
        {"channel[6]/virtual=false", "settings key channel[6]/virtual is kept by the recorder and cannot be set"},
        // A refused password is not echoed either.
        {QString("ftp/password=") + QString(17, 'p'), "settings key ftp/password: '********' is not text of at most 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment.toStdString());
        // The good change beside the bad one must not go out either.
        const Outcome result = run({"settings", "set", address, "station_name=NEW", c.assignment});
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message)) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
    // Unlike the bad-usage test, this one does not demand that no connection was made, only that
    // nothing was changed: no commit, and the same bytes in the block.
    EXPECT_EQ(sim.settings->commitCount(), 0);
    EXPECT_EQ(sim.settings->block(), original);
    // LogCapture sees the records of the test process, where the simulator runs; the client logs
    // in a process of its own. An uncommitted write that reached the simulator would therefore
    // show here.
    EXPECT_FALSE(log.contains(el::Level::Info, "Settings write at"));
}

TEST_F(Morvelctl, AddressesAreTypedAndShownAsAnOperatorWritesThem) {
    start();
    // An address whose gateway is left outside its network would cut the recorder off: refused
    // as the page and the batch refuse it.
    const Outcome cutOff = run({"settings", "set", address, "ethernet/ip=10.0.0.5"});
    EXPECT_EQ(cutOff.exitCode, 2) << describe(cutOff);
    EXPECT_TRUE(cutOff.err.contains("ethernet/gateway must lie in the network of ethernet/ip 10.0.0.5")) << describe(cutOff);
    EXPECT_EQ(sim.settings->commitCount(), 0);
    const Outcome set =
        run({"settings", "set", address, "ethernet/ip=10.0.0.5", "ethernet/gateway=10.0.0.1", "ethernet/mac=02:00:5e:10:00:01"});
    ASSERT_EQ(set.exitCode, 0) << describe(set);
    EXPECT_TRUE(set.out.contains("ethernet/ip=10.0.0.5\n")) << describe(set);

    const Outcome after = run({"--json", "settings", "get", address});
    ASSERT_EQ(after.exitCode, 0) << describe(after);
    EXPECT_EQ(after.json()["ethernet/ip"].toString(), "10.0.0.5");
    EXPECT_EQ(after.json()["ethernet/mac"].toString(), "02:00:5e:10:00:01");
    const Outcome text = run({"settings", "get", address});
    EXPECT_TRUE(text.out.contains("ethernet/ip=10.0.0.5\n")) << describe(text);
    // Saved as a file, it says where it was read from.
    EXPECT_TRUE(text.out.startsWith("# family: Morvel-8\n# type: 202\n")) << describe(text);
}

TEST_F(Morvelctl, Morvel18CaptureIntervalPastSixteenBitsIsRefused) {
    // Type 18 brings its own settings layout, in which capture_interval is 16 bits wide. Cut to
    // that width, 70000 would be stored as 70000 - 65536 = 4464.
    start(18);
    const byte_array original = sim.settings->block();
    const Outcome result = run({"settings", "set", address, "capture_interval=70000"});
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_TRUE(result.err.contains("settings key capture_interval: '70000' is not a whole number from 0 to 65535")) << describe(result);
    EXPECT_EQ(sim.settings->block(), original);

    // 65535 is the largest value that fits. It has to be accepted and to come back as 65535; a
    // field read as signed would return -1.
    const Outcome fits = run({"settings", "set", address, "capture_interval=65535"});
    ASSERT_EQ(fits.exitCode, 0) << describe(fits);
    EXPECT_EQ(run({"--json", "settings", "get", address}).json()["capture_interval"].toInt(), 65535);
}

TEST_F(Morvelctl, WhatTheRecorderCannotDoEndsWithStatusOne) {
    start();
    // Each row spoils one command for good: kAlways means that a second try by the client meets
    // the same fault. In the last row the answer would come after 20 seconds, far beyond the half
    // second allowed, so the client's own limit has to end the run and not the arrival of the
    // answer.
    const struct {
        FaultPlan::Kind fault;
        int command;
        std::chrono::milliseconds delay;
        QStringList arguments;
        const char* message;
    } cases[] = {
        {FaultPlan::Kind::Nak, kRebootCommand, 0ms, {"reboot", address}, ": the recorder refused the request"},
        {FaultPlan::Kind::Nak, kStatusCommand, 0ms, {"status", address}, ": the recorder refused the request"},
        {FaultPlan::Kind::Silent, kStatusCommand, 0ms, {"--json", "status", address}, ": no answer from the recorder (time-out)"},
        {FaultPlan::Kind::Late, kStatusCommand, 20000ms, {"--timeout", "0.5", "status", address}, ": not finished within 0.5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // All rows share one server, so the fault of the row before has to go first.
        server->faults().clear();
        server->faults().add(c.fault, c.command, FaultPlan::kAlways, c.delay);
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // Starting with the program and the address, and holding a single line end, the message
        // stays one line that can be told apart when several recorders are handled by a script.
        EXPECT_TRUE(result.err.startsWith(("morvelctl: " + address).toUtf8())) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message)) << describe(result);
        EXPECT_EQ(result.err.count('\n'), 1) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
}

TEST_F(Morvelctl, MissingFeatureAndMissingRecorderEndWithStatusOne) {
    // With a feature word of 0 the recorder is reachable and can be identified, but has nothing to
    // offer. The failure is then about the recorder's abilities and not about the line.
    start(202, 0);
    const Outcome noStatus = run({"status", address});
    EXPECT_EQ(noStatus.exitCode, 1) << describe(noStatus);
    EXPECT_TRUE(noStatus.err.contains(address.toUtf8() + ": the recorder has no status feature")) << describe(noStatus);

    // After this the port has no listener, while `address` still names it. The count is read after
    // the stop, so it holds the connection of the first run, and the second run must not add to
    // it.
    server->stop();
    const int before = server->acceptedCount();
    const Outcome refused = run({"info", address});
    EXPECT_EQ(refused.exitCode, 1) << describe(refused);
    EXPECT_TRUE(refused.err.contains(address.toUtf8() + ": unable to connect")) << describe(refused);
    EXPECT_EQ(server->acceptedCount(), before);
}

// Before, a USB or FTDI address that could not be opened left get waiting for ever and other
// commands running into their time limit.
TEST_F(Morvelctl, AnAddressNobodyCanOpenEndsWithStatusOneAndTheReason) {
    // No start() here: these addresses lead to local devices, so no simulator takes part. The
    // address is the second argument in each row, and the check below relies on that with
    // arguments[1].
    const QStringList invocations[] = {{"get", "usb://USB9", "/"}, {"info", "usb://USB9"}, {"get", "ftdi://MV999A", "/"}};
    for (const QStringList& arguments : invocations) {
        const Outcome result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // The text ends with a colon and a blank, after which the reason follows. That reason
        // depends on the system, so it is not spelt out; the line count keeps it to one line.
        EXPECT_TRUE(result.err.startsWith(("morvelctl: " + arguments[1] + ": unable to connect: ").toUtf8())) << describe(result);
        EXPECT_EQ(result.err.count('\n'), 1) << describe(result);
    }
}

TEST_F(Morvelctl, TimetableDownloadedAsTextFileAndUploadedFromOne) {
    start();
    const Outcome shown = run({"timetable", "get", address});
    ASSERT_EQ(shown.exitCode, 0) << describe(shown);
    // The timetable is printed as a JSON array, for which Outcome::json() would give an empty
    // object. It is therefore parsed here directly.
    const QJsonArray factory = QJsonDocument::fromJson(shown.out).array();
    // The expected length comes from decoding the simulator's own default area, so the test need
    // not change when that default does. The assertion also comes before factory[0] is read.
    ASSERT_EQ(factory.size(), int(deserializeTimetable(SimMemoryAreas::defaultTimetable()).size())) << describe(shown);
    EXPECT_EQ(factory[0]["type"].toString(), "daily_start");

    const QString file = workDir.filePath("night.timetable.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"([{"type": "start", "start": "2027-01-05T20:00:00Z", "frequency": 250, "gain0": 2},
                  {"type": "stop", "start": "2027-01-06T04:00:00Z"}])");
    // Closing writes out what is still buffered; the client is another process and reads the file
    // right after this.
    out.close();
    const Outcome put = run({"timetable", "put", address, file});
    ASSERT_EQ(put.exitCode, 0) << describe(put);
    // Decodes the bytes the simulator now holds, so the check covers the whole way from the text
    // file to the recorder's own format. "gain0" in the file has to arrive as the gain of channel
    // 0.
    const Timetable stored = deserializeTimetable(sim.areas->area(mmxp::settings::kTimetableArea));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].time, QDateTime::fromString("2027-01-05T20:00:00Z", Qt::ISODate));
    EXPECT_EQ(stored[0].frequency, 250);
    EXPECT_EQ(stored[0].gains.value(0), 2);
    EXPECT_EQ(stored[1].type, int(TimetableEntry::Stop));

    const QString saved = workDir.filePath("back.timetable.txt");
    const Outcome back = run({"--json", "timetable", "get", address, "-o", saved});
    ASSERT_EQ(back.exitCode, 0) << describe(back);
    // With -o the actions go to the file, and standard output carries only a summary with their
    // number.
    EXPECT_EQ(back.json()["actions"].toInt(), 2);
    QFile savedFile(saved);
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
    const QJsonArray actions = QJsonDocument::fromJson(savedFile.readAll()).array();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]["start"].toString(), "2027-01-05T20:00:00Z");
    // QJsonObject lists its keys in alphabetical order, hence "start" before "type". A stop has no
    // frequency or gains, and none may be written for it.
    EXPECT_EQ(actions[1].toObject().keys(), (QStringList{"start", "type"}));
}

TEST_F(Morvelctl, TimetableFilesThatCannotBeUsedAreRefusedBeforeConnecting) {
    start();
    // Returns the full path so that it can stand directly in the table below. The file is closed
    // when `file` goes out of scope at the return, so its content is on disk before the client
    // looks.
    const auto write = [this](const QString& name, const QByteArray& content) {
        QFile file(workDir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    // Three ways for a file to be unusable, each found at a later step: it is not there, it is
    // valid JSON but an object where a list is needed, and it is a list whose time cannot be read.
    const struct {
        QString file;
        const char* message;
    } cases[] = {
        {workDir.filePath("absent.timetable.txt"), "no such timetable file: "},
        {write("object.timetable.txt", R"({"type": "start"})"), "Unable to parse timetable: "},
        {write("when.timetable.txt", R"([{"type": "stop", "start": "tomorrow"}])"), "action 1 has no valid \"start\" time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const Outcome result = run({"timetable", "put", address, c.file});
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message)) << describe(result);
    }
    // Has to be asked before the next start(), which replaces the server and with it the count.
    EXPECT_EQ(server->acceptedCount(), 0);

    // A recorder without a timetable: the Morvel-18.
    start(18);
    const Outcome missing = run({"timetable", "get", address});
    EXPECT_EQ(missing.exitCode, 1) << describe(missing);
    EXPECT_TRUE(missing.err.contains(": the recorder has no timetable feature")) << describe(missing);
}

// A recorder's file names reach the operator's terminal: escape sequences in them are shown, not
// obeyed.
TEST_F(Morvelctl, ControlCharactersFromTheRecorderAreShownEscaped) {
    start(202, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    // The name holds two terminal sequences: ESC ]0;…BEL sets the window title, and ESC [2J clears
    // the screen. Printed raw, a mere listing would do both on the operator's terminal.
    sim.storage->addFile("/2026-12-13/\x1b]0;owned\x07\x1b[2Jx.mseed", byte_array(10, std::byte{1}));
    const Outcome listing = run({"ls", address, "/2026-12-13"});
    ASSERT_EQ(listing.exitCode, 0) << describe(listing);
    EXPECT_FALSE(listing.out.contains('\x1b')) << describe(listing);
    EXPECT_FALSE(listing.out.contains('\x07')) << describe(listing);
    // Here the backslash is doubled, so the pattern is the four visible characters \x1b and not
    // the control byte itself. The rest of the name has to stay as it is, so the operator can
    // still recognise the file.
    EXPECT_TRUE(listing.out.contains("\\x1b]0;owned\\x07\\x1b[2Jx.mseed")) << describe(listing);
}

TEST_F(Morvelctl, StorageCommandsAgainstTheCard) {
    start(202, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    const Outcome root = run({"--json", "ls", address});
    ASSERT_EQ(root.exitCode, 0) << describe(root);
    // Directories are marked with a trailing slash while collecting, so one comparison covers the
    // names, their order and which of them are directories.
    QStringList names;
    for (const QJsonValue& entry : root.json()["entries"].toArray())
        names << entry["name"].toString() + (entry["directory"].toBool() ? "/" : "");
    EXPECT_EQ(names, (QStringList{"2026-12-12/", "2026-12-13/", "log"}));

    const Outcome day = run({"ls", address, "/2026-12-12"});
    ASSERT_EQ(day.exitCode, 0) << describe(day);
    EXPECT_TRUE(day.out.contains("-e ")) << describe(day); // the recording with events

    const Outcome free = run({"--json", "free", address});
    ASSERT_EQ(free.exitCode, 0) << describe(free);
    // The count travels as a JSON number and is read as a double, because toInt() would give 0 for
    // a value beyond the range of int. Doubles hold whole numbers exactly up to 2^53, so nothing
    // is lost in the comparison.
    EXPECT_EQ(qint64(free.json()["free_bytes"].toDouble()), qint64(sim.storage->freeBlocks() * SimStorage::kBlockSize));

    // Two files of one name would overwrite each other in the one target directory.
    sim.storage->addFile("/2026-12-13/log", byte_array(10, std::byte{1}));
    // get puts the files of all directories into one folder, so /log and /2026-12-13/log would
    // both become "log" there. That is known from the listing, hence the refusal with status 2
    // before any file is saved.
    const Outcome clash = run({"get", address, "/", "-o", workDir.filePath("clash"), "--format", "raw"});
    EXPECT_EQ(clash.exitCode, 2) << describe(clash);
    EXPECT_TRUE(clash.err.contains("/log and /2026-12-13/log would both be saved as log")) << describe(clash);
    EXPECT_TRUE(QDir(workDir.filePath("clash")).entryList(QDir::Files).isEmpty());

    const Outcome missing = run({"get", address, "/2026-12-12/nothing.mseed", "-o", workDir.filePath("out")});
    EXPECT_EQ(missing.exitCode, 1) << describe(missing);
    EXPECT_TRUE(missing.err.contains("no such file or directory on the recorder: /2026-12-12/nothing.mseed")) << describe(missing);

    // Not a terminal: nobody can be asked, so nothing is erased without --yes.
    const Outcome unconfirmed = run({"erase", address});
    // run() gives the client a pipe as its standard input, not a terminal. The client has to
    // recognise this and refuse, where waiting for an answer or taking the end of input as a yes
    // would both be wrong.
    EXPECT_EQ(unconfirmed.exitCode, 2) << describe(unconfirmed);
    EXPECT_TRUE(unconfirmed.err.contains("give --yes")) << describe(unconfirmed);
    // Checked between the two runs, so that the 1 below is known to come from the run with --yes.
    EXPECT_EQ(sim.storage->eraseCount(), 0);
    const Outcome erase = run({"erase", address, "--yes"});
    ASSERT_EQ(erase.exitCode, 0) << describe(erase);
    EXPECT_EQ(sim.storage->eraseCount(), 1);
    EXPECT_TRUE(sim.storage->files().empty());

}

TEST_F(Morvelctl, AMorvel8DirectoryIsFetchedAsItIsStored) {
    start(202, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    const QString out = workDir.filePath("raw");
    const Outcome result = run({"--json", "get", address, "/2026-12-12", "/log", "-o", out, "--station-suffix"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    // The log is saved as it is too, with the suffix as every raw file of a Morvel-8.
    const QStringList expected{"20261212_100000.mseed_000003e9", "20261212_101000.mseed_000003e9", "log_000003e9"};
    // The suffix is the recorder's serial as eight hex digits: 1001 is 0x3e9, so 000003e9. It
    // follows the full name, extension included. Entries are asked for sorted by name, which the
    // comparison and expected[0] rely on.
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), expected);
    QFile first(QDir(out).filePath(expected[0]));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const byte_array stored = *sim.storage->file("/2026-12-12/20261212_100000.mseed");
    // Compares the bytes and not only the size: the file has to be a plain copy of what the
    // simulated card holds.
    EXPECT_EQ(first.readAll(), QByteArray(reinterpret_cast<const char*>(stored.data()), int(stored.size())));
    EXPECT_EQ(result.json()["files"].toArray().size(), 3);
}

TEST_F(Morvelctl, AWholeDirectoryIsConvertedWithOneCommandAndReadByLibmseed) {
    // Recordings of a Morvel-8L are converted, not copied.
    start(210, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    const QString out = workDir.filePath("converted");
    const Outcome result = run({"get", address, "/2026-12-12", "-o", out});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
    // Without this an empty folder would pass the loop below, as no check in it would run.
    ASSERT_FALSE(files.isEmpty());
    size_t samples = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(file.endsWith(".mseed"));
        bool ok = false;
        const auto traces = libmseedpeer::readTraces(QDir(out).filePath(file).toStdString(), &ok);
        EXPECT_TRUE(ok);
        for (const auto& trace : traces)
            samples += trace.samples.size();
    }
    // The files are read back with libmseed and not with the project's own reader, so an error
    // made alike in writing and reading would not go unnoticed.
    EXPECT_GT(samples, 0u);
}

// A download that fails leaves no file under its name (nor a temporary one), says which file and
// why, and ends with status 1; the files that did arrive are kept.
TEST_F(Morvelctl, AFailedDownloadLeavesNoFileAndSaysWhy) {
    // Each row sets one of the two optional values: the recorder ends the file after 5000 bytes,
    // or the client may not write more than 20000. Both are tried for a plain copy and for a
    // conversion, since the two ways to save a file clean up different leftovers.
    const struct {
        const char* what;
        uint32_t type;
        QString format;
        std::optional<size_t> recorderEndsAfter;
        std::optional<rlim_t> fileSizeLimit;
        const char* reason;
    } cases[] = {
        {"short raw file", 202, "raw", 5000, {}, "short file: 5000 of "},
        {"short converted file", 210, "miniseed", 5000, {}, "short file: 5000 of "},
        {"full disk, raw", 202, "raw", {}, 20000, "File too large"},
        {"full disk, converted", 210, "xx", {}, 20000, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.type, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
        sim.mftp->endFilesAfter(c.recorderEndsAfter);
        // Gives each row a folder of its own, named after it: "short raw file" becomes
        // "short_raw_file". What one row left behind could otherwise be counted against the next.
        const QString out = workDir.filePath(QString::fromLatin1(c.what).replace(' ', '_'));
        const QStringList arguments{"get", address, "/2026-12-12/20261212_100000.mseed", "-o", out, "--format", c.format};
        const Outcome result = c.fileSizeLimit ? runWithFileSizeLimit(arguments, workDir.path(), *c.fileSizeLimit) : run(arguments);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_TRUE(result.err.contains("1 of 1 files not saved: /2026-12-12/20261212_100000.mseed: ")) << describe(result);
        EXPECT_TRUE(result.err.contains(c.reason)) << describe(result);
        // filesBelow also lists hidden files and those in subfolders, so a temporary file or a
        // half-finished conversion would be found here.
        EXPECT_EQ(filesBelow(out), QStringList{}) << describe(result);
        server->stop();
    }
}

TEST_F(Morvelctl, ExistingFilesAreNotReplacedUnlessAsked) {
    start(202, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    const QString out = workDir.filePath("nightly");
    const byte_array log = *sim.storage->file("/log");
    const QByteArray logBytes(reinterpret_cast<const char*>(log.data()), int(log.size()));
    // ASSERT_TRUE leaves only the function it stands in, which is this lambda, and can be used
    // here because the lambda returns nothing. The folder is created first, as the client has not
    // run yet.
    const auto writeFile = [&](const QString& name, const QByteArray& content) {
        QDir().mkpath(out);
        QFile file(QDir(out).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // A file that cannot be opened reads as "(missing)", so that it is told apart from one that
    // exists and is empty.
    const auto contentOf = [&](const QString& name) {
        QFile file(QDir(out).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    // The common part of the command line; each run appends the option it is about.
    const QStringList get{"--json", "get", address, "/log", "/2026-12-13", "-o", out, "--format", "raw"};

    // Another file of that name, spelt in other case as a FAT card would take it: refused before
    // anything is fetched, naming it.
    writeFile("LOG", "operator's notes");
    const Outcome refused = run(get);
    EXPECT_EQ(refused.exitCode, 2) << describe(refused);
    EXPECT_TRUE(refused.err.contains("not replacing what is in")) << describe(refused);
    EXPECT_TRUE(refused.err.contains(": LOG;")) << describe(refused);
    EXPECT_EQ(contentOf("LOG"), "operator's notes");
    EXPECT_EQ(filesBelow(out), QStringList{"LOG"});
    // The refusal has to come from the listing alone. The check is on files asked for, since
    // listing the directories is needed to learn which names would be written.
    EXPECT_TRUE(sim.mftp->fileRequests().empty());

    // --skip-existing keeps only a file of the recorder's size.
    const Outcome stillRefused = run(get + QStringList{"--skip-existing"});
    // The notes in LOG have another length than the recorder's log, so the file is neither taken
    // for the same one nor replaced.
    EXPECT_EQ(stillRefused.exitCode, 2) << describe(stillRefused);

    const Outcome replaced = run(get + QStringList{"--overwrite"});
    ASSERT_EQ(replaced.exitCode, 0) << describe(replaced);
    EXPECT_EQ(contentOf("LOG"), logBytes);
    // The folder still has a single log, under its old spelling LOG. Had the client written a new
    // file called "log" beside it, a case-sensitive file system would show both.
    EXPECT_EQ(filesBelow(out), (QStringList{"20261213_080000.mseed", "LOG"}));

    // Run again: everything is there with the recorder's sizes, so nothing is fetched.
    const size_t requestsBefore = sim.mftp->fileRequests().size();
    const Outcome rerun = run(get + QStringList{"--skip-existing"});
    ASSERT_EQ(rerun.exitCode, 0) << describe(rerun);
    // The two skipped files are /log and the one recording in /2026-12-13. They go by size, so the
    // log counts as there although its local name is in capitals.
    EXPECT_EQ(rerun.json()["skipped"].toArray().size(), 2) << describe(rerun);
    EXPECT_EQ(rerun.json()["files"].toArray().size(), 0) << describe(rerun);
    // The simulator keeps the requests of all runs, so the number from before is compared and not
    // zero.
    EXPECT_EQ(sim.mftp->fileRequests().size(), requestsBefore);
}

// Two recorders each have a file called "log", fetched into one folder at once (two runs). Each run
// writes a file of its own: the first to finish saves its log, the second is refused, and the file
// holds the bytes of the recorder it was reported for.
TEST_F(Morvelctl, TwoRecordersLogsFetchedIntoOneFolderAtOnceNeverMix) {
    const uint32_t features = kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);
    start(202, features);
    RecorderIdentity identity;
    identity.typeCode = 202;
    identity.features = features;
    // A second complete recorder, built by hand because the fixture holds only one. Its features
    // are kept in `other`, so each card can be given a log of its own.
    const auto otherModel = std::make_shared<RecorderModel>(identity);
    const SimRecorderFeatures other = SimRecorderFeatures::install(*otherModel);
    SimServer otherServer(otherModel, "127.0.0.1", 0);
    otherServer.start();
    const QString otherAddress = QStringLiteral("tcp://127.0.0.1:%1").arg(otherServer.port());
    // Both logs have the same length and differ only in their bytes. A mixture, or a file reported
    // for the wrong recorder, could not be told by its size but shows at once in the content.
    sim.storage->addFile("/log", byte_array(60000, std::byte{'A'}));
    other.storage->addFile("/log", byte_array(60000, std::byte{'B'}));
    // Answered late, so that both runs have their file open before either has it complete.
    for (SimServer* recorder : {server.get(), &otherServer})
        recorder->faults().add(FaultPlan::Kind::Late, mmxp::command::kMftp, FaultPlan::kAlways, 400ms);

    const QString out = workDir.filePath("both");
    // Started one after the other without waiting in between, so both clients run at the same
    // time. run() could not be used, as it returns only when its client has ended.
    QProcess first, second;
    for (auto [process, recorder] : {std::pair{&first, address}, std::pair{&second, otherAddress}}) {
        process->setWorkingDirectory(workDir.path());
        process->start(QStringLiteral(MORVELCTL_PROGRAM), {"get", recorder, "/log", "-o", out, "--format", "raw"});
    }
    // Waiting for the first does not hold up the second, which goes on in its own process; its
    // output is collected afterwards.
    const Outcome a = outcomeOf(first);
    const Outcome b = outcomeOf(second);
    // TearDown stops only the fixture's server.
    otherServer.stop();

    // One run ends with 0 and the other with 1. Which of them wins depends on the machine, so the
    // checks below ask for the winner instead of assuming it.
    ASSERT_EQ(a.exitCode + b.exitCode, 1) << describe(a) << "\n" << describe(b);
    const Outcome& refused = a.exitCode == 1 ? a : b;
    EXPECT_TRUE(refused.err.contains("exists already")) << describe(refused);
    QFile log(QDir(out).filePath("log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The content has to match the run that reported success: all 'A' if the first won, all 'B'
    // otherwise.
    EXPECT_EQ(log.readAll(), QByteArray(60000, a.exitCode == 0 ? 'A' : 'B'));
    EXPECT_EQ(filesBelow(out), QStringList{"log"});
}

// A download killed while it runs leaves its temporary file (raw) or its hidden staging folder
// (converted); the next run into that folder removes them and says so in the log.
TEST_F(Morvelctl, WhatAKilledDownloadLeftIsRemovedByTheNextRun) {
    start(210, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    const QString recording = "/2026-12-12/20261212_100000.mseed";
    // The two formats leave different things: a raw copy a file ending in ".part", a conversion a
    // folder beginning with ".converting-".
    const struct {
        QString format;
        QString leftover; // how what the killed run left begins or ends
    } cases[] = {{"raw", ".part"}, {"xx", ".converting-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        const QString out = workDir.filePath("killed-" + c.format);
        const QStringList get{"get", address, recording, "-o", out, "--format", c.format};
        // Tries the pattern at both ends of the name, so that one lambda serves both rows. It
        // reads the folder anew on each call and can thus be used for waiting as well as for
        // checking.
        const auto leftovers = [&] {
            QStringList found;
            for (const QString& name : QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                if (name.startsWith(c.leftover) || name.endsWith(c.leftover))
                    found << name;
            return found;
        };
        // Slow enough that the run is caught with its file open.
        server->faults().add(FaultPlan::Kind::Late, mmxp::command::kMftp, FaultPlan::kAlways, 1000ms);
        QProcess killed;
        killed.setWorkingDirectory(workDir.path());
        killed.start(QStringLiteral(MORVELCTL_PROGRAM), get);
        ASSERT_TRUE(killed.waitForStarted(10000));
        // Waits for the leftover to appear instead of sleeping for a fixed time. Killing earlier
        // would leave nothing to clean up, and the test would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return !leftovers().isEmpty(); }, 30s));
        ::kill(pid_t(killed.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the client gets no chance to tidy up. Its end is awaited
        // here, so that the next run does not meet a process that is still alive.
        ASSERT_TRUE(killed.waitForFinished(10000));
        ASSERT_EQ(leftovers().size(), 1);
        // The full path is kept now, because the next run removes the leftover and the log check
        // at the end needs its name.
        const QString left = QDir(out).filePath(leftovers().front());

        // Without the delay the second run goes at full speed; left in place it would also slow
        // the next row, which shares the server.
        server->faults().clear();
        const Outcome again = run(get);
        ASSERT_EQ(again.exitCode, 0) << describe(again);
        EXPECT_EQ(leftovers(), QStringList{});
        // One entry in all: the finished recording. The leftover is gone, and it did not count as
        // an existing file either, as the run succeeded without --overwrite.
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1)
            << filesBelow(out).join(' ').toStdString();
        QFile log(workDir.filePath("morvel-control.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(("Removed what an interrupted run left: " + left).toUtf8())) << left.toStdString();
    }
}

// Converted files are named from their data; two recordings of one start time take two names.
TEST_F(Morvelctl, ConvertedFilesOfOneNameAreNumberedNotReplaced) {
    start(210, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    // The same recording under a second directory. Equal data means an equal start time, and so
    // the same name once converted.
    sim.storage->addFile("/copy/20261212_100000.mseed", *sim.storage->file("/2026-12-12/20261212_100000.mseed"));
    const QString out = workDir.filePath("numbered");
    const Outcome result = run({"get", address, "/2026-12-12/20261212_100000.mseed", "/copy", "-o", out});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const QStringList files = filesBelow(out);
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    // The list is sorted and '.' comes before '_', so files[0] is the plain name and files[1] the
    // numbered one. chopped() takes off the six characters of ".mseed": from X.mseed the second
    // has to be X_2.mseed.
    EXPECT_TRUE(files[1].startsWith(files[0].chopped(QStringLiteral(".mseed").size()) + "_2.mseed")) << files.join(' ').toStdString();

    // In a later run the first name is there already: refused without --overwrite, and kept.
    const Outcome again = run({"get", address, "/copy", "-o", out});
    // Status 1 and not 2, unlike a raw copy whose target exists: the name of a converted file
    // comes from its data, so the clash shows only after the download.
    EXPECT_EQ(again.exitCode, 1) << describe(again);
    EXPECT_TRUE(again.err.contains("exists already")) << describe(again);
    EXPECT_EQ(filesBelow(out), files);
}

// A recorder that lists a directory inside itself cannot keep get listing for ever.
TEST_F(Morvelctl, ARecursiveGetStopsAtADirectoryThatContainsItself) {
    start(202, kStatusFeatureBit | mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem));
    std::string deep = "/loop";
    for (int i = 0; i < 20; ++i)
        deep += "/loop";
    sim.storage->addFile(deep + "/x.mseed", byte_array(10));
    const Outcome result = run({"get", address, "/loop", "-o", workDir.filePath("loop")});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_TRUE(result.err.contains("nested more than 16 directories deep")) << describe(result);
    EXPECT_TRUE(sim.mftp->fileRequests().empty());

    // As the Filesystem tab does, what lies beside the loop is still fetched.
    sim.storage->addFile("/loop/beside.bin", byte_array(7));
    const Outcome beside = run({"get", address, "/loop", "-o", workDir.filePath("beside"), "--format", "raw"});
    EXPECT_EQ(beside.exitCode, 1) << describe(beside);
    EXPECT_TRUE(beside.err.contains("/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop/loop: nested more than 16 "
                                    "directories deep; not listed"))
        << describe(beside);
    EXPECT_EQ(QFileInfo(QDir(workDir.filePath("beside")).filePath("beside.bin")).size(), 7);
}

constexpr uint32_t kFilesystemFeatureBit = mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);

// A listing that fails ends ls with status 1 and the reason; one that never ends is stopped at
// its cap.
TEST_F(Morvelctl, ListingFailuresEndWithTheReason) {
    start(202, kStatusFeatureBit | kFilesystemFeatureBit);
    const QString longPath = "/" + QString(300, 'a');
    const struct {
        const char* what;
        std::function<void()> fault;
        QString path;
        QString message;
    } cases[] = {
        {"refused", [&] { server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kMftp); }, "/2026-12-12",
         "listing /2026-12-12 failed: the recorder refused the request"},
        {"silent", [&] { server->faults().add(FaultPlan::Kind::Silent, mmxp::command::kMftp); }, "/",
         "no answer from the recorder (3 requests in a row)"},
        {"no end mark", [&] { sim.mftp->floodListings(150); }, "/", "listing / failed: listing stopped: more than 100000 entries"},
        {"path too long", [] {}, longPath, "failed: Path too long for a request: 301 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server->faults().clear();
        sim.mftp->floodListings(std::nullopt);
        c.fault();
        const Outcome result = run({"ls", address, c.path});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_TRUE(result.err.startsWith(("morvelctl: " + address + ": ").toUtf8())) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message.toUtf8())) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
}

// One entry that cannot be fetched (a hostile name, a directory whose path does not fit the
// request) is named with its reason; everything else arrives, and the status is 1.
TEST_F(Morvelctl, GetFetchesWhatItCanAndNamesWhatFailed) {
    start(202, kStatusFeatureBit | kFilesystemFeatureBit);
    // "/2026-12-12/" has 12 characters, and 250 more make the 262 bytes in the expected message.
    // The directory can be seen in its parent's listing but not be listed itself.
    const std::string deep = "/2026-12-12/" + std::string(250, 'd');
    sim.storage->addFile(deep + "/far.mseed", byte_array(100));
    // Adds a name to the listing only. Joined to the target folder without a check, it would lead
    // two levels up and out of it.
    sim.mftp->addListedEntry("/2026-12-12", {"../../evil.bin", 100, false, false});
    QTemporaryDir outer;
    // The target lies two levels below `outer`, just as far as "../../evil.bin" climbs. An escaped
    // file would land directly in `outer`, and filesBelow(outer.path()) would list it.
    const QString out = QDir(outer.path()).filePath("a/b");
    const Outcome result = run({"get", address, "/2026-12-12", "-o", out, "--format", "raw"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(filesBelow(outer.path()), (QStringList{"a/b/20261212_100000.mseed", "a/b/20261212_101000.mseed"})) << describe(result);
    // The four are the two recordings, the entry with the hostile name and the directory that
    // could not be listed. The last two count as failed, so the total does not hide them.
    EXPECT_TRUE(result.err.contains(": 2 of 4 files not saved: ")) << describe(result);
    EXPECT_TRUE(result.err.contains("/2026-12-12: the recorder lists an entry named '../../evil.bin'; left out")) << describe(result);
    EXPECT_TRUE(result.err.contains(QString::fromStdString(deep + ": not listed: Path too long for a request: 262 bytes").toUtf8()))
        << describe(result);
    EXPECT_TRUE(result.out.contains("2 of 4 files written, 0 skipped, 2 failed")) << describe(result);
    // Only the two recordings were asked for; the hostile name was dropped before any request was
    // made for it.
    EXPECT_EQ(sim.mftp->fileRequests().size(), 2u);
}

// A file listed at 3,000,000,000 bytes: listed as that, fetched short it fails, and a local file
// of that size is kept by --skip-existing.
TEST_F(Morvelctl, AFileOfThreeGigabytes) {
    start(202, kStatusFeatureBit | kFilesystemFeatureBit);
    sim.storage->addFile("/big/huge.dat", byte_array(10000, std::byte{3}));
    // Changes only what the listing says; the card still holds 10000 bytes. The number is above
    // 2147483647, so a size kept in a signed 32-bit integer would turn negative.
    sim.storage->setListedSize("/big/huge.dat", 3000000000u);

    const Outcome listed = run({"ls", address, "/big"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_TRUE(listed.out.contains("--   3000000000  huge.dat")) << describe(listed);
    const Outcome json = run({"--json", "ls", address, "/big"});
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    // Read as a double because toInt() cannot hold three thousand million and would return 0.
    EXPECT_EQ(json.json()["entries"].toArray().at(0)["size"].toDouble(), 3000000000.0) << describe(json);

    const QString out = workDir.filePath("big");
    const Outcome short_ = run({"get", address, "/big/huge.dat", "-o", out, "--format", "raw"});
    EXPECT_EQ(short_.exitCode, 1) << describe(short_);
    EXPECT_TRUE(short_.err.contains("/big/huge.dat: short file: 10000 of 3000000000 bytes received")) << describe(short_);
    EXPECT_EQ(filesBelow(out), QStringList{}) << describe(short_);

    // Sparse: it takes no room.
    QFile local(QDir(out).filePath("huge.dat"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    // Sets the length without writing any data. The folder is there from the failed run above;
    // opening a file does not create one.
    ASSERT_TRUE(local.resize(3000000000));
    local.close();
    const size_t requests = sim.mftp->fileRequests().size();
    const Outcome kept = run({"get", address, "/big/huge.dat", "-o", out, "--format", "raw", "--skip-existing"});
    EXPECT_EQ(kept.exitCode, 0) << describe(kept);
    EXPECT_TRUE(kept.out.contains("/big/huge.dat skipped: there already")) << describe(kept);
    // Still the same number of requests: equal sizes were enough to keep the local file, although
    // its content differs from the recorder's.
    EXPECT_EQ(sim.mftp->fileRequests().size(), requests);
}

// A converted download counts what was written, skipped and failed: a file that is not a
// recording fails with the reason, and converted files kept by --skip-existing are skipped.
TEST_F(Morvelctl, ConvertedDownloadsCountWhatWasWritten) {
    start(210, kStatusFeatureBit | kFilesystemFeatureBit);
    // Text under the name of a plain file: it downloads well and fails only in the conversion, so
    // it tests another step than a broken transfer does.
    sim.storage->addFile("/2026-12-12/notes.txt", toByteArray(std::string(2048, 'x')));
    const QString out = workDir.filePath("xx");
    const QStringList get{"get", address, "/2026-12-12", "-o", out, "--format", "xx"};
    const Outcome first = run(get);
    EXPECT_EQ(first.exitCode, 1) << describe(first);
    EXPECT_TRUE(first.err.contains(": 1 of 3 files not saved: /2026-12-12/notes.txt: nothing could be converted: not a miniSEED record"))
        << describe(first);
    // The three counts add up to the total: 2 written, 0 skipped and 1 failed make 3.
    EXPECT_TRUE(first.out.contains("2 of 3 files written, 0 skipped, 1 failed")) << describe(first);
    const QStringList written = filesBelow(out);
    EXPECT_EQ(written.size(), 2);

    const Outcome again = run(get + QStringList{"--skip-existing"});
    // The run has nothing new to write but still ends with 1, because notes.txt is tried again and
    // fails again. Skipped files do not cover up a failure.
    EXPECT_EQ(again.exitCode, 1) << describe(again);
    EXPECT_TRUE(again.out.contains("0 of 3 files written, 2 skipped, 1 failed")) << describe(again);
    EXPECT_EQ(filesBelow(out), written);
}

// The simulator's Morvel-18 card holds Morvel-18 recordings, which convert to miniSEED.
TEST_F(Morvelctl, Morvel18RecordingsOfTheSimulatorConvert) {
    start(18, kStatusFeatureBit | kFilesystemFeatureBit);
    const QString out = workDir.filePath("m18");
    const Outcome result = run({"get", address, "/2026-12-12/20261212_100000.mseed", "-o", out});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const QStringList files = filesBelow(out);
    ASSERT_EQ(files.size(), 1) << describe(result);
    bool ok = false;
    const auto traces = libmseedpeer::readTraces(QDir(out).filePath(files[0]).toStdString(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(traces.size(), 1u);
    // Asserted before the loop, which reads samples up to index 59999. The samples are then
    // compared with the simulator's generator, so the conversion has to keep both the values and
    // their places.
    ASSERT_EQ(traces[0].samples.size(), 60010u);
    for (const size_t i : {size_t{0}, size_t{169}, size_t{170}, size_t{59999}})
        EXPECT_EQ(traces[0].samples[i], SimRecordGenerator::sampleValue(0, int64_t(i))) << i;
}

// A Morvel-18 recording at 128 kHz converts with the recorder's own station and channel names
// (from its settings: its blocks carry none) and its true rate, as libmseed reads it.
TEST_F(Morvelctl, Morvel18ConversionKeepsTheRecordersCodesAndRate) {
    start(18, kStatusFeatureBit | kFilesystemFeatureBit);
    SimRecordingConfig config;
    config.rate = 128000;
    const int64_t startGps = 1'400'000'000;
    sim.storage->addFile("/fast/20260101_000000.mseed", SimStorage::morvel18Recording(config, startGps, 2));
    const QString out = workDir.filePath("m18fast");
    const Outcome result = run({"get", address, "/fast/20260101_000000.mseed", "-o", out, "--format", "miniseed"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const QStringList files = filesBelow(out);
    ASSERT_EQ(files.size(), 1) << describe(result);
    bool ok = false;
    const auto traces = libmseedpeer::readTraces(QDir(out).filePath(files[0]).toStdString(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].station, "SIM01");
    EXPECT_EQ(traces[0].channel, "HHZ");
    EXPECT_EQ(traces[0].rate, 128000.0);
    EXPECT_EQ(traces[0].start, libmseedpeer::hptimeOf(startGps + SimRecorderState::kGpsEpochOffset, 0, 128000));
    ASSERT_EQ(traces[0].samples.size(), (256000u + 169u) / 170u * 170u); // whole blocks
    for (const size_t i : {size_t{0}, size_t{170}, size_t{127999}, size_t{200000}})
        EXPECT_EQ(traces[0].samples[i], SimRecordGenerator::sampleValue(0, int64_t(i))) << i;
}

// A Morvel-8L recording of three 10-second pieces, the second 5 s after the first ends and the
// third 120 s after the second (two restarts), converted as a user would: three runs at their true
// starts with exactly the recorder's samples and codes, in miniSEED as libmseed reads it and in
// three XX files.
TEST_F(Morvelctl, AThreePieceRecordingConvertsWithItsGaps) {
    start(210, kStatusFeatureBit | kFilesystemFeatureBit);
    const SimRecordingConfig config;
    const int64_t startGps = 1'480'000'000;
    const int64_t pieceStarts[] = {0, 15, 145};
    byte_array recording;
    for (const int64_t at : pieceStarts) {
        const byte_array piece = SimStorage::recording(config, startGps + at, 10);
        recording.insert(recording.end(), piece.begin(), piece.end());
    }
    sim.storage->addFile("/pieces/20260101_000000.mseed", recording);
    const int64_t startUnix = startGps + SimRecorderState::kGpsEpochOffset;
    const auto expectedSamples = [](int channel) {
        std::vector<int32_t> samples;
        for (int64_t i = 0; i < 1000; ++i)
            samples.push_back(SimRecordGenerator::sampleValue(channel, i));
        return samples;
    };

    const QString seed = workDir.filePath("pieces-miniseed");
    Outcome result = run({"get", address, "/pieces/20260101_000000.mseed", "-o", seed, "--format", "miniseed"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    QStringList files = filesBelow(seed);
    ASSERT_EQ(files.size(), 1) << describe(result);
    bool ok = false;
    const auto traces = libmseedpeer::readTraces(QDir(seed).filePath(files[0]).toStdString(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(traces.size(), 9u);
    std::map<std::string, int> seen;
    for (const auto& trace : traces) {
        const int piece = seen[trace.channel]++;
        SCOPED_TRACE(trace.channel + " piece " + std::to_string(piece));
        const int channel = static_cast<int>(std::find(config.channels.begin(), config.channels.end(), trace.channel) - config.channels.begin());
        EXPECT_EQ(trace.network, "MV");
        EXPECT_EQ(trace.station, "SIM01");
        EXPECT_EQ(trace.rate, 100.0);
        EXPECT_EQ(trace.start, libmseedpeer::hptimeOf(startUnix + pieceStarts[piece], 0, 100));
        EXPECT_EQ(trace.samples, expectedSamples(channel));
    }

    const QString xx = workDir.filePath("pieces-xx");
    result = run({"get", address, "/pieces/20260101_000000.mseed", "-o", xx, "--format", "xx"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    files = filesBelow(xx);
    files.sort();
    ASSERT_EQ(files.size(), 3) << describe(result);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(files[p].toStdString());
        const auto contents = readXxFile(QDir(xx).filePath(files[p]));
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->timeOfDay, static_cast<double>((startUnix + pieceStarts[p]) % 86400));
        for (int c = 0; c < contents->channels.size(); ++c) {
            const int channel = static_cast<int>(std::find(config.channels.begin(), config.channels.end(), contents->channels[c].toStdString()) - config.channels.begin());
            EXPECT_EQ(std::vector<int32_t>(contents->samples[c].begin(), contents->samples[c].end()), expectedSamples(channel));
        }
    }
}

// A conversion keeps the timing quality the recorder gave its records, from a synchronised and an
// unsynchronised recorder alike, and sets the clock-locked flag only for the synchronised one.
TEST_F(Morvelctl, ConvertedRecordsKeepTheRecordersTimingQuality) {
    start(210, kStatusFeatureBit | kFilesystemFeatureBit);
    const struct {
        bool synchronised;
        int quality;
        int flags;
    } cases[] = {{true, 100, 0x20}, {false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.synchronised ? "synchronised" : "unsynchronised");
        SimRecordingConfig config;
        config.gpsSynchronised = c.synchronised;
        const QString name = c.synchronised ? "/gps/20260101_000000.mseed" : "/gps/20260101_001000.mseed";
        sim.storage->addFile(name.toStdString(), SimStorage::recording(config, 1'480'000'000, 20));
        const QString out = workDir.filePath(c.synchronised ? "gps-locked" : "gps-free");
        const Outcome result = run({"get", address, name, "-o", out, "--format", "miniseed"});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        const QStringList files = filesBelow(out);
        ASSERT_EQ(files.size(), 1) << describe(result);
        bool ok = false;
        const auto records = libmseedpeer::readRecords(QDir(out).filePath(files[0]).toStdString(), &ok);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(records.empty());
        for (const auto& record : records) {
            EXPECT_EQ(record.timingQuality, c.quality);
            EXPECT_EQ(record.ioClockFlags, c.flags);
        }
    }
}

TEST_F(Morvelctl, SequenceNumberAndStorageReset) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    const Outcome sqnum = run({"--json", "sqnum", address});
    ASSERT_EQ(sqnum.exitCode, 0) << describe(sqnum);
    EXPECT_GT(sqnum.json()["sqnum"].toInt(), 0);
    // The simulated recorder may have gone on to a later block since it answered, so the number is
    // only bounded from above and not compared for equality.
    EXPECT_LE(uint32_t(sqnum.json()["sqnum"].toInt()), sim.datastream->currentSqnum());

    const Outcome reset = run({"reset-storage", address});
    ASSERT_EQ(reset.exitCode, 0) << describe(reset);
    EXPECT_EQ(sim.datastream->resetCount(), 1);
}

TEST_F(Morvelctl, StreamRecordsTheAskedNumberOfBlocksInEachFormat) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    // Starts 40 blocks back, so the 30 asked for are in store already and the test need not wait
    // for new ones to be recorded.
    const int from = int(sim.datastream->currentSqnum()) - 40;
    // The recorder's sequence numbers are unsigned, so a start below zero would turn into a huge
    // number. This stops the test if the simulator ever begins with fewer than 40 blocks.
    ASSERT_GE(from, 0);
    const struct {
        QString format;
        QString suffix;
    } cases[] = {{"miniseed", ".seed"}, {"xx", ".xx"}, {"none", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        const QString out = workDir.filePath("stream-" + c.format);
        const Outcome result = run({"--json", "stream", address, "--from", QString::number(from), "--blocks", "30", "-o", out, "--format", c.format});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.json()["blocks"].toInt(), 30);
        // "next" is the first block not yet received. From block 100, for instance, 30 blocks are
        // 100 to 129 and the next is 130, so a following run can continue without a gap or a
        // repeat.
        EXPECT_EQ(result.json()["next"].toInt(), from + 30);
        const QStringList files = QDir(out).entryList(QDir::Files);
        // The format "none" receives and counts the blocks but writes no file, so the file checks
        // below do not apply to it.
        if (c.suffix.isEmpty()) {
            EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
            continue;
        }
        ASSERT_FALSE(files.isEmpty());
        for (const QString& file : files) {
            EXPECT_TRUE(file.endsWith(c.suffix)) << file.toStdString();
            EXPECT_GT(QFileInfo(QDir(out).filePath(file)).size(), 0) << file.toStdString();
        }
        if (c.format == "miniseed") {
            bool ok = false;
            size_t records = 0;
            for (const QString& file : files)
                records += libmseedpeer::readRecords(QDir(out).filePath(file).toStdString(), &ok).size();
            EXPECT_TRUE(ok);
            EXPECT_GT(records, 0u);
        }
    }
    // The simulator remembers the requests of all three rounds; the first one has to be for the
    // block named with --from and not for the recorder's current one.
    EXPECT_EQ(sim.datastream->requestedSqnums().front(), uint32_t(from));
}

// A virtual channel the recording cannot take: XX refuses channels of several rates, and no
// format a rate that is not whole. The command says so, naming the channels and their rates,
// before the stream starts and before any file.
TEST_F(Morvelctl, StreamRefusesChannelsItCannotRecordBeforeAnyFile) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    const struct {
        QString format;
        QString divisor;
        QString refusal;
    } cases[] = {
        {"xx", "2", "Channels have different sampling rates (N 250 Hz, E 250 Hz, Z 250 Hz, channel 4 250 Hz, channel 5 250 Hz, "
                    "channel 6 250 Hz, V1 125 Hz); an XX file holds channels of one rate"},
        {"miniseed", "3", "Channel V1 runs at 83.33333333 Hz, not a whole number of samples a second, which cannot be recorded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        const Outcome set = run({"settings", "set", address, "channel[6]/name=V1", "channel[6]/base_channel=0",
                                 "channel[6]/frequency_divisor=" + c.divisor});
        ASSERT_EQ(set.exitCode, 0) << describe(set);
        const size_t requestsBefore = sim.datastream->requestedSqnums().size();
        const QString out = workDir.filePath("refused-" + c.format);
        const Outcome result = run({"stream", address, "--from", "0", "--blocks", "20", "-o", out, "--format", c.format});
        EXPECT_NE(result.exitCode, 0) << describe(result);
        EXPECT_TRUE(QString::fromUtf8(result.err).contains(c.refusal)) << describe(result);
        EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(sim.datastream->requestedSqnums().size(), requestsBefore);
    }
}

// A full disk (here a file-size limit) during a live recording: each file keeps the whole records
// written before the failure, under its final name; the command names the file, the time and the
// reason at once, goes on in a new file, and ends with status 1.
// A live recording through a recorder restart (30 s off): miniSEED keeps the recorder's records,
// which libmseed reads as two runs per channel at their true times; XX files end at the gap and the
// next starts at its end, with nothing filled in.
TEST_F(Morvelctl, ALiveRecordingThroughARecorderRestartKeepsTheGap) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    const int64_t recordingStart = sim.datastream->recordingStartGpsSeconds();
    sim.datastream->restartRecording(recordingStart + 20, 30);
    const int64_t startUnix = recordingStart + SimRecorderState::kGpsEpochOffset;
    const std::vector<std::string> channels = sim.datastream->recordingConfig().channels;
    for (const QString format : {"miniseed", "xx"}) {
        SCOPED_TRACE(format.toStdString());
        const QString out = workDir.filePath("restart-" + format);
        const Outcome result = run({"--json", "stream", address, "--from", "0", "--blocks", "120", "-o", out, "--format", format});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
        ASSERT_FALSE(files.isEmpty());
        if (format == "miniseed") {
            std::map<std::string, std::vector<libmseedpeer::Trace>> traces;
            for (const QString& file : files) {
                bool ok = false;
                for (auto& trace : libmseedpeer::readTraces(QDir(out).filePath(file).toStdString(), &ok))
                    traces[trace.channel].push_back(std::move(trace));
                EXPECT_TRUE(ok);
            }
            for (size_t c = 0; c < channels.size(); ++c) {
                SCOPED_TRACE(channels[c]);
                const auto& runs = traces[channels[c]];
                ASSERT_EQ(runs.size(), 2u);
                EXPECT_EQ(runs[0].start, libmseedpeer::hptimeOf(startUnix, 0, 100));
                EXPECT_EQ(runs[0].samples.size(), 2000u);
                EXPECT_EQ(runs[1].start, libmseedpeer::hptimeOf(startUnix + 50, 0, 100));
                for (size_t i = 0; i < runs[1].samples.size(); i += 97)
                    EXPECT_EQ(runs[1].samples[i], SimRecordGenerator::sampleValue(int(c), int64_t(i))) << i;
            }
            continue;
        }
        ASSERT_GE(files.size(), 2);
        const auto before = readXxFile(QDir(out).filePath(files[0]));
        const auto after = readXxFile(QDir(out).filePath(files[1]));
        ASSERT_TRUE(before && after);
        EXPECT_EQ(before->timeOfDay, double(startUnix % 86400));
        EXPECT_EQ(after->timeOfDay, double((startUnix + 50) % 86400));
        for (int c = 0; c < before->channels.size(); ++c) {
            const int channel = int(std::find(channels.begin(), channels.end(), before->channels[c].toStdString()) - channels.begin());
            EXPECT_EQ(before->samples[c].size(), 2000);
            for (int i = 0; i < before->samples[c].size(); i += 97)
                EXPECT_EQ(before->samples[c][i], SimRecordGenerator::sampleValue(channel, i)) << i;
            for (int i = 0; i < after->samples[c].size(); i += 97)
                EXPECT_EQ(after->samples[c][i], SimRecordGenerator::sampleValue(channel, i)) << i;
        }
    }
}

// A full disk (here a file-size limit) during a live recording: each file keeps the whole records
// written before the failure, under its final name; the command names the file, the time and the
// reason at once, goes on in a new file, and ends with status 1.
TEST_F(Morvelctl, AFullDiskDuringARecordingKeepsWhatWasWritten) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    const QString out = workDir.filePath("full");
    // 8192 bytes hold 16 records of 512 bytes. The 40 blocks need more than that, so the limit is
    // reached during the recording.
    const rlim_t limit = 8192;
    const Outcome result = runWithFileSizeLimit({"--json", "stream", address, "--from", QString::number(int(sim.datastream->currentSqnum()) - 40),
                                                 "--blocks", "40", "-o", out, "--format", "miniseed"},
                                                workDir.path(), limit);
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_TRUE(result.err.contains("could not be written from 20")) << describe(result);
    EXPECT_TRUE(result.err.contains("File too large; it keeps what was written before")) << describe(result);
    const QJsonArray failures = result.json()["failures"].toArray();
    ASSERT_FALSE(failures.isEmpty()) << describe(result);
    const QStringList files = filesBelow(out);
    // More than one file shows that the client opened a new one after the failure and did not give
    // up the recording.
    ASSERT_GT(files.size(), 1) << files.join(' ').toStdString() << describe(result);
    size_t records = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(file.endsWith(".seed"));
        const qint64 size = QFileInfo(QDir(out).filePath(file)).size();
        EXPECT_GT(size, 0);
        EXPECT_LE(size, qint64(limit));
        // A file cut in the middle of a record would leave a remainder here. The size may be
        // anything up to the limit, but it has to be a whole number of records.
        EXPECT_EQ(size % 512, 0);
        bool ok = false;
        records += libmseedpeer::readRecords(QDir(out).filePath(file).toStdString(), &ok).size();
        EXPECT_TRUE(ok);
    }
    EXPECT_GT(records, 0u);
    // Each reported failure has to name a file that is really there under its final name. Only the
    // last part of the path is compared, as filesBelow gives names relative to the folder.
    for (const QJsonValue& failure : failures)
        EXPECT_TRUE(files.contains(QFileInfo(failure["file"].toString()).fileName())) << describe(result);
}

TEST_F(Morvelctl, CtrlCEndsAStreamWithItsFilesComplete) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    const QString out = workDir.filePath("live");
    QProcess process;
    process.setWorkingDirectory(workDir.path());
    // Neither --blocks nor --seconds is given, so the stream has no end of its own and only the
    // signal can finish it. That is also why the client is started here and not through run().
    process.start(QStringLiteral(MORVELCTL_PROGRAM),
                  {"stream", address, "--from", QString::number(int(sim.datastream->currentSqnum()) - 40), "-o", out});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Interrupts only after a file has appeared; an earlier signal could meet the client before
    // there is anything to complete.
    ASSERT_TRUE(waitUntil([&] { return !QDir(out).entryList(QDir::Files).isEmpty(); }, 20s));
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(20000));
    // SIGINT would end a program that does not handle it, and QProcess would then report a crash.
    // A normal exit with status 0 shows that the client caught the signal and finished its work.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().contains(" blocks from "));
    bool ok = false;
    size_t records = 0;
    for (const QString& file : QDir(out).entryList(QDir::Files))
        records += libmseedpeer::readRecords(QDir(out).filePath(file).toStdString(), &ok).size();
    EXPECT_TRUE(ok);
    EXPECT_GT(records, 0u);
    // The recorder's side is checked too: no stream may stay open there. The server can notice
    // this a moment after the client has gone, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return sim.datastream->openStreamCount() == 0; }));
}

// A stream that delivered nothing fails and says why; one that the recorder serves in the end,
// after a dropped line or a late answer, is complete.
TEST_F(Morvelctl, StreamSaysWhyNothingArrived) {
    // `fromPastCurrent` shifts the starting block, and %1 in a message takes the block number,
    // which is known only when the row runs. The last two rows disturb the line once and let the
    // recorder serve afterwards, so they have to deliver all 30 blocks.
    const struct {
        const char* name;
        std::function<void(FaultPlan&)> faults;
        int fromPastCurrent;
        QStringList limit;
        int exitCode;
        QString message;
    } cases[] = {
        {"refused", [](FaultPlan& f) { f.add(FaultPlan::Kind::Nak, mmxp::command::kDatastream); }, 0, {"--seconds", "3"}, 1,
         "no block arrived from block %1 in 3 s (last failure: the recorder refused the stream)"},
        {"silent", [](FaultPlan& f) { f.add(FaultPlan::Kind::Silent, mmxp::command::kDatastream); }, 0, {"--seconds", "5"}, 1,
         "no block arrived from block %1 in 5 s (last failure: no answer from the recorder (time-out))"},
        {"past the recorder's blocks", [](FaultPlan&) {}, 1000, {"--seconds", "2"}, 1, "no block arrived from block %1 in 2 s"},
        {"dropped line", [](FaultPlan& f) { f.dropAfterBytes(10000); }, 0, {"--blocks", "30"}, 0, ""},
        {"late answer", [](FaultPlan& f) { f.add(FaultPlan::Kind::Late, mmxp::command::kDatastream, 1, 1000ms); }, 0, {"--blocks", "30"}, 0, ""},
    };
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->faults().clear();
        c.faults(server->faults());
        // Worked out anew for each row. With a current block of 5000 the ordinary rows start at
        // 4960, and the row that asks past the end starts at 5960, a block the recorder does not
        // have.
        const int from = int(sim.datastream->currentSqnum()) - 40 + c.fromPastCurrent;
        const Outcome result = run(QStringList{"--json", "stream", address, "--from", QString::number(from), "--format", "none"} + c.limit);
        ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
        if (c.exitCode == 0) {
            EXPECT_EQ(result.json()["blocks"].toInt(), 30);
            continue;
        }
        // Compared as a whole and not as a part, so any addition to the message would fail. This
        // also shows that the row past the recorder's blocks gives no "last failure", as nothing
        // had gone wrong on the line.
        EXPECT_EQ(result.err.trimmed(), ("morvelctl: " + address + ": " + c.message.arg(from)).toUtf8()) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
}

// A recorder that comes back from a restart with fewer blocks than the stream had reached is
// followed from its current block instead of being asked for blocks it will not have for hours.
TEST_F(Morvelctl, StreamFollowsARestartedRecorderFromItsCurrentBlock) {
    start(202, kStatusFeatureBit | kDatastreamFeatureBit);
    const int from = int(sim.datastream->currentSqnum()) - 40;
    QProcess process;
    process.setWorkingDirectory(workDir.path());
    process.start(QStringLiteral(MORVELCTL_PROGRAM), {"--json", "stream", address, "--from", QString::number(from), "--seconds", "8", "--format", "none"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // The restart must hit a stream in progress. Once the first request has been seen, the client
    // is known to have got as far as asking for blocks.
    ASSERT_TRUE(waitUntil([&] { return !sim.datastream->requestedSqnums().empty(); }, 10s));
    // The order matters: the blocks are reset and the new current number is read before the
    // connections are cut. The client that reconnects then finds the restarted recorder and not
    // the old numbers.
    sim.datastream->resetStorage();
    const uint32_t current = sim.datastream->currentSqnum();
    server->dropConnections();
    // Looks at the latest request only. The client may first ask for the block it had reached, and
    // what counts is that it settles on the recorder's current one.
    EXPECT_TRUE(waitUntil([&] { return sim.datastream->requestedSqnums().back() == current; }, 10s));
    const Outcome result = outcomeOf(process);
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    // How many of the old blocks came before the drop depends on the machine's load: some did.
    EXPECT_GT(result.json()["blocks"].toInt(), 0);
    // Where a new stream would go on: on the restarted recorder's numbers, not past the old ones.
    EXPECT_GE(result.json()["next"].toInt(), int(current));
    // `from` belongs to the old numbering and lies above the new one, so "next" has to fall
    // between `current` and `from`.
    EXPECT_LT(result.json()["next"].toInt(), from);
}

TEST_F(Morvelctl, HelpExplainsEveryCommand) {
    // Help is asked for without a recorder; the test does not call start(), so it would fail if
    // the client wanted an address first.
    const Outcome help = run({"--help"});
    ASSERT_EQ(help.exitCode, 0) << describe(help);
    for (const char* command : {"info ADDRESS", "status ADDRESS", "state ADDRESS idle|registration", "reboot ADDRESS",
                                "settings get ADDRESS", "settings set ADDRESS KEY=VALUE...", "timetable get ADDRESS [-o FILE]",
                                "timetable put ADDRESS FILE", "sqnum ADDRESS", "reset-storage ADDRESS", "free ADDRESS", "erase ADDRESS",
                                "ls ADDRESS [PATH]", "get ADDRESS PATH...", "stream ADDRESS [--from SQNUM|current]"})
        EXPECT_TRUE(help.out.contains(command)) << command << "\n" << describe(help);

    const Outcome settingsHelp = run({"settings", "set", "--help"});
    ASSERT_EQ(settingsHelp.exitCode, 0) << describe(settingsHelp);
    EXPECT_TRUE(settingsHelp.out.contains("Usage: morvelctl [--json] [--timeout SECONDS] [--debug] settings set ADDRESS KEY=VALUE..."))
        << describe(settingsHelp);
    EXPECT_TRUE(settingsHelp.out.contains("refused with exit status 2")) << describe(settingsHelp);
}

// A recorder whose clock runs a hundred times fast, so that an offset calibration passes its
// stages in a fraction of a second.
SimRecorderState::Clock fastClock() {
    // The moment of creation is captured by value and stays fixed for as long as the clock is
    // used.
    const auto origin = std::chrono::system_clock::now();
    // Only the time passed since `origin` is stretched, so the clock begins at the real time and
    // does not jump: 50 milliseconds later it shows 5 seconds more.
    return [origin] { return origin + (std::chrono::system_clock::now() - origin) * 100; };
}

QByteArray firmwareImage(int size, int seed) {
    // The bytes follow from position and seed: with seed 1 they begin 2, 33, 64. The remainder is
    // at most 254, so adding 1 gives 1 to 255. Different seeds give different images, so two files
    // uploaded in the wrong order would be noticed.
    QByteArray out(size, 0);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed) % 255 + 1); // never zero, so padding shows
    return out;
}

// Adds to the fixture what the maintenance commands need: a recorder whose clock runs fast, and
// files written into the working directory. A test that does not depend on the clock uses the
// inherited start().
class MorvelctlMaintenance : public Morvelctl {
protected:
    // Does the same steps as start(), but with the fast clock and with the feature word that
    // RecorderIdentity brings by default. The inherited TearDown stops this server as well.
    void startFast(uint32_t type) {
        RecorderIdentity identity;
        identity.typeCode = type;
        model = std::make_shared<RecorderModel>(identity);
        sim = SimRecorderFeatures::install(*model, fastClock());
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
        address = QStringLiteral("tcp://127.0.0.1:%1").arg(server->port());
    }

    // Returns the full path, ready to be an argument. The file is closed when `file` is destroyed
    // at the return, so the client finds it complete.
    QString write(const QString& name, const QByteArray& content) {
        QFile file(workDir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
};

TEST_F(MorvelctlMaintenance, CalibrateStartFollowsTheStagesToTheEnd) {
    startFast(202);
    const Outcome started = run({"--json", "calibrate", "start", address, "--no-wait"});
    ASSERT_EQ(started.exitCode, 0) << describe(started);
    // The whole object is compared, so the answer must not claim a stage either: with --no-wait
    // the client reports the start and does not look at the progress.
    EXPECT_EQ(started.json(), (QJsonObject{{"started", true}, {"done", false}}));
    EXPECT_EQ(sim.calibration->offsetCalibrationCount(), 1);

    // Without --no-wait the client asks for the stage every 0.05 seconds until the last one. The
    // fast clock makes each such pause 5 seconds of the recorder's time, so the seven stages pass
    // quickly.
    const Outcome done = run({"--json", "calibrate", "start", address, "--interval", "0.05"});
    ASSERT_EQ(done.exitCode, 0) << describe(done);
    EXPECT_EQ(done.json(), (QJsonObject{{"started", true}, {"done", true}, {"stage", 7}, {"stages", 7}}));
    // Two calibrations after two commands: following the stages must not start another one.
    EXPECT_EQ(sim.calibration->offsetCalibrationCount(), 2);
    EXPECT_FALSE(sim.calibration->offsetCalibrationRunning());

    const Outcome signal = run({"calibrate", "signal", address});
    ASSERT_EQ(signal.exitCode, 0) << describe(signal);
    EXPECT_EQ(sim.calibration->sensorSignalCount(), 1);

    // The Morvel-8's calibration is not the Morvel-8L's.
    const Outcome values = run({"calibrate", "values", address});
    EXPECT_EQ(values.exitCode, 1) << describe(values);
    EXPECT_TRUE(values.err.contains("has no channel calibration (a Morvel-8L feature)")) << describe(values);
}

// Read as JSON, edited, uploaded from the same document, reset; voltage points on both sides of 15 V.
TEST_F(MorvelctlMaintenance, Morvel8LCalibrationsReadSetResetAndVoltagePoints) {
    start(210);
    // Gives channel 2 values of its own, so that reading, text output and upload can be told from
    // the defaults of the other channels.
    sim.calibration->setChannel(2, -77, 8000000);
    const Outcome values = run({"--json", "calibrate", "values", address});
    ASSERT_EQ(values.exitCode, 0) << describe(values);
    QJsonArray channels = values.json()["channels"].toArray();
    ASSERT_EQ(channels.size(), 6) << describe(values);
    // The recorder's coefficient and the "scale" shown are inversely proportional: 8000000 stands
    // against 1073741824. Halving the scale doubles the coefficient, so the 536870912 set further
    // down has to arrive as 16000000.
    EXPECT_EQ(channels[2].toObject(), (QJsonObject{{"channel", 2}, {"offset", -77}, {"scale", 1073741824}}));
    // 2147483648 is one more than the largest int, so it is read as a double.
    EXPECT_EQ(channels[0].toObject()["scale"].toDouble(), 2147483648.0);

    const Outcome text = run({"calibrate", "values", address});
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    EXPECT_TRUE(text.out.contains("CH2      -77")) << describe(text);

    // Elements of a QJsonArray are handed out as copies here, so the changed object has to be put
    // back into the array. The file then has the same form as the output of `values`, which `set`
    // has to accept.
    QJsonObject edited = channels[4].toObject();
    edited["offset"] = 1234;
    edited["scale"] = 536870912;
    channels[4] = edited;
    const QString file = write("cal.json", QJsonDocument(QJsonObject{{"channels", channels}}).toJson());
    const Outcome set = run({"calibrate", "set", address, file});
    ASSERT_EQ(set.exitCode, 0) << describe(set);
    // Channel 2 keeps its -77, because `set` uploads all six channels and the unedited ones were
    // in the file as they had been read.
    EXPECT_EQ(sim.calibration->offsets(), (std::array<int32_t, 6>{0, 0, -77, 0, 1234, 0}));
    EXPECT_EQ(sim.calibration->coefficients()[4], 16000000u);

    const Outcome reset = run({"calibrate", "reset", address});
    ASSERT_EQ(reset.exitCode, 0) << describe(reset);
    EXPECT_EQ(sim.calibration->offsets(), (std::array<int32_t, 6>{}));

    // One voltage above 15, one below and 15 itself, to settle on which side the limit falls.
    for (const char* volts : {"24.5", "12.0", "15"}) {
        const Outcome result = run({"--json", "calibrate", "voltage", address, volts});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
    }
    // The voltage travels as a number scaled by 65536: 24.5 * 65536 = 1605632. The middle value is
    // 1 for 24.5 and 0 for 12 and for 15, so exactly 15 volts belongs with the lower voltages.
    EXPECT_EQ(sim.calibration->voltagePoints(),
              (std::vector<SimCalibrationService::VoltagePoint>{{0, 1, 1605632}, {0, 0, 12 * 65536}, {0, 0, 15 * 65536}}));
}

TEST_F(MorvelctlMaintenance, FirmwareGpsUploadsBothImagesByteForByte) {
    start(202);
    // One image needs padding and the other does not: 1000 bytes are filled up to 1024, while 512
    // go out as they are.
    const QByteArray image1 = firmwareImage(1000, 1), image2 = firmwareImage(512, 2);
    const Outcome result = run({"--json", "firmware", "gps", address, write("r.fw1", image1), write("r.fw2", image2)});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_TRUE(result.json()["done"].toBool()) << describe(result);
    // The client reports the size of the file, 1000, and not the 1024 bytes sent with the padding.
    EXPECT_EQ(result.json()["firmware1"].toObject()["bytes"].toInt(), 1000);
    const auto images = sim.calibration->firmwareImages();
    ASSERT_EQ(images.size(), 2u);
    // 24 zero bytes bring the image to 1024. As firmwareImage contains no zero, a wrong amount of
    // padding or a lost byte at the end cannot pass for data.
    QByteArray padded = image1 + QByteArray(24, 0);
    const auto& first = images.at(mmxp::gps_firmware::kTargetFirst);
    const auto& second = images.at(mmxp::gps_firmware::kTargetSecond);
    EXPECT_TRUE(first.complete && second.complete);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first.data.data()), int(first.data.size())), padded);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(second.data.data()), int(second.data.size())), image2);
}

// A piece refused half-way: exit 1 with how far it got, never "done".
TEST_F(MorvelctlMaintenance, AFirmwareUploadFailingPartWayEndsWithStatusOne) {
    start(202);
    auto calibration = sim.calibration;
    // The counter is shared because the handler stays with the model beyond this scope, and atomic
    // because the handler runs while the test's own thread waits in run().
    auto pieces = std::make_shared<std::atomic<int>>(0);
    // Takes the place of the simulator's own handler but passes the requests on to it, so the
    // upload goes on as usual until the chosen piece.
    model->setHandler(mmxp::command::kGpsFirmware, [calibration, pieces](const MmxpPacket& request) {
        // The first byte of the payload tells the kind of request. Checking for an empty payload
        // first keeps payload()[0] within bounds.
        const bool data = !request.payload().empty() && std::to_integer<uint8_t>(request.payload()[0]) == mmxp::gps_firmware::kData;
        // Because of the && only data pieces are counted. The third is answered with the refusal
        // bit and an empty payload; later ones would go through again, so the client has to stop
        // by itself.
        if (data && ++*pieces == 3)
            return std::vector<MmxpPacket>{MmxpPacket(mmxp::command::kGpsFirmware | mmxp::kNakBit, {})};
        return calibration->handleFirmware(request);
    });
    const Outcome result = run({"--json", "firmware", "gps", address, write("r.fw1", firmwareImage(1000, 1)), write("r.fw2", firmwareImage(10, 2))});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // Two pieces of 256 bytes were accepted before the third was refused, hence 512. A count that
    // included the refused piece would say 768.
    EXPECT_TRUE(result.err.contains("GPS firmware update failed after 512 bytes of file #1")) << describe(result);
    EXPECT_TRUE(result.out.isEmpty()) << describe(result);
}

TEST_F(MorvelctlMaintenance, MaintenanceInputThatCannotBeUsedIsRefusedBeforeConnecting) {
    start(210);
    // A well-formed file with one channel where six are needed: a partial set has to be refused
    // and not be filled up.
    const QString noChannels = write("few.json", R"({"channels": [{"channel": 0, "offset": 1, "scale": 2}]})");
    QJsonArray six;
    for (int c = 0; c < 6; ++c)
        six.append(QJsonObject{{"channel", c}, {"offset", 0}, {"scale", 2147483648.0}});
    // Copies the valid set and changes one field of one channel, so each row fails for the one
    // reason it names. The outer `six` stays as it is for the next call.
    const auto variant = [&](const QString& name, int index, const QString& key, const QJsonValue& value) {
        QJsonArray channels = six;
        QJsonObject channel = channels[index].toObject();
        channel[key] = value;
        channels[index] = channel;
        return write(name, QJsonDocument(QJsonObject{{"channels", channels}}).toJson());
    };
    const auto timetable = [&](const QString& name, const QByteArray& action) { return write(name + ".timetable.txt", "[" + action + "]"); };
    const QString goodImage = write("good.fw2", firmwareImage(100, 1));
    const QString goodFirst = write("good.fw1", firmwareImage(100, 2));
    const QString sameFile = workDir.filePath("same.fw2");
    // A link named *.fw2 that leads to the *.fw1 file. Both names are then in order, so only a
    // look at the files behind them can find that they are the same.
    EXPECT_TRUE(QFile::link(goodFirst, sameFile));
    // The files are written while this table is built, before the first run. Limits are tested
    // right at their edge: 4194305 bytes is one more than the 4194304 allowed. The clock's end
    // follows from a 32-bit count of seconds: 4294967295 of them after 1980-01-06 is
    // 2116-02-12T06:28:15Z, so a date in 2117 cannot be stored.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"calibrate", "voltage", address, "0.5"}, "VOLTS needs a voltage from 1 to 30, not '0.5'"},
        {{"calibrate", "voltage", address, "31"}, "VOLTS needs a voltage from 1 to 30"},
        {{"calibrate", "voltage", address, "12V"}, "VOLTS needs a voltage from 1 to 30"},
        {{"calibrate", "start", address, "--interval", "0"}, "--interval needs seconds from 0.05 to 600"},
        {{"calibrate", "set", address, noChannels}, "not a calibrations file"},
        {{"calibrate", "set", address, variant("twice.json", 5, "channel", 4)}, "channel 4 is given twice"},
        {{"calibrate", "set", address, variant("half.json", 1, "offset", 0.5)}, "channel 1 \"offset\" needs a whole number"},
        {{"calibrate", "set", address, variant("typo.json", 2, "scale", "x12")}, "channel 2 \"scale\" needs a whole number from 0 to 4294967295"},
        {{"calibrate", "set", address, variant("neg.json", 3, "scale", -1)}, "channel 3 \"scale\" needs a whole number"},
        {{"calibrate", "set", address, workDir.filePath("absent.json")}, "cannot read"},
        {{"firmware", "gps", address, workDir.filePath("absent.fw1"), goodImage}, "FW1: no such file: "},
        {{"firmware", "gps", address, goodFirst, write("empty.fw2", {})}, "FW2: empty file: "},
        {{"firmware", "gps", address, goodImage, goodImage}, "good.fw2 is not a *.fw1 file"},
        {{"firmware", "gps", address, goodFirst, write("r.bin", firmwareImage(10, 3))}, "is not a *.fw2 file"},
        {{"firmware", "gps", address, goodFirst, sameFile}, "FW1 and FW2 are the same file: "},
        {{"firmware", "gps", address, write("huge.fw1", QByteArray(4 * 1024 * 1024 + 1, 'x')), goodImage},
         "is 4194305 bytes; a GPS firmware image has at most 4194304"},
        {{"timetable", "put", address, timetable("zone", R"({"type": "stop", "start": "2027-01-06T04:00:00"})")},
         "action 1: \"start\" 2027-01-06T04:00:00 has no time zone; the file is UTC"},
        {{"timetable", "put", address, timetable("half", R"({"type": "start", "start": "2027-01-06T04:00:00Z", "frequency": 250.5})")},
         "action 1: \"frequency\" is \"250.5\", not a whole number"},
        {{"timetable", "put", address, timetable("odd", R"({"type": "start", "start": "2027-01-06T04:00:00Z", "frequency": 300})")},
         "action 1: frequency 300 is not one the recorder records at"},
        {{"timetable", "put", address, timetable("huge", R"({"type": "start", "start": "2027-01-06T04:00:00Z", "frequency": 70000})")},
         "frequency 70000 is not one the recorder records at"},
        {{"timetable", "put", address, timetable("gain", R"({"type": "start", "start": "2027-01-06T04:00:00Z", "gain0": 7})")},
         "gain0 is 7, but the recorder takes gain codes 0 to 6 for channel 0"},
        {{"timetable", "put", address, timetable("gain5", R"({"type": "daily_start", "start": "2027-01-06T04:00:00Z", "gain5": 2})")},
         "gain5 is 2, but the recorder takes gain codes 0 to 1 for channel 5"},
        {{"timetable", "put", address, timetable("early", R"({"type": "stop", "start": "1979-12-31T23:00:00Z"})")},
         "is before 1980-01-06, where the recorder's clock begins"},
        {{"timetable", "put", address, timetable("late", R"({"type": "stop", "start": "2117-01-01T00:00:00Z"})")},
         "is after 2116-02-12T06:28:15Z, where the recorder's clock ends"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_TRUE(result.err.contains(c.message)) << describe(result);
    }
    // One server stood ready for all rows, so zero connections shows that each file and number was
    // checked before the recorder was contacted.
    EXPECT_EQ(server->acceptedCount(), 0);
}

// Each command of the Settings, Timetable and Maintenance tabs that the recorder fails ends with
// status 1 and the reason on one line of standard error, and prints no result.
TEST_F(MorvelctlMaintenance, CommandsTheRecorderFailsEndWithStatusOneAndTheReason) {
    const QString timetable = write("one.timetable.txt", R"([{"type": "stop", "start": "2031-01-06T04:00:00Z"}])");
    QJsonArray six;
    for (int c = 0; c < 6; ++c)
        six.append(QJsonObject{{"channel", c}, {"offset", c}, {"scale", 1000}});
    const QString calibrations = write("cal.json", QJsonDocument(QJsonObject{{"channels", six}}).toJson());
    const QString fw1 = write("r.fw1", firmwareImage(300, 1));
    const QString fw2 = write("r.fw2", firmwareImage(300, 2));
    const auto nak = [](FaultPlan& plan, int command) { plan.add(FaultPlan::Kind::Nak, command); };
    const auto silent = [](FaultPlan& plan, int command) { plan.add(FaultPlan::Kind::Silent, command); };
    const QString refused = "the recorder refused the request";
    const QString noAnswer = "no answer from the recorder (time-out)";
    // The arguments say "ADDRESS" because the real address exists only after startFast() in the
    // loop. `command` is the request that is spoilt and need not be the first one sent: with
    // kDatastream spoilt, `calibrate start` is accepted and fails when the client asks for the
    // stage. The timetable commands fail through kSettings, as they use that request too.
    const struct {
        uint32_t type;
        std::function<void(FaultPlan&, int)> fault;
        int command;
        QStringList arguments;
        QString message;
    } cases[] = {
        {202, silent, mmxp::command::kSettings, {"settings", "get", "ADDRESS"}, noAnswer},
        {18, nak, mmxp::command::kSettings, {"settings", "set", "ADDRESS", "station_name=X"}, refused},
        {202, nak, mmxp::command::kSettings, {"timetable", "get", "ADDRESS"}, refused},
        {202, silent, mmxp::command::kSettings, {"timetable", "put", "ADDRESS", timetable}, noAnswer},
        {202, nak, mmxp::command::kCalibration, {"calibrate", "start", "ADDRESS"}, refused},
        {202, nak, mmxp::command::kDatastream, {"calibrate", "start", "ADDRESS", "--interval", "0.05"}, refused},
        {202, nak, mmxp::command::kCalibration, {"calibrate", "signal", "ADDRESS"}, refused},
        {210, silent, mmxp::command::kCalibration, {"calibrate", "values", "ADDRESS"}, noAnswer},
        {210, nak, mmxp::command::kCalibration, {"calibrate", "set", "ADDRESS", calibrations}, refused},
        {210, nak, mmxp::command::kCalibration, {"calibrate", "reset", "ADDRESS"}, refused},
        {210, nak, mmxp::command::kCalibration, {"calibrate", "voltage", "ADDRESS", "24.5"}, refused},
        {202, nak, mmxp::command::kGpsFirmware, {"firmware", "gps", "ADDRESS", fw1, fw2},
         "GPS firmware update failed after 0 bytes of file #1: " + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // In the first round no server exists yet. Later ones stop the old server before
        // startFast() puts a new one in its place.
        if (server)
            server->stop();
        startFast(c.type);
        c.fault(server->faults(), c.command);
        QStringList arguments = c.arguments;
        // Replaces the word wherever it occurs inside an argument, so no other argument of the
        // table may contain it. It works on a copy, as the rows are const.
        arguments.replaceInStrings("ADDRESS", address);
        const Outcome result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // The reason has to follow the address directly, so nothing can stand between them. With
        // one line end and an empty standard output, a script gets either a result or a single
        // line of explanation.
        EXPECT_TRUE(result.err.startsWith(("morvelctl: " + address + ": " + c.message).toUtf8())) << describe(result);
        EXPECT_EQ(result.err.count('\n'), 1) << describe(result);
        EXPECT_TRUE(result.out.isEmpty()) << describe(result);
    }
}

// A stage answer that does not read as stages (the sequence number's answer to the same bytes)
// is not taken for the last stage.
TEST_F(MorvelctlMaintenance, AStageAnswerThatIsNoStageEndsWithStatusOne) {
    startFast(202);
    // Only the data stream command is replaced. The calibration itself starts as usual, and the
    // answer to the first question about its stage is the one that does not fit.
    model->setHandler(mmxp::command::kDatastream, [](const MmxpPacket&) {
        return std::vector<MmxpPacket>{MmxpPacket(mmxp::command::kDatastream, bytesOf({4, 0, 0, 0, 9, 0, 0, 0}))};
    });
    const Outcome result = run({"calibrate", "start", address, "--interval", "0.05"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // The message has to speak of an unreadable answer, which sets it apart from a refusal and
    // from a time-out: the recorder did reply, but not with a stage.
    EXPECT_TRUE(result.err.contains(": the recorder's answer could not be read: Invalid offset calibration stage response")) << describe(result);
    EXPECT_TRUE(result.out.isEmpty()) << describe(result);
}

TEST_F(MorvelctlMaintenance, HelpExplainsTheMaintenanceCommands) {
    const Outcome help = run({"--help"});
    ASSERT_EQ(help.exitCode, 0) << describe(help);
    for (const char* command : {"calibrate start ADDRESS [--no-wait] [--interval SECONDS]", "calibrate signal ADDRESS", "calibrate values ADDRESS",
                                "calibrate set ADDRESS FILE", "calibrate reset ADDRESS", "calibrate voltage ADDRESS VOLTS",
                                "firmware gps ADDRESS FW1 FW2"})
        EXPECT_TRUE(help.out.contains(command)) << command << "\n" << describe(help);
    const Outcome firmwareHelp = run({"firmware", "gps", "--help"});
    ASSERT_EQ(firmwareHelp.exitCode, 0) << describe(firmwareHelp);
    // The help promises that bad files are refused with status 2 before connecting, the rule that
    // MaintenanceInputThatCannotBeUsedIsRefusedBeforeConnecting checks. If one of them changes,
    // the other has to follow.
    EXPECT_TRUE(firmwareHelp.out.contains("refused (exit 2) before anything is connected")) << describe(firmwareHelp);
}

} // namespace
