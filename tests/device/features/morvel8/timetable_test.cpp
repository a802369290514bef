/*
 * Checks that timetable entries and the recorder's 16-byte little-endian records turn into each
 * other byte for byte. Tables of cases test writing and reading apart, so a mistake made alike in
 * both directions cannot cancel out, and the round trips then show what is lost on the way. The
 * byte constants build on one another and are filled in the order of their declaration, so a
 * constant must stand below those it uses. The last tests cover the log lines of decoding and the
 * registration of the types with Qt.
 */
#include "device/features/morvel8/timetable.h"
#include "support/logcapture.h"

#include <QVariant>
#include <gtest/gtest.h>

namespace {

const QDateTime kNewYear2020(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);

// The defaults suit a stop, which carries only a type and a time. The time is the last parameter
// here but the first field of TimetableEntry, so the initialiser has to keep the struct's order.
TimetableEntry entry(int type, uint16_t frequency = 0, QVector<int> gains = {}, QDateTime time = kNewYear2020) {
    return TimetableEntry{time, type, frequency, gains};
}

byte_array concat(std::initializer_list<byte_array> parts) {
    byte_array out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 2020-01-01 00:00:00 UTC in GPS seconds: 0x4B36A380.
const byte_array kNewYearGps = bytesOf({0x80, 0xA3, 0x36, 0x4B});
const byte_array kNewYearGpsPlus5 = bytesOf({0x85, 0xA3, 0x36, 0x4B});
// A start record holds the code, the start time, that time plus 5 seconds, the frequency and the
// packed gains. 0x01F4 is 500. The gains take three bits per channel from bit 0 up: 1 + (2 << 3) +
// (3 << 6) + (4 << 9) + (5 << 12) + (1 << 15) = 0xD8D1, stored low byte first as D1 D8.
const byte_array kStartRecord = concat({bytesOf({1, 0, 0, 0}), kNewYearGps, kNewYearGpsPlus5, bytesOf({0xF4, 0x01, 0xD1, 0xD8})});
// Fills the second half of a stop record, where a start has its second time, frequency and gains.
// These zeros belong to the record and are not taken for the end mark.
const byte_array kEightZeros(8, std::byte{0});

// The name becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores.
struct SerializeCase {
    const char* name;
    Timetable timetable;
    byte_array expected;
};

class Serialize : public ::testing::TestWithParam<SerializeCase> {};

TEST_P(Serialize, WritesOneRecordPerKnownEntry) { EXPECT_EQ(serializeTimetable(GetParam().timetable), GetParam().expected); }

// Types 1 and 2 are also the codes written, while types 3 and 4 become 0x11 and 0x12. A gain is
// cut to its low three bits, so 9 is stored as 1, and a seventh gain is ignored.
INSTANTIATE_TEST_SUITE_P(
    Timetable, Serialize,
    ::testing::Values(
        SerializeCase{"StartRecord", {entry(1, 500, {1, 2, 3, 4, 5, 1})}, kStartRecord},
        SerializeCase{"DailyStartCode17", {entry(3, 500, {1, 2, 3, 4, 5, 1})},
                      concat({bytesOf({0x11, 0, 0, 0}), kNewYearGps, kNewYearGpsPlus5, bytesOf({0xF4, 0x01, 0xD1, 0xD8})})},
        SerializeCase{"StopRecord", {entry(2)}, concat({bytesOf({2, 0, 0, 0}), kNewYearGps, kEightZeros})},
        SerializeCase{"DailyStopCode18", {entry(4)}, concat({bytesOf({0x12, 0, 0, 0}), kNewYearGps, kEightZeros})},
        // A stop's own frequency and gains never reach the recorder.
        SerializeCase{"StopIgnoresFrequencyAndGains", {entry(2, 500, {7, 7})}, concat({bytesOf({2, 0, 0, 0}), kNewYearGps, kEightZeros})},
        SerializeCase{"GainsModuloEightFirstSixOnly", {entry(1, 0, {9, 0, 0, 0, 0, 0, 7})},
                      concat({bytesOf({1, 0, 0, 0}), kNewYearGps, kNewYearGpsPlus5, bytesOf({0, 0, 1, 0})})},
        SerializeCase{"MissingGainsAreZero", {entry(1, 0, {7})},
                      concat({bytesOf({1, 0, 0, 0}), kNewYearGps, kNewYearGpsPlus5, bytesOf({0, 0, 7, 0})})},
        // Only bit 15 is left for channel 5: code 6 (110) loses all of it.
        SerializeCase{"Channel5KeepsOneBit", {entry(1, 0, {0, 0, 0, 0, 0, 6})},
                      concat({bytesOf({1, 0, 0, 0}), kNewYearGps, kNewYearGpsPlus5, bytesOf({0, 0, 0, 0})})},
        SerializeCase{"UnknownTypeLeftOut", {entry(5, 500, {1}), entry(2)}, concat({bytesOf({2, 0, 0, 0}), kNewYearGps, kEightZeros})},
        SerializeCase{"EmptyTimetableNoEndRecord", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeserializeCase {
    const char* name;
    byte_array data;
    Timetable expected;
};

class Deserialize : public ::testing::TestWithParam<DeserializeCase> {};

TEST_P(Deserialize, ReadsRecordsUpToTheEndMarkOrTheData) { EXPECT_EQ(deserializeTimetable(GetParam().data), GetParam().expected); }

const TimetableEntry kStartEntry = entry(1, 500, {1, 2, 3, 4, 5, 1});

// Decoding ends at a zero code or when too few bytes are left for a whole record. An unknown code
// moves the reader on by 4 bytes, not 16, so the start record right behind the lone code 5 is
// still found.
INSTANTIATE_TEST_SUITE_P(
    Timetable, Deserialize,
    ::testing::Values(
        DeserializeCase{"StartRecord", kStartRecord, {kStartEntry}},
        DeserializeCase{"AllFourCodes",
                        concat({kStartRecord, bytesOf({2, 0, 0, 0}), kNewYearGps, kEightZeros,
                                bytesOf({0x11, 0, 0, 0}), kNewYearGps, kNewYearGpsPlus5, bytesOf({0xF4, 0x01, 0xD1, 0xD8}),
                                bytesOf({0x12, 0, 0, 0}), kNewYearGps, kEightZeros}),
                        {kStartEntry, entry(2), entry(3, 500, {1, 2, 3, 4, 5, 1}), entry(4)}},
        DeserializeCase{"EndMarkStopsDecoding", concat({kStartRecord, byte_array(16, std::byte{0}), kStartRecord}), {kStartEntry}},
        // 20 bytes: a whole record and the code of a second one.
        DeserializeCase{"CutRecordDropped", concat({kStartRecord, bytesOf({1, 0, 0, 0})}), {kStartEntry}},
        DeserializeCase{"CutStopDropped", concat({kStartRecord, bytesOf({2, 0, 0, 0}), kNewYearGps}), {kStartEntry}},
        DeserializeCase{"UnknownCodeSkipsOneWord", concat({bytesOf({5, 0, 0, 0}), kStartRecord}), {kStartEntry}},
        // The rest of an unknown record is read as codes, and its zeros end the timetable.
        DeserializeCase{"UnknownRecordZerosEndIt", concat({bytesOf({7, 0, 0, 0}), byte_array(12, std::byte{0}), kStartRecord}), {}},
        DeserializeCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timetable, RoundTripKeepsEverythingButTheHighBitsOfChannel5) {
    const QDateTime later(QDate(2031, 6, 30), QTime(23, 59, 59), Qt::UTC);
    const Timetable timetable = {entry(1, 500, {1, 2, 3, 4, 5, 6}), entry(2, 0, {}, later), entry(3, 1000, {7, 7, 7, 7, 7, 7}, later),
                                 entry(4, 0, {}, later)};
    Timetable expected = timetable;
    // The sixth gain starts at bit 15 of a 16-bit field, so only its lowest bit survives: 6 (110)
    // reads back as 0 and 7 (111) as 1.
    expected[0].gains[5] = 0;
    expected[2].gains[5] = 1;
    EXPECT_EQ(deserializeTimetable(serializeTimetable(timetable)), expected);
}

// Times past 2106 (beyond 32 bits of Unix seconds) up to the last one the recorder's field holds
// read back as written.
TEST(Timetable, TimesUpToTheFieldsLimitReadBackAsWritten) {
    // The first time is exactly 2^32 Unix seconds. The entries are stops because a start also
    // writes its time plus 5 seconds, which would pass the field's limit at latestTime().
    for (const QDateTime& time : {QDateTime(QDate(2106, 2, 7), QTime(6, 28, 16), Qt::UTC), QDateTime(QDate(2110, 1, 1), QTime(0, 0), Qt::UTC),
                                  TimetableLimits::latestTime(), TimetableLimits::earliestTime()}) {
        SCOPED_TRACE(time.toString(Qt::ISODate).toStdString());
        const Timetable timetable = {entry(2, 0, {}, time)};
        EXPECT_EQ(deserializeTimetable(serializeTimetable(timetable)), timetable);
    }
    // The field counts from 1980-01-06, 3657 days after the Unix epoch, with no leap seconds
    // added. Its largest value, 2^32 - 1, therefore falls 3657 days after 2106-02-07 06:28:15.
    EXPECT_EQ(TimetableLimits::latestTime(), QDateTime(QDate(2116, 2, 12), QTime(6, 28, 15), Qt::UTC));
}

TEST(Timetable, DecodingWritesItsRecords) {
    LogCapture log;
    // Two records of 16 bytes and one zero word make the 36 bytes expected below. The zero word
    // alone is enough as an end mark; it needs no full record.
    deserializeTimetable(concat({kStartRecord, bytesOf({2, 0, 0, 0}), kNewYearGps, kEightZeros, byte_array(4, std::byte{0})}));
    EXPECT_EQ(log.messages(el::Level::Debug), (std::vector<std::string>{"Start reg", "Stop reg", "Timetable end"}));
    EXPECT_TRUE(log.contains(el::Level::Trace, "data.size(): 36"));
}

TEST(Timetable, TravelsInAVariant) {
    registerTimetableMetaTypes();
    const Timetable timetable = {kStartEntry};
    EXPECT_EQ(QVariant::fromValue(timetable).value<Timetable>(), timetable);
    // The lookup by name gives UnknownType for a name that was not registered, which the QVariant
    // check above would not notice.
    EXPECT_NE(QMetaType::type("Timetable"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("TimetableEntry"), int(QMetaType::UnknownType));
}

} // namespace
