/*
 * Checks the JSON text form of a timetable: writing, reading back, and the list of problems found
 * in a text. Reading is lenient: it fills in defaults, skips actions it does not know, and gives
 * no result only if the text is not a JSON array. problems looks at the same text strictly and
 * says what the recorder could not take as written, naming each action by its place in the array.
 */
#include "device/features/morvel8/timetabletextfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// The text should end in Z: ISO text without a zone would be taken as local time and make the
// tests depend on the machine.
QDateTime utc(const char* text) { return QDateTime::fromString(text, Qt::ISODate); }

TEST(TimetableTextFile, WritesOneSortedObjectPerKnownActionAndReadsItBack) {
    const Timetable timetable{{utc("2020-01-01T00:00:00Z"), TimetableEntry::Start, 500, {1, 2, 3, 4, 5, 6}},
                              {utc("2020-01-02T06:30:00Z"), TimetableEntry::DailyStop, 0, {}},
                              {utc("2020-01-03T00:00:00Z"), 0, 0, {}}};
    // The third entry has type 0, which has no action name, so it is left out and two objects
    // remain.
    const QByteArray text = TimetableTextFile::write(timetable);
    EXPECT_TRUE(text.contains("\n    {\n")) << text.toStdString(); // indented
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().keys(), (QStringList{"frequency", "gain0", "gain1", "gain2", "gain3", "gain4", "gain5", "start", "type"}));
    EXPECT_EQ(array[0]["start"].toString(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(array[0]["type"].toString(), "start");
    EXPECT_EQ(array[1].toObject().keys(), (QStringList{"start", "type"}));
    EXPECT_EQ(array[1]["type"].toString(), "daily_stop");

    const auto read = TimetableTextFile::read(text);
    ASSERT_TRUE(read);
    // Gain 5 comes back as 6: the text keeps the full value, unlike the binary record, which has
    // one bit for it.
    EXPECT_EQ(*read, timetable.mid(0, 2));
}

TEST(TimetableTextFile, ReadingFillsDefaultsAndSkipsWhatItDoesNotKnow) {
    const auto read = TimetableTextFile::read(R"([
        {"type": "daily_start", "start": "2021-05-01T12:00:00Z", "frequency": "fast", "gain2": 4},
        {"type": "pause", "start": "2021-05-01T13:00:00Z"},
        7,
        {"type": "stop", "start": "2021-05-01T14:00:00Z", "frequency": 250}
    ])");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2);
    // "fast" is not a number, so the frequency falls back to 100. Gains not given come from the
    // defaults 0, 1, 1, 1, 1, 1, and only gain2 is replaced by 4.
    EXPECT_EQ((*read)[0], (TimetableEntry{utc("2021-05-01T12:00:00Z"), TimetableEntry::DailyStart, 100, {0, 1, 4, 1, 1, 1}}));
    // The 250 in the file is ignored, since a stop has no frequency.
    EXPECT_EQ((*read)[1], (TimetableEntry{utc("2021-05-01T14:00:00Z"), TimetableEntry::Stop, 0, {}}));

    // An object, an empty text and broken JSON give no timetable at all, which differs from an
    // empty one.
    for (const char* notAList : {R"({"type": "start"})", "", "[{"})
        EXPECT_FALSE(TimetableTextFile::read(notAList)) << notAList;
}

// What would reach the recorder changed is named by action; what it takes as written is not.
TEST(TimetableTextFile, ProblemsNameTheActionAndWhatTheRecorderWouldNotTake) {
    const struct {
        const char* action;
        // Only a part of the message, so a case can check the wording that matters to it.
        const char* problem; // empty: none
    } cases[] = {
        {R"({"type": "start", "start": "2027-01-05T20:00:00Z", "frequency": 4000, "gain0": 6, "gain5": 1})", ""},
        {R"({"type": "stop", "start": "2027-01-05T22:00:00+02:00"})", ""},
        {R"({"type": "start", "start": "2027-01-05T20:00:00Z"})", ""}, // defaults are the file's own
        {R"({"type": "pause", "start": "never"})", ""},                // skipped when read, so no problem
        {R"({"type": "stop"})", "action 1 has no valid \"start\" time"},
        {R"({"type": "stop", "start": "2027-01-05T20:00:00"})", "action 1: \"start\" 2027-01-05T20:00:00 has no time zone"},
        {R"({"type": "daily_stop", "start": "1979-12-31T00:00:00Z"})", "is before 1980-01-06"},
        {R"({"type": "start", "start": "2027-01-05T20:00:00Z", "frequency": "250"})", "action 1: \"frequency\" is \"250\", not a whole number"},
        {R"({"type": "start", "start": "2027-01-05T20:00:00Z", "frequency": 0})", "action 1: frequency 0 is not one the recorder records at"},
        {R"({"type": "daily_start", "start": "2027-01-05T20:00:00Z", "gain3": -1})", "gain3 is -1, but the recorder takes gain codes 0 to 6"},
        {R"({"type": "daily_start", "start": "2027-01-05T20:00:00Z", "gain2": 1.5})", "\"gain2\" is \"1.5\", not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Each action is wrapped in an array of its own, so the messages call it action 1.
        const QStringList problems = TimetableTextFile::problems(QByteArray("[") + c.action + "]");
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        } else {
            // Exactly one problem is expected per action. ASSERT leaves the test on a mismatch, so
            // problems[0] is never read from an empty list.
            ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
            EXPECT_TRUE(problems[0].contains(c.problem)) << problems[0].toStdString();
        }
    }
    // Numbering starts at 1 and counts actions without problems too, so the second one is reported
    // as action 2. Here the message is compared whole, with its sample time.
    EXPECT_EQ(TimetableTextFile::problems(R"([{"type": "stop", "start": "2027-01-05T20:00:00Z"}, {"type": "stop"}])"),
              QStringList{"action 2 has no valid \"start\" time (like 2024-05-01T12:00:00Z)"});
}

} // namespace
