/*
 * Puts requests to a simulated recorder and checks how it answers on status, settings, memory
 * areas and calibration, mostly through the decoders the program itself uses. A test builds a
 * recorder of one type, sends it packets from the factory, and then reads the answer's payload or
 * looks at the state of the installed services. Requests are serialized and parsed on the way in,
 * while answers are taken straight from the model. Written settings and areas are only staged, so
 * the order is write, commit, then compare. Time stands still unless a test advances the clock,
 * which makes satellites, voltage and calibration stages exact; the mixed fleet test alone uses
 * the system clock.
 */
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/features/morvel8/timetable.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpparser.h"
#include "recordermodel.h"
#include "simoptions.h"
#include "simrecorderfeatures.h"
#include "support/logcapture.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand, starting at 2026-05-01 10:00:00 UTC.
struct ManualClock {
    // The time point is shared, not held by value, so that the clock functions already handed to
    // the features see each later advance().
    std::shared_ptr<std::chrono::system_clock::time_point> now =
        std::make_shared<std::chrono::system_clock::time_point>(std::chrono::seconds(1777629600));
    // The closure captures the shared pointer and not this, so it stays valid even if it outlives
    // the ManualClock.
    SimRecorderState::Clock clock() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::seconds by) { *now += by; }
};

// The request as the recorder receives it: payloads padded as on the wire.
MmxpPacket overTheWire(const MmxpPacket& packet) {
    // The request must come out of the parser as exactly one packet; a factory packet that does
    // not survive serializing shows up here and not as a puzzling answer later.
    MmxpParser parser;
    parser.feed(packet.serialize());
    EXPECT_EQ(parser.packetCount(), 1u);
    return parser.frontPacket();
}

// The same second at which ManualClock starts. Expected times are written as kStart plus the
// seconds advanced, so the two numbers must change together.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1777629600, Qt::UTC);

struct SimRecorder {
    // The lambda builds the identity inside the initializer list, with the type code as its one
    // change from the defaults. The features are then installed into the finished model.
    explicit SimRecorder(uint32_t type) : model([type] {
        RecorderIdentity identity;
        identity.typeCode = type;
        return identity;
    }()), features(SimRecorderFeatures::install(model, clock.clock())) {}

    // The answer's payload; a refusal gives its type with the NAK bit and no payload.
    MmxpPacket ask(const MmxpPacket& request) {
        // Only the request goes over the wire. The answer's payload therefore has no padding, and
        // tests can compare its size and bytes directly. A request answered by several packets
        // does not fit this helper, since it expects exactly one.
        const auto answers = model.handle(overTheWire(request));
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? MmxpPacket() : answers.front();
    }

    // Status as the program reads it from the answer.
    GenericStatusFeature::StatusMap status(const MmxpPacket& request) {
        const MmxpPacket answer = ask(request);
        // The answer begins with a 32-bit number that repeats the request's subcode: 3 for the
        // extended status, 2 for the basic one. It has to be read off first, because the decoder
        // takes only what follows it.
        ByteReader reader(answer.payload());
        const uint32_t id = reader.readU32();
        EXPECT_EQ(id, std::to_integer<int>(request.payload().at(0)) == 3 ? 3u : 2u);
        // A new decoder for each answer keeps values of an earlier status from lingering, so a
        // missing key really means that this answer did not carry it.
        Morvel8StatusFeature decoder;
        decoder.parseStatus(reader.readRest());
        return decoder.status();
    }

    // Members are initialized in the order of declaration: features is built from both model and
    // clock, so it has to stay below them.
    ManualClock clock;
    RecorderModel model;
    SimRecorderFeatures features;
    const MmxpPacketFactory factory;
};

TEST(SimStatus, BasicAnswerCarriesStateClockPositionLinksLeapAndPower) {
    SimRecorder sim(202);
    // At one satellite per 2 s, 20 s give ten, which is past the sixth. The position and the GPS
    // leap source are therefore available; at 0 s the latitude would be 0 and the leap source
    // "None".
    sim.clock.advance(20s);
    const auto status = sim.status(sim.factory.statusRequest());
    EXPECT_EQ(status.value("current_state_code"), QVariant(0));
    EXPECT_EQ(status.value("current_time"), QVariant(kStart.addSecs(20)));
    EXPECT_FLOAT_EQ(status.value("latitude").toFloat(), 55.7512f);
    EXPECT_FLOAT_EQ(status.value("longitude").toFloat(), 37.6184f);
    EXPECT_FLOAT_EQ(status.value("altitude").toFloat(), 156.5f);
    EXPECT_EQ(status.value("ethernet/ip"), QVariant(0x6400A8C0u));
    EXPECT_EQ(status.value("ethernet/link"), QVariant(true));
    EXPECT_EQ(status.value("ethernet/ftp"), QVariant(true));
    EXPECT_EQ(status.value("ethernet/seedlink"), QVariant(false));
    EXPECT_EQ(status.value("wifi/link"), QVariant(false));
    EXPECT_EQ(status.value("time/leap_source"), QVariant("GPS"));
    EXPECT_EQ(status.value("time/leap_delta"), QVariant(1));
    // GPS time has been 18 s ahead of UTC since the leap second at the start of 2017, and the
    // expected moment lies those 18 s after midnight.
    EXPECT_EQ(status.value("time/leap_second"), QVariant(QDateTime(QDate(2017, 1, 1), QTime(0, 0, 18), Qt::UTC)));
    EXPECT_DOUBLE_EQ(status.value("power/voltage").toDouble(), 12.8);
    EXPECT_DOUBLE_EQ(status.value("power/current").toDouble(), 0.85);
    // The number of satellites belongs to the extended answer only.
    EXPECT_FALSE(status.contains("satellites_number"));
}

// The receiver gains a satellite every 2 s: a fix from the fourth, synchronisation from the sixth.
TEST(SimStatus, GpsFixClockAndBatteryChangeOverTime) {
    SimRecorder sim(203);
    auto status = sim.status(sim.factory.extendedStatusRequest());
    EXPECT_EQ(status.value("satellites_number"), QVariant(0));
    EXPECT_EQ(status.value("gps_valid"), QVariant(false));
    EXPECT_EQ(status.value("gps_antenna_connected"), QVariant(true));
    // Before the first fix there is no valid time yet, which is reported as second 0 of the Unix
    // epoch.
    EXPECT_EQ(status.value("last_valid_time"), QVariant(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
    EXPECT_EQ(status.value("latitude"), QVariant(0.0f));
    EXPECT_EQ(status.value("time/leap_source"), QVariant("None"));

    // 9 s / 2 s gives four whole satellites: enough for a fix, too few for synchronisation. With
    // the fix, the last valid time follows the current time.
    sim.clock.advance(9s);
    status = sim.status(sim.factory.extendedStatusRequest());
    EXPECT_EQ(status.value("satellites_number"), QVariant(4));
    EXPECT_EQ(status.value("gps_valid"), QVariant(true));
    EXPECT_EQ(status.value("gps_synchronized"), QVariant(false));
    EXPECT_EQ(status.value("current_time"), QVariant(kStart.addSecs(9)));
    EXPECT_EQ(status.value("last_valid_time"), QVariant(kStart.addSecs(9)));

    // Now 3609 s have passed, which would give 1804 satellites, so the count must stop at 12. The
    // voltage has fallen from the 12.8 seen early on to 12.68.
    sim.clock.advance(3600s);
    status = sim.status(sim.factory.extendedStatusRequest());
    EXPECT_EQ(status.value("satellites_number"), QVariant(12));
    EXPECT_EQ(status.value("gps_synchronized"), QVariant(true));
    EXPECT_DOUBLE_EQ(status.value("power/voltage").toDouble(), 12.68);
}

TEST(SimStatus, StateChangesShowInBothAnswers) {
    SimRecorder sim(204);
    // One request changes the state, and the basic and extended answers must both show it.
    sim.ask(sim.factory.changeStateRequest(1));
    EXPECT_EQ(sim.status(sim.factory.statusRequest()).value("current_state_code"), QVariant(1));
    const auto extended = sim.status(sim.factory.extendedStatusRequest());
    EXPECT_EQ(extended.value("current_state_code"), QVariant(1));
    EXPECT_EQ(extended.value("adc_error"), QVariant(false));
}

TEST(SimStatus, OnlyTheMorvel8FamilyAnswersExtendedStatus) {
    for (uint32_t type : {202u, 203u, 204u, 210u})
        EXPECT_TRUE(SimRecorderFeatures::hasExtendedStatus(type)) << type;
    SimRecorder sim(18);
    EXPECT_TRUE(sim.ask(sim.factory.extendedStatusRequest()).isNak());
    EXPECT_FALSE(sim.ask(sim.factory.statusRequest()).isNak());
    // An unknown subcode must be refused with a NAK. Silence would fail as well, because ask()
    // expects one answer.
    EXPECT_TRUE(sim.ask(MmxpPacket(7, bytesOf({9, 0, 0, 0}))).isNak());
}

// ---- Settings ----

MmxpPacket writePiece(int offset, const byte_array& piece) { return MmxpPacketFactory().writeSettingsRequest(offset, piece); }

TEST(SimSettings, ServesTheBlockInPiecesOfAtMost500Bytes) {
    SimRecorder sim(202);
    const byte_array block = sim.features.settings->block();
    // More than 1000 bytes means at least three pieces of 500, so the loop below really has to put
    // a block together.
    ASSERT_GT(block.size(), 1000u);
    byte_array read;
    for (int i = 0; i < 10; ++i) {
        // The request asks for 4096 bytes but gets at most 500, so the next offset comes from what
        // has arrived and not from what was asked. At the end of the block the answer is empty,
        // which ends the loop; the limit of ten rounds stops it if that never happens.
        const byte_array piece = sim.ask(sim.factory.readSettingsRequest(int(read.size()), 4096)).payload();
        if (piece.empty())
            break;
        EXPECT_LE(piece.size(), 500u);
        read.insert(read.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(read, block);
}

TEST(SimSettings, CommitReplacesTheBlockWithTheWrittenPieces) {
    SimRecorder sim(202);
    const byte_array original = sim.features.settings->block();
    // The values run from 1 to 13, so a zero byte in the result could not pass for uploaded data.
    byte_array upload(601);
    for (size_t i = 0; i < upload.size(); ++i)
        upload[i] = std::byte(i % 13 + 1);
    // Odd-sized pieces arrive with a padding byte, which the next piece and the commit undo.
    sim.ask(writePiece(0, byte_array(upload.begin(), upload.begin() + 301)));
    // The first piece has 301 bytes and its padding lands at index 301. This piece starts at that
    // very offset and overwrites it.
    sim.ask(writePiece(301, byte_array(upload.begin() + 301, upload.end())));
    // Until the commit, readers still get the old block.
    EXPECT_EQ(sim.features.settings->block(), original);
    sim.ask(sim.factory.commitSettingsRequest(601));
    EXPECT_EQ(sim.features.settings->block(), upload);
    EXPECT_EQ(sim.features.settings->commitCount(), 1);
    // A commit without pieces empties the block.
    sim.ask(sim.factory.commitSettingsRequest(0));
    EXPECT_TRUE(sim.features.settings->block().empty());
}

TEST(SimSettings, RefusesOtherSubcodesAndOversizedUploads) {
    SimRecorder sim(202);
    EXPECT_TRUE(sim.ask(MmxpPacket(5, bytesOf({9, 0, 0, 0}))).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.readAreaRequest(2, 0, 256)).isNak());
    // 2147483647 + 2 no longer fits a signed 32-bit number, so the end of the piece has to be
    // checked without overflowing. The huge commit below is refused too, and a refused commit is
    // not counted.
    EXPECT_TRUE(sim.ask(writePiece(0x7FFFFFFF, bytesOf({1, 2}))).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.commitSettingsRequest(0x7FFFFFFF)).isNak());
    EXPECT_EQ(sim.features.settings->commitCount(), 0);
}

TEST(SimSettings, InitialBlocksMatchTheRecorderType) {
    auto morvel8 = createMorvel8MdxfSettings();
    ASSERT_TRUE(morvel8->parse(SimSettingsService::initialBlock(210)));
    EXPECT_EQ(morvel8->value("station_name"), QVariant("SIM01"));
    EXPECT_EQ(morvel8->value("channel[2]/name"), QVariant("Z"));

    // Every recorder of a fleet names its own station, whatever its type.
    ASSERT_TRUE(morvel8->parse(SimSettingsService::initialBlock(202, "SIM07")));
    EXPECT_EQ(morvel8->value("station_name"), QVariant("SIM07"));
    // Type 18 keeps its settings as a fixed record of 91 bytes with its own decoder, not in the
    // form parsed above. Type 120 has no settings block at all.
    const byte_array record = SimSettingsService::initialBlock(18, "SIM42");
    ASSERT_EQ(record.size(), 91u);
    EXPECT_EQ(Morvel18SettingsRecord::decode(record).value("station_name"), QVariant("SIM42"));
    EXPECT_TRUE(SimSettingsService::initialBlock(120).empty());
}

// A mixed fleet as the program sets it up: each recorder's settings name its own station and it
// has what its type has (a live stream only in the Morvel-8 family, calibration in 202, 203, 210).
TEST(SimSettings, EveryRecorderOfAMixedFleetNamesItsOwnStation) {
    const auto fleet = parseSimOptions({"morvel-sim", "--count", "5", "--types", "202,18,210,18,120", "--stored-minutes", "0"})
                           .recorders();
    // Names are numbered by place in the fleet, not per type: the second recorder of type 18 is
    // the fourth in the list and so SIM04. The fifth, of type 120, has no settings to carry a
    // name; its QVariant stays invalid and converts to the empty string.
    const char* stations[] = {"SIM01", "SIM02", "SIM03", "SIM04", ""};
    for (size_t i = 0; i < fleet.size(); ++i) {
        SCOPED_TRACE(i);
        RecorderModel model(fleet[i].identity);
        const auto features = SimRecorderFeatures::install(model, [] { return std::chrono::system_clock::now(); }, 0,
                                                           fleet[i].recording);
        const uint32_t type = fleet[i].identity.typeCode;
        QVariant station;
        if (type == 18) {
            station = Morvel18SettingsRecord::decode(features.settings->block()).value("station_name");
        } else if (type != 120) {
            auto settings = createMorvel8MdxfSettings();
            ASSERT_TRUE(settings->parse(features.settings->block()));
            station = settings->value("station_name");
        }
        EXPECT_EQ(station.toString(), stations[i]);
        EXPECT_EQ(features.datastream != nullptr, type == 202 || type == 210);
        EXPECT_EQ(features.calibration != nullptr, type == 202 || type == 210);
        EXPECT_NE(features.storage, nullptr); // every type's word offers the file system
    }
}

TEST(SimSettings, LogsNoBlockContent) {
    // Capturing starts before the recorder is built, so messages logged during installation are
    // searched too.
    LogCapture log;
    SimRecorder sim(202);
    sim.ask(sim.factory.readSettingsRequest(0, 500));
    sim.ask(sim.factory.readSettingsRequest(500, 500));
    sim.ask(sim.factory.readSettingsRequest(1000, 500));
    // Without any record the loop below would pass without having checked anything.
    ASSERT_FALSE(log.records().empty());
    for (const auto& record : log.records())
        EXPECT_EQ(record.message.find("sim-ftp-password"), std::string::npos) << record.message;
}

// ---- Memory areas ----

TEST(SimAreas, TimetableTypesServeAreaOneInPiecesOfAtMost256Bytes) {
    for (uint32_t type : {120u, 202u, 203u, 204u}) {
        SimRecorder sim(type);
        const byte_array area = sim.features.areas->area(1);
        EXPECT_EQ(area, SimMemoryAreas::defaultTimetable()) << type;
        // The default area has 48 bytes, so one answer holds all of it although 4096 are asked
        // for. Reading from its end gives an empty answer, not a refusal.
        EXPECT_EQ(sim.ask(sim.factory.readAreaRequest(1, 0, 4096)).payload(), area) << type;
        EXPECT_TRUE(sim.ask(sim.factory.readAreaRequest(1, int(area.size()), 256)).payload().empty()) << type;
    }
    for (uint32_t type : {18u, 210u}) {
        SimRecorder sim(type);
        // A type without a timetable has no area service at all, so the pointer is null and area
        // requests are refused.
        EXPECT_FALSE(sim.features.areas) << type;
        EXPECT_TRUE(sim.ask(sim.factory.readAreaRequest(1, 0, 256)).isNak()) << type;
    }
}

TEST(SimAreas, DefaultTimetableIsADailyRecordingWithAnEndMark) {
    const byte_array area = SimMemoryAreas::defaultTimetable();
    EXPECT_EQ(area.size(), 48u);
    const Timetable timetable = deserializeTimetable(area);
    // Decoding the 48 bytes gives just the start and the stop. The size is asserted because the
    // lines below index both entries.
    ASSERT_EQ(timetable.size(), 2);
    EXPECT_EQ(timetable[0].type, TimetableEntry::DailyStart);
    EXPECT_EQ(timetable[1].type, TimetableEntry::DailyStop);
    EXPECT_LT(timetable[0].time, timetable[1].time);
}

TEST(SimAreas, CommitReplacesTheAreaAndLeavesTheSettings) {
    SimRecorder sim(202);
    const byte_array settings = sim.features.settings->block();
    byte_array upload(301);
    for (size_t i = 0; i < upload.size(); ++i)
        upload[i] = std::byte(i % 11 + 1);
    // The odd last piece arrives padded; the commit's length cuts the padding off.
    sim.ask(sim.factory.writeAreaRequest(1, 0, byte_array(upload.begin(), upload.begin() + 256)));
    // The last piece has 301 - 256 = 45 bytes and arrives as 46, so 302 bytes are staged until the
    // commit for 301 drops the last one.
    sim.ask(sim.factory.writeAreaRequest(1, 256, byte_array(upload.begin() + 256, upload.end())));
    EXPECT_EQ(sim.features.areas->area(1), SimMemoryAreas::defaultTimetable());
    sim.ask(sim.factory.commitAreaRequest(1, 301));
    EXPECT_EQ(sim.features.areas->area(1), upload);
    EXPECT_EQ(sim.features.areas->commitCount(), 1);
    // An empty piece and a commit of 0 leave an empty area.
    sim.ask(sim.factory.writeAreaRequest(1, 0, {}));
    sim.ask(sim.factory.commitAreaRequest(1, 0));
    EXPECT_TRUE(sim.features.areas->area(1).empty());
    EXPECT_TRUE(sim.ask(sim.factory.readAreaRequest(1, 0, 256)).payload().empty());
    // Areas and settings are staged and committed apart from each other, so two commits of area 1
    // must leave the settings and their count alone.
    EXPECT_EQ(sim.features.settings->block(), settings);
    EXPECT_EQ(sim.features.settings->commitCount(), 0);
}

TEST(SimAreas, RefusesOtherAreasAndOversizedUploads) {
    SimRecorder sim(203);
    EXPECT_TRUE(sim.ask(sim.factory.writeAreaRequest(2, 0, bytesOf({1, 2}))).isNak());
    // It is the area number that is refused here, not the length: a commit of 0 is valid for area
    // 1.
    EXPECT_TRUE(sim.ask(sim.factory.commitAreaRequest(0, 0)).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.writeAreaRequest(1, 0x7FFFFFFF, bytesOf({1, 2}))).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.commitAreaRequest(1, 0x7FFFFFFF)).isNak());
    EXPECT_EQ(sim.features.areas->commitCount(), 0);
    EXPECT_EQ(sim.features.areas->area(1), SimMemoryAreas::defaultTimetable());
}

// ---- Calibration ----

// Stages as the program reads them; a refusal gives (-1, -1).
std::pair<int, int> stage(SimRecorder& sim) {
    const MmxpPacket answer = sim.ask(sim.factory.offsetCalibrationStageRequest());
    if (answer.isNak())
        return {-1, -1};
    const auto read = OffsetCalibrationStageAnswer::read(answer.payload());
    return {read.currentStage, read.maximumStage};
}

// The stage question is the data stream's sequence number question; outside a calibration the
// data stream answers it.
bool answeredBySequenceNumber(SimRecorder& sim) {
    const MmxpPacket answer = sim.ask(sim.factory.offsetCalibrationStageRequest());
    if (answer.isNak())
        return false;
    // The two kinds of answer are told apart by reading: anything that is not a sequence number
    // answer has to make read() throw.
    try {
        SqnumAnswer::read(answer.payload());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(SimCalibration, OffsetCalibrationStagesFollowTheClockUntilTheLastIsReported) {
    SimRecorder sim(202);
    EXPECT_TRUE(answeredBySequenceNumber(sim));
    sim.ask(sim.factory.startOffsetCalibrationRequest());
    EXPECT_TRUE(sim.features.calibration->offsetCalibrationRunning());
    EXPECT_EQ(stage(sim), std::make_pair(0, 7));
    sim.clock.advance(5s);
    // Asked twice without moving the clock, the stage stays at 2: time advances it, not the
    // question.
    EXPECT_EQ(stage(sim), std::make_pair(2, 7));
    EXPECT_EQ(stage(sim), std::make_pair(2, 7));
    sim.clock.advance(60s);
    // 65 s after the start the stage is held at the maximum of 7. This question also has an
    // effect: reporting the last stage ends the calibration, so the checks below depend on it
    // having been asked.
    EXPECT_EQ(stage(sim), std::make_pair(7, 7));
    // The question belongs to the data stream again.
    EXPECT_FALSE(sim.features.calibration->offsetCalibrationRunning());
    EXPECT_TRUE(answeredBySequenceNumber(sim));
    // Other questions of command 9 are never stage questions.
    sim.ask(sim.factory.startOffsetCalibrationRequest());
    EXPECT_FALSE(sim.ask(sim.factory.resetDatastorageRequest()).isNak());
    // A calibration is running again at this point, and still the service gives no stage answer to
    // another question, which leaves it to the data stream.
    EXPECT_FALSE(sim.features.calibration->stageAnswer(sim.factory.resetDatastorageRequest()));
    EXPECT_EQ(sim.features.calibration->offsetCalibrationCount(), 2);
}

TEST(SimCalibration, ChannelsWrittenReadAndReset) {
    SimRecorder sim(210);
    // The offset is negative and beyond 16 bits, so a lost sign or a narrowed value would show.
    // Channel 2 is read afterwards to prove that only channel 3 was written.
    sim.ask(sim.factory.writeCalibrationOffsetRequest(3, -70000));
    sim.ask(sim.factory.writeCalibrationScaleRequest(3, 123456789));
    EXPECT_EQ(CalibrationOffsetAnswer::read(sim.ask(sim.factory.readCalibrationOffsetRequest(3)).payload()).offset, -70000);
    EXPECT_EQ(CalibrationScaleAnswer::read(sim.ask(sim.factory.readCalibrationScaleRequest(3)).payload()).coefficient, 123456789u);
    EXPECT_EQ(CalibrationOffsetAnswer::read(sim.ask(sim.factory.readCalibrationOffsetRequest(2)).payload()).offset, 0);
    // Six channels are numbered 0 to 5, so 6 is the first one to be refused, for reading and for
    // writing.
    EXPECT_TRUE(sim.ask(sim.factory.readCalibrationOffsetRequest(6)).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.writeCalibrationScaleRequest(6, 1)).isNak());

    sim.ask(sim.factory.resetCalibrationsRequest());
    EXPECT_EQ(sim.features.calibration->offsets(), (std::array<int32_t, 6>{}));
    std::array<uint32_t, 6> unity;
    // A reset brings the offsets to 0 but the coefficients to 4000000, not to 0 or 1.
    unity.fill(4000000);
    EXPECT_EQ(sim.features.calibration->coefficients(), unity);
}

TEST(SimCalibration, VoltagePointsAndSensorSignalsAreRecorded) {
    SimRecorder sim(203);
    sim.ask(sim.factory.voltagePointRequest(0, 1, 24.5));
    sim.ask(sim.factory.voltagePointRequest(0, 0, -1.5));
    sim.ask(sim.factory.sensorSignalRequest());
    // Voltages are kept as fixed-point numbers with 16 fraction bits: 24.5 * 65536 = 24 * 65536 +
    // 32768, and -1.5 * 65536 = -98304. Points stay in the order of arrival, and the second does
    // not replace the first.
    EXPECT_EQ(sim.features.calibration->voltagePoints(),
              (std::vector<SimCalibrationService::VoltagePoint>{{0, 1, 24 * 65536 + 32768}, {0, 0, -98304}}));
    EXPECT_EQ(sim.features.calibration->sensorSignalCount(), 1);
    EXPECT_TRUE(sim.ask(MmxpPacket(16, bytesOf({9, 0, 0, 0}))).isNak());
}

TEST(SimCalibration, FirmwareImagesAreKeptPerTarget) {
    SimRecorder sim(202);
    // Data and end are valid only after a begin, and a begin that declares too large an image is
    // refused, so none of these three leaves an image behind.
    EXPECT_TRUE(sim.ask(sim.factory.firmwareDataRequest(byte_array(256, std::byte{1}))).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.firmwareEndRequest()).isNak());
    EXPECT_TRUE(sim.ask(sim.factory.firmwareBeginRequest(0x10000, 0x7FFFFFFF)).isNak());
    for (int target : {0x10000, 0x10001}) {
        sim.ask(sim.factory.firmwareBeginRequest(target, 300));
        // The low digit of the target, 0 or 1, fills the first packet, so the images differ and a
        // mix-up between targets is noticed.
        sim.ask(sim.factory.firmwareDataRequest(byte_array(256, std::byte(target & 0xF))));
        sim.ask(sim.factory.firmwareDataRequest(byte_array(256, std::byte{9})));
        sim.ask(sim.factory.firmwareEndRequest());
    }
    const auto images = sim.features.calibration->firmwareImages();
    ASSERT_EQ(images.size(), 2u);
    for (const auto& [target, image] : images) {
        EXPECT_TRUE(image.complete);
        EXPECT_EQ(image.declaredSize, 300u);
        // Two packets of 256 bytes are kept whole: the data is not cut to the declared 300 bytes,
        // and the image still counts as complete.
        ASSERT_EQ(image.data.size(), 512u);
        EXPECT_EQ(image.data.front(), std::byte(target & 0xF));
        EXPECT_EQ(image.data.back(), std::byte{9});
    }
}

TEST(SimCalibration, OnlyTheCalibratingTypesAnswer) {
    for (uint32_t type : {18u, 120u, 204u}) {
        SimRecorder sim(type);
        EXPECT_FALSE(sim.features.calibration) << type;
        EXPECT_TRUE(sim.ask(sim.factory.sensorSignalRequest()).isNak()) << type;
        EXPECT_TRUE(sim.ask(sim.factory.firmwareEndRequest()).isNak()) << type;
    }
    // The Morvel-8L has no offset calibration stages to report: its data stream answers.
    SimRecorder morvel8L(210);
    morvel8L.ask(morvel8L.factory.startOffsetCalibrationRequest());
    EXPECT_TRUE(answeredBySequenceNumber(morvel8L));
}

} // namespace
